/*
 * Checks the calls that turn an entity or snap it into place: aligning an axis to a direction, at
 * once or by a rate, pointing at another entity, copying an orientation and dropping onto a
 * terrain. Most results are judged by where an axis points in the world matrix, which leaves the
 * roll about that axis open. Local rotation, box and children are compared separately, since the
 * matrix can be right while they are stale.
 */
#include <cmath>

#include "world/WorldTestSupport.h"
#include "core/MathTestUtil.h"
#include "terrain/Terrain.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"

namespace {
// World direction of a local axis, 1 for X, 2 for Y and anything else for Z. Normalizing takes out
// the scale held in the matrix.
TVec3 Axis(const TEntity* e, int axis) {
  const TVec3 local = axis == 1 ? Vec3(1, 0, 0) : axis == 2 ? Vec3(0, 1, 0) : Vec3(0, 0, 1);
  return e->mat.TimesVector(local).Normalize();
}
float AngleBetween(const TVec3& a, const TVec3& b) {
  float c = a.Normalize().Dot(b.Normalize());
  // Rounding can push the dot product of two unit vectors just past 1 or -1, where acos gives NaN.
  c = c > 1 ? 1 : (c < -1 ? -1 : c);
  return float(std::acos(double(c)) * 180.0 / 3.141592653589793);
}

// A terrain whose height is a plane, for placing entities on it.
class FlatTerrain : public TTerrain {
public:
  float CalcHeight(float, float) override { return 12; }
};
}  // namespace

TEST_F(WorldTest, AlignToVectorAimsTheChosenAxisAtOnce) {
  struct Case {
    TVec3 dir;
    int axis;
    TVec3 scale;
  };
  const Case cases[] = {
      {{0, 0, 1}, 3, {2, 2, 2}},  {{1, 0, 0}, 3, {2, 2, 2}},   {{0, 1, 0}, 3, {2, 2, 2}},
      {{1, 2, -3}, 3, {2, 2, 2}}, {{1, 0, 0}, 1, {2, 2, 2}},   {{0, 0, 1}, 1, {2, 2, 2}},
      {{-2, 1, 1}, 1, {2, 2, 2}}, {{0, 0, 1}, 2, {2, 2, 2}},   {{3, -1, 2}, 2, {2, 2, 2}},
      {{1, 1, 1}, 7, {2, 2, 2}},
      // Non-uniform scale: each axis keeps its own length after the swap.
      {{0, 1, 0}, 1, {1, 1, 4}},  {{-2, 1, 1}, 2, {3, 1, 0.5f}}, {{1, 2, -3}, 3, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Under a turned parent the local and world rotations differ, so an alignment that ignored the
    // parent would miss the world direction.
    TPivot* parent = CreatePivot();
    parent->SetRotation(Vec3(10, 50, -20));
    TPivot* e = CreatePivot(parent);
    e->SetScale(c.scale);
    AlignToVector(e, c.dir, c.axis, 1, 0);
    // An axis other than 1 or 2 counts as Z, so the case with axis 7 expects Z to be aimed.
    const int aimed = (c.axis == 1 || c.axis == 2) ? c.axis : 3;
    EXPECT_LT(AngleBetween(Axis(e, aimed), c.dir), 0.05f) << c.dir.ToString() << " axis " << c.axis;
    // The parent is unscaled, so the world scale must equal the local one set above.
    EXPECT_TRUE(VecNear(e->mat.Scale(), c.scale, 1e-4f)) << c.dir.ToString() << " axis " << c.axis;
    // The local state agrees with the matrix, so the next update changes nothing.
    const TMat4 aligned = e->mat;
    e->UpdateMatrix(1);
    EXPECT_TRUE(MatNear(e->mat, aligned, 1e-4f)) << c.dir.ToString() << " axis " << c.axis;
    EXPECT_TRUE(SameRotation(e->Rotation().ToQuat(), e->quaternion, 1e-4f));
  }
}

TEST_F(WorldTest, AlignToVectorAnglesOfTheZAxis) {
  struct Case {
    TVec3 dir;
    TVec3 euler;
  };
  // Angles are in degrees and pin down the signs: Z reaches +X by a yaw of -90 and +Y by a pitch
  // of -90.
  const Case cases[] = {{{0, 0, 1}, {0, 0, 0}}, {{1, 0, 0}, {0, -90, 0}}, {{0, 1, 0}, {-90, 0, 0}}};
  for (const Case& c : cases) {
    TPivot* e = CreatePivot();
    e->AlignToVector(c.dir, 3, 1, 0);
    EXPECT_TRUE(SameRotation(e->quaternion, c.euler.ToQuat(), 1e-4f)) << c.dir.ToString();
  }
}

TEST_F(WorldTest, AlignToVectorWithARateClosesHalfTheAngleEachCall) {
  TPivot* e = CreatePivot();
  const TVec3 dir = Vec3(1, 0, 0);
  float angle = AngleBetween(Axis(e, 3), dir);
  EXPECT_NEAR(angle, 90, 1e-3f);
  for (int i = 0; i < 5; ++i) {
    e->AlignToVector(dir, 3, 0.5f, 0);
    const float next = AngleBetween(Axis(e, 3), dir);
    // A rate of 0.5 halves what is left: 90, 45, 22.5, 11.25 and so on. Each step is compared with
    // the measured angle before it, so small errors do not add up.
    EXPECT_NEAR(next, angle / 2, 0.05f) << i;
    angle = next;
  }
}

TEST_F(WorldTest, AlignToVectorAboutXOrYRunsTheFollowUp) {
  TPivot* e = CreatePivot();
  TPivot* child = CreatePivot(e);
  child->SetPosition(Vec3(1, 0, 0));  // one unit along the parent's X
  // The callback is a plain function pointer, so its lambda cannot capture; a static counter is
  // reachable without that but must be reset by hand.
  static int calls;
  calls = 0;
  e->UpdateMatrixCallback = [](TEntity*) { return ++calls; };
  e->AlignToVector(Vec3(0, 1, 0), 1, 1, 0);
  // The child sits along the aimed X axis now, and the callback saw the final matrix.
  EXPECT_TRUE(VecNear(child->mat.Translation(), Vec3(0, 1, 0), 1e-4f));
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(VecNear(e->aabb.Center(), Vec3(0, 0, 0)));
  // Rate below 1 about Y converges too.
  TPivot* f = CreatePivot();
  // Y starts 90 degrees away from this direction; forty halvings would leave far less than the
  // 0.05 allowed.
  for (int i = 0; i < 40; ++i) f->AlignToVector(Vec3(1, 0, 1), 2, 0.5f, 0);
  EXPECT_LT(AngleBetween(Axis(f, 2), Vec3(1, 0, 1)), 0.05f);
}

TEST_F(WorldTest, PointAtAnEntityStraightAboveAimsUp) {
  TPivot* e = CreatePivot();
  TPivot* above = CreatePivot();
  e->SetPosition(Vec3(3, 1, 4));
  above->SetPosition(Vec3(3, 11, 4));
  // Both share x and z, so the direction is (0, 10, 0), with no horizontal part to take a yaw
  // from.
  PointEntity(e, above, 3, 1, 0);
  EXPECT_TRUE(VecNear(Axis(e, 3), Vec3(0, 1, 0), 1e-5f));
  EXPECT_NEAR(e->Rotation().x, -90, 1e-3f);
}

TEST_F(WorldTest, CopyOrientationCopiesWithoutUpdating) {
  TPivot* src = CreatePivot();
  src->SetScale(Vec3(2, 2, 2));
  src->SetRotation(Vec3(0, 30, 0));
  src->SetPosition(Vec3(1, 2, 3));
  TPivot* dst = CreatePivot();
  static int calls;
  calls = 0;
  dst->UpdateMatrixCallback = [](TEntity*) { return ++calls; };
  dst->CopyOrientation(src);
  // The whole matrix is copied, translation (1, 2, 3) included, while dst's callback stays silent
  // and its box remains at the origin.
  EXPECT_EQ(dst->mat, src->mat);
  EXPECT_EQ(dst->scale, (TVec3{2, 2, 2}));
  EXPECT_EQ(dst->quaternion, src->quaternion);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(dst->aabb.Center(), (TVec3{0, 0, 0}));  // the box was not touched
}

TEST_F(WorldTest, AlignToTerrainSetsOnlyTheWorldHeight) {
  Ref<TTerrain> terrain(new FlatTerrain());
  TPivot* parent = CreatePivot();
  parent->SetPosition(Vec3(0, 5, 0));
  TPivot* e = CreatePivot(parent);
  // The 1 makes this a world position; the parent sits at height 5, so world and local heights
  // differ.
  e->SetPosition(Vec3(7, 30, -4), 1);
  e->SetRotation(Vec3(0, 40, 0));
  const TQuat q = e->quaternion;
  e->AlignToTerrain(terrain);
  // World height 12 is local height 7 under this parent. Writing 12 as the local height would put
  // the entity at 17.
  EXPECT_TRUE(VecNear(e->mat.Translation(), Vec3(7, 12, -4), 1e-4f));
  EXPECT_EQ(e->quaternion, q);
}
