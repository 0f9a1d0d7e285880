/*
 * Checks the MD3 writer at two levels: single vertices against their packed position and normal
 * bytes, and whole models against the byte layout that WriteMd3 gives. Triangle supplies the
 * surface the model tests build on, and DecodeNormal undoes the normal packing so that an encoded
 * direction can be compared with its input. Expected offsets are worked out by hand and read back
 * through the writtenbytes helpers. The last tests bend frames, counts, offsets and indices to
 * show which contradictions are refused and which are written as given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "assetgen/formats/Md3.h"
#include "tools/WrittenBytes.h"

using namespace assetgen;
using namespace writtenbytes;

namespace {

// The engine reader's decoding of the two normal bytes.
Float3 DecodeNormal(uint8_t lngByte, uint8_t latByte) {
  // One byte step is 1/256 of a full turn, so 64 is a quarter turn and 128 a half. With lng 64 and
  // lat 0 the result is sin(90 degrees) = 1 on x and 0 elsewhere.
  const double k = 2 * std::numbers::pi / 256;
  const double lng = lngByte * k, lat = latByte * k;
  // The direction is in engine axes: lng is the angle away from +y, lat turns around y from +x
  // towards +z. At lng 0 or 128 the sine is 0, so lat has no effect there.
  return {float(std::cos(lat) * std::sin(lng)), float(std::cos(lng)), float(std::sin(lat) * std::sin(lng))};
}

// Positions are in engine axes. The third vertex's z of 2 must land in the file's y as 2 * 64 =
// 128, which tells the axis swap apart from a plain copy.
Md3Surface Triangle() {
  Md3Surface s;
  s.name = "tri";
  s.frames = {{Md3EncodeVertex({0, 0, 0}, {0, 1, 0}), Md3EncodeVertex({1, 0, 0}, {0, 1, 0}),
               Md3EncodeVertex({0, 0, 2}, {0, 1, 0})}};
  s.texcoords = {{0, 0}, {1, 0}, {0, 1}};
  s.triangles = {{0, 1, 2}};
  s.shaders = {{"textures/tri", 0}};
  return s;
}

}  // namespace

TEST(Md3Vertex, PositionsSwapYAndZAndStoreSixtyFourths) {
  struct Case {
    Float3 position;
    float scale;
    int16_t x, y, z;
  };
  // The expected columns are in file axes: x, engine z, engine y. In the second row x is 1 / 0.5 *
  // 64 = 128.
  const std::vector<Case> cases = {
      {{1, -1, 2}, 1.0f, 64, 128, -64},
      {{1, -1, 2}, 0.5f, 128, 256, -128},  // the reader multiplies by its scale
      {{1000, -1000, 0.01f}, 1.0f, 32767, 1, -32768},  // clamped; 0.64 rounds to 1
  };
  for (const Case& c : cases) {
    const Md3Vertex v = Md3EncodeVertex(c.position, {0, 1, 0}, c.scale);
    EXPECT_EQ(v.x, c.x);
    EXPECT_EQ(v.y, c.y);
    EXPECT_EQ(v.z, c.z);
  }
}

TEST(Md3Vertex, NormalsEncodeToWhatTheReaderDecodes) {
  struct Case {
    Float3 n;
    uint8_t lng, lat;
  };
  // Directions along the axes fall exactly on byte steps, so they need no tolerance. For (0, 0,
  // -1) lat is three quarters of a turn, 192: an angle of -90 degrees has to wrap, not clamp to 0.
  const std::vector<Case> exact = {
      {{0, 1, 0}, 0, 0}, {{1, 0, 0}, 64, 0}, {{0, 0, 1}, 64, 64}, {{-1, 0, 0}, 64, 128},
      {{0, 0, -1}, 64, 192}, {{0, -1, 0}, 128, 0}};
  for (const Case& c : exact) {
    const Md3Vertex v = Md3EncodeVertex({0, 0, 0}, c.n);
    EXPECT_EQ(v.lng, c.lng) << c.n[0] << "," << c.n[1] << "," << c.n[2];
    EXPECT_EQ(v.lat, c.lat) << c.n[0] << "," << c.n[1] << "," << c.n[2];
  }
  // Any direction comes back within the bytes' precision (1.4 degrees).
  for (int i = 0; i < 200; ++i) {
    const double a = i * 0.7, b = i * 1.3;
    // The squares add up to sin²a + cos²a = 1, so n has length 1 and the dot product below can be
    // read as a cosine.
    const Float3 n{float(std::sin(a) * std::cos(b)), float(std::cos(a)), float(std::sin(a) * std::sin(b))};
    const Md3Vertex v = Md3EncodeVertex({0, 0, 0}, n);
    const Float3 d = DecodeNormal(v.lng, v.lat);
    const float dot = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    // A dot product above cos(2 degrees) means the two directions are less than two degrees apart.
    // Rounding to the nearest step costs at most 0.7 degrees per angle, which leaves some room.
    EXPECT_GT(dot, std::cos(2.0 * std::numbers::pi / 180)) << i;
  }
}

// One surface of one triangle, one frame and one shader; offsets by hand.
TEST(Md3Model, HeaderFramesAndSurfaceAtTheirOffsets) {
  // The ident and version are not set here, so the checks for IDP3 and 15 also pin the defaults.
  Md3Model m;
  m.name = "models/tri.md3";
  m.surfaces = {Triangle()};
  const auto b = WriteMd3(m);
  // Header 0..108, one frame 108..164, no tags, surface 164..400: header
  // 108, shader 108..176, triangle 176..188, texcoords 188..212, vertices
  // 212..236.
  ASSERT_EQ(b.size(), 400u);
  EXPECT_EQ(Text(b, 0, 4), "IDP3");
  EXPECT_EQ(I32(b, 4), 15);
  EXPECT_EQ(Text(b, 8, 15), std::string("models/tri.md3\0", 15));
  // Pairs of byte offset and value. With no tags, the tag offset at 96 and the surface offset at
  // 100 are both 108 + 56 = 164; the last entry is the file's size.
  const std::vector<std::pair<size_t, int32_t>> header = {
      {72, 0}, {76, 1}, {80, 0}, {84, 1}, {88, 0}, {92, 108}, {96, 164}, {100, 164}, {104, 400}};
  for (const auto& [at, value] : header) EXPECT_EQ(I32(b, at), value) << at;
  // The made-up frame record bounds frame 0: (0,0,0) .. (1,2,0) in file axes.
  EXPECT_EQ(F32(b, 108), 0.0f);
  EXPECT_EQ(F32(b, 108 + 12), 1.0f);
  EXPECT_EQ(F32(b, 108 + 16), 2.0f);
  // The radius is the distance from the origin to the box corner (1, 2, 0), although no vertex is
  // farther away than 2.
  EXPECT_FLOAT_EQ(F32(b, 108 + 36), std::sqrt(5.0f));

  // Offsets inside a surface count from its own start: the texcoords' 188 means byte 164 + 188 =
  // 352 of the file.
  const size_t s = 164;
  EXPECT_EQ(Text(b, s, 4), "IDP3");
  EXPECT_EQ(Text(b, s + 4, 4), std::string("tri\0", 4));
  const std::vector<std::pair<size_t, int32_t>> surface = {
      {68, 0}, {72, 1}, {76, 1}, {80, 3}, {84, 1}, {88, 176}, {92, 108}, {96, 188}, {100, 212}, {104, 236}};
  for (const auto& [at, value] : surface) EXPECT_EQ(I32(b, s + at), value) << at;
  EXPECT_EQ(Text(b, s + 108, 13), std::string("textures/tri\0", 13));
  EXPECT_EQ(I32(b, s + 172), 0);  // shader index
  EXPECT_EQ(I32(b, s + 176 + 4), 1);
  EXPECT_EQ(I32(b, s + 176 + 8), 2);
  EXPECT_EQ(F32(b, s + 188 + 8), 1.0f);       // second vertex's s
  EXPECT_EQ(F32(b, s + 188 + 20), 1.0f);      // third vertex's t
  // A vertex takes 8 bytes: three 16-bit coordinates, then lng at 6 and lat at 7.
  EXPECT_EQ(I16(b, s + 212 + 8), 64);         // second vertex's x
  EXPECT_EQ(I16(b, s + 212 + 16 + 2), 128);   // third vertex's file y (engine z 2)
  EXPECT_EQ(b[s + 212 + 6], 0);               // lng of an upward normal
}

TEST(Md3Model, LaterFramesAndTagsFollowInOrder) {
  Md3Model m;
  Md3Surface s = Triangle();
  // Five different raw values let each later check tell both the frame and the field apart.
  s.frames.push_back({Md3Vertex{1, 2, 3, 4, 5}, Md3Vertex{}, Md3Vertex{}});
  m.surfaces = {s};
  m.tags = {Md3Tag{"tag_weapon", {1, 2, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1}}};
  const auto b = WriteMd3(m);
  EXPECT_EQ(I32(b, 76), 2);   // frames
  EXPECT_EQ(I32(b, 80), 1);   // tags per frame
  EXPECT_EQ(I32(b, 96), 108 + 2 * 56);
  // The model names its tag once, but a 112-byte copy is written for each of the two frames.
  const size_t surf = 108 + 2 * 56 + 2 * 112;
  EXPECT_EQ(I32(b, 100), int32_t(surf));
  EXPECT_EQ(Text(b, 108 + 2 * 56 + 112, 10), "tag_weapon");  // frame 1's copy
  // The position follows the 64 name bytes. Its third value stays third: tags do not get the
  // vertices' y and z swap.
  EXPECT_EQ(F32(b, 108 + 2 * 56 + 64 + 8), 3.0f);
  EXPECT_EQ(I32(b, surf + 72), 2);
  // Only the vertices repeat per frame, 3 * 8 = 24 bytes each; shaders, triangles and texcoords
  // are stored once.
  EXPECT_EQ(I32(b, surf + 104), 108 + 68 + 12 + 24 + 2 * 24);
  EXPECT_EQ(I16(b, surf + 212 + 24), 1);  // frame 1, vertex 0
  EXPECT_EQ(b[surf + 212 + 24 + 7], 5);
  EXPECT_EQ(b.size(), surf + 260);

  // Frame 1 now has two vertices against frame 0's three. The surface header has room for one
  // vertex count, so the writer throws.
  s.frames[1].pop_back();
  m.surfaces = {s};
  EXPECT_THROW(WriteMd3(m), std::invalid_argument);
}

TEST(Md3Model, LiesReplaceHeaderValuesOnly) {
  Md3Model m;
  m.ident = "IDP2";
  m.version = 16;
  m.surfaces = {Triangle()};
  // These values go into their header fields alone. The layout still follows the real contents, so
  // the size stays 400 and the surface stays at 164.
  m.lies.numSurfaces = 1000;
  m.lies.offsetSurfaces = -4;
  m.surfaces[0].lies.numVertices = 0x7FFFFFFF;
  m.surfaces[0].lies.offsetVertices = 1 << 20;
  m.surfaces[0].triangles = {{0, 5, -1}};  // indices outside the vertices
  const auto b = WriteMd3(m);
  EXPECT_EQ(b.size(), 400u);
  EXPECT_EQ(Text(b, 0, 4), "IDP2");
  EXPECT_EQ(I32(b, 4), 16);
  EXPECT_EQ(I32(b, 84), 1000);
  EXPECT_EQ(I32(b, 100), -4);
  EXPECT_EQ(I32(b, 164 + 80), 0x7FFFFFFF);
  EXPECT_EQ(I32(b, 164 + 100), 1 << 20);
  EXPECT_EQ(I32(b, 164 + 176 + 8), -1);
}
