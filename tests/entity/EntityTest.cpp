/*
 * Exercises single entities and small parent/child trees through both their methods and the free
 * functions: defaults after creation, freeing, keys, enable and activate states, callbacks, and
 * position and distance reads. The tests work on the `world` of the WorldTest fixture and use
 * pivots as plain entities. Callbacks report through gCalls and gOrder, which outlive a test, so a
 * test that reads one resets it first.
 */
#include "world/WorldTestSupport.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"

TEST_F(WorldTest, NewEntityDefaults) {
  TPivot* e = CreatePivot();
  EXPECT_EQ(world->entities.First(), e);
  EXPECT_EQ(e->mat, TMat4::Identity());
  EXPECT_EQ(e->scale, (TVec3{1, 1, 1}));
  EXPECT_EQ(e->color, (TVec4{1, 1, 1, 1}));
  EXPECT_EQ(e->valid, 1);
  EXPECT_EQ(e->enabledstate, 1);
  EXPECT_EQ(e->activatedstate, 1);
  EXPECT_FALSE(e->node);
  EXPECT_FALSE(e->nodeupdatelink);
  EXPECT_EQ(e->usegravity, 1.0f);
  EXPECT_EQ(e->castShadows, 1);
  EXPECT_EQ(e->CountChildren(), 0);
}

// Pivots and bones made under a parent keep their identity local transform,
// so they sit at the parent's origin, turned with it.
TEST_F(WorldTest, PivotsAndBonesStartAtTheirParentsOrigin) {
  TPivot* parent = CreatePivot();
  parent->SetPosition(Vec3(4, -1, 9));
  parent->SetRotation(Vec3(15, 80, -30));
  parent->SetScale(Vec3(2, 2, 2));
  // The parent is already moved, turned and scaled here, so an identity local transform must give
  // exactly the parent's matrix.
  const TEntity* made[] = {CreatePivot(parent), CreateBone(parent), CreatePivot(), CreateBone()};
  const char* classes[] = {"Pivot", "Bone", "Pivot", "Bone"};
  for (int i = 0; i < 4; ++i) {
    const bool child = i < 2;
    EXPECT_EQ(made[i]->parent.Get(), child ? parent : nullptr) << i;
    EXPECT_EQ(made[i]->position, (TVec3{0, 0, 0})) << i;
    EXPECT_EQ(made[i]->mat, child ? parent->mat : TMat4::Identity()) << i;
    EXPECT_EQ(made[i]->GetKey("class"), classes[i]) << i;
  }
}

TEST_F(WorldTest, FreeOfAParentFreesTheSubtree) {
  TPivot* root = CreatePivot();
  // These references keep all seven entities (the root, three children and one child under each)
  // alive past FreeEntity, so their state can still be read.
  std::vector<Ref<TEntity>> all{root};
  for (int i = 0; i < 3; ++i) {
    TPivot* c = CreatePivot(root);
    all.push_back(c);
    all.push_back(CreatePivot(c));
  }
  FreeEntity(root);
  for (auto& e : all) {
    EXPECT_EQ(EntityExists(e), 0);
    EXPECT_FALSE(world->entities.Contains(e));
    EXPECT_EQ(e->CountChildren(), 0);
  }
}

TEST_F(WorldTest, FreeHeldOnlyByTheWorldSurvivesItsOwnFree) {
  TPivot* e = CreatePivot();
  CreatePivot(e);
  e->SetOcclusionMode(1, 1);
  // Pivots take no part in node updates, so this adds no holder to the three counted below.
  e->RefreshNode(1);
  // Held by the world's entity list, the query list and its child's parent field only.
  EXPECT_EQ(e->References(), 3);
  e->Free();  // drops every holder during its own run
  // With every holder gone, e may no longer exist, so only the world's lists are checked.
  EXPECT_TRUE(world->entities.IsEmpty());
  EXPECT_TRUE(world->queriedentities.IsEmpty());
}

namespace {
int gCalls = 0;
std::vector<std::string> gOrder;
int Count(TEntity*) { return ++gCalls; }
// Re-enters Free from inside the free callback; the count shows whether the callback runs again.
int FreeAgain(TEntity* e) {
  ++gCalls;
  return e->Free();
}
int LogDisable(TEntity*) {
  gOrder.push_back("disable");
  return 0;
}
int LogDeactivate(TEntity*) {
  gOrder.push_back("deactivate");
  return 0;
}
int LogActivate(TEntity*) {
  gOrder.push_back("activate");
  return 0;
}
}  // namespace

TEST_F(WorldTest, FreeCallsTheFreeCallbackOnceEvenWhenItFreesAgain) {
  gCalls = 0;
  TPivot* e = CreatePivot();
  // Without this reference the first Free could destroy e, and the later uses of e would touch a
  // dead object.
  Ref<TEntity> hold(e);
  SetEntityCallback(e, ENTITYCALLBACK_FREE, FreeAgain);
  e->Free();
  e->Free();
  // Free is called three times, twice above and once from the callback, yet the callback runs
  // once.
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(e->FreeCallback, nullptr);
}

TEST_F(WorldTest, KeysRemoveOnEmptyAndFallBackToTheDefault) {
  TPivot* e = CreatePivot();
  EXPECT_EQ(e->GetKey("class"), "Pivot");
  e->SetKey("name", "door");
  EXPECT_EQ(e->GetKey("name", "x"), "door");
  EXPECT_EQ(e->GetKey("Name", "x"), "x");  // case matters
  // Storing an empty value erases the key, so a later GetKey returns the caller's default instead
  // of an empty string.
  e->SetKey("name", "");
  EXPECT_EQ(e->keys.count("name"), 0u);
  EXPECT_EQ(e->GetKey("name", "dflt"), "dflt");
  EXPECT_EQ(e->GetKey("never", "d"), "d");
}

TEST_F(WorldTest, EnableAndActivateStates) {
  gOrder.clear();
  TPivot* e = CreatePivot();
  e->DisableCallback = LogDisable;
  e->DeactivateCallback = LogDeactivate;
  e->ActivateCallback = LogActivate;
  e->Enable(0);
  EXPECT_EQ(e->Activated(), 0);  // disabled hides the activated state
  // Deactivating still works on a disabled entity and runs its callback; activating one does not.
  e->Activate(0);
  EXPECT_EQ((std::vector<std::string>{"disable", "deactivate"}), gOrder);
  e->Activate(1);  // disabled: nothing
  EXPECT_EQ(e->activatedstate, 0);
  EXPECT_EQ(gOrder.size(), 2u);
  e->Enable(5);  // any non-zero counts as 1
  EXPECT_EQ(e->Enabled(), 1);
  e->Activate(7);
  EXPECT_EQ(e->Activated(), 1);
  EXPECT_EQ(gOrder.back(), "activate");
}

TEST_F(WorldTest, SetEntityCallbackIgnoresUnknownIds) {
  TPivot* e = CreatePivot();
  // An id that selects no callback must leave both fields null, not fall through to one of them.
  SetEntityCallback(e, 3, Count);
  EXPECT_EQ(e->FreeCallback, nullptr);
  EXPECT_EQ(e->UpdateMatrixCallback, nullptr);
  SetEntityCallback(e, ENTITYCALLBACK_UPDATEMATRIX, Count);
  EXPECT_EQ(e->UpdateMatrixCallback, Count);
  SetEntityCallback(e, ENTITYCALLBACK_UPDATEMATRIX, nullptr);
  EXPECT_EQ(e->UpdateMatrixCallback, nullptr);
}

TEST_F(WorldTest, EntityFunctionsReadCopies) {
  TPivot* parent = CreatePivot();
  PositionEntity(parent, Vec3(5, 0, 0));
  TPivot* child = CreatePivot(parent);
  PositionEntity(child, Vec3(0, 0, 1));
  // The 1 asks for the world position: the parent's (5, 0, 0) plus the local (0, 0, 1). With 0 the
  // local position comes back.
  EXPECT_EQ(EntityPosition(child, 1), (TVec3{5, 0, 1}));
  TVec3 local = EntityPosition(child, 0);
  EXPECT_EQ(local, (TVec3{0, 0, 1}));
  // The result is a copy, so changing it must not write through to the entity.
  local.x = 99;
  EXPECT_EQ(child->position, (TVec3{0, 0, 1}));
  EntityType(child, 3, 0);
  EXPECT_EQ(GetEntityType(child), 3);
  // The type is stored as a float and read as an integer cut toward zero, so -2.7 gives -2, not
  // -3.
  child->collisionType = -2.7f;
  EXPECT_EQ(GetEntityType(child), -2);
  EXPECT_EQ(EntityExists(nullptr), 0);

  TPivot* a = CreatePivot();
  TPivot* b = CreatePivot();
  // Seen from a at the origin this is a 3-4-5 triangle: 9 + 16 = 25 and its root 5 are exact
  // floats, so plain equality works.
  PositionEntity(b, Vec3(3, 4, 0));
  EXPECT_EQ(EntityDistance(a, b), 5.0f);
  EXPECT_EQ(EntityDistanceSqrd(a, b), 25.0f);
}
