// The terrain entity and its height grid: creation and its refusals, the
// grid layout, height reads and writes, bilinear heights, heights through
// images, and the fixed state.
#include <algorithm>
#include <cmath>
#include <limits>

#include "TerrainTestSupport.h"
#include "core/Maths.h"
#include "gfx/OpenGLHelper.h"
#include "support/EngineWindow.h"
#include "support/LogCapture.h"

namespace {
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));

// The real device with a texture limit of 256.
struct SmallTextureDevice : TGLDriver {
  int32_t Integer(GLenum pname) override { return pname == GL_MAX_TEXTURE_SIZE ? 256 : TGLDriver::Integer(pname); }
};
}  // namespace

TEST_F(TerrainTest, CreateTerrainRefusesTileSizesAndResolutionsItCannotDivideByOrHoldAsTextures) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SmallTextureDevice smaller;
  struct Case {
    int res;
    float mpt;
    bool made;
    TGLDriver* device;  // Null: the real one
  } cases[] = {{2, 1, true, nullptr},     {4, 0.5f, true, nullptr}, {1, 1, false, nullptr},
               {0, 1, false, nullptr},    {-4, 1, false, nullptr},  {8193, 1, false, nullptr},
               {4, 0, false, nullptr},    {4, -1, false, nullptr},  {4, nan, false, nullptr},
               {256, 1, true, &smaller},  {257, 1, false, &smaller}};
  for (const Case& c : cases) {
    SetGLDriver(c.device);
    LogCapture log;
    TTerrain* t = CreateTerrain(c.res, c.mpt);
    EXPECT_EQ(t != nullptr, c.made) << c.res << " x " << c.mpt;
    EXPECT_EQ(log.HasPrefix("Warning: Terrain"), !c.made) << log.Text();
    if (t) t->Free();
  }
  SetGLDriver(nullptr);
  EXPECT_TRUE(world->terrains.IsEmpty());
}

TEST_F(TerrainTest, ANewTerrainIsAFlatCentredGridWithItsCollision) {
  TTerrain* t = Make(4, 2.5f);
  EXPECT_EQ(t->heightarray.size(), 25u);
  for (uint16_t h : t->heightarray) EXPECT_EQ(h, 0);
  EXPECT_FLOAT_EQ(t->size, 10.0f);
  EXPECT_FLOAT_EQ(t->GridX(0), -5.0f);
  EXPECT_FLOAT_EQ(t->GridX(4), 5.0f);
  EXPECT_FLOAT_EQ(t->GridZ(1), -2.5f);
  EXPECT_FLOAT_EQ(t->GetElevation(1.3f, -2.0f), 0.0f);
  EXPECT_EQ(t->GetKey("class"), "Terrain");
  EXPECT_EQ(t->scale.y, 100.0f);
  EXPECT_EQ(t->castShadows, 0);
  EXPECT_EQ(world->terrains.First(), t);
  EXPECT_NE(t->terrainBody, nullptr);
  EXPECT_NE(t->newtonElevationMap, nullptr);
  EXPECT_NE(t->material, nullptr);
  EXPECT_EQ(t->Copy(1).Get(), t);
  EXPECT_EQ(t->Culled(nullptr), 0);
  // Column by column along x, each column from y = resolution down to 0.
  EXPECT_EQ(t->GridVertex(0, 0), 4);
  EXPECT_EQ(t->GridVertex(0, 4), 0);
  EXPECT_EQ(t->GridVertex(4, 0), 4 * 6);
  EXPECT_EQ(t->NewtonGridVertex(3, 2), 3 + 2 * 5);
  // Its normals start straight up.
  EXPECT_EQ(t->normalmap->ReadPixel(2, 1), 0xFF7FFF7Fu);
}

TEST_F(TerrainTest, HeightsAreClampedSixteenBitValuesInTheGridAndTheCollision) {
  TTerrain* t = Make(4);
  struct Case {
    float h;
    int stored;
  } cases[] = {{1.5f, 65535}, {-0.2f, 0}, {0.5f, 32767}, {1.0f, 65535}, {std::nanf(""), 0}, {0.25f, 16383}};
  for (const Case& c : cases) {
    t->SetHeight(2, 3, c.h, 0);
    EXPECT_EQ(Stored(t, 2, 3), c.stored) << c.h;
    EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(2, 3)], c.stored) << c.h;
  }
  // Writes outside the grid are dropped; reads clamp to 0..resolution.
  t->SetHeight(5, 0, 1, 0);
  t->SetHeight(-1, 0, 1, 0);
  t->SetHeight(4, 1, 0.5f, 0);
  EXPECT_FLOAT_EQ(t->GetHeight(4, 1), 32767 / 65535.0f);
  EXPECT_FLOAT_EQ(t->GetHeight(9, 1), 32767 / 65535.0f);
  EXPECT_FLOAT_EQ(t->GetHeight(3, 1), 0.0f);
  EXPECT_FLOAT_EQ(t->GetHeight(-3, -3), t->GetHeight(0, 0));
  EXPECT_FLOAT_EQ(TerrainHeight(t, 4, 1), 32767 / 65535.0f);
}

TEST_F(TerrainTest, CalcHeightInterpolatesInsideAndIsZeroOutside) {
  TTerrain* t = Make(4, 2);  // world -4..4
  t->scale.y = 10;
  Fill(t, [](int x, int y) { return float(x) * 0.1f + float(y) * 0.01f; });
  const float h21 = float(Stored(t, 2, 1)) / 65535.0f * 10, h31 = float(Stored(t, 3, 1)) / 65535.0f * 10;
  struct Case {
    float x, z, expect;
  } cases[] = {{0, -2, h21},                  // on vertex (2, 1)
               {1, -2, (h21 + h31) / 2},      // halfway to (3, 1)
               {-4.001f, 0, 0},               // just outside
               {0, 4.001f, 0},                // just outside
               {std::nanf(""), 0, 0}};
  for (const Case& c : cases) EXPECT_NEAR(t->CalcHeight(c.x, c.z), c.expect, 1e-5f) << c.x << ", " << c.z;
  EXPECT_FLOAT_EQ(TerrainElevation(t, 1, -2), t->CalcHeight(1, -2));
}

// The last column and row (grid x or y = resolution) are vertices like any
// other: reads, heights between them, the drawn sector and the collision
// all give what is stored there.
TEST_F(TerrainTest, TheFarEdgesReadTheirOwnStoredHeights) {
  TTerrain* t = Make(4, 2);  // world -4..4
  t->SetScale(Vec3(1, 20, 1));
  // A plane rising along x and z: every vertex, the edges included, differs.
  const auto plane = [](float gx, float gy) { return 0.1f + 0.15f * gx + 0.04f * gy; };
  Fill(t, [&](int x, int y) { return plane(float(x), float(y)); });
  ASSERT_EQ(t->Build(4, 1), 1);
  for (int i = 0; i <= 4; ++i) {
    EXPECT_FLOAT_EQ(t->GetHeight(4, i), float(Stored(t, 4, i)) / 65535.0f) << i;
    EXPECT_FLOAT_EQ(t->GetHeight(i, 4), float(Stored(t, i, 4)) / 65535.0f) << i;
    EXPECT_EQ(SectorHeight(t, t->Sector(0, 0), 0, 4, i), Stored(t, 4, i)) << "drawn at " << i;
    EXPECT_EQ(SectorHeight(t, t->Sector(0, 0), 0, i, 4), Stored(t, i, 4)) << "drawn at " << i;
  }
  struct Case {
    float x, z;
  } cases[] = {{4, -4}, {4, -1}, {4, 3}, {4, 4}, {-3, 4}, {1, 4}, {3.5f, 3.5f}, {2.7f, 3.9f}};
  const auto world = [&](float x, float z) { return plane((x + 4) / 2, (z + 4) / 2) * 20; };
  for (const Case& c : cases) {
    EXPECT_NEAR(t->CalcHeight(c.x, c.z), world(c.x, c.z), 1e-3f) << c.x << ", " << c.z;
    // The collision's own border is not a reliable target for a ray: a
    // hundredth of a metre inside it.
    const float x = std::min(c.x, 3.99f), z = std::min(c.z, 3.99f);
    TVec3 hit, normal;
    ASSERT_EQ(t->RayCast(Vec3(x, 100, z), Vec3(x, -100, z), hit, normal, 0, 0), 1) << x << ", " << z;
    EXPECT_NEAR(hit.y, world(x, z), 1e-3f) << "collision at " << x << ", " << z;
    EXPECT_NEAR(t->CalcHeight(x, z), hit.y, 1e-3f) << x << ", " << z;
  }
}

TEST_F(TerrainTest, SetHeightmapSamplesTheNearestPixelWithTheImageTopAtPlusZ) {
  TTerrain* t = Make(4);
  // 2 x 2: top row (image row 0) 40 and 80, bottom row 120 and 160.
  Ref<TPixmap> img = CreatePixmap(2, 2, PF_RGB888);
  img->WritePixel(0, 0, 0xFF280000u);
  img->WritePixel(1, 0, 0xFF500000u);
  img->WritePixel(0, 1, 0xFF780000u);
  img->WritePixel(1, 1, 0xFFA00000u);
  t->SetHeightmap(img);
  // Grid 0..3 sample pixels 0, 0, 1, 1 (1/3 rounds to 0, 2/3 to 1); grid
  // rows 0 and 1 take the bottom image row.
  const int expectCol[4] = {0, 0, 1, 1};
  const int bottom[2] = {120, 160}, top[2] = {40, 80};
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) {
      const int v = (y < 2 ? bottom : top)[expectCol[x]];
      EXPECT_EQ(Stored(t, x, y), int(float(v) / 255.0f * 65535.0f)) << x << "," << y;
    }
  // The edge vertices, which no map holds, take the last column and row.
  for (int i = 0; i <= 4; ++i) {
    EXPECT_EQ(Stored(t, 4, i), Stored(t, 3, std::min(i, 3))) << i;
    EXPECT_EQ(Stored(t, i, 4), Stored(t, std::min(i, 3), 3)) << i;
    EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(4, i)], Stored(t, 4, i));
  }
}

TEST_F(TerrainTest, GetHeightmapStretchesTheHeightsOntoTheGreyRange) {
  TTerrain* t = Make(4);
  Fill(t, [](int x, int) { return 0.2f + 0.1f * float(x); });  // 0.2 .. 0.6
  Ref<TPixmap> map = t->GetHeightmap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Format(), PF_I8);
  EXPECT_EQ(map->Width(), 4);
  EXPECT_EQ(*map->PixelPtr(0, 3), 0);  // grid (0, 0) is the bottom-left pixel
  // Grid column 3 is 0.5: (0.5 - 0.2) / 0.4 of the range.
  EXPECT_NEAR(*map->PixelPtr(3, 0), 191, 1);
  t->SetHeight(1, 2, 0.25f, 0);
  EXPECT_EQ(*t->GetHeightmap()->PixelPtr(1, 1), Round((t->GetHeight(1, 2) - 0.2f) / 0.4f * 255.0f));
  // A flat terrain has no range: every pixel is 0, nothing divides by 0.
  Fill(t, [](int, int) { return 0.7f; });
  map = t->GetHeightmap();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(*map->PixelPtr(x, y), 0);
}

TEST_F(TerrainTest, AFixedTerrainKeepsItsCollisionAndIgnoresEdits) {
  TTerrain* t = Make(4);
  t->SetHeight(1, 1, 0.5f, 0);
  NewtonBody* body = t->terrainBody;
  EXPECT_EQ(t->Fix(), 0);
  EXPECT_TRUE(t->heightarray.empty());
  EXPECT_EQ(t->normalmap, nullptr);
  EXPECT_EQ(t->GetHeight(1, 1), 0.0f);
  // Heights asked at world points are those of the kept collision.
  EXPECT_NEAR(t->CalcHeight(-1, -1), 50.0f, 0.01f);
  EXPECT_EQ(t->GetHeightmap(), nullptr);
  EXPECT_EQ(t->SetHeight(1, 1, 0.2f, 1), 0);
  EXPECT_EQ(t->Build(4, 1), 0);
  EXPECT_EQ(t->terrainBody, body);
  EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(1, 1)], 32767);
  // Rays still hit the kept collision, with the normal of heights that read
  // as flat.
  TVec3 hit, normal;
  ASSERT_EQ(t->RayCast(Vec3(-1, 1000, -1), Vec3(-1, -1000, -1), hit, normal, 0, 0), 1);
  EXPECT_NEAR(hit.y, 50.0f, 0.01f);
  EXPECT_EQ(normal, Vec3(0, 1, 0));
  // A new scale rebuilds the collision from the old collision's heights.
  t->SetScale(Vec3(1, 50, 1));
  EXPECT_NE(t->shape, nullptr);
  EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(1, 1)], 32767);
}

TEST_F(TerrainTest, FreeLeavesTheWorldAndDropsTheBodyAndMaps) {
  TTerrain* t = Make(8);
  EXPECT_EQ(BuildTerrain(t, 4, 2), 1);
  Ref<TSector> s = t->Sector(0, 0);
  Ref<TTerrain> held(t);
  t->Free();
  EXPECT_TRUE(world->terrains.IsEmpty());
  EXPECT_EQ(held->terrainBody, nullptr);
  EXPECT_EQ(held->normalmap, nullptr);
  EXPECT_EQ(held->alphatexture, nullptr);
  EXPECT_TRUE(held->heightarray.empty());
  EXPECT_EQ(s->terrain, nullptr);
}
