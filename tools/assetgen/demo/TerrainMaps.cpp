#include "Generator.h"

#include <algorithm>
#include <cmath>

#include "Images.h"
#include "Output.h"
#include "Random.h"
#include "Valley.h"
#include "assetgen/formats/HeightRaw.h"
#include "gfx/ImageCodecs.h"
#include "terrain/Terrain.h"

namespace demoassets {

namespace {

constexpr int kRes = kTerrainResolution;

// World x and z of map pixel (c, r): the top row of every terrain map is the
// terrain's +Z edge.
float MapX(int c) { return GridWorld(c); }
float MapZ(int r) { return GridWorld(kRes - 1 - r); }

// The ground's slope in degrees at world (x, z), from the valley's height
// over one tile either way.
float SlopeDegrees(float x, float z) {
  const float d = kMetersPerTile;
  const float gx = (ValleyHeight(x + d, z) - ValleyHeight(x - d, z)) / (2.0f * d);
  const float gz = (ValleyHeight(x, z + d) - ValleyHeight(x, z - d)) / (2.0f * d);
  return std::atan(std::sqrt(gx * gx + gz * gz)) * 57.29578f;
}

float YardDistance(float x, float z) { return std::hypot(x - kYardX, z - kYardZ); }

}  // namespace

void WriteTerrainMaps(AssetOutput& out) {
  // Heights: the r16 raw file, one sample per grid point, rows from +Z.
  out.Write("data/terrain/harrowmere.r16",
            assetgen::WriteHeightRaw(assetgen::HeightSamples(
                kRes, [](int x, int y) { return ValleyHeight(GridWorld(x), GridWorld(y)) / kAltitude; })));

  // Layer weights: red rock on steep ground, green dirt on the path and the
  // yard, blue sand along the shore; alpha (a fifth layer) unused.
  Ref<TPixmap> alpha = MakePixmap(kRes, kRes, PF_RGBA8888, [](int c, int r) {
    const float x = MapX(c), z = MapZ(r);
    const float h = ValleyHeight(x, z);
    const float jitter = 0.15f * Fbm(x / 9.0f, z / 9.0f, 0xA1FAu, 3);
    const float rock = std::max(SmoothStep(24.0f, 36.0f, SlopeDegrees(x, z) + jitter * 20.0f),
                                SmoothStep(46.0f, 52.0f, h + jitter * 10.0f));
    const float dirt = std::max(1.0f - SmoothStep(2.0f, 4.0f, PathDistance(x, z) + jitter * 4.0f),
                                1.0f - SmoothStep(kYardRadius - 10.0f, kYardRadius - 2.0f, YardDistance(x, z)));
    const float sand = 1.0f - SmoothStep(kWaterLevel + 0.8f, kWaterLevel + 2.5f, h + jitter * 2.0f);
    return Colour{rock, dirt * (1.0f - rock), sand * (1.0f - rock), 0.0f};
  });
  out.Write("data/terrain/harrowmere_alpha.png", EncodePNG(alpha.Get(), 9));

  // Vegetation density: red of 128 or more lets a plant stand. Grass grows
  // in broad patches off the path, the yard and the shore; bushes in
  // scattered clumps.
  Ref<TPixmap> grass = MakePixmap(kRes, kRes, PF_I8, [](int c, int r) {
    const float x = MapX(c), z = MapZ(r);
    const bool open = PathDistance(x, z) > 3.0f && YardDistance(x, z) > kYardRadius - 6.0f &&
                      ValleyHeight(x, z) > kWaterLevel + 1.0f;
    const bool patch = Fbm(x / 14.0f, z / 14.0f, 0x6A55u, 3) > -0.25f;
    const float v = open && patch ? 1.0f : 0.0f;
    return Colour{v, v, v, 1.0f};
  });
  out.Write("data/terrain/grass_density.png", EncodePNG(grass.Get(), 9));
  Ref<TPixmap> bush = MakePixmap(kRes, kRes, PF_I8, [](int c, int r) {
    const float x = MapX(c), z = MapZ(r);
    const bool open = PathDistance(x, z) > 5.0f && YardDistance(x, z) > kYardRadius + 2.0f &&
                      ValleyHeight(x, z) > kWaterLevel + 1.5f;
    const bool clump = Fbm(x / 22.0f, z / 22.0f, 0xB055u, 3) > 0.3f;
    const float v = open && clump ? 1.0f : 0.0f;
    return Colour{v, v, v, 1.0f};
  });
  out.Write("data/terrain/bush_density.png", EncodePNG(bush.Get(), 9));
}

void WriteTerrainNormalMap(AssetOutput& out) {
  // The normals the terrain computes from the heights it loads from the raw
  // map (sample / 65535, kept as the same 16-bit value), through the
  // terrain's own formula and encoding.
  Ref<TPixmap> map = CreatePixmap(kRes, kRes, PF_RGB888);
  for (int gy = 0; gy < kRes; ++gy)
    for (int gx = 0; gx < kRes; ++gx) {
      // The terrain's far edge vertices, which no map holds, take the last
      // mapped column and row.
      const auto height = [](int x, int y) {
        return float(GridSample(std::min(x, kRes - 1), std::min(y, kRes - 1))) / 65535.0f;
      };
      const std::array<uint8_t, 3> rgb =
          EncodeTerrainNormal(TerrainGridNormal(gx, gy, kRes, kAltitude, kMetersPerTile, height));
      std::copy(rgb.begin(), rgb.end(), map->PixelPtr(gx, kRes - 1 - gy));
    }
  out.Write("data/terrain/harrowmere_normal.png", EncodePNG(map.Get(), 9));
}

}  // namespace demoassets
