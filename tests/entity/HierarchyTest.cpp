#include <map>
#include <string>

#include "world/WorldTestSupport.h"
#include "audio/Sound.h"
#include "core/AppLog.h"
#include "mesh/MeshFunctions.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "support/LogCapture.h"

namespace {
int gHides = 0;
int gShows = 0;
int CountHide(TEntity*) { return ++gHides; }
int CountShow(TEntity*) { return ++gShows; }

// The audio module's list of live sources outlives any world; empty it so
// that the teardown's object count covers the world alone.
void DropIdleSources() {
  if (LiveSources) LiveSources->Clear();
}
}  // namespace

TEST_F(WorldTest, SetParentToItselfOrADescendantIsRefused) {
  TPivot* root = CreatePivot();
  TPivot* child = CreatePivot(root);
  TPivot* grandchild = CreatePivot(child);
  for (TEntity* target : {(TEntity*)root, (TEntity*)child, (TEntity*)grandchild}) {
    LogCapture log;
    root->SetParent(target, 0);
    EXPECT_NE(log.Text().find("Warning: SetParent refused"), std::string::npos);
    EXPECT_FALSE(root->parent);
  }
  EXPECT_EQ(child->parent.Get(), root);
  // Moving a subtree under a sibling branch is fine.
  TPivot* other = CreatePivot(root);
  grandchild->SetParent(other, 0);
  EXPECT_EQ(grandchild->parent.Get(), other);
  EXPECT_EQ(child->CountChildren(), 0);
}

TEST_F(WorldTest, SettingTheSameParentAgainMovesToTheEnd) {
  TPivot* p = CreatePivot();
  TPivot* a = CreatePivot(p);
  TPivot* b = CreatePivot(p);
  EXPECT_EQ(GetChild(p, 1), a);
  a->SetParent(p, 0);
  EXPECT_EQ(GetChild(p, 1), b);
  EXPECT_EQ(GetChild(p, 2), a);
  EXPECT_EQ(p->CountChildren(), 2);
  EXPECT_EQ(GetChild(p, 3), nullptr);
  EXPECT_EQ(GetChild(p, 0), nullptr);
}

TEST_F(WorldTest, AttachingToAHiddenParentHidesThroughTheParent) {
  gHides = 0;
  TPivot* p = CreatePivot();
  p->Hide();
  TPivot* c = CreatePivot();
  c->HideCallback = CountHide;
  c->SetParent(p, 0);
  EXPECT_EQ(c->Hidden(), 1);
  EXPECT_EQ(c->_hidden, 0);
  EXPECT_EQ(gHides, 1);
}

TEST_F(WorldTest, HideAndShowRunOncePerChangeOfTheEntitysOwnFlag) {
  gHides = gShows = 0;
  TPivot* p = CreatePivot();
  TPivot* c = CreatePivot(p);
  c->HideCallback = CountHide;
  c->ShowCallback = CountShow;
  c->Hide();
  c->Hide();
  EXPECT_EQ(gHides, 1);
  c->Show();
  EXPECT_EQ(gShows, 1);
  p->Hide();
  EXPECT_EQ(gHides, 2);  // through the parent
  c->Show();             // not hidden by itself: nothing
  EXPECT_EQ(gShows, 1);
  EXPECT_EQ(c->Hidden(), 1);
  // A child hidden by itself stays hidden when its parent shows.
  c->Hide();
  p->Show();
  EXPECT_EQ(gShows, 2);
  EXPECT_EQ(c->Hidden(), 1);
  EXPECT_EQ(c->hierarchalhidestate, 0);
}

TEST_F(WorldTest, FindChildSearchesDepthFirstIncludingItself) {
  TPivot* root = CreatePivot();
  TPivot* a = CreatePivot(root);
  TPivot* a1 = CreatePivot(a);
  TPivot* b = CreatePivot(root);
  a1->SetKey("name", "hand");
  b->SetKey("name", "hand");
  EXPECT_EQ(FindChild(root, "hand"), a1);
  EXPECT_EQ(FindChild(b, "hand"), b);
  EXPECT_EQ(FindChild(root, "Hand"), nullptr);
  EXPECT_EQ(FindChild(root, ""), root);  // no name matches the empty name
}

namespace {
// Logs each entity as a walk reaches it (its callback) and "/" and its name
// as the walk ends it (what a class adds after the subtree).
std::string gWalkLog;
TEntity* gFreedWithA = nullptr;
void LogWalk(const std::string& what) { gWalkLog += (gWalkLog.empty() ? "" : " ") + what; }
int LogReached(TEntity* e) {
  LogWalk(e->GetKey("name"));
  return 0;
}
int LogReachedAndFreeB(TEntity* e) {
  LogReached(e);
  if (e->GetKey("name") == "a") gFreedWithA->Free();
  return 0;
}
class WalkedPivot : public TPivot {
public:
  int FinishHideUpdate() override { return LogWalk("/" + GetKey("name")), 0; }
  int FinishShowUpdate() override { return LogWalk("/" + GetKey("name")), 0; }
  // The last step of Free.
  int DisableQueries() override {
    if (!valid) LogWalk("/" + GetKey("name"));
    return TPivot::DisableQueries();
  }
};
}  // namespace

// Each entity is reached before its children and ended after them, as calls
// nested per level would do, also when a callback starts a walk of its own
// (a's free callback frees b and its child while a's subtree waits).
TEST_F(WorldTest, SubtreeWalksReachEachEntityBeforeAndEndItAfterItsChildren) {
  struct Case {
    const char* name;
    void (*run)(TEntity* root);
    const char* expected;
  };
  const Case cases[] = {
      {"hide", [](TEntity* r) { r->Hide(); }, "root a a1 /a1 a2 /a2 /a b b1 /b1 /b /root"},
      {"show", [](TEntity* r) { r->Show(); }, "root a a1 /a1 a2 /a2 /a b b1 /b1 /b /root"},
      {"free", [](TEntity* r) { r->Free(); }, "root a b b1 /b1 /b a1 /a1 a2 /a2 /a /root"},
  };
  std::map<std::string, Ref<TEntity>> all;
  auto make = [&](const char* name, TEntity* parent) {
    Ref<TEntity> e(new WalkedPivot());
    e->SetParent(parent, 0);
    e->SetKey("name", name);
    e->HideCallback = e->ShowCallback = LogReached;
    e->FreeCallback = LogReachedAndFreeB;
    return all[name] = e;
  };
  TEntity* root = make("root", nullptr).Get();
  TEntity* a = make("a", root).Get();
  make("a1", a);
  make("a2", a);
  gFreedWithA = make("b", root).Get();
  make("b1", gFreedWithA);
  for (const Case& c : cases) {
    gWalkLog.clear();
    c.run(root);
    EXPECT_EQ(gWalkLog, c.expected) << c.name;
  }
  EXPECT_TRUE(world->entities.IsEmpty());
}

TEST_F(WorldTest, RefreshNodeQueuesOnceAndOnlySceneGraphEntities) {
  TPivot* p = CreatePivot();
  TMesh* m = CreateMesh(p);
  m->RemoveNodeRefresh(0);  // attaching moved it
  p->RefreshNode(1);
  EXPECT_TRUE(world->nodeupdatelist.IsEmpty());  // the pivot does not take part: nor do its children
  m->RefreshNode(0);
  m->RefreshNode(0);
  EXPECT_EQ(world->nodeupdatelist.Count(), 1u);
  m->RemoveNodeRefresh(0);
  EXPECT_TRUE(world->nodeupdatelist.IsEmpty());
  // A matrix change queues a shown mesh, not a hidden one.
  m->SetPosition(Vec3(1, 0, 0));
  EXPECT_EQ(world->nodeupdatelist.Count(), 1u);
  m->RemoveNodeRefresh(0);
  m->Hide();
  m->SetPosition(Vec3(2, 0, 0));
  EXPECT_TRUE(world->nodeupdatelist.IsEmpty());
}

TEST_F(WorldTest, RecursiveSettersReachEveryDescendant) {
  TPivot* root = CreatePivot();
  TPivot* a = CreatePivot(root);
  TPivot* a1 = CreatePivot(a);
  root->SetViewDistance(75, 100, 1);
  root->SetShadowRange(30, 1);
  root->SetShadowMode(0, 1);
  root->SetColor(Vec4(0.5f, 0.25f, 0, 1), 1);
  root->SetCollisionType(4, 1);
  for (TEntity* e : {(TEntity*)root, (TEntity*)a, (TEntity*)a1}) {
    EXPECT_EQ(e->viewDistance1, 75);
    EXPECT_EQ(e->viewDistance2, 100);
    EXPECT_EQ(e->shadowdistance, 30);
    EXPECT_EQ(e->castShadows, 0);
    EXPECT_EQ(e->color, (TVec4{0.5f, 0.25f, 0, 1}));
    EXPECT_EQ(e->collisionType, 4.0f);
  }
  EntityColor(root, Vec4(1, 0, 0, 1));
  EXPECT_EQ(a->color, (TVec4{0.5f, 0.25f, 0, 1}));
  a->SetViewDistance(1, 2, 0);
  EXPECT_EQ(a1->viewDistance1, 75);
}

TEST_F(WorldTest, OcclusionModeKeepsTheQueryList) {
  TPivot* root = CreatePivot();
  TPivot* a = CreatePivot(root);
  EntityOcclusionMode(root, 1, 1);
  EXPECT_EQ(world->queriedentities.Count(), 2u);
  EXPECT_EQ(a->QueriesEnabled(), 1);
  a->EnableQueries();  // re-added, not doubled
  EXPECT_EQ(world->queriedentities.Count(), 2u);
  EntityOcclusionMode(root, 0, 0);
  EXPECT_EQ(root->QueriesEnabled(), 0);
  EXPECT_EQ(world->queriedentities.Count(), 1u);
}

TEST_F(WorldTest, EmitSoundKeepsTheEntityOnTheEmitListWhileItHasSources) {
  Ref<TSound> sound(new TSound());
  TPivot* e = CreatePivot();
  e->SetPosition(Vec3(1, 2, 3));
  ForwardRef<TSource> held = e->EmitSound(sound, 10, 1, 0);
  ASSERT_TRUE(held);
  EXPECT_TRUE(e->emitsoundlistlink);
  EXPECT_EQ(world->emitsoundlist.First(), e);
  e->EmitSound(sound, 0, 1, 0);  // not held by the caller
  EXPECT_EQ(e->sources->Count(), 2u);
  // Both are stopped (no device plays them); the one the caller holds stays.
  e->Updatesources();
  EXPECT_EQ(e->sources->Count(), 1u);
  EXPECT_EQ(e->sources->First(), held.Get());
  EXPECT_TRUE(e->emitsoundlistlink);
  held = nullptr;
  e->Updatesources();
  EXPECT_TRUE(e->sources->IsEmpty());
  EXPECT_FALSE(e->emitsoundlistlink);
  EXPECT_TRUE(world->emitsoundlist.IsEmpty());
  DropIdleSources();
}

TEST_F(WorldTest, StopsourcesDropsTheListButKeepsTheEntityListedUntilTheNextUpdate) {
  Ref<TSound> sound(new TSound());
  TPivot* e = CreatePivot();
  e->EmitSound(sound, 5, 1, 1);
  e->Stopsources();
  EXPECT_FALSE(e->sources);
  EXPECT_TRUE(e->emitsoundlistlink);
  e->Updatesources();
  EXPECT_FALSE(e->emitsoundlistlink);
  DropIdleSources();
}
