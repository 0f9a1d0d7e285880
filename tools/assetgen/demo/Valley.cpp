#include "Valley.h"

#include <algorithm>
#include <cmath>

#include "Random.h"
#include "assetgen/formats/HeightRaw.h"

namespace demoassets {

namespace {
constexpr uint32_t kHillSeed = 0x7A11E1u;
}

float StreamX(float z) { return 35.0f * std::sin(z * 0.012f) + 15.0f * std::sin(z * 0.031f + 1.3f); }

float ValleyHeight(float x, float z) {
  const float d = std::fabs(x - StreamX(z));
  // The stream bed lies 5 m below the water between banks some 35 m apart;
  // beyond them the valley's sides climb to about 40 m.
  float h = 9.0f + 5.0f * SmoothStep(8.0f, 22.0f, d) + 24.0f * SmoothStep(4.0f, 140.0f, d);
  // Rolling hills, calm near the stream.
  h += 9.0f * Fbm(x / 85.0f, z / 85.0f, kHillSeed, 5) * SmoothStep(15.0f, 70.0f, d);
  // Ridges along the terrain's edges close the valley.
  const float edge = std::max(std::fabs(x), std::fabs(z)) / (kTerrainSize * 0.5f);
  h += 10.0f * SmoothStep(0.62f, 1.0f, edge);
  // The yard: flat, with a soft rim into the land around it.
  const float yard = std::hypot(x - kYardX, z - kYardZ);
  h = Mix(h, kYardHeight, 1.0f - SmoothStep(kYardRadius - 4.0f, kYardRadius + 8.0f, yard));
  return std::clamp(h, 1.0f, kAltitude - 1.0f);
}

float GridWorld(int g) { return float(g) * kMetersPerTile - kTerrainSize * 0.5f; }

uint16_t GridSample(int gx, int gy) {
  return assetgen::HeightSample(ValleyHeight(GridWorld(gx), GridWorld(gy)) / kAltitude);
}

float GridHeight(int gx, int gy) { return float(GridSample(gx, gy)) / 65535.0f * kAltitude; }

const std::vector<std::array<float, 2>>& ValleyPath() {
  static const std::vector<std::array<float, 2>> path = {
      {-130.0f, -150.0f}, {-110.0f, -110.0f}, {-88.0f, -72.0f}, {-70.0f, -48.0f},
      {-50.0f, -36.0f},   {-34.0f, -30.0f},   {-22.0f, -18.0f},
  };
  return path;
}

float PathDistance(float x, float z) {
  const auto& p = ValleyPath();
  float best = 1e30f;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    const float ax = p[i][0], az = p[i][1], bx = p[i + 1][0], bz = p[i + 1][1];
    const float vx = bx - ax, vz = bz - az;
    const float t = std::clamp(((x - ax) * vx + (z - az) * vz) / (vx * vx + vz * vz), 0.0f, 1.0f);
    best = std::min(best, std::hypot(x - (ax + vx * t), z - (az + vz * t)));
  }
  return best;
}

}  // namespace demoassets
