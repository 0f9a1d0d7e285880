// A surface's own collision tree, its ray tests and trees built from it.
#include <gtest/gtest.h>

#include "SurfaceTestSupport.h"
#include "core/MathTestUtil.h"
#include "physics/NewtonBinding.h"
#include "physics/Shape.h"
#include "support/Boxes.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"

namespace {
// The ray straight down through (x, z) from y = 1 to y = -1.
int DownAt(TSurface* s, float x, float z, TVec3& hit, TVec3& normal) {
  return s->RayCast(TVec3{x, 1, z}, TVec3{x, -1, z}, hit, normal, 0, 1);
}
}  // namespace

TEST_F(SurfaceTest, ASurfaceWithoutTrianglesHasNoTreeAndIsNeverHit) {
  Ref<TSurface> s(new TSurface());
  s->AddVertex2(0, 0, 0);
  TVec3 hit, normal;
  EXPECT_EQ(DownAt(s, 0, 0, hit, normal), 0);
  EXPECT_EQ(s->newtonCollision, nullptr);
  EXPECT_EQ(s->updateCollisionNeeded, 0);
}

TEST_F(SurfaceTest, ARayTestAfterAddingATriangleUsesTheRebuiltTree) {
  Ref<TSurface> s = Grid(1, 1);
  TVec3 hit, normal;
  ASSERT_EQ(DownAt(s, 0.25f, 0.25f, hit, normal), 1);
  EXPECT_TRUE(VecNear(hit, TVec3{0.25f, 0, 0.25f}));
  EXPECT_TRUE(VecNear(normal, TVec3{0, 1, 0}));
  EXPECT_EQ(DownAt(s, 3.5f, 0.25f, hit, normal), 0);

  const int a = s->AddVertex2(3, 0, 0), b = s->AddVertex2(3, 0, 1), c = s->AddVertex2(4, 0, 0);
  s->AddTriangle(a, b, c);
  EXPECT_EQ(s->updateCollisionNeeded, 1);
  ASSERT_EQ(DownAt(s, 3.25f, 0.25f, hit, normal), 1);
  EXPECT_TRUE(VecNear(hit, TVec3{3.25f, 0, 0.25f}));

  // Moving a vertex marks the tree stale too.
  s->SetVertexPosition(a, TVec3{3, -0.5f, 0});
  s->SetVertexPosition(b, TVec3{3, -0.5f, 1});
  s->SetVertexPosition(c, TVec3{4, -0.5f, 0});
  ASSERT_EQ(DownAt(s, 3.25f, 0.25f, hit, normal), 1);
  EXPECT_NEAR(hit.y, -0.5f, 1e-5f);
}

TEST_F(SurfaceTest, ASegmentEndingOnTheSurfaceHitsItAndOneEndingShortDoesNot) {
  Ref<TSurface> s = Grid(1, 1);
  TVec3 hit, normal;
  EXPECT_EQ(s->RayCast(TVec3{0.5f, 1, 0.25f}, TVec3{0.5f, 0, 0.25f}, hit, normal, 0, 1), 1);
  EXPECT_TRUE(VecNear(hit, TVec3{0.5f, 0, 0.25f}));
  EXPECT_EQ(s->RayCast(TVec3{0.5f, 1, 0.25f}, TVec3{0.5f, 0.01f, 0.25f}, hit, normal, 0, 1), 0);
}

TEST_F(SurfaceTest, TreesBuiltFromASurfaceCarryItsFacesThroughTheMatrix) {
  Ref<TSurface> s = Grid(2, 2);
  NewtonWorld* world = TSurface::SurfaceWorld();
  NewtonCollision* tree = NewtonCreateTreeCollision(world);
  NewtonTreeCollisionBeginBuild(tree);
  const TMat4 up = TMat4::FromTranslation(TVec3{0, 5, 0});
  s->AddToTree(tree, &up);
  NewtonTreeCollisionEndBuild(tree, 0);
  const float p0[3] = {1.5f, 10, 0.25f}, p1[3] = {1.5f, 0, 0.25f};
  float normal[3] = {};
  int attribute = -1;
  const float t = NewtonCollisionRayCast(tree, p0, p1, normal, &attribute);
  EXPECT_NEAR(t, 0.5f, 1e-5f);
  // The face attribute is the triangle's number: cell (1, 0), first triangle.
  EXPECT_EQ(attribute, 2);
  NewtonReleaseCollision(world, tree);
}

TEST(SurfaceTriangleNormal, IsTheUnitNormalOfTheWindingAndZeroWithoutArea) {
  struct Case {
    TVec3 a, b, c, expected;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, -1, 0}},
      {{0, 0, 0}, {0, 3, 0}, {0, 0, 3}, {1, 0, 0}},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    TVec3 n{9, 9, 9};
    TSurface::TriangleNormal(c.a.x, c.a.y, c.a.z, c.b.x, c.b.y, c.b.z, c.c.x, c.c.y, c.c.z, n);
    EXPECT_TRUE(VecNear(n, c.expected)) << n.ToString();
  }
}

TEST(SurfaceQuarnelRaycast, FindsTheFirstHitOrTheNearestAlongTheShorteningSegment) {
  // Two parallel triangles across the ray, the far one listed first.
  Ref<TSurface> s(new TSurface());
  for (float z : {2.0f, 1.0f}) {
    const int a = s->AddVertex2(-1, -1, z), b = s->AddVertex2(-1, 1, z), c = s->AddVertex2(1, 0, z);
    s->AddTriangle(a, b, c);
  }
  TVec3 hit, normal{7, 7, 7};
  EXPECT_EQ(s->QuarnelRaycast(TVec3{0, 0, 0}, TVec3{0, 0, 5}, hit, normal, 0, 0), 1);
  EXPECT_TRUE(VecNear(hit, TVec3{0, 0, 2}));
  EXPECT_EQ(s->QuarnelRaycast(TVec3{0, 0, 0}, TVec3{0, 0, 5}, hit, normal, 0, 1), 1);
  EXPECT_TRUE(VecNear(hit, TVec3{0, 0, 1}));
  EXPECT_EQ(normal, (TVec3{7, 7, 7}));
  // radius widens each triangle in its barycentric test.
  EXPECT_EQ(s->QuarnelRaycast(TVec3{1.2f, 0, 0}, TVec3{1.2f, 0, 5}, hit, normal, 0, 1), 0);
  EXPECT_EQ(s->QuarnelRaycast(TVec3{1.2f, 0, 0}, TVec3{1.2f, 0, 5}, hit, normal, 0.5f, 1), 1);
  Ref<TSurface> empty(new TSurface());
  EXPECT_EQ(empty->QuarnelRaycast(TVec3{0, 0, 0}, TVec3{0, 0, 5}, hit, normal, 0, 1), 0);
}

// A corner naming a vertex the surface does not hold (a file's bad index)
// is never read: the tree, the normals, the tangent frames and both ray
// drivers pass its triangle over and serve the others.
TEST_F(SurfaceTest, TrianglesNamingMissingVerticesArePassedOver) {
  LogCapture log;
  Ref<TSurface> s = Grid(1, 1);
  s->AddTriangle(0, 1, 40);
  s->AddTriangle(4000, 2, 3);
  TVec3 hit, normal;
  EXPECT_EQ(FatalText([&] {
              EXPECT_EQ(DownAt(s, 0.25f, 0.25f, hit, normal), 1);
              EXPECT_EQ(s->QuarnelRaycast(TVec3{0.75f, 1, 0.75f}, TVec3{0.75f, -1, 0.75f}, hit, normal, 0, 1), 1);
              Ref<TSurface> copied(new TSurface());
              EXPECT_EQ(s->Extract(Box(-1, -1, -1, 2, 1, 2), copied), 2);
              EXPECT_TRUE(s->ToShape());
              for (int soft : {1, 0}) {
                s->UpdateNormals(soft);
                for (int v = 0; v < 4; ++v) EXPECT_TRUE(VecNear(s->GetVertexNormal(v), TVec3{0, 1, 0})) << v;
              }
              s->UpdateTangentsAndBinormals();
            }),
            "(no error)");
  EXPECT_TRUE(log.Has("Warning: 2 mesh errors in surface tangent/binormal calculation.")) << log.Text();
  EXPECT_EQ(s->Check(), 0);
}

TEST_F(SurfaceTest, DestroyingASurfaceReleasesItsTreeOnce) {
  Ref<TSurface> s = Grid(1, 1);
  s->UpdateCollision();
  NewtonCollision* tree = s->newtonCollision;
  ASSERT_NE(tree, nullptr);
  // A body holds a second reference, so the tree outlives the surface and
  // its count can be read afterwards.
  NewtonWorld* scene = NewtonCreate(nullptr, nullptr);
  NewtonBody* body = NewtonCreateBody(scene, tree);
  NewtonCollisionInfoRecord info{};
  NewtonCollisionGetInfo(tree, &info);
  EXPECT_EQ(info.m_referenceCount, 2);
  // A rebuild releases the old tree first.
  s->NewtonUpdateCollision();
  NewtonCollisionGetInfo(tree, &info);
  EXPECT_EQ(info.m_referenceCount, 1);
  s->UpdateCollision();
  NewtonCollision* second = s->newtonCollision;
  NewtonBody* secondBody = NewtonCreateBody(scene, second);
  s = nullptr;
  NewtonCollisionGetInfo(second, &info);
  EXPECT_EQ(info.m_referenceCount, 1);
  NewtonDestroyBody(scene, body);
  NewtonDestroyBody(scene, secondBody);
  NewtonDestroy(scene);
}
