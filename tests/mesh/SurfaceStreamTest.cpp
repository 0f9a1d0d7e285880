// Vertex streams made on demand, counts, the box, Check and the refusal of
// an illegal surface at Lock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "SurfaceTestSupport.h"
#include "core/MathTestUtil.h"
#include "mesh/SurfaceFunctions.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"

// The getters are asked for vertex 7 of a surface that has no vertices. While a stream is absent
// they answer with its default, whatever the vertex number, and reading must not create the stream
// as a side effect.
TEST(SurfaceStreams, ANewSurfaceCountsNothingAndReadsDefaultsWithoutMakingStreams) {
  Ref<TSurface> s(new TSurface());
  EXPECT_EQ(s->CountVertices(), 0);
  EXPECT_EQ(s->CountIndices(), 0);
  EXPECT_EQ(s->CountTriangles(), 0);
  s->UpdateAABB();
  EXPECT_EQ(s->AABB, TAABB{});
  EXPECT_EQ(s->GetVertexNormal(7), (TVec3{0, 0, 0}));
  EXPECT_EQ(s->GetVertexTexCoords(7, 0), (TVec2{0, 0}));
  EXPECT_EQ(s->GetVertexTexCoords(7, 1), (TVec2{0, 0}));
  EXPECT_EQ(s->VertexRed(7), 255);
  EXPECT_FALSE(s->normalarray || s->texcoordarray[0] || s->texcoordarray[1] || s->colorarray);
  // A new surface starts with its collision tree marked stale, so the first ray test brings the
  // tree up to date without a separate call.
  EXPECT_EQ(s->updateCollisionNeeded, 1);
  EXPECT_EQ(s->mode, 4);
}

TEST(SurfaceStreams, SettersMakeAStreamOnlyForAValueThatIsNotTheDefault) {
  Ref<TSurface> s(new TSurface());
  for (int i = 0; i < 3; ++i) s->AddVertex2(float(i), 0, 0);
  ASSERT_TRUE(s->vertexarray);

  // These three calls pass exactly the defaults: a zero normal, UV (0, 0) and opaque white. An
  // absent stream already stands for those values, so nothing is allocated.
  s->VertexNormal(1, 0, 0, 0);
  s->VertexTexCoords(1, 0, 0, 1);
  s->VertexColor(1, 255, 255, 255, 255);
  EXPECT_FALSE(s->normalarray || s->texcoordarray[1] || s->colorarray);

  s->VertexNormal(1, 0, 1, 0);
  ASSERT_TRUE(s->normalarray);
  // Setting vertex 1 alone makes room for all three vertices: 3 vertices * 3 floats * 4 bytes =
  // 36. The entries not set must read as the default, as vertex 0 does next.
  EXPECT_EQ(s->normalarray->data->Size(), 36u);
  EXPECT_EQ(s->GetVertexNormal(0), (TVec3{0, 0, 0}));
  EXPECT_EQ(s->GetVertexNormal(1), (TVec3{0, 1, 0}));

  s->VertexTexCoords(2, 0.5f, 0.25f, 1);
  ASSERT_TRUE(s->texcoordarray[1]);
  EXPECT_FALSE(s->texcoordarray[0]);
  EXPECT_EQ(s->texcoordarray[1]->textureunit, 1);
  // Two floats per vertex, so 3 * 2 * 4 = 24 bytes. The UV sets are independent: making set 1
  // leaves set 0 absent.
  EXPECT_EQ(s->texcoordarray[1]->data->Size(), 24u);
  EXPECT_EQ(s->GetVertexTexCoords(2, 1), (TVec2{0.5f, 0.25f}));

  s->VertexColor(0, 10, 20, 30, 40);
  ASSERT_TRUE(s->colorarray);
  // One byte per channel: 3 vertices * 4 = 12 bytes.
  EXPECT_EQ(s->colorarray->data->Size(), 12u);
  EXPECT_EQ((std::vector<int>{s->VertexRed(0), s->VertexGreen(0), s->VertexBlue(0), s->VertexAlpha(0)}),
            (std::vector<int>{10, 20, 30, 40}));
  // A new colour stream is filled with 255, not with zero. A zero fill would turn every vertex
  // that was never coloured into transparent black as soon as one vertex got a colour.
  EXPECT_EQ((std::vector<int>{s->VertexRed(2), s->VertexGreen(2), s->VertexBlue(2), s->VertexAlpha(2)}),
            (std::vector<int>{255, 255, 255, 255}));
}

TEST(SurfaceStreams, AddedVerticesGrowEveryStreamAndMakeStreamsForLaterValues) {
  Ref<TSurface> s(new TSurface());
  EXPECT_EQ(s->AddVertex2(1, 2, 3), 0);
  EXPECT_EQ(s->AddVertex2(4, 5, 6), 1);
  EXPECT_FALSE(s->normalarray || s->texcoordarray[0] || s->texcoordarray[1] || s->colorarray);

  // A later non-default value makes the stream for all vertices so far.
  EXPECT_EQ(s->AddVertex2(7, 8, 9, 0, 0, 1, 0, 0, 0.5f, 0.25f, 255, 0, 0, 255), 2);
  // Vertex 2 brings a normal, a UV pair for set 1 and a colour that differ from the defaults,
  // while its pair for set 0 is (0, 0). Hence three streams appear and set 0 stays absent.
  ASSERT_TRUE(s->normalarray && s->texcoordarray[1] && s->colorarray);
  EXPECT_FALSE(s->texcoordarray[0]);
  EXPECT_EQ(s->normalarray->data->Size(), 36u);
  EXPECT_EQ(s->texcoordarray[1]->data->Size(), 24u);
  EXPECT_EQ(s->texcoordarray[1]->textureunit, 1);
  EXPECT_EQ(s->GetVertexTexCoords(2, 1), (TVec2{0.5f, 0.25f}));
  EXPECT_EQ(s->GetVertexNormal(0), (TVec3{0, 0, 0}));
  EXPECT_EQ(s->VertexRed(2), 255);
  EXPECT_EQ(s->VertexGreen(2), 0);
  // Earlier vertices keep the white that the missing stream stood for.
  EXPECT_EQ(s->VertexGreen(0), 255);

  // Present streams grow with every vertex, even for default values.
  s->AddVertex2(0, 0, 0);
  EXPECT_EQ(s->CountVertices(), 4);
  // Four vertices now: 4 * 12 = 48 bytes of normals and 4 * 4 = 16 bytes of colours. Without this
  // growth Check would fail, since it wants one entry per vertex in each stream that is present.
  EXPECT_EQ(s->normalarray->data->Size(), 48u);
  EXPECT_EQ(s->colorarray->data->Size(), 16u);
  EXPECT_EQ(s->Check(), 1);
}

TEST(SurfaceStreams, TheBoxGrowsWithVerticesAndFitsThemOnUpdate) {
  Ref<TSurface> s(new TSurface());
  s->AddVertex2(5, 5, 5);
  // The growing box starts as the zero box, so it takes in the origin as well: a single vertex at
  // (5, 5, 5) gives 0..5 with centre 2.5. Only UpdateAABB shrinks it to the vertices themselves.
  EXPECT_EQ(s->AABB.MinExtent(), (TVec3{0, 0, 0}));
  EXPECT_EQ(s->AABB.MaxExtent(), (TVec3{5, 5, 5}));
  EXPECT_FLOAT_EQ(s->AABB.cx, 2.5f);
  s->UpdateAABB();
  EXPECT_EQ(s->AABB.MinExtent(), (TVec3{5, 5, 5}));
  EXPECT_EQ(s->AABB.MaxExtent(), (TVec3{5, 5, 5}));
}

// A vertex with a NaN or infinite coordinate has no place in a box: the
// growing box and the fitted one both leave it out, wherever it stands,
// so neither becomes non-finite.
TEST(SurfaceStreams, ANonFiniteVertexStaysOutOfBothBoxes) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  // One bad coordinate excludes the whole vertex. The last entry shows it: its x of 1e30 is
  // finite, yet it must not stretch the box, because z is NaN.
  const TVec3 bad[] = {{nan, nan, nan}, {nan, 1, 1}, {inf, 0, 0}, {0, -inf, 0}, {1e30f, 0, nan}};
  for (const TVec3& b : bad)
    for (int at = 0; at < 3; ++at) {
      Ref<TSurface> s(new TSurface());
      // The two finite points lie on either side of the origin on all three axes. The growing box,
      // which includes the origin, and the fitted box therefore agree, and one expected result
      // serves both.
      std::vector<TVec3> points = {{-1, -2, -3}, {4, 5, 6}};
      // The bad vertex goes first, between the two or last, so a box seeded from the first vertex
      // would be caught too.
      points.insert(points.begin() + at, b);
      for (const TVec3& p : points) s->AddVertex2(p.x, p.y, p.z);
      const std::string where = b.ToString() + " at " + std::to_string(at);
      // The growing box has to be checked first, because UpdateAABB replaces it.
      for (int fitted : {0, 1}) {
        if (fitted) s->UpdateAABB();
        const TAABB& box = s->AABB;
        EXPECT_EQ(box.MinExtent(), (TVec3{-1, -2, -3})) << where << (fitted ? " fitted" : " growing");
        EXPECT_EQ(box.MaxExtent(), (TVec3{4, 5, 6})) << where << (fitted ? " fitted" : " growing");
        // A NaN or infinity in any term makes the sum non-finite, so one test covers all seven
        // fields.
        EXPECT_TRUE(std::isfinite(box.cx + box.cy + box.cz + box.w + box.h + box.d + box.radius)) << where;
      }
    }
  // Nothing finite: the fitted box of a surface without positions.
  Ref<TSurface> s(new TSurface());
  s->AddVertex2(nan, 0, 0);
  s->UpdateAABB();
  EXPECT_EQ(s->AABB.MinExtent(), (TVec3{0, 0, 0}));
  EXPECT_EQ(s->AABB.MaxExtent(), (TVec3{0, 0, 0}));
}

TEST(SurfaceStreams, PaintRemembersTheFirstMaterialsName) {
  Ref<TSurface> s(new TSurface());
  Ref<TMaterial> m1(new TMaterial()), m2(new TMaterial());
  m1->name = "first";
  m2->name = "second";
  // Painting with null does not count as the first material. The name is taken from m1, and
  // painting with m2 then replaces the material but not the name.
  s->Paint(nullptr);
  EXPECT_EQ(s->preferredMaterialName, "");
  PaintSurface(s, m1);
  s->Paint(m2);
  EXPECT_EQ(s->material.Get(), m2.Get());
  EXPECT_EQ(s->preferredMaterialName, "first");
}

TEST(SurfaceStreams, IndicesAreCountedWholeAndTrianglesRoundedDown) {
  Ref<TSurface> s(new TSurface());
  // The surface has no vertices at all, so adding an index does not check that its vertex exists;
  // that is left to Check. Seven indices make 7 / 3 = 2 whole triangles with one index over.
  for (int i = 0; i < 7; ++i) s->AddIndice(i % 3);
  EXPECT_EQ(s->CountIndices(), 7);
  EXPECT_EQ(s->CountTriangles(), 2);
  EXPECT_EQ(s->IndiceSize(), 2);
}

namespace {
// A surface of four vertices with every stream filled, and one triangle.
Ref<TSurface> FullSurface() {
  Ref<TSurface> s(new TSurface());
  for (int i = 0; i < 4; ++i)
    s->AddVertex2(float(i), float(i % 2), 0, 0, 0, 1, 0.5f, 0.5f, 0.25f, 0.25f, 1, 2, 3, 4);
  s->AddTriangle(0, 1, 2);
  // AddVertex2 has no arguments for tangents, binormals or bones, so these streams are made by
  // hand. For four vertices that is 4 * 3 floats * 4 bytes = 48, and 4 * 4 bytes = 16 for each
  // bone stream.
  s->tangentarray = CreateVertexArray(GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 3, 2);
  s->tangentarray->data->Resize(48);
  s->binormalarray = CreateVertexArray(GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 3, 3);
  s->binormalarray->data->Resize(48);
  s->boneindicearray = CreateVertexArray(QN_BONE_ARRAY, GL_UNSIGNED_BYTE, 4);
  s->boneindicearray->data->Resize(16);
  s->boneweightarray = CreateVertexArray(GL_COLOR_ARRAY, GL_UNSIGNED_BYTE, 4);
  s->boneweightarray->data->Resize(16);
  return s;
}
}  // namespace

TEST(SurfaceCheck, PassesOnlyWhenIndicesAddressVerticesAndStreamsHoldOneEntryEach) {
  struct Case {
    const char* what;
    // Applied to a fresh full surface, so that each case departs from a passing one in a single
    // respect.
    std::function<void(TSurface&)> change;
    int expected;
  };
  // The vertices are 0 to 3, which makes 4 the first bad index. The sizes follow from the entry
  // widths: normals cut to 36 bytes hold 3 entries, and UV set 0 at 40 bytes holds 5. Too long is
  // refused just as too short is.
  const std::vector<Case> cases = {
      {"every stream complete", [](TSurface&) {}, 1},
      {"a corner past the last vertex", [](TSurface& s) { s.AddTriangle(0, 1, 4); }, 0},
      {"a trailing index past the last vertex", [](TSurface& s) { s.AddIndice(4); }, 0},
      {"normals one short", [](TSurface& s) { s.normalarray->data->Resize(36); }, 0},
      {"UV set 0 one long", [](TSurface& s) { s.texcoordarray[0]->data->Resize(40); }, 0},
      {"UV set 1 holding 3 entries", [](TSurface& s) { s.texcoordarray[1]->data->Resize(24); }, 0},
      {"colours one short", [](TSurface& s) { s.colorarray->data->Resize(12); }, 0},
      {"tangents one short", [](TSurface& s) { s.tangentarray->data->Resize(36); }, 0},
      {"binormals one short", [](TSurface& s) { s.binormalarray->data->Resize(36); }, 0},
      {"bone indices one short", [](TSurface& s) { s.boneindicearray->data->Resize(12); }, 0},
      {"bone weights one short", [](TSurface& s) { s.boneweightarray->data->Resize(12); }, 0},
      {"a vertex added past the bone streams", [](TSurface& s) { s.AddVertex2(9, 9, 9); }, 0},
      {"no positions under the triangles", [](TSurface& s) { s.vertexarray = nullptr; }, 0},
  };
  for (const Case& c : cases) {
    Ref<TSurface> s = FullSurface();
    c.change(*s);
    EXPECT_EQ(s->Check(), c.expected) << c.what;
  }
  // A surface with no streams is legal, and so is one with positions but no indices.
  Ref<TSurface> empty(new TSurface());
  EXPECT_EQ(empty->Check(), 1);
  Ref<TSurface> unindexed(new TSurface());
  for (int i = 0; i < 5; ++i) unindexed->AddVertex2(float(i), 0, 0);
  EXPECT_EQ(unindexed->Check(), 1);
}

TEST_F(SurfaceTest, LockRefusesAnIllegalSurfaceEvenWithTheLogSwitchedOff) {
  Ref<TSurface> s(new TSurface());
  for (int i = 0; i < 12; ++i) s->AddVertex2(float(i), 0, 0);
  // The vertices run from 0 to 11, so corner 12 is one past the end.
  s->AddTriangle(0, 1, 12);
  EXPECT_EQ(s->Check(), 0);
  EXPECT_EQ(FatalText([&] { s->Lock(); }), "Error: Illegal surface.");
  EXPECT_EQ(s->vertexarray->buffer, 0);

  // With the log off the error returns; nothing may be uploaded (no GL
  // context is needed to find that out: the upload is never reached).
  ResetAppLog();
  AppLogMode(0);
  // Here "(no error)" only says that the call came back without a fatal text. The refusal itself
  // shows in the two buffer numbers, which stay 0.
  EXPECT_EQ(FatalText([&] { LockSurface(s); }), "(no error)");
  EXPECT_EQ(s->vertexarray->buffer, 0);
  EXPECT_EQ(s->indicearray->buffer, 0);
  // Switched back on so that later tests in the same process still get their warnings and errors.
  AppLogMode(1);
}

TEST(SurfaceFunctions, WrapTheMethodsAndNameThemselvesWhenHandedNull) {
  Ref<TSurface> s(new TSurface());
  const TVec3 n{0, 1, 0};
  const TVec2 t{0.5f, 0.5f};
  EXPECT_EQ(AddVertex(s, TVec3{1, 2, 3}, &n, &t), 0);
  // The normal and texture coordinates are optional pointers; leaving them out adds a vertex with
  // the defaults.
  EXPECT_EQ(AddVertex(s, TVec3{4, 5, 6}), 1);
  AddVertex(s, TVec3{7, 8, 9});
  EXPECT_EQ(AddTriangle(s, 0, 1, 2), 0);
  EXPECT_EQ(CountVertices(s), 3);
  EXPECT_EQ(CountTriangles(s), 1);
  EXPECT_EQ(TriangleVertex(s, 0, 2), 2);
  SetVertexPosition(s, 1, TVec3{-1, -2, -3});
  SetVertexNormal(s, 1, TVec3{1, 0, 0});
  SetVertexTexCoords(s, 1, TVec2{0.25f, 0.75f}, 0);
  EXPECT_EQ(GetVertexPosition(s, 1), (TVec3{-1, -2, -3}));
  EXPECT_EQ(GetVertexNormal(s, 1), (TVec3{1, 0, 0}));
  // Without a set number the wrapper reads set 0, which was written above. Reading set 1 gives (0,
  // 0) and must not make its stream.
  EXPECT_EQ(GetVertexTexCoords(s, 1), (TVec2{0.25f, 0.75f}));
  EXPECT_EQ(GetVertexTexCoords(s, 1, 1), (TVec2{0, 0}));
  EXPECT_FALSE(s->texcoordarray[1]);

  // Each wrapper reports a null surface under its own name, so the message tells which call was
  // handed the null.
  EXPECT_EQ(FatalText([] { CountVertices(nullptr); }),
            "Attempt to access field or method of Null object in CountVertices");
  EXPECT_EQ(FatalText([] { GetVertexTexCoords(nullptr, 0); }),
            "Attempt to access field or method of Null object in GetVertexTexCoords");
  EXPECT_EQ(FatalText([] { AddSurface(nullptr, nullptr); }),
            "Attempt to access field or method of Null object in AddSurface");
}
