/*
 * Checks how an entity's local state (position, quaternion, scale) and its world matrix mat are
 * kept in step. A setter, a turn or a new parent changes the local state and rebuilds mat from it,
 * with the kids following; SetMatrix goes the other way and derives position and rotation from a
 * given matrix. The tests read mat, aabb or converted points right after such a call, so they rely
 * on the update being finished when it returns. Random hierarchies, an allocation count and a
 * chain 10,000 levels deep then put the same calls under load.
 */
#include <pthread.h>

#include <cmath>
#include <functional>
#include <random>

#include "world/WorldTestSupport.h"
#include "core/MathTestUtil.h"
#include "support/AllocCounter.h"
#include "entity/EntityFunctions.h"
#include "entity/EntitySpace.h"
#include "entity/Pivot.h"

namespace {
// The world direction of an entity's local axis.
TVec3 Axis(const TEntity* e, const TVec3& local) { return e->mat.TimesVector(local).Normalize(); }
}  // namespace

TEST_F(WorldTest, ChildFollowsItsTurnedParent) {
  TPivot* parent = CreatePivot();
  parent->SetPosition(Vec3(10, 0, 0));
  parent->SetRotation(Vec3(0, 90, 0));
  TPivot* child = CreatePivot(parent);
  child->SetPosition(Vec3(0, 0, 1));
  // Built from the parent's own turned Z axis rather than from fixed numbers, so the test holds
  // whichever way a positive yaw turns.
  const TVec3 expected = parent->mat.Translation().Plus(Axis(parent, Vec3(0, 0, 1)));
  EXPECT_TRUE(VecNear(child->mat.Translation(), expected));
  // Only the parent is touched here: the child's matrix has to follow, while its local position
  // stays exactly (0, 0, 1).
  parent->SetPosition(Vec3(20, 0, 0));
  EXPECT_TRUE(VecNear(child->mat.Translation(), Vec3(20, 0, 0).Plus(Axis(parent, Vec3(0, 0, 1)))));
  EXPECT_EQ(child->position, (TVec3{0, 0, 1}));
}

// Turning about the parent's axes without glob and about the entity's own
// axes by the negated angles with glob.
TEST_F(WorldTest, TurnWithAndWithoutGlob) {
  struct Case {
    TVec3 start, turn;
    int glob;
    TVec3 expected;
  };
  // With a yaw of 90, a pitch of 30 about the parent's X comes out as a roll of -30. With glob the
  // same turn is -30 about the entity's own X, which leaves yaw and roll alone.
  const Case cases[] = {
      {{0, 90, 0}, {30, 0, 0}, 0, {0, 90, -30}},
      {{0, 90, 0}, {30, 0, 0}, 1, {-30, 90, 0}},
      {{0, 90, 0}, {0, 90, 0}, 0, {0, 180, 0}},
      {{0, 0, 0}, {0, 45, 0}, 0, {0, 45, 0}},
      {{0, 0, 0}, {0, 45, 0}, 1, {0, -45, 0}},
  };
  for (const Case& c : cases) {
    TPivot* e = CreatePivot();
    e->SetRotation(c.start);
    e->Turn(c.turn, c.glob);
    const TQuat want = c.expected.ToQuat();
    EXPECT_TRUE(SameRotation(e->quaternion, want, 1e-4f))
        << "start " << c.start.ToString() << " turn " << c.turn.ToString() << " glob " << c.glob << " got "
        << e->Rotation().ToString();
    // The angles read back may be another triple than the one in the row, so they are compared as
    // a rotation.
    EXPECT_TRUE(SameRotation(e->Rotation().ToQuat(), e->quaternion, 1e-4f));
  }
}

TEST_F(WorldTest, GlobalTurnOfAChildTurnsItInTheWorld) {
  TPivot* parent = CreatePivot();
  parent->SetRotation(Vec3(0, 90, 0));
  TPivot* child = CreatePivot(parent);
  child->Turn(Vec3(0, 30, 0), 1);
  // 90 from the parent, then its own -30 about Y.
  EXPECT_TRUE(SameRotation(child->mat.Rotation(), Vec3(0, 60, 0).ToQuat(), 1e-4f));
}

TEST_F(WorldTest, SetParentWithGlobKeepsTheWorldTransform) {
  TPivot* oldParent = CreatePivot();
  oldParent->SetPosition(Vec3(3, -2, 7));
  oldParent->SetRotation(Vec3(20, 40, -10));
  TPivot* newParent = CreatePivot();
  newParent->SetPosition(Vec3(-5, 1, 2));
  newParent->SetRotation(Vec3(-35, 120, 15));
  TPivot* e = CreatePivot(oldParent);
  e->SetPosition(Vec3(1, 2, 3));
  e->SetRotation(Vec3(10, 20, 30));
  // Copied by value: the matrix that both changes of parent below have to preserve.
  const TMat4 before = e->mat;

  e->SetParent(newParent, 1);
  EXPECT_TRUE(MatNear(e->mat, before, 1e-4f));
  EXPECT_EQ(e->parent.Get(), newParent);
  EXPECT_EQ(newParent->kids.Last(), e);
  EXPECT_TRUE(oldParent->kids.IsEmpty());

  e->SetParent(nullptr, 1);
  EXPECT_TRUE(MatNear(e->mat, before, 1e-4f));
  EXPECT_FALSE(e->parent);
  // Without a parent, local space is world space, so the derived position is the matrix's
  // translation itself.
  EXPECT_TRUE(VecNear(e->position, before.Translation(), 1e-4f));
}

TEST_F(WorldTest, SetParentWithoutGlobKeepsTheLocalTransform) {
  TPivot* p = CreatePivot();
  p->SetPosition(Vec3(10, 0, 0));
  TPivot* e = CreatePivot();
  e->SetPosition(Vec3(1, 2, 3));
  e->SetParent(p, 0);
  EXPECT_EQ(e->position, (TVec3{1, 2, 3}));
  EXPECT_TRUE(VecNear(e->mat.Translation(), Vec3(11, 2, 3)));
}

TEST_F(WorldTest, SetParentKeepsWorldScaleAsAxisLengths) {
  TPivot* p = CreatePivot();
  p->SetScale(Vec3(2, 2, 2));
  TPivot* e = CreatePivot();
  e->SetScale(Vec3(3, 3, 3));
  // The world scale of 3 is divided by the parent's 2, giving a local 1.5; multiplied back through
  // the parent it is 3 again.
  e->SetParent(p, 1);
  EXPECT_TRUE(VecNear(e->scale, Vec3(1.5f, 1.5f, 1.5f)));
  EXPECT_TRUE(VecNear(e->mat.Scale(), Vec3(3, 3, 3), 1e-4f));
}

TEST_F(WorldTest, MoveGoesAlongOwnAxesByWorldUnitsUnderScale) {
  TPivot* parent = CreatePivot();
  parent->SetRotation(Vec3(0, 90, 0));
  TPivot* e = CreatePivot(parent);
  e->SetScale(Vec3(2, 2, 2));
  e->SetRotation(Vec3(0, 90, 0));
  const TVec3 start = e->mat.Translation();
  const TVec3 ownX = Axis(e, Vec3(1, 0, 0));
  e->Move(Vec3(1, 0, 0));
  EXPECT_TRUE(VecNear(e->mat.Translation(), start.Plus(ownX), 1e-5f));
  // The entity's scale of 2 must not stretch the step: one unit asked for is one world unit
  // travelled.
  EXPECT_NEAR(e->mat.Translation().Minus(start).Length(), 1.0f, 1e-5f);
  EXPECT_TRUE(VecNear(e->mat.Scale(), Vec3(2, 2, 2), 1e-5f));
  // An uneven scale tilts the step like a direction, and the distance stays.
  TPivot* tall = CreatePivot();
  tall->SetScale(Vec3(1, 2, 1));
  tall->Move(Vec3(1, 1, 0));
  // The step (1, 1, 0) is tilted by the scale to the direction of (1, 2, 0) but keeps its own
  // length, sqrt(2), so it ends near (0.632, 1.265, 0).
  EXPECT_TRUE(VecNear(tall->mat.Translation(), Vec3(1, 2, 0).Normalize().Scale(std::sqrt(2.0f)), 1e-5f));
}

TEST_F(WorldTest, TranslateGoesAlongTheParentsAxesOrTheWorlds) {
  TPivot* parent = CreatePivot();
  parent->SetRotation(Vec3(0, 90, 0));
  TPivot* e = CreatePivot(parent);
  e->SetRotation(Vec3(0, 45, 0));
  // The entity's own yaw of 45 plays no part: without glob the step follows the parent's X, and
  // with glob the next one follows the world's Z.
  e->Translate(Vec3(1, 0, 0), 0);
  EXPECT_TRUE(VecNear(e->mat.Translation(), Axis(parent, Vec3(1, 0, 0))));
  e->Translate(Vec3(0, 0, 2), 1);
  EXPECT_TRUE(VecNear(e->mat.Translation(), Axis(parent, Vec3(1, 0, 0)).Plus(Vec3(0, 0, 2)), 1e-5f));
}

TEST_F(WorldTest, SetMatrixNeverDerivesScale) {
  TPivot* e = CreatePivot();
  TPivot* child = CreatePivot(e);
  child->SetPosition(Vec3(0, 0, 1));
  TMat4 m = TMat4::FromTransRotScale(Vec3(1, 2, 3), Vec3(0, 30, 0).ToQuat(), Vec3(2, 2, 2));
  e->SetMatrix(m);
  EXPECT_EQ(e->mat, m);
  // The matrix's scale of 2 lives in mat alone; the scale field keeps its 1.
  EXPECT_EQ(e->scale, (TVec3{1, 1, 1}));
  EXPECT_TRUE(VecNear(e->position, Vec3(1, 2, 3)));
  EXPECT_TRUE(SameRotation(e->quaternion, Vec3(0, 30, 0).ToQuat(), 1e-5f));
  // The child follows the scaled matrix at once.
  EXPECT_TRUE(VecNear(child->mat.Translation(), m.TimesPoint(Vec3(0, 0, 1)), 1e-5f));
  // The position is the one it already has; the call matters because it rebuilds mat from the
  // local state, where the scale is still 1.
  e->SetPosition(Vec3(1, 2, 3));
  EXPECT_TRUE(VecNear(e->mat.Scale(), Vec3(1, 1, 1), 1e-5f));
}

TEST_F(WorldTest, SetMatrixOfAChildDerivesItsLocalTransformInTheParentsSpace) {
  TPivot* parent = CreatePivot();
  parent->SetPosition(Vec3(5, 1, -2));
  parent->SetRotation(Vec3(20, 70, -10));
  TPivot* e = CreatePivot(parent);
  // The scale has to be 1 here: SetMatrix does not take it over, so with another one the rebuild
  // below could not give m again.
  const TMat4 m = TMat4::FromTransRotScale(Vec3(1, 2, 3), Vec3(0, 30, 10).ToQuat(), Vec3(1, 1, 1));
  e->SetMatrix(m);
  EXPECT_TRUE(VecNear(e->position, TFormPoint(Vec3(1, 2, 3), nullptr, parent), 1e-4f));
  EXPECT_TRUE(VecNear(EntityRotation(e, 1), Vec3(0, 30, 10), 1e-3f));
  // The next update rebuilds the same matrix from the derived local state.
  e->UpdateMatrix(1);
  EXPECT_TRUE(MatNear(e->mat, m, 1e-4f));
}

namespace {
// Shared by the tests that use Record, because the callback is handed nothing but the entity.
// Clear it before the call under test, or entries from earlier updates are counted too.
std::vector<TEntity*> gUpdated;
int Record(TEntity* e) {
  gUpdated.push_back(e);
  return 0;
}
}  // namespace

TEST_F(WorldTest, UpdateMatrixRunsTheSubtreeBeforeTheEntitysFollowUp) {
  TPivot* root = CreatePivot();
  TPivot* a = CreatePivot(root);
  TPivot* a1 = CreatePivot(a);
  TPivot* b = CreatePivot(root);
  for (TEntity* e : {(TEntity*)root, (TEntity*)a, (TEntity*)a1, (TEntity*)b}) e->UpdateMatrixCallback = Record;
  gUpdated.clear();
  root->UpdateMatrix(1);
  // Kids run in the order they were created, each after its own subtree: a1 before a, then b, and
  // root last.
  EXPECT_EQ((std::vector<TEntity*>{a1, a, b, root}), gUpdated);
  // SetMatrix: the entity's own follow-up first, then the children.
  gUpdated.clear();
  root->SetMatrix(TMat4::Identity());
  EXPECT_EQ((std::vector<TEntity*>{root, a1, a, b}), gUpdated);
}

TEST_F(WorldTest, UpdateSurvivesACallbackThatFreesTheEntityItRunsFor) {
  TPivot* root = CreatePivot();
  TPivot* a = CreatePivot(root);
  CreatePivot(a);
  TPivot* b = CreatePivot(root);
  // Frees a in the middle of the update that started at root, while root's kids are being gone
  // through. The update must still reach b, and b must be the one child left.
  a->UpdateMatrixCallback = [](TEntity* e) { return e->Free(); };
  gUpdated.clear();
  b->UpdateMatrixCallback = Record;
  root->SetPosition(Vec3(1, 0, 0));
  EXPECT_EQ(root->CountChildren(), 1);
  EXPECT_EQ((std::vector<TEntity*>{b}), gUpdated);
}

TEST_F(WorldTest, EntityWithoutLocalBoxHasAPointBox) {
  TPivot* e = CreatePivot();
  e->SetPosition(Vec3(1, 2, 3));
  EXPECT_EQ(e->aabb.MinExtent(), (TVec3{1, 2, 3}));
  EXPECT_EQ(e->aabb.MaxExtent(), (TVec3{1, 2, 3}));
  EXPECT_EQ(e->aabb.Center(), (TVec3{1, 2, 3}));
  EXPECT_EQ(e->aabb.radius, 0.0f);
}

TEST_F(WorldTest, LocalBoxIsCarriedIntoTheWorld) {
  TPivot* e = CreatePivot();
  TAABB box;
  box.x0 = box.y0 = box.z0 = -1;
  box.x1 = box.y1 = box.z1 = 1;
  box.Update();
  e->localAABB = box;
  // The local box was assigned directly, so it is the setters from here on that carry it into
  // aabb: 10 plus or minus 1 * 2 gives 8 to 12 on X, and -2 to 2 on the other axes.
  e->SetScale(Vec3(2, 2, 2));
  e->SetPosition(Vec3(10, 0, 0));
  EXPECT_TRUE(VecNear(e->aabb.MinExtent(), Vec3(8, -2, -2)));
  EXPECT_TRUE(VecNear(e->aabb.MaxExtent(), Vec3(12, 2, 2)));
}

namespace {
// A random hierarchy of pivots with random transforms, uniform scales only
// where the test needs rotations to survive exactly.
std::vector<TEntity*> RandomHierarchy(std::mt19937& rng, int count, bool uniformScale) {
  std::uniform_real_distribution<float> pos(-50, 50), ang(-179, 179), scl(0.5f, 2.0f);
  std::vector<TEntity*> all;
  for (int i = 0; i < count; ++i) {
    // The first entity is a root, and the empty check also keeps the modulo from dividing by zero.
    // Later ones are roots about one time in five; the others take a parent already in the list,
    // so no cycle can arise and parents come before their kids.
    TEntity* parent = all.empty() || rng() % 5 == 0 ? nullptr : all[rng() % all.size()];
    TPivot* e = CreatePivot(parent);
    e->SetPosition(Vec3(pos(rng), pos(rng), pos(rng)));
    e->SetRotation(Vec3(ang(rng) / 2, ang(rng), ang(rng)));
    const float s = scl(rng);
    // An uneven scale draws two more numbers than a uniform one, so the same seed gives different
    // hierarchies for the two settings.
    e->SetScale(uniformScale ? Vec3(s, s, s) : Vec3(s, scl(rng), scl(rng)));
    all.push_back(e);
  }
  return all;
}
}  // namespace

TEST_F(WorldTest, PositionEntityGlobalPutsTheMatrixAtThePointInRandomHierarchies) {
  std::mt19937 rng(1234);
  const auto all = RandomHierarchy(rng, 200, false);
  std::uniform_real_distribution<float> pos(-100, 100);
  for (int i = 0; i < 300; ++i) {
    TEntity* e = all[rng() % all.size()];
    const TVec3 p = Vec3(pos(rng), pos(rng), pos(rng));
    PositionEntity(e, p, 1);
    // The tolerance is wider than in the small tests because rounding adds up along a chain of
    // turned and scaled parents.
    EXPECT_TRUE(VecNear(e->mat.Translation(), p, 2e-3f)) << i;
    // Every descendant is current with its parent.
    for (TEntity* c : e->kids) {
      // The kid's local matrix, rebuilt from its fields; the parent's matrix times this must be
      // the kid's mat. The loop looks at direct kids.
      TMat4 want;
      want.MakeTransRotScale(c->position, c->quaternion, c->scale);
      EXPECT_TRUE(MatNear(c->mat, e->mat.Times(want), 2e-3f));
    }
  }
}

TEST_F(WorldTest, TFormPointRoundTripsThroughEntitySpaces) {
  std::mt19937 rng(99);
  const auto all = RandomHierarchy(rng, 100, false);
  std::uniform_real_distribution<float> pos(-100, 100);
  for (int i = 0; i < 300; ++i) {
    TEntity* a = all[rng() % all.size()];
    TEntity* b = all[rng() % all.size()];
    const TVec3 p = Vec3(pos(rng), pos(rng), pos(rng));
    // A null entity stands for the world. The point goes from the world into a and back, then from
    // a straight into b and back; a and b may be the same entity.
    const TVec3 inA = TFormPoint(p, nullptr, a);
    EXPECT_TRUE(VecNear(TFormPoint(inA, a, nullptr), p, 5e-3f)) << i;
    const TVec3 inB = TFormPoint(inA, a, b);
    EXPECT_TRUE(VecNear(TFormPoint(inB, b, nullptr), p, 5e-3f)) << i;
  }
}

TEST_F(WorldTest, GlobalRotationAndPositionSurviveRandomParents) {
  std::mt19937 rng(7);
  // Uniform scales, since uneven ones under turned parents shear the matrix, and no pure rotation
  // could be read back from it.
  const auto all = RandomHierarchy(rng, 100, true);
  for (int i = 0; i < 100; ++i) {
    TEntity* e = all[rng() % all.size()];
    // The remainder is cast to int before the subtraction; left unsigned, 5 - 60 would wrap to a
    // huge number instead of -55. X runs from -60 to 59 and Y from -150 to 149.
    const TVec3 r = Vec3(float(int(rng() % 120) - 60), float(int(rng() % 300) - 150), 10);
    RotateEntity(e, r, 1);
    EXPECT_TRUE(SameRotation(e->mat.Rotation(), r.ToQuat(), 2e-3f)) << i;
  }
}

TEST_F(WorldTest, UpdateMatrixAllocatesNothing) {
  std::mt19937 rng(5);
  const auto all = RandomHierarchy(rng, 300, false);
  TEntity* root = all.front();
  root->UpdateMatrix(1);  // warm the walk's stack
  // The first root's subtree need not be the deepest, so each entity is updated once before
  // counting starts.
  for (TEntity* e : all) e->UpdateMatrix(1);
  const auto before = AllocCounter::Count();
  for (int i = 0; i < 10; ++i)
    for (TEntity* e : all) e->UpdateMatrix(1);
  EXPECT_EQ(AllocCounter::Count() - before, 0);
}

namespace {
// Runs body on a thread whose stack is too small for a call per level of a
// 10,000-deep hierarchy (about 26 bytes a level), whatever frames the
// compiler and the sanitizers lay out; the caller waits for it.
void RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  // A failed ASSERT returns from this helper alone, not from the test that called it, and it needs
  // a function returning void.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // Captures nothing, so it converts to the plain function pointer pthread_create takes; the body
  // travels through the void pointer instead.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attr);
  // The join must come before the return: the thread uses body, and whatever body captured by
  // reference, through bare addresses.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}
}  // namespace

TEST_F(WorldTest, DeepChainsUpdateAndFreeWithoutExhaustingTheStack) {
  RunOnSmallStack([&] {
    TEntity* root = CreatePivot();
    TEntity* e = root;
    for (int i = 0; i < 10000; ++i) {
      e = CreatePivot(e);
      // Written straight to the field, so no matrix is rebuilt here; the one SetPosition on root
      // below has to bring the whole chain up to date.
      e->position = Vec3(0, 0, 1);
    }
    root->SetPosition(Vec3(1, 0, 0));
    // 10,000 steps of 1 along Z, plus root's 1 on X. Whole numbers of this size are exact in a
    // float, so the sum does not drift.
    EXPECT_TRUE(VecNear(e->mat.Translation(), Vec3(1, 0, 10000)));
    // Hiding the root must show at the tip, 10,000 levels down, and showing it must clear that
    // again.
    root->Hide();
    EXPECT_EQ(e->Hidden(), 1);
    root->Show();
    EXPECT_EQ(e->Hidden(), 0);
    // A name nobody has forces the search through the entire chain before it can give up.
    EXPECT_EQ(root->FindChild("nowhere"), nullptr);
    e->SetKey("name", "tip");
    EXPECT_EQ(root->FindChild("tip"), e);
    // Freeing the root has to take the whole chain with it, also without a call per level; the
    // world's list is empty afterwards.
    FreeEntity(root);
    EXPECT_TRUE(world->entities.IsEmpty());
  });
}
