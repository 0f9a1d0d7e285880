// Soft and hard vertex normals, and tangent frames.
#include <gtest/gtest.h>

#include <cmath>

#include "SurfaceTestSupport.h"
#include "core/MathTestUtil.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"

namespace {
TVec3 Frame(const TVertexArray* a, int v) {
  return TVec3{a->data->PeekFloat(size_t(v) * 12), a->data->PeekFloat(size_t(v) * 12 + 4),
               a->data->PeekFloat(size_t(v) * 12 + 8)};
}

// A flat quad in the plane z = 0 of two triangles that do not share
// vertices: (0, 1, 2) and (3, 4, 5), where 3 and 5 sit on 2 and 1.
Ref<TSurface> SplitQuad() {
  Ref<TSurface> s(new TSurface());
  for (const TVec3& p : {TVec3{0, 0, 0}, TVec3{0, 1, 0}, TVec3{1, 0, 0}, TVec3{1, 0, 0}, TVec3{0, 1, 0},
                         TVec3{1, 1, 0}})
    s->AddVertex2(p.x, p.y, p.z);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(3, 4, 5);
  return s;
}
}  // namespace

TEST(SurfaceNormals, AFlatQuadGetsOneNormalBothSoftAndHard) {
  for (int soft : {1, 0}) {
    Ref<TSurface> s = SplitQuad();
    s->UpdateNormals(soft);
    for (int v = 0; v < 6; ++v) EXPECT_TRUE(VecNear(s->GetVertexNormal(v), TVec3{0, 0, -1})) << soft << " " << v;
  }
}

TEST(SurfaceNormals, ACubeSharesCornerNormalsWhenSoftAndKeepsFaceNormalsWhenHard) {
  Ref<TSurface> hard = Cube24();
  hard->UpdateNormals(0);
  const TVec3 faceNormals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (int v = 0; v < 24; ++v) EXPECT_TRUE(VecNear(hard->GetVertexNormal(v), faceNormals[v / 4])) << v;

  Ref<TSurface> soft = Cube24();
  soft->UpdateNormals(1);
  // Every corner position: its three vertices share one unit normal that
  // points out of the cube.
  for (int v = 0; v < 24; ++v) {
    const TVec3 p = soft->GetVertexPosition(v), n = soft->GetVertexNormal(v);
    EXPECT_NEAR(n.Length(), 1, 1e-6f) << v;
    for (int w = 0; w < 24; ++w) {
      if (soft->GetVertexPosition(w) == p) {
        EXPECT_EQ(soft->GetVertexNormal(w), n) << v << " " << w;
      }
    }
    EXPECT_GT(n.Dot(p.Minus(TVec3{0.5f, 0.5f, 0.5f})), 0) << v;
  }
  // The sum weighs each face by the triangles of it that touch the corner:
  // (1, 1, 1) lies in one triangle of +Z and in both of +X and +Y.
  for (int v = 0; v < 24; ++v) {
    if (soft->GetVertexPosition(v) == TVec3{1, 1, 1}) {
      EXPECT_TRUE(VecNear(soft->GetVertexNormal(v), TVec3{2, 2, 1}.Normalize()));
    }
    if (soft->GetVertexPosition(v) == TVec3{0, 0, 0}) {
      EXPECT_TRUE(VecNear(soft->GetVertexNormal(v), TVec3{-1, -1, -2}.Normalize()));
    }
  }
}

TEST(SurfaceNormals, OnlyExactlyEqualPositionsMerge) {
  // Two triangles meeting at an angle; vertex 3 lies on vertex 2, vertex 5
  // differs from vertex 1 only in z, by one step of the float.
  Ref<TSurface> s(new TSurface());
  const float z = std::nextafter(0.0f, 1.0f);
  for (const TVec3& p : {TVec3{0, 0, 0}, TVec3{0, 1, 0}, TVec3{1, 0, 0}, TVec3{1, 0, 0}, TVec3{0, 1, 1},
                         TVec3{0, 1, z}})
    s->AddVertex2(p.x, p.y, p.z);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(3, 4, 5);
  s->UpdateNormals(1);
  EXPECT_EQ(s->GetVertexNormal(2), s->GetVertexNormal(3));
  EXPECT_NE(s->GetVertexNormal(1), s->GetVertexNormal(5));
  EXPECT_TRUE(VecNear(s->GetVertexNormal(0), TVec3{0, 0, -1}));
}

TEST(SurfaceNormals, SignedZerosMergeAndNaNPositionsMergeWithNothing) {
  const float nan = std::nanf("");
  Ref<TSurface> s = SplitQuad();
  s->SetVertexPosition(3, TVec3{1, -0.0f, 0});  // still on vertex 2
  for (int i = 0; i < 2; ++i) {
    const int a = s->AddVertex2(nan, 0, 0), b = s->AddVertex2(0, nan, 0), c = s->AddVertex2(0, 0, 1);
    s->AddTriangle(a, b, c);
  }
  s->UpdateNormals(1);
  EXPECT_EQ(s->GetVertexNormal(2), s->GetVertexNormal(3));
  EXPECT_TRUE(VecNear(s->GetVertexNormal(2), TVec3{0, 0, -1}));
  EXPECT_TRUE(VecNear(s->GetVertexNormal(8), TVec3{0, 0, 0}));  // its faces have no direction
}

TEST(SurfaceNormals, AVertexNoTriangleUsesKeepsItsNormalUnlessItSharesAUsedPosition) {
  for (int soft : {0, 1}) {
    Ref<TSurface> s = SplitQuad();
    s->AddVertex2(5, 5, 5, 0, 1, 0);  // 6: used by nothing
    s->AddVertex2(0, 0, 0, 0, 1, 0);  // 7: on vertex 0, used by nothing
    s->UpdateNormals(soft);
    EXPECT_EQ(s->GetVertexNormal(6), (TVec3{0, 1, 0})) << soft;
    EXPECT_TRUE(VecNear(s->GetVertexNormal(7), soft ? TVec3{0, 0, -1} : TVec3{0, 1, 0})) << soft;
  }
  // A surface whose faces have no area makes no normal stream.
  Ref<TSurface> flat(new TSurface());
  for (int i = 0; i < 3; ++i) flat->AddVertex2(float(i), 0, 0);
  flat->AddTriangle(0, 1, 2);
  flat->UpdateNormals(1);
  EXPECT_FALSE(flat->normalarray);
}

namespace {
// A unit quad in the plane y = 0 facing +Y, UV set 0 running with x and z,
// or against x when mirrored.
Ref<TSurface> TexturedQuad(bool mirrored) {
  Ref<TSurface> s(new TSurface());
  const float u0 = mirrored ? 1.0f : 0.0f, u1 = mirrored ? 0.0f : 1.0f;
  s->AddVertex2(0, 0, 0, 0, 1, 0, u0, 0);
  s->AddVertex2(0, 0, 1, 0, 1, 0, u0, 1);
  s->AddVertex2(1, 0, 0, 0, 1, 0, u1, 0);
  s->AddVertex2(1, 0, 1, 0, 1, 0, u1, 1);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(2, 1, 3);
  return s;
}
}  // namespace

TEST(SurfaceTangents, FollowTheDirectionInWhichTheTextureRuns) {
  for (bool mirrored : {false, true}) {
    Ref<TSurface> s = TexturedQuad(mirrored);
    s->UpdateTangentsAndBinormals();
    ASSERT_TRUE(s->tangentarray && s->binormalarray);
    EXPECT_EQ(s->tangentarray->textureunit, 2);
    EXPECT_EQ(s->binormalarray->textureunit, 3);
    EXPECT_EQ(s->tangentarray->data->Size(), 48u);
    for (int v = 0; v < 4; ++v) {
      EXPECT_TRUE(VecNear(Frame(s->tangentarray, v), TVec3{mirrored ? -1.0f : 1.0f, 0, 0})) << mirrored << v;
      EXPECT_TRUE(VecNear(Frame(s->binormalarray, v), TVec3{0, 0, 1})) << mirrored << v;
    }
  }
}

TEST(SurfaceTangents, NeedIndicesAndUVSetZero) {
  Ref<TSurface> noUV = Cube24();
  noUV->UpdateTangentsAndBinormals();
  EXPECT_FALSE(noUV->tangentarray || noUV->binormalarray);
  Ref<TSurface> unindexed(new TSurface());
  unindexed->AddVertex2(0, 0, 0, 0, 0, 0, 1, 1);
  unindexed->UpdateTangentsAndBinormals();
  EXPECT_FALSE(unindexed->tangentarray || unindexed->binormalarray);
}

TEST_F(SurfaceTest, ATriangleWithARepeatedCornerIsPassedOverWithAWarning) {
  LogCapture log;
  Ref<TSurface> s = TexturedQuad(false);
  s->AddVertex2(2, 0, 0, 0, 1, 0, 2, 0);  // 4
  s->AddTriangle(3, 3, 4);
  s->AddTriangle(3, 4, 1);  // gives vertex 4 its frame
  EXPECT_EQ(FatalText([&] { s->UpdateTangentsAndBinormals(); }), "(no error)");
  EXPECT_TRUE(log.Has("Warning: 1 mesh errors in surface tangent/binormal calculation.")) << log.Text();
  EXPECT_TRUE(VecNear(Frame(s->tangentarray, 0), TVec3{1, 0, 0}));
  EXPECT_NE(Frame(s->tangentarray, 4), (TVec3{0, 0, 0}));
}

TEST_F(SurfaceTest, UVSetZeroOfTheWrongLengthIsAnError) {
  Ref<TSurface> s = TexturedQuad(false);
  s->texcoordarray[0]->data->Resize(24);
  EXPECT_EQ(FatalText([&] { s->UpdateTangentsAndBinormals(); }),
            "Error: Mesh error in surface tangent/binormal calculation.");
  // The frames were cleared before the error.
  EXPECT_EQ(s->tangentarray->data->Size(), 48u);
  EXPECT_EQ(Frame(s->tangentarray, 0), (TVec3{0, 0, 0}));
}
