// Normals: computed from the heights, encoded in the normal map, read back
// in world axes, interpolated at world points, and uploaded
// to the texture one texel, one rectangle or the whole map at a time.
#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "TerrainSceneSupport.h"
#include "TerrainTestSupport.h"
#include "core/MathTestUtil.h"
#include "core/Maths.h"
#include "world/LinePick.h"

namespace {
// The texel colour (ARGB) of grid point (x, y) in the map.
uint32_t Texel(const TTerrain* t, int x, int y) {
  return t->normalmap->ReadPixel(x, t->normalmap->Height() - 1 - y) | 0xFF000000u;
}
uint32_t Rgb(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }
GLint UnpackRowLength() {
  GLint v = -1;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &v);
  return v;
}
}  // namespace

// Normals follow the grid's real spacing and height range, and every one a
// caller receives (the map read back, interpolated, from a ray cast or a
// world pick) is in world axes: planes sloping along x and along z, of
// several angles, tile sizes and ranges, against their analytic normals.
TEST_F(TerrainTest, NormalsOfPlanesAreTheirAnalyticNormalsInWorldAxes) {
  struct Case {
    float degrees;
    bool alongZ;  // rising toward +z, else toward +x
    float mpt;
  } cases[] = {{30, false, 1}, {30, true, 1}, {10, false, 2.5f}, {60, true, 0.5f}, {45, false, 4}, {0, true, 1}};
  for (const Case& c : cases) {
    world->Clear();
    const std::string name =
        std::to_string(int(c.degrees)) + " degrees along " + (c.alongZ ? "z" : "x") + ", tiles " + std::to_string(c.mpt);
    const int res = 16;
    const float rad = c.degrees * float(kPi) / 180.0f, rise = std::tan(rad) * c.mpt * float(res);
    TTerrain* t = Make(res, c.mpt);
    const float altitude = rise + 4;
    t->SetScale(Vec3(1, altitude, 1));
    // 2 m at the low edge, rising by tan(angle) metres per metre.
    Fill(t, [&](int x, int y) { return (2 + std::tan(rad) * c.mpt * float(c.alongZ ? y : x)) / altitude; });
    t->UpdateNormals();
    const float s = std::sin(rad), k = std::cos(rad);
    const TVec3 expect = c.alongZ ? Vec3(0, k, -s) : Vec3(-s, k, 0);
    // Every grid point's normal, the border ones included (8-bit channels).
    for (int x = 0; x < res; ++x)
      for (int y = 0; y < res; ++y)
        ASSERT_TRUE(VecNear(t->GetNormal(x, y), expect, 0.012f)) << name << " at " << x << "," << y;
    // The tilt read back, to the degree that truncated 8-bit channels keep.
    const float tilt = std::acos(std::clamp(t->GetNormal(5, 7).y, -1.0f, 1.0f)) * 180.0f / float(kPi);
    EXPECT_NEAR(tilt, c.degrees, 1.0f) << name;
    for (TVec3 at : {Vec3(0.3f, 0, -1.7f), Vec3(-5.2f, 0, 4.9f)}) {
      at = Vec3(at.x * c.mpt, 0, at.z * c.mpt);
      EXPECT_TRUE(VecNear(t->CalcNormal(at.x, at.z), expect, 0.012f)) << name;
      TVec3 hit, normal;
      ASSERT_EQ(t->RayCast(Vec3(at.x, altitude + 10, at.z), Vec3(at.x, -10, at.z), hit, normal, 0, 0), 1) << name;
      EXPECT_TRUE(VecNear(normal, expect, 0.012f)) << name << ": the ray's normal";
      TVec3 a = Vec3(at.x, altitude + 10, at.z), b = Vec3(at.x, -10, at.z);
      TPick* pick = LinePick(a, b);
      ASSERT_NE(pick, nullptr) << name;
      EXPECT_TRUE(VecNear(Vec3(pick->nx, pick->ny, pick->nz), expect, 0.012f)) << name << ": the pick's normal";
    }
  }
}

TEST_F(TerrainTest, TheNormalMapStoresXRedUpGreenZBlue) {
  TTerrain* t = Make(4);
  t->FlattenNormals();
  EXPECT_EQ(Texel(t, 2, 2), Rgb(127, 255, 127));
  EXPECT_TRUE(VecNear(t->GetNormal(2, 2), Vec3(-0.5f / 127.5f, 1, -0.5f / 127.5f), 1e-6f));
  // Leaning toward -x: red (x) below 127, blue (z) 127; read back as it is.
  t->SetNormal(1, 3, Vec3(-0.6f, 0.8f, 0), 0);
  EXPECT_EQ(Texel(t, 1, 3), Rgb(51, 229, 127));
  const TVec3 n = t->GetNormal(1, 3);
  EXPECT_NEAR(n.x, -0.6f, 0.01f);
  EXPECT_NEAR(n.y, 0.8f, 0.01f);
  EXPECT_NEAR(n.z, 0, 0.01f);
  // Coordinates are clamped; the last grid line has no texel to write.
  EXPECT_TRUE(VecNear(t->GetNormal(1, 9), n, 0));
  t->SetNormal(4, 0, Vec3(1, 0, 0), 0);
  t->SetNormal(0, 4, Vec3(1, 0, 0), 0);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      if (!(x == 1 && y == 3)) {
        EXPECT_EQ(Texel(t, x, y), Rgb(127, 255, 127)) << x << "," << y;
      }
}

// Each channel is Int(v * 127.5 + 127.5), kept inside a byte: components
// out of range and infinities clamp, NaN gives 0; each channel on its own,
// the others at 0 (127). SetNormal writes the same bytes.
TEST_F(TerrainTest, NormalChannelsEncodeTheirComponentClampedToAByte) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float v;
    int byte;
  } cases[] = {{-1, 0},   {1, 255},  {0, 127},    {-0.0f, 127}, {-0.6f, 51}, {0.8f, 229}, {-0.999f, 0},
               {0.99999f, 254}, {-2, 0}, {2, 255}, {-inf, 0}, {inf, 255},  {nan, 0},    {-nan, 0}};
  TTerrain* t = Make(4);
  for (const auto& c : cases)
    for (int k = 0; k < 3; ++k) {
      float v[3] = {0, 0, 0};
      v[k] = c.v;
      const TVec3 n{v[0], v[1], v[2]};  // not Vec3, which takes NaN for "omitted"
      const std::array<uint8_t, 3> rgb = EncodeTerrainNormal(n);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(rgb[size_t(j)], j == k ? c.byte : 127) << c.v << " in channel " << k;
      t->SetNormal(1, 2, n, 0);
      EXPECT_EQ(Texel(t, 1, 2), Rgb(rgb[0], rgb[1], rgb[2])) << c.v << " in channel " << k;
    }
}

TEST_F(TerrainTest, CalcNormalInterpolatesUpToTheEdgeAndIsUpOutside) {
  TTerrain* t = Make(4, 2);  // world -4..4
  t->FlattenNormals();
  t->SetNormal(3, 3, Vec3(-0.6f, 0.8f, 0), 0);
  const TVec3 corner = t->GetNormal(3, 3);
  // Exactly at the +x, +z corner the clamped grid point (3, 3) answers.
  EXPECT_TRUE(VecNear(t->CalcNormal(4, 4), corner.Normalize(), 1e-5f));
  // Halfway between (2, 3) and (3, 3).
  const TVec3 half = t->GetNormal(2, 3).Blend(corner, 0.5f).Normalize();
  EXPECT_TRUE(VecNear(t->CalcNormal(1, 2), half, 1e-5f));
  EXPECT_TRUE(VecNear(TerrainNormal(t, 1, 2), half, 1e-5f));
  for (TVec3 p : {Vec3(4.01f, 0, 0), Vec3(0, 0, -4.5f), Vec3(std::nanf(""), 0, 0)})
    EXPECT_EQ(t->CalcNormal(p.x, p.z), Vec3(0, 1, 0));
  // A fixed terrain has no map: its heights read flat, and so do its normals.
  t->Fix();
  EXPECT_EQ(t->GetNormal(3, 3), Vec3(0, 1, 0));
  EXPECT_EQ(t->CalcNormal(2, 2), Vec3(0, 1, 0));
  EXPECT_EQ(t->UpdateNormals(), 0);
}

// The whole-map update writes the very bytes each point's own update
// writes, at the edges and inside, over rough ground of cliffs and pits.
TEST_F(TerrainTest, UpdateNormalsWritesWhatEachPointsOwnUpdateWrites) {
  const int res = 67;
  TTerrain* t = Make(res, 2.5f);
  t->SetScale(Vec3(1, 37, 1));
  uint32_t seed = 12345;
  for (int x = 0; x <= res; ++x)
    for (int y = 0; y <= res; ++y) {
      seed = seed * 1664525u + 1013904223u;
      const float h = (seed >> 8) % 5 == 0 ? float((seed >> 12) & 1) : float(seed >> 8) / float(1 << 24);
      t->SetHeight(x, y, h, 0);
    }
  t->UpdateNormals();
  std::vector<uint32_t> whole;
  for (int y = 0; y < res; ++y)
    for (int x = 0; x < res; ++x) whole.push_back(Texel(t, x, y));
  for (int y = 0; y < res; ++y)
    for (int x = 0; x < res; ++x) t->SetNormal(x, y, Vec3(0, 0, 0), 0);
  for (int y = 0; y < res; ++y)
    for (int x = 0; x < res; ++x) {
      t->UpdateNormal(x, y, 0);
      ASSERT_EQ(Texel(t, x, y), whole[size_t(y) * res + size_t(x)]) << x << ", " << y;
    }
}

TEST_F(TerrainTest, UpdateNormalsReportsEachWholePercentOnce) {
  TTerrain* t = Make(4);
  std::vector<float> reported;
  t->UpdateNormals([&](float p) { reported.push_back(p); });
  const std::vector<float> expect = {0.06f, 0.12f, 0.18f, 0.25f, 0.31f, 0.37f, 0.43f, 0.5f,
                                     0.56f, 0.62f, 0.68f, 0.75f, 0.81f, 0.87f, 0.93f, 1.0f};
  EXPECT_EQ(reported, expect);
}

TEST_F(TerrainTest, UploadsReachTheTextureAndLeaveTheUnpackStateAsTheyFoundIt) {
  TTerrain* t = Make(8);
  t->FlattenNormals();
  // One texel.
  t->SetNormal(2, 5, Vec3(0.6f, 0.8f, 0), 1);
  EXPECT_EQ(UnpackRowLength(), 0);
  Ref<TPixmap> got = t->normaltexture->GetPixels(0, 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->ReadPixel(2, 8 - 1 - 5) | 0xFF000000u, Rgb(204, 229, 127));
  // A rectangle: grid cells 1..3 x 0..1, written to the map without upload.
  for (int x = 1; x <= 3; ++x)
    for (int y = 0; y <= 1; ++y) t->SetNormal(x, y, Vec3(0, 0, 1), 0);
  t->SetNormal(6, 6, Vec3(0, 0, 1), 0);  // outside the rectangle
  t->UpdateNormalMap(1, 0, 3, 2);
  EXPECT_EQ(UnpackRowLength(), 0);
  got = t->normaltexture->GetPixels(0, 0);
  EXPECT_EQ(got->ReadPixel(1, 7) | 0xFF000000u, Rgb(127, 127, 255));
  EXPECT_EQ(got->ReadPixel(3, 6) | 0xFF000000u, Rgb(127, 127, 255));
  EXPECT_EQ(got->ReadPixel(6, 1) | 0xFF000000u, Rgb(127, 255, 127)) << "outside the rectangle";
  // A rectangle reaching past the map is clipped; nothing for an empty one.
  t->UpdateNormalMap(6, 6, 50, 50);
  t->UpdateNormalMap(0, 0, 0, 3);
  got = t->normaltexture->GetPixels(0, 0);
  EXPECT_EQ(got->ReadPixel(6, 1) | 0xFF000000u, Rgb(127, 127, 255));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

namespace {
class OddTerrainDraw : public TerrainScene {};

// The level-0 size and the size of level `level` of a texture.
std::pair<int, int> LevelSize(TTexture* t, int level) {
  t->Bind(0);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
  return {w, h};
}
}  // namespace

// A terrain whose side is no power of two keeps its maps at their own size:
// the normal texture read back holds each grid point's computed normal in
// that point's texel, after the whole upload, a single texel and a
// rectangle at the far edge, with a full chain of mipmaps; and the ground is
// shaded by it: a layer limited to steep slopes shows on the steep side of a
// ridge and not on the gentle one.
TEST_F(OddTerrainDraw, AnOddSizedTerrainKeepsItsMapsAtTheirSizeAndIsShadedByThem) {
  // A ridge at x = -16: 70 degrees up from x = -32, 15 degrees down to x = 32.
  const float steep = std::tan(70.0f * float(kPi) / 180.0f), gentle = std::tan(15.0f * float(kPi) / 180.0f);
  const auto ridge = [&](float wx) {
    wx = std::clamp(wx, -32.0f, 32.0f);
    return (wx <= -16.0f ? (wx + 32.0f) * steep : 16.0f * steep - (wx + 16.0f) * gentle) / 100.0f;
  };
  for (int res : {131, 257}) {
    SCOPED_TRACE(res);
    TTerrain* t = CreateTerrain(res, 1.0f);
    ASSERT_TRUE(t);
    t->SetScale(Vec3(1, 100, 1));
    for (int x = 0; x <= res; ++x)
      for (int y = 0; y <= res; ++y) t->SetHeight(x, y, ridge(t->GridX(x)), 0);
    ASSERT_EQ(t->Build(16, 2), 1);
    t->UpdateNormals();

    EXPECT_EQ(LevelSize(t->normaltexture, 0), std::make_pair(res, res));
    EXPECT_EQ(LevelSize(t->alphatexture, 0), std::make_pair(res, res));
    EXPECT_EQ(LevelSize(t->normaltexture, 1), std::make_pair(res / 2, res / 2));
    int top = 0;
    while ((res >> (top + 1)) > 0) ++top;
    EXPECT_EQ(LevelSize(t->normaltexture, top), std::make_pair(1, 1)) << "the last mipmap";
    // Every texel read back is the normal computed from the heights.
    const auto texel = [&](const TPixmap& got, int x, int y) {
      return got.ReadPixel(x, res - 1 - y) & 0xFFFFFFu;
    };
    const auto encoded = [](const TVec3& n) {
      const std::array<uint8_t, 3> c = EncodeTerrainNormal(n);
      return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
    };
    Ref<TPixmap> got = t->normaltexture->GetPixels(0, 0);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->Width(), res);
    int differ = 0;
    for (int x = 0; x < res; ++x)
      for (int y = 0; y < res; ++y) differ += texel(*got, x, y) != encoded(t->HeightNormal(x, y));
    EXPECT_EQ(differ, 0);
    const int steepX = res / 2 - 24;  // grid column near world x = -24
    EXPECT_LT(int(texel(*got, steepX, 5) >> 16), 127 - 80) << "leans far towards -x on the steep side";
    // One texel and a rectangle at the far corner.
    t->SetNormal(res - 1, 0, Vec3(0, 0, 1), 1);
    for (int x = res - 3; x < res; ++x)
      for (int y = res - 2; y < res; ++y) t->SetNormal(x, y, Vec3(1, 0, 0), 0);
    t->UpdateNormalMap(res - 3, res - 2, 3, 2);
    got = t->normaltexture->GetPixels(0, 0);
    EXPECT_EQ(texel(*got, res - 1, 0), 0x7F7FFFu);
    EXPECT_EQ(texel(*got, res - 3, res - 2), 0xFF7F7Fu);
    EXPECT_EQ(texel(*got, res - 1, res - 1), 0xFF7F7Fu);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    t->UpdateNormals();

    CreateLayer(t, Colour(0xFFFFFF), nullptr);
    Ref<TLayer> rock = CreateLayer(t, Colour(0xFF0000), nullptr);
    ConstrainLayer(rock, 0, 100, 40, 90);
    for (int x = 0; x < res; ++x)
      for (int y = 0; y < res; ++y) t->SetAlpha(x, y, 1.0f, 1, 0);
    t->UpdateAlphaMap(0, 0, -1, -1);
    LookDown(Vec3(0, 300, 0), 3.0f);
    BeginFrame();
    Ref<TTerrainBatch> batch = t->DetermineVisibleSectors(camera);
    batch->Draw(camera, 0);
    EndFrame();
    for (float z : {-20.0f, 10.0f}) {
      EXPECT_EQ(PixelAt(Vec3(-24, t->CalcHeight(-24, z), z)), 0xFF0000u) << "steep side";
      EXPECT_EQ(PixelAt(Vec3(8, t->CalcHeight(8, z), z)), 0xFFFFFFu) << "gentle side";
      EXPECT_EQ(PixelAt(Vec3(24, t->CalcHeight(24, z), z)), 0xFFFFFFu) << "gentle side";
    }
    t->Free();
  }
}
