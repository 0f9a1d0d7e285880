#include <cmath>

#include "world/WorldTestSupport.h"
#include "core/MathTestUtil.h"
#include "entity/EntitySpace.h"
#include "entity/Pivot.h"

TEST_F(WorldTest, WorldToWorldTransformsReturnTheirInput) {
  const TVec3 p{1, -2, 3};
  EXPECT_EQ(TFormPoint(p, nullptr, nullptr), p);
  EXPECT_EQ(TFormVector(p, nullptr, nullptr), p);
  EXPECT_TRUE(VecNear(TFormNormal(p, nullptr, nullptr), p.Normalize()));
  const TQuat q = Vec3(10, 20, 30).ToQuat();
  EXPECT_EQ(TFormQuat(q, nullptr, nullptr), q);
  TPlane plane{0, 2, 0, -5};
  EXPECT_EQ(TFormPlane(plane, nullptr, nullptr), (TPlane{0, 2, 0, -5}));
}

TEST_F(WorldTest, VectorsFollowScaleAndIgnorePositions) {
  TPivot* e = CreatePivot();
  e->SetScale(Vec3(2, 2, 2));
  e->SetPosition(Vec3(100, 0, 0));
  EXPECT_TRUE(VecNear(TFormVector(Vec3(0, 1, 0), e, nullptr), Vec3(0, 2, 0)));
  EXPECT_TRUE(VecNear(TFormNormal(Vec3(0, 1, 0), e, nullptr), Vec3(0, 1, 0)));
  EXPECT_TRUE(VecNear(TFormVector(Vec3(0, 2, 0), nullptr, e), Vec3(0, 1, 0)));
  EXPECT_TRUE(VecNear(TFormPoint(Vec3(0, 1, 0), e, nullptr), Vec3(100, 2, 0)));
}

// Under scale, normals and planes go through the inverse transpose: the
// normal stays perpendicular to the carried surface and the plane keeps its
// points.
TEST_F(WorldTest, NormalsAndPlanesFollowTheSurfaceUnderScale) {
  TPivot* e = CreatePivot();
  e->SetScale(Vec3(1, 2, 1));
  // The surface x + y = 0 runs along (1, -1, 0), carried to (1, -2, 0); its
  // normal becomes (2, 1, 0) normalised, not the stretched (1, 2, 0).
  const TVec3 n = TFormNormal(Vec3(1, 1, 0), e, nullptr);
  EXPECT_TRUE(VecNear(n, Vec3(2, 1, 0).Normalize()));
  EXPECT_NEAR(n.Dot(TFormVector(Vec3(1, -1, 0), e, nullptr)), 0, 1e-6f);
  EXPECT_TRUE(VecNear(TFormNormal(n, nullptr, e), Vec3(1, 1, 0).Normalize()));
  TPlane slanted{1, 1, 0, 0};
  TFormPlane(slanted, e, nullptr);
  EXPECT_NEAR(slanted.Normal().Dot(TFormPoint(Vec3(3, -3, 7), e, nullptr)) + slanted.d, 0, 1e-5f);

  // y = 5 of an entity scaled by 2 at (0, 2, 0) is y = 12 in the world, and
  // back again.
  TPivot* big = CreatePivot();
  big->SetScale(Vec3(2, 2, 2));
  big->SetPosition(Vec3(0, 2, 0));
  TPlane plane{0, 1, 0, -5};
  const TPlane world = TFormPlane(plane, big, nullptr);
  EXPECT_NEAR(world.SolveY(Vec3(4, 0, -1)).y, 12, 1e-5f);
  TPlane back = world;
  TFormPlane(back, nullptr, big);
  EXPECT_NEAR(back.SolveY(Vec3(4, 0, -1)).y, 5, 1e-5f);
}

TEST_F(WorldTest, PlanesMoveWithTheirEntity) {
  TPivot* e = CreatePivot();
  e->SetPosition(Vec3(0, 2, 0));
  TPlane plane{0, 1, 0, -5};
  const TPlane copy = TFormPlane(plane, e, nullptr);
  EXPECT_EQ(copy, (TPlane{0, 1, 0, -7}));
  EXPECT_EQ(plane, copy);  // the argument is overwritten too
}

TEST_F(WorldTest, QuatIntoTheParentsSpaceGivesTheWorldRotationUnderIt) {
  TPivot* parent = CreatePivot();
  parent->SetRotation(Vec3(20, -70, 5));
  parent->SetScale(Vec3(3, 3, 3));
  const TQuat world = Vec3(-10, 45, 30).ToQuat();
  TPivot* child = CreatePivot(parent);
  child->SetQuat(TFormQuat(world, nullptr, parent), 0);
  EXPECT_TRUE(SameRotation(child->mat.Rotation(), world, 1e-4f));
  EXPECT_TRUE(SameRotation(TFormQuat(child->quaternion, parent, nullptr), world, 1e-4f));
}

// A non-uniformly scaled space has no exact rotation, but what goes into it
// is still a unit quaternion: a local orientation that was not one would
// scale the matrix built from it.
TEST_F(WorldTest, RotationsIntoANonUniformlyScaledParentStayUnit) {
  struct Case {
    const char* op;
    void (*apply)(TEntity*);
  };
  const Case cases[] = {
      {"TFormQuat", [](TEntity* e) { e->SetQuat(TFormQuat(Vec3(31, 22, 11).ToQuat(), nullptr, e->parent), 0); }},
      {"SetRotation glob", [](TEntity* e) { e->SetRotation(Vec3(31, 22, 11), 1); }},
      {"SetQuat glob", [](TEntity* e) { e->SetQuat(Vec3(-40, 10, 70).ToQuat(), 1); }},
      {"Turn glob", [](TEntity* e) { e->Turn(Vec3(15, 30, -5), 1); }},
      {"AlignToVector", [](TEntity* e) { e->AlignToVector(Vec3(1, 2, -3), 3, 0.5f, 0); }},
  };
  for (const Case& c : cases) {
    TPivot* parent = CreatePivot();
    parent->SetRotation(Vec3(13, 57, -21));
    parent->SetScale(Vec3(1, 2, 3));
    TPivot* e = CreatePivot(parent);
    c.apply(e);
    const TQuat& q = e->quaternion;
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f) << c.op;
  }
}
