// What classes add to a matrix update is run by the subtree walk for every
// entity it reaches under a moved ancestor, whatever the depth.
#include <cstring>
#include <random>
#include <vector>

#include "world/WorldTestSupport.h"
#include "core/Error.h"
#include "core/MathKernels.h"
#include "core/MathTestUtil.h"
#include "support/AllocCounter.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"

namespace {
std::vector<const TEntity*> gEvents;
int RecordFollowUp(TEntity* e) {
  gEvents.push_back(e);
  return 0;
}

// A class that adds to its matrix update (as bodies do) and, when asked,
// places its children itself at its own matrix (as models do).
class Extended : public TEntity {
public:
  int FinishMatrixUpdate() override {
    ++finished;
    if (record) gEvents.push_back(this);
    return 0;
  }
  int PlaceChild(TEntity* child) override {
    if (!places) return 0;
    child->position = TVec3{0, 0, 0};
    child->KeepRotation(TVec3{0, 0, 0});
    child->quaternion = TQuat{};
    child->scale = TVec3{1, 1, 1};
    child->mat = mat;
    return 1;
  }
  Ref<TEntity> Copy(int) override { return Ref<TEntity>(new Extended()); }

  int finished = 0;
  bool places = false;
  bool record = true;
};

// A pivot class with a follow-up of its own: the walk's shortcut for plain
// pivots must not take it.
class LoudPivot : public TPivot {
public:
  int DoUpdateMatrixStuff() override {
    TEntity::DoUpdateMatrixStuff();
    gEvents.push_back(this);
    return 0;
  }
};
}  // namespace

TEST_F(WorldTest, ClassAdditionsRunUnderAMovedAncestorInTheirOrder) {
  TPivot* root = CreatePivot();
  auto* model = new Extended();
  model->SetParent(root);
  model->places = true;
  model->SetPosition(Vec3(0, 0, 3));
  TPivot* lod = CreatePivot(model);
  lod->SetPosition(Vec3(0, 5, 0));
  TPivot* attached = CreatePivot(lod);
  attached->SetPosition(Vec3(1, 0, 0));
  auto* loud = new LoudPivot();
  loud->SetParent(root);
  TPivot* loudChild = CreatePivot(loud);
  for (TEntity* e : {(TEntity*)model, (TEntity*)lod, (TEntity*)loudChild}) e->UpdateMatrixCallback = RecordFollowUp;
  gEvents.clear();
  model->finished = 0;

  root->SetPosition(Vec3(10, 0, 0));

  // The model's addition ran once, after the follow-ups of its subtree and
  // its own; the child it placed sits at its matrix, and the child's child
  // follows from there.
  EXPECT_EQ(model->finished, 1);
  EXPECT_TRUE(MatNear(lod->mat, model->mat, 1e-5f));
  EXPECT_EQ(lod->position, (TVec3{0, 0, 0}));
  EXPECT_TRUE(VecNear(attached->mat.Translation(), Vec3(11, 0, 3)));
  // The pivot class's own follow-up ran after its subtree.
  EXPECT_EQ((std::vector<const TEntity*>{lod, model, model, loudChild, loud}), gEvents);
}

TEST_F(WorldTest, DeepChainsOfExtendedClassesUpdateIterativelyWithoutAllocating) {
  TPivot* root = CreatePivot();
  std::vector<Extended*> chain;
  TEntity* parent = root;
  for (int i = 0; i < 10000; ++i) {
    auto* e = new Extended();
    e->record = false;
    e->SetParent(parent);
    e->position = Vec3(0, 0, 1);
    chain.push_back(e);
    parent = e;
  }
  root->SetPosition(Vec3(1, 0, 0));  // also grows the walk's stack to the depth
  for (Extended* e : chain) e->finished = 0;
  const auto before = AllocCounter::Count();
  root->SetPosition(Vec3(2, 0, 0));
  EXPECT_EQ(AllocCounter::Count() - before, 0);
  EXPECT_TRUE(VecNear(chain.back()->mat.Translation(), Vec3(2, 0, 10000)));
  int notFinishedOnce = 0;
  for (Extended* e : chain) notFinishedOnce += e->finished != 1;
  EXPECT_EQ(notFinishedOnce, 0);
}

TEST_F(WorldTest, ACallbackThrowingOutOfTheWalkLeavesNoFramesBehind) {
  TPivot* root = CreatePivot();
  TPivot* a = CreatePivot(root);
  TPivot* thrower = CreatePivot(CreatePivot(a));
  thrower->UpdateMatrixCallback = [](TEntity*) -> int { throw FatalError("callback failed"); };
  EXPECT_THROW(root->SetPosition(Vec3(1, 0, 0)), FatalError);
  thrower->UpdateMatrixCallback = nullptr;
  // A later walk starts from a clean stack; the fixture checks that no frame
  // still holds an entity after the world is freed.
  root->SetPosition(Vec3(2, 0, 0));
  EXPECT_TRUE(VecNear(thrower->mat.Translation(), Vec3(2, 0, 0)));
}

TEST_F(WorldTest, EveryEntityOfMovedChainsIsCurrentWithItsParent) {
  // Mostly long chains of plain pivots, which the walk takes level by level
  // without frames, broken by branches, by pivots with a callback, a local
  // box or a follow-up of their own, and by a class that adds to its update.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-5, 5), ang(-170, 170);
  TPivot* root = CreatePivot();
  std::vector<TEntity*> all{root};
  for (int i = 0; i < 2000; ++i) {
    TEntity* parent = rng() % 10 ? all.back() : all[rng() % all.size()];
    TEntity* e;
    switch (rng() % 40) {
      case 0: e = new LoudPivot(); break;
      case 1: e = new Extended(); static_cast<Extended*>(e)->record = false; break;
      default: e = new TPivot(); break;
    }
    e->SetParent(parent);
    e->position = Vec3(coord(rng), coord(rng), coord(rng));
    e->quaternion = Vec3(ang(rng) / 2, ang(rng), ang(rng)).ToQuat();
    e->scale = Vec3(1, 1.5f, 0.5f);
    if (rng() % 40 == 0) e->UpdateMatrixCallback = RecordFollowUp;
    if (rng() % 40 == 0) e->localAABB = TAABB{};
    all.push_back(e);
  }
  int callbacks = 0;
  for (TEntity* e : all) callbacks += e->UpdateMatrixCallback != nullptr;
  for (int move = 0; move < 2; ++move) {
    gEvents.clear();
    root->SetPosition(Vec3(float(move), 2, 3));
    for (size_t i = 1; i < all.size(); ++i) {
      const TEntity* e = all[i];
      // The same products as the update's, so exactly its result.
      TMat4 trs, want = TMat4::Identity();
      trs.MakeTransRotScale(e->position, e->quaternion, e->scale);
      AffineMatrixMultiply(e->parent->mat.Pointer(), trs.Pointer(), want.Pointer());
      ASSERT_EQ(0, std::memcmp(&e->mat, &want, sizeof want)) << i;
      if (!e->localAABB) {
        ASSERT_EQ(e->aabb.MinExtent(), e->mat.Translation()) << i;
        ASSERT_EQ(e->aabb.MaxExtent(), e->mat.Translation()) << i;
      }
    }
    int loud = 0;
    for (TEntity* e : all) loud += dynamic_cast<LoudPivot*>(e) != nullptr;
    EXPECT_EQ(gEvents.size(), size_t(callbacks + loud));
  }
}

TEST_F(WorldTest, ACallbackBelowAChainOfPivotsMayFreeTheChain) {
  // The pivots of the chain are gone when the walk comes back up through
  // them: it must not touch them again.
  static TEntity* top;
  TPivot* root = CreatePivot();
  top = CreatePivot(root);
  TEntity* e = top;
  for (int i = 0; i < 100; ++i) e = CreatePivot(e);
  e->UpdateMatrixCallback = [](TEntity*) { return top->Free(); };
  TPivot* after = CreatePivot(root);
  after->UpdateMatrixCallback = RecordFollowUp;
  gEvents.clear();
  root->SetPosition(Vec3(1, 0, 0));
  EXPECT_EQ(root->CountChildren(), 1);
  EXPECT_EQ((std::vector<const TEntity*>{after}), gEvents);
  EXPECT_TRUE(VecNear(after->mat.Translation(), Vec3(1, 0, 0)));
}
