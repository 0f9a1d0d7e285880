// The ground plane: its cells, its place in the world's grounds list, its
// culling against the camera's view box and its occlusion-query square.
#include <GL/glew.h>

#include "TerrainTestSupport.h"
#include "core/MathTestUtil.h"
#include "render/Camera.h"
#include "terrain/Ground.h"
#include "entity/Pivot.h"

// The plane is 40 x 40 = 1600 cells. With no vertex shared between neighbours that gives 1600 * 4
// = 6400 vertices, and two triangles a cell give 3200.
TEST_F(TerrainTest, AGroundIsAUnitSquareOfFortyByFortyUnsharedCells) {
  TGround* g = CreateGround();
  ASSERT_EQ(g->surfaces.Count(), 1u);
  TSurface* s = g->GetSurface(1);
  EXPECT_EQ(s->CountVertices(), 6400);
  EXPECT_EQ(s->CountTriangles(), 3200);
  EXPECT_EQ(s->material, nullptr);
  EXPECT_EQ(s->normalarray, nullptr);
  // Cell (column c, row r) starts at vertex 4 (r * 40 + c): A, B, C, D with
  // rows from z = +0.5 downward and columns from x = -0.5 upward.
  struct Case {
    // Two opposite corners and one inner cell whose column and row differ: (7, 12) starts at
    // vertex 4 * 487 = 1948, while a mix-up of row and column would look at 4 * 287 = 1148.
    int c, r;
  } cells[] = {{0, 0}, {39, 39}, {7, 12}};
  for (const Case& cell : cells) {
    const int v = 4 * (cell.r * 40 + cell.c);
    const float x0 = float(cell.c) / 40 - 0.5f, x1 = float(cell.c + 1) / 40 - 0.5f;
    // Row 12 runs from z1 = 0.5 - 12/40 = 0.2 down to z0 = 0.175, so z0 is the smaller edge.
    const float z0 = 0.5f - float(cell.r + 1) / 40, z1 = 0.5f - float(cell.r) / 40;
    EXPECT_TRUE(VecNear(s->GetVertexPosition(v), Vec3(x0, 0, z0)));
    EXPECT_TRUE(VecNear(s->GetVertexPosition(v + 1), Vec3(x0, 0, z1)));
    EXPECT_TRUE(VecNear(s->GetVertexPosition(v + 2), Vec3(x1, 0, z1)));
    EXPECT_TRUE(VecNear(s->GetVertexPosition(v + 3), Vec3(x1, 0, z0)));
    const int t = 2 * (cell.r * 40 + cell.c);
    // Both triangles of a cell start at A and share the diagonal A-C; i / 3 picks the triangle and
    // i % 3 its corner.
    const int corners[6] = {v, v + 1, v + 2, v, v + 2, v + 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s->TriangleVertex(t + i / 3, i % 3), corners[i]);
  }
  EXPECT_FLOAT_EQ(g->aabb.x0, -0.5f);
  EXPECT_FLOAT_EQ(g->aabb.z1, 0.5f);
  EXPECT_EQ(g->castShadows, 0);
  EXPECT_EQ(g->useSceneGraph, 0);
  EXPECT_EQ(g->node, nullptr);
  // The bounds stay those of the plane as built.
  g->SetPosition(Vec3(100, 5, 0));
  EXPECT_FLOAT_EQ(g->aabb.x0, -0.5f);
}

TEST_F(TerrainTest, GroundsJoinTheFrontOfTheirListUntilFreed) {
  TPivot* parent = CreatePivot();
  parent->SetPosition(Vec3(0, 4, 0));
  TGround* first = CreateGround();
  TGround* second = CreateGround(parent);
  EXPECT_EQ(world->grounds.First(), second);
  EXPECT_EQ(world->grounds.Count(), 2u);
  EXPECT_EQ(second->parent.Get(), parent);
  // The new ground has no offset of its own, so its height in the world is the parent's 4.
  EXPECT_FLOAT_EQ(second->mat.ty, 4.0f);
  Ref<TEntity> copy = first->Copy(0);
  EXPECT_EQ(world->grounds.First(), copy.Get());
  auto* c = static_cast<TGround*>(copy.Get());
  ASSERT_EQ(c->surfaces.Count(), 1u);
  EXPECT_EQ(c->GetSurface(1), first->GetSurface(1)) << "the copy shares the plane";
  // This reference keeps the object alive past Free, because the lines below still use the
  // pointer.
  Ref<TGround> held(first);
  first->Free();
  EXPECT_FALSE(world->grounds.Contains(first));
  // Three grounds were listed, the copy included; only the freed one leaves.
  EXPECT_EQ(world->grounds.Count(), 2u);
  first->Free();  // again: nothing further
}

TEST_F(TerrainTest, ACameraSeesAGroundOnlyWhileItsViewBoxReachesAcross) {
  TGround* g = CreateGround();
  TCamera* cam = CreateCamera();
  struct Case {
    float groundY, boxY0, boxY1;
    // A plane exactly on either limit of the box still counts as seen: height 3 is culled in -5..2
    // but not in -5..3.
    int culled;
  } cases[] = {{0, -5, 40, 0}, {0, 1, 40, 1},   {0, 0, 40, 0},  {0, -10, -1, 1},
               {0, -10, 0, 0}, {3, -5, 2, 1},   {3, -5, 3, 0},  {-2, -5, 2, 0}};
  for (const Case& c : cases) {
    g->SetPosition(Vec3(0, c.groundY, 0));
    cam->aabb.y0 = c.boxY0;
    cam->aabb.y1 = c.boxY1;
    EXPECT_EQ(g->Culled(cam), c.culled) << c.groundY << " in " << c.boxY0 << ".." << c.boxY1;
  }
}

TEST_F(TerrainTest, TheQuerySquareIsThreeFarRangesWideUnderTheCamera) {
  TGround* g = CreateGround();
  g->SetPosition(Vec3(0, -2, 0));
  g->SetScale(Vec3(50, 1, 50));
  TCamera* cam = CreateCamera();
  cam->SetPosition(Vec3(30, 10, -70));
  CameraRange(cam, 0.1f, 1000);
  const TMat4 m = g->QueryMatrix(*cam);
  const TVec3 corner = m.TimesPoint(Vec3(0.5f, 0, 0.5f));
  // Half of three ranges of 1000 is 1500 either side of the camera's x and z. The height is the
  // ground's own -2, and its scale of 50 does not widen the square.
  EXPECT_TRUE(VecNear(corner, Vec3(30 + 1500, -2, -70 + 1500), 1e-2f));
  EXPECT_TRUE(VecNear(m.TimesPoint(Vec3(-0.5f, 0, -0.5f)), Vec3(30 - 1500, -2, -70 - 1500), 1e-2f));
  // Drawn without material; afterwards the plane wears the ground's material.
  Ref<TMaterial> paint = CreateMaterial();
  g->material = paint;
  // DrawQueryGeometry takes no camera argument, so the global one is set for the call and cleared
  // afterwards, leaving no pointer behind for later tests.
  CurrentCamera = cam;
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  g->DrawQueryGeometry();
  glPopMatrix();
  CurrentCamera = nullptr;
  EXPECT_EQ(g->GetSurface(1)->material, paint);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
