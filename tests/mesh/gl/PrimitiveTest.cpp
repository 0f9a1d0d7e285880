// Primitive meshes and the mesh functions that upload: counts, the exact
// vertex order, windings and normals, uploads, and scaling shared geometry.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../MeshTestSupport.h"
#include "core/MathTestUtil.h"
#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"

namespace {

// The unit face normal of triangle t by the engine's winding rule: (b - a) x (c - b).
TVec3 FaceNormal(TSurface* s, int t) {
  // The corners are read in stored order, so a triangle wound the other way comes out with the
  // opposite normal. The winding checks below depend on that sign.
  const TVec3 a = s->GetVertexPosition(s->TriangleVertex(t, 0));
  const TVec3 b = s->GetVertexPosition(s->TriangleVertex(t, 1));
  const TVec3 c = s->GetVertexPosition(s->TriangleVertex(t, 2));
  TVec3 n;
  TSurface::TriangleNormal(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, n);
  return n;
}

// Runs a table of builders through one loop. A row with surfaces must yield exactly those counts,
// in surface order, already uploaded; a row without any must yield Null and leave the world's mesh
// list as it was.
TEST_F(MeshWorldTest, PrimitivesHaveTheirVertexAndTriangleCountsAndAreUploaded) {
  struct Case {
    std::string label;
    // Held as a function so that the mesh is built inside the loop, after the world's mesh count
    // has been taken.
    std::function<Ref<TMesh>()> make;
    std::vector<std::pair<int, int>> surfaces;  // vertices, triangles; empty: Null
  };
  // The expected counts follow simple formulas in the segment count n. Sphere: 4n(n - 1) triangles
  // and, from n = 3, 4n(2n - 1) vertices, so 90 gives 64,440 and 91 would give 65,884; n = 2 has
  // 16. Cylinder: 2(n + 1) vertices and 2n triangles for the side, 2n and 2(n - 2) for the caps.
  // Cone: 2n + 1 and n for the side, n + 1 and n - 1 for the base. The second surface appears when
  // the solid argument is 1, not when it is 0 or 2.
  const std::vector<Case> cases = {
      {"plane", [] { return CreatePlane(); }, {{4, 2}}},
      {"cube", [] { return CreateCube(); }, {{24, 12}}},
      {"sphere 1", [] { return CreateSphere(1); }, {}},
      {"sphere 2", [] { return CreateSphere(2); }, {{16, 8}}},
      {"sphere 3", [] { return CreateSphere(3); }, {{36 + 24, 24}}},
      {"sphere 16", [] { return CreateSphere(16); }, {{1984, 960}}},
      {"sphere 90", [] { return CreateSphere(90); }, {{64440, 32040}}},
      // Mended: 91 segments would pass 65,535 vertices.
      {"sphere 91", [] { return CreateSphere(91); }, {}},
      {"sphere 101", [] { return CreateSphere(101); }, {}},
      {"cylinder 8 solid", [] { return CreateCylinder(8, 1); }, {{18, 16}, {16, 12}}},
      {"cylinder 8 open", [] { return CreateCylinder(8, 0); }, {{18, 16}}},
      {"cylinder 8 solid 2", [] { return CreateCylinder(8, 2); }, {{18, 16}}},
      {"cylinder 2", [] { return CreateCylinder(2, 1); }, {}},
      {"cylinder 101", [] { return CreateCylinder(101, 1); }, {}},
      {"cone 24 solid", [] { return CreateCone(24, 1); }, {{49, 24}, {25, 23}}},
      {"cone 24 solid 2", [] { return CreateCone(24, 2); }, {{49, 24}}},
      {"cone 3", [] { return CreateCone(3, 1); }, {{7, 3}, {4, 2}}},
      {"cone 2", [] { return CreateCone(2, 1); }, {}},
  };
  for (const Case& c : cases) {
    const size_t before = world->meshes.Count();
    Ref<TMesh> mesh = c.make();
    if (c.surfaces.empty()) {
      EXPECT_EQ(mesh, nullptr) << c.label;
      EXPECT_EQ(world->meshes.Count(), before) << c.label << ": nothing is made";
      continue;
    }
    ASSERT_TRUE(mesh) << c.label;
    // Asserted rather than expected, because the loop below fetches each surface by number and
    // uses it without a null check.
    ASSERT_EQ(CountSurfaces(mesh), int(c.surfaces.size())) << c.label;
    for (size_t i = 0; i < c.surfaces.size(); ++i) {
      // Surface numbers start at 1, the table's index at 0.
      TSurface* s = GetSurface(mesh, int(i) + 1);
      EXPECT_EQ(s->CountVertices(), c.surfaces[i].first) << c.label << " surface " << i + 1;
      EXPECT_EQ(s->CountTriangles(), c.surfaces[i].second) << c.label << " surface " << i + 1;
      EXPECT_EQ(s->material.Get(), nullptr);
      EXPECT_NE(s->vertexarray->buffer, 0) << c.label << ": uploaded when returned";
      EXPECT_NE(s->indicearray->buffer, 0) << c.label;
      EXPECT_EQ(s->colorarray.Get(), nullptr) << c.label << ": white makes no colour stream";
      EXPECT_EQ(s->texcoordarray[1].Get(), nullptr) << c.label;
      // Every triangle with an area faces along its corners' normals.
      for (int t = 0; t < s->CountTriangles(); ++t) {
        const TVec3 n = FaceNormal(s, t);
        // A triangle without area has no facing; its zero normal would give a dot product of 0 and
        // fail the check below.
        if (n.Length() == 0) continue;
        // A positive dot product allows anything under 90 degrees between face and corner normal,
        // so smoothed normals pass and a reversed winding fails.
        for (int k = 0; k < 3; ++k)
          EXPECT_GT(n.Dot(s->GetVertexNormal(s->TriangleVertex(t, k))), 0)
              << c.label << " surface " << i + 1 << " triangle " << t;
      }
    }
    mesh->Free();
  }
}

TEST_F(MeshWorldTest, TheCubeLaysOutItsTwentyFourVerticesInTheFixedOrder) {
  Ref<TMesh> cube = CreateCube();
  TSurface* s = GetSurface(cube, 1);
  const float h = 0.5f;
  // Both squares list their corners in the same order seen from -Z: lower left, upper left, upper
  // right, lower right.
  const TVec3 nearSquare[4] = {{-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h}};
  const TVec3 farSquare[4] = {{-h, -h, h}, {-h, h, h}, {h, h, h}, {h, -h, h}};
  // Each square is used three times, since each of the eight corners needs one vertex per
  // adjoining face. From vertex 8 on, a group of four no longer makes up one face: the top face
  // takes 9 and 10 from one group, 13 and 14 from the next.
  const TVec3* squares[6] = {nearSquare, farSquare, farSquare, nearSquare, farSquare, nearSquare};
  const TVec3 normals[24] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 1},  {0, 0, 1},
                             {0, 0, 1},  {0, 0, 1},  {0, -1, 0}, {0, 1, 0},  {0, 1, 0},  {0, -1, 0},
                             {0, -1, 0}, {0, 1, 0},  {0, 1, 0},  {0, -1, 0}, {-1, 0, 0}, {-1, 0, 0},
                             {1, 0, 0},  {1, 0, 0},  {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0},  {1, 0, 0}};
  const TVec2 uvs[24] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1},
                         {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 0}, {0, 1}, {1, 1}, {1, 0},
                         {0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}};
  for (int v = 0; v < 24; ++v) {
    // Vertex 14, for example, is corner 2 of group 3, the near square: (0.5, 0.5, -0.5), with the
    // normal +Y.
    EXPECT_EQ(s->GetVertexPosition(v), squares[v / 4][v % 4]) << "vertex " << v;
    EXPECT_EQ(s->GetVertexNormal(v), normals[v]) << "vertex " << v;
    EXPECT_EQ(s->GetVertexTexCoords(v), uvs[v]) << "vertex " << v;
  }
  // The far square's corners run the same way as the near one's, so its triangles take them
  // backwards: (0, 1, 2) faces -Z, (6, 5, 4) faces +Z.
  const int tris[12][3] = {{0, 1, 2},   {0, 2, 3},   {6, 5, 4},    {7, 6, 4},    {14, 13, 9},  {10, 14, 9},
                           {8, 12, 15}, {8, 15, 11}, {22, 18, 19}, {23, 22, 19}, {16, 17, 21}, {16, 21, 20}};
  for (int t = 0; t < 12; ++t)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s->TriangleVertex(t, k), tris[t][k]) << "triangle " << t;
  // The -Z face: v = 1 along its lower edge, u = 1 at x = 0.5.
  EXPECT_EQ(s->GetVertexTexCoords(0).y, 1);
  EXPECT_EQ(s->GetVertexTexCoords(3), Vec2(1, 1));
  const TAABB& box = *cube->localAABB;
  EXPECT_EQ(Vec3(box.x0, box.y0, box.z0), Vec3(-h, -h, -h));
  cube->Free();
}

TEST_F(MeshWorldTest, CurvedPrimitivesStartOnPlusZAndFollowTheCircleFormula) {
  // Three segments mean 60 degrees from ring to ring and six columns around.
  Ref<TMesh> sphere = CreateSphere(3);
  TSurface* s = GetSurface(sphere, 1);
  // North pole, south pole, then ring 1 and ring 2 at 90 degrees.
  EXPECT_TRUE(VecNear(s->GetVertexPosition(0), Vec3(0, 1, 0)));
  // A pole vertex takes the u of the middle of its column: a column is 1/6 wide, half of it 1/12.
  EXPECT_TRUE(VecNear(Vec3(s->VertexU(0), s->VertexV(0), 0), Vec3(1 - 1.0f / 12, 0, 0)));
  EXPECT_TRUE(VecNear(s->GetVertexPosition(1), Vec3(0, -1, 0)));
  // Ring 1 lies 60 degrees down from the pole: height cos 60 = 0.5, radius sin 60 = sqrt(0.75).
  EXPECT_TRUE(VecNear(s->GetVertexPosition(2), Vec3(0, 0.5f, std::sqrt(0.75f))));
  EXPECT_TRUE(VecNear(Vec3(s->VertexU(2), s->VertexV(2), 0), Vec3(1, 1.0f / 3, 0)));
  // The next column lies 60 degrees on, at (-cos 150, sin 150) times the radius.
  EXPECT_TRUE(VecNear(s->GetVertexPosition(4), Vec3(0.75f, 0.5f, std::sqrt(0.75f) * 0.5f)));
  for (int v = 0; v < s->CountVertices(); ++v)
    EXPECT_TRUE(VecNear(s->GetVertexNormal(v), s->GetVertexPosition(v).Normalize())) << "vertex " << v;

  Ref<TMesh> cylinder = CreateCylinder(8, 1);
  TSurface* side = GetSurface(cylinder, 1);
  TSurface* caps = GetSurface(cylinder, 2);
  EXPECT_TRUE(VecNear(side->GetVertexPosition(0), Vec3(0, 1, 1)));
  EXPECT_TRUE(VecNear(Vec3(side->VertexU(0), side->VertexV(0), 0), Vec3(1, 0, 0)));
  // Vertices 0 to 8 run round the top edge and the bottom edge starts at 9, nine for eight
  // segments.
  EXPECT_TRUE(VecNear(side->GetVertexPosition(8), Vec3(0, 1, 1))) << "the seam repeats the first column";
  EXPECT_TRUE(VecNear(Vec3(side->VertexU(9), side->VertexV(9), 0), Vec3(1, 1, 0)));
  EXPECT_TRUE(VecNear(side->GetVertexPosition(9), Vec3(0, -1, 1)));
  // The caps have their own vertices at the rim, so their normals stay flat instead of blending
  // with the side's.
  EXPECT_TRUE(VecNear(caps->GetVertexPosition(1), Vec3(0, -1, 1)));
  EXPECT_EQ(caps->GetVertexNormal(1), Vec3(0, -1, 0));
  EXPECT_TRUE(VecNear(Vec3(caps->VertexU(0), caps->VertexV(0), 0), Vec3(0.5f, 1, 0)));

  Ref<TMesh> cone = CreateCone(24, 1);
  TSurface* coneSide = GetSurface(cone, 1);
  EXPECT_EQ(coneSide->GetVertexPosition(0), Vec3(0, 1, 0));
  // With 24 segments, each 1/24 of u, the apex sits half a segment in, at 1/48.
  EXPECT_TRUE(VecNear(Vec3(coneSide->VertexU(0), coneSide->VertexV(0), 0), Vec3(1 - 1.0f / 48, 0, 0)));
  EXPECT_TRUE(VecNear(coneSide->GetVertexPosition(1), Vec3(0, -1, 1)));
  // One segment is 15 degrees, so the second base vertex lies at 90 + 15 = 105.
  EXPECT_TRUE(VecNear(coneSide->GetVertexPosition(2), Vec3(float(-std::cos(M_PI * 105 / 180)), -1,
                                                           float(std::sin(M_PI * 105 / 180)))));
  EXPECT_TRUE(VecNear(Vec3(coneSide->VertexU(2), coneSide->VertexV(2), 0), Vec3(1 - 1.0f / 24, 1, 0)));
  // Every apex vertex gets the same smooth normal, straight up.
  EXPECT_TRUE(VecNear(coneSide->GetVertexNormal(0), Vec3(0, 1, 0)));
  EXPECT_TRUE(VecNear(coneSide->GetVertexNormal(3), coneSide->GetVertexNormal(0)));
  sphere->Free();
  cylinder->Free();
  cone->Free();
}

TEST_F(MeshWorldTest, ScaleMeshScalesTheSharedGeometryWithBoxesTreesAndUploads) {
  Ref<TMesh> cube = CreateCube();
  Ref<TEntity> copied = cube->Copy(1);
  TMesh* copy = copied->AsMesh();
  // The scaling goes through the copy while most checks below read the original, which shows that
  // both use the same surface.
  ScaleMesh(copy, Vec3(2, 2, 2));
  TSurface* s = GetSurface(cube, 1);
  EXPECT_EQ(s->GetVertexPosition(2), Vec3(1, 1, -1));
  EXPECT_FLOAT_EQ(copy->localAABB->x1, 1);
  // The ray test meets the new faces.
  TVec3 position, normal;
  // The near face moved from z = -0.5 to -1; a tree still holding the old triangles would report
  // -0.5.
  ASSERT_EQ(cube->RayCast(Vec3(0, 0, -5), Vec3(0, 0, 5), position, normal, 0, 1), 1);
  EXPECT_NEAR(position.z, -1, 1e-4f);
  // The GPU copy holds the new positions.
  ASSERT_NE(s->vertexarray->buffer, 0);
  std::vector<float> gpu(size_t(s->CountVertices()) * 3);
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, GLuint(s->vertexarray->buffer));
  // Positions lie packed from the start of the buffer, three floats a vertex, so vertex 2 is read
  // back at floats 6 to 8.
  glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, GLsizeiptrARB(gpu.size() * 4), gpu.data());
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  EXPECT_EQ(Vec3(gpu[6], gpu[7], gpu[8]), Vec3(1, 1, -1));
  // A flip reverses the windings and uploads again.
  FlipMesh(cube);
  // Triangle 0 was (0, 1, 2); reversed, it starts with 2.
  EXPECT_EQ(s->TriangleVertex(0, 0), 2);
  EXPECT_NE(s->indicearray->buffer, 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  cube->Free();
  copy->Free();
}

}  // namespace
