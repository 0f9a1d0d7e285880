// Adding and finding vertices and triangles, the 16-bit limits, transforms,
// copying between surfaces, extraction by box and box mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SurfaceTestSupport.h"
#include "core/MathTestUtil.h"
#include "mesh/SurfaceFunctions.h"
#include "support/Boxes.h"
#include "support/LogCapture.h"

namespace {
Ref<TSurface> Vertices(int count) {
  Ref<TSurface> s(new TSurface());
  for (int i = 0; i < count; ++i) s->AddVertex2(float(i % 100), float(i / 100), 0);
  return s;
}

std::vector<int> Corners(TSurface* s, int t) {
  return {s->TriangleVertex(t, 0), s->TriangleVertex(t, 1), s->TriangleVertex(t, 2)};
}
}  // namespace

TEST(SurfaceEdit, TrianglesAndIndicesAreNumberedFromZero) {
  Ref<TSurface> s(new TSurface());
  EXPECT_EQ(s->AddTriangle(0, 1, 2), 0);
  EXPECT_EQ(s->AddTriangle(2, 1, 3), 1);
  EXPECT_EQ(s->AddTriangle(3, 1, 4), 2);
  EXPECT_EQ(s->AddIndice(5), 9);
  EXPECT_EQ(s->IndiceVertex(9), 5);
  EXPECT_EQ(Corners(s, 1), (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(s->indicearray->mode, 4);
  EXPECT_EQ(s->indicearray->type_, GL_UNSIGNED_SHORT);
}

TEST(SurfaceEdit, VertexNumbersAndIndicesOutside16BitsAreRefusedNotWrapped) {
  LogCapture log;
  Ref<TSurface> s = Vertices(65536);
  EXPECT_EQ(s->CountVertices(), 65536);
  // Vertex 65536 would be addressed by index 0.
  EXPECT_EQ(s->AddVertex2(1, 1, 1), -1);
  EXPECT_EQ(s->CountVertices(), 65536);
  EXPECT_EQ(s->FindVertex(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255), -1);
  EXPECT_EQ(s->CountVertices(), 65536);
  EXPECT_EQ(log.Count("Warning: A surface holds at most 65536 vertices; the vertex is not added."), 2);

  EXPECT_EQ(s->AddTriangle(0, 1, 65535), 0);
  for (int bad : {-1, 65536, 70000}) {
    EXPECT_EQ(s->AddIndice(bad), -1) << bad;
    EXPECT_EQ(s->AddTriangle(0, bad, 1), -1) << bad;
  }
  EXPECT_EQ(s->CountIndices(), 3);
  EXPECT_TRUE(log.Has("Warning: Surface index 65536 does not fit 16 bits; the index is not added."));
}

TEST(SurfaceEdit, AddStopsAtTheLimitOf65535VerticesAndLeavesBothSurfacesAlone) {
  Ref<TSurface> a = Vertices(60000);
  a->AddTriangle(0, 1, 2);
  Ref<TSurface> tooMany = Vertices(6000);
  EXPECT_EQ(a->Add(tooMany), 0);
  EXPECT_EQ(tooMany->CountVertices(), 6000);
  EXPECT_EQ(tooMany->CountIndices(), 0);
  // The free function drops the refusal.
  EXPECT_EQ(AddSurface(a, tooMany), 0);
  EXPECT_EQ(tooMany->CountVertices(), 6000);

  Ref<TSurface> fits = Vertices(5535);
  EXPECT_EQ(a->Add(fits), 1);
  EXPECT_EQ(fits->CountVertices(), 65535);
  EXPECT_EQ(Corners(fits, 0), (std::vector<int>{5535, 5536, 5537}));
  EXPECT_EQ(a->CountVertices(), 60000);
  EXPECT_EQ(fits->Check(), 1);
}

// A source triangle naming a vertex the source does not hold (a file's bad
// index, inside 16 bits or not once shifted) is left out whole, with a
// warning: the triangles after it keep their corners together.
TEST(SurfaceEdit, AddLeavesOutATriangleNamingAMissingVertexAndKeepsTheRestAligned) {
  for (int bad : {9, 65000}) {
    LogCapture log;
    Ref<TSurface> source = Vertices(4);
    source->AddTriangle(0, 1, 2);
    source->AddTriangle(0, bad, 1);
    source->AddTriangle(1, 2, 3);
    Ref<TSurface> dest = Vertices(1000);
    dest->AddTriangle(7, 8, 9);
    EXPECT_EQ(source->Add(dest), 1) << bad;
    EXPECT_EQ(dest->CountVertices(), 1004);
    ASSERT_EQ(dest->CountIndices(), 9) << bad;
    EXPECT_EQ(Corners(dest, 0), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(Corners(dest, 1), (std::vector<int>{1000, 1001, 1002}));
    EXPECT_EQ(Corners(dest, 2), (std::vector<int>{1001, 1002, 1003}));
    EXPECT_EQ(dest->Check(), 1);
    EXPECT_TRUE(log.Has("Warning: 1 triangle of the added surface names a vertex it does not hold; it is not added."))
        << log.Text();
  }
}

TEST(SurfaceEdit, AddCarriesPositionsNormalsAndTangentFramesThroughTheMatrix) {
  Ref<TSurface> a(new TSurface());
  // A 45-degree slope, its normal and its tangent.
  a->AddVertex2(0, 0, 0, -1, 1, 0, 0.5f, 0.5f, 0, 0, 10, 20, 30, 40);
  a->AddVertex2(1, 1, 0, -1, 1, 0);
  a->AddVertex2(0, 0, 1, -1, 1, 0);
  a->AddTriangle(0, 1, 2);
  a->tangentarray = CreateVertexArray(GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 3, 2);
  a->tangentarray->data->Resize(36);
  for (int v = 0; v < 3; ++v) {
    a->tangentarray->data->PokeFloat(size_t(v) * 12, 1);
    a->tangentarray->data->PokeFloat(size_t(v) * 12 + 4, 1);
  }

  Ref<TSurface> b(new TSurface());
  b->AddVertex2(9, 9, 9);
  b->tangentarray = CreateVertexArray(GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 3, 2);
  b->tangentarray->data->Resize(12);
  b->tangentarray->data->PokeFloat(8, 1);  // b's own tangent (0, 0, 1)

  // Stretched twice along y, then moved.
  TMat4 m = TMat4::FromScale(TVec3{1, 2, 1});
  m.tx = 10;
  ASSERT_EQ(a->Add(b, &m), 1);
  ASSERT_EQ(b->CountVertices(), 4);
  EXPECT_EQ(b->GetVertexPosition(2), (TVec3{11, 2, 0}));
  EXPECT_EQ(Corners(b, 0), (std::vector<int>{1, 2, 3}));
  // The stretched slope is flatter; its normal must stay perpendicular to it.
  const TVec3 slope = b->GetVertexPosition(2).Minus(b->GetVertexPosition(1));
  EXPECT_NEAR(b->GetVertexNormal(1).Dot(slope), 0, 1e-6f);
  EXPECT_TRUE(VecNear(b->GetVertexNormal(1), TVec3{-2, 1, 0}.Normalize()));
  EXPECT_TRUE(VecNear(b->GetVertexNormal(0), TVec3{0, 0, 0}));
  // Tangents lie in the surface and go along with it.
  ASSERT_EQ(b->tangentarray->data->Size(), 48u);
  EXPECT_EQ(b->tangentarray->data->PeekFloat(8), 1);
  EXPECT_TRUE(VecNear(TVec3{b->tangentarray->data->PeekFloat(12), b->tangentarray->data->PeekFloat(16),
                            b->tangentarray->data->PeekFloat(20)},
                      TVec3{1, 2, 0}.Normalize()));
  EXPECT_EQ(b->GetVertexTexCoords(1), (TVec2{0.5f, 0.5f}));
  EXPECT_EQ(b->VertexAlpha(1), 40);
  EXPECT_EQ(b->VertexAlpha(2), 255);
  EXPECT_EQ(b->Check(), 1);
}

TEST(SurfaceEdit, FindVertexReturnsAnExactMatchAndAddsAnythingElse) {
  Ref<TSurface> s(new TSurface());
  s->AddVertex2(1, 2, 3, 0, 1, 0, 0.5f, 0.5f);
  s->AddVertex2(4, 5, 6);
  EXPECT_EQ(s->FindVertex(4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255), 1);
  EXPECT_EQ(s->FindVertex(1, 2, 3, 0, 1, 0, 0.5f, 0.5f, 0, 0, 255, 255, 255, 255), 0);
  EXPECT_EQ(s->CountVertices(), 2);
  EXPECT_EQ(s->FindVertex(1, 2, 3.000001f, 0, 1, 0, 0.5f, 0.5f, 0, 0, 255, 255, 255, 255), 2);
  // UV set 1 and the colour of a new vertex land in their streams.
  EXPECT_EQ(s->FindVertex(7, 7, 7, 0, 0, 0, 0, 0, 0.25f, 0.75f, 1, 2, 3, 4), 3);
  EXPECT_EQ(s->GetVertexTexCoords(3, 1), (TVec2{0.25f, 0.75f}));
  EXPECT_EQ(s->VertexBlue(3), 3);
  EXPECT_EQ(s->FindVertex(7, 7, 7, 0, 0, 0, 0, 0, 0.25f, 0.75f, 1, 2, 3, 4), 3);
  EXPECT_EQ(s->FindVertex(7, 7, 7, 0, 0, 0, 0, 0, 0.25f, 0.75f, 1, 2, 3, 5), 4);
  EXPECT_EQ(s->Check(), 1);
}

TEST(SurfaceEdit, FlipReversesTheWindingOfEveryTriangle) {
  Ref<TSurface> s(new TSurface());
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(3, 4, 5);
  s->updateCollisionNeeded = 0;
  s->Flip();
  EXPECT_EQ(Corners(s, 0), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(Corners(s, 1), (std::vector<int>{5, 4, 3}));
  EXPECT_EQ(s->updateCollisionNeeded, 0);
}

TEST(SurfaceEdit, TranslateScaleTFormAndRotateMoveEveryVertex) {
  Ref<TSurface> s(new TSurface());
  s->AddVertex2(1, 2, 3, 0, 0, 1);
  s->AddVertex2(-1, 0, 1, 0, 0, 1);
  s->UpdateAABB();

  s->Translate(TVec3{1, 1, 1});
  EXPECT_EQ(s->GetVertexPosition(0), (TVec3{2, 3, 4}));
  EXPECT_EQ(s->AABB.MinExtent(), (TVec3{0, 1, 2}));
  EXPECT_EQ(s->AABB.Center(), (TVec3{1, 2, 3}));

  s->updateCollisionNeeded = 0;
  s->Scale(TVec3{-1, 1, 2});
  EXPECT_EQ(s->GetVertexPosition(0), (TVec3{-2, 3, 8}));
  EXPECT_EQ(s->GetVertexPosition(1), (TVec3{0, 1, 4}));
  EXPECT_EQ(s->updateCollisionNeeded, 1);
  // The mirrored axis keeps its corners swapped until the box is refitted.
  EXPECT_EQ(s->AABB.x0, 0);
  EXPECT_EQ(s->AABB.x1, -2);
  s->UpdateAABB();
  EXPECT_EQ(s->AABB.x0, -2);
  EXPECT_EQ(s->AABB.x1, 0);

  s->TForm(TMat4::FromTranslation(TVec3{0, 0, -4}));
  EXPECT_EQ(s->GetVertexPosition(0), (TVec3{-2, 3, 4}));
  EXPECT_EQ(s->GetVertexNormal(0), (TVec3{0, 0, 1}));

  // A yaw of -90 degrees carries +Z to +X, positions and normals alike.
  s->Rotate(TVec3{0, -90, 0});
  EXPECT_TRUE(VecNear(s->GetVertexPosition(0), TVec3{4, 3, 2}));
  EXPECT_TRUE(VecNear(s->GetVertexNormal(0), TVec3{1, 0, 0}));
}

TEST_F(SurfaceTest, ExtractCopiesTheTrianglesInTheBoxAsUnindexedVertices) {
  Ref<TSurface> grid = Grid(4, 4);
  Ref<TSurface> decal(new TSurface());
  decal->AddVertex2(0, 0, 0, 0, 1, 0);  // a stream present before the copy grows with it
  // A box inside one cell touches that cell's two triangles only.
  const int copied = grid->Extract(Box(1.25f, -1, 1.25f, 1.75f, 1, 1.75f), decal);
  EXPECT_EQ(copied, 2);
  EXPECT_EQ(decal->CountVertices(), 1 + 3 * copied);
  EXPECT_FALSE(decal->indicearray);
  EXPECT_EQ(decal->normalarray->data->Size(), size_t(decal->CountVertices()) * 12);
  // The copied corners are those of the source's triangles, in order.
  const TVec3 a = decal->GetVertexPosition(1), b = decal->GetVertexPosition(2), c = decal->GetVertexPosition(3);
  EXPECT_EQ(a, (TVec3{1, 0, 1}));
  EXPECT_EQ(b, (TVec3{1, 0, 2}));
  EXPECT_EQ(c, (TVec3{2, 0, 1}));
  EXPECT_EQ(decal->AABB.MinExtent(), (TVec3{0, 0, 0}));
  EXPECT_EQ(decal->AABB.MaxExtent(), (TVec3{2, 0, 2}));
  EXPECT_EQ(decal->Check(), 1);

  // A cap on the count, and 0 for no cap.
  Ref<TSurface> capped(new TSurface());
  EXPECT_EQ(grid->Extract(Box(-1, -1, -1, 5, 1, 5), capped, 3), 3);
  Ref<TSurface> all(new TSurface());
  EXPECT_EQ(grid->Extract(Box(-1, -1, -1, 5, 1, 5), all, 0), 32);
  EXPECT_EQ(all->CountVertices(), 96);
  // Nothing in the box, or nothing to cut from.
  EXPECT_EQ(grid->Extract(Box(10, 10, 10, 11, 11, 11), all), 0);
  Ref<TSurface> empty(new TSurface());
  EXPECT_EQ(empty->Extract(Box(-1, -1, -1, 1, 1, 1), all), 0);
  EXPECT_EQ(all->CountVertices(), 96);
}

TEST(SurfaceEdit, BoxMapProjectsEachTriangleAlongItsMainAxis) {
  Ref<TSurface> s(new TSurface());
  // Facing +Y, facing +X, facing +Z.
  for (const TVec3& p : {TVec3{0, 0, 0}, TVec3{0, 0, 4}, TVec3{2, 0, 0}, TVec3{0, 0, 0}, TVec3{0, 6, 0},
                         TVec3{0, 0, 2}, TVec3{2, 0, 5}, TVec3{0, 4, 5}, TVec3{0, 0, 5}})
    s->AddVertex2(p.x, p.y, p.z);
  const TVec2 scale{2, 2};
  s->BoxMap(&scale, nullptr);
  EXPECT_EQ(s->GetVertexTexCoords(1), (TVec2{0, 2}));
  EXPECT_EQ(s->GetVertexTexCoords(2), (TVec2{1, 0}));
  EXPECT_EQ(s->GetVertexTexCoords(4), (TVec2{0, 3}));  // (z, y) / 2
  EXPECT_EQ(s->GetVertexTexCoords(5), (TVec2{1, 0}));
  EXPECT_EQ(s->GetVertexTexCoords(6), (TVec2{1, 0}));  // (x, y) / 2
  EXPECT_EQ(s->GetVertexTexCoords(7), (TVec2{0, 2}));

  const TVec3 offset{1, 0, 1};
  s->BoxMap(nullptr, &offset);
  EXPECT_EQ(s->GetVertexTexCoords(1), (TVec2{1, 5}));

  // An indexed surface keeps its coordinates.
  Ref<TSurface> grid = Grid(1, 1);
  grid->BoxMap(&scale, nullptr);
  EXPECT_EQ(grid->GetVertexTexCoords(3), (TVec2{1, 1}));
}
