#pragma once
#include <array>
#include <cstdint>
#include <vector>

// The valley of the demo's scene: a terrain of 256 x 256 tiles of 2 m (512 m
// on a side, centred on the origin) whose full 16-bit range is 60 m high. A
// stream winds along +Z through its floor, below the water level; hills
// rise on both sides to ridges at the edges, and a flat yard by the stream
// carries the mill, the gate and the crates.
namespace demoassets {

constexpr int kTerrainResolution = 256;
constexpr float kMetersPerTile = 2.0f;
constexpr float kTerrainSize = kTerrainResolution * kMetersPerTile;
constexpr float kAltitude = 60.0f;
constexpr float kWaterLevel = 14.0f;
// The yard: a flat disc at kYardHeight around (kYardX, kYardZ).
constexpr float kYardX = -62.0f, kYardZ = -40.0f, kYardRadius = 26.0f, kYardHeight = 21.0f;

// The walls that keep the player on the terrain: one along each edge, its
// inner face kEdgeWallInset inside the edge, reaching from below the
// valley's floor to far above its ridges, long enough to close the corners.
// They are never drawn; the ridges along the edges hide where they stand.
constexpr float kEdgeWallInset = 3.0f;
constexpr float kEdgeWallThickness = 2.0f;
constexpr float kEdgeWallLength = kTerrainSize + 8.0f;
constexpr float kEdgeWallBottom = -10.0f, kEdgeWallTop = kAltitude + 40.0f;

// The height in metres of the valley at world (x, z), the smooth function
// the terrain's height map samples.
float ValleyHeight(float x, float z);
// The world x of the stream's middle at world z.
float StreamX(float z);
// World x and z of grid point (gx, gy): (g * 2 m) - 256 m.
float GridWorld(int g);

// The terrain's stored height of grid point (gx, gy), 0..65535: the height
// map's sample, ValleyHeight / altitude rounded to 16 bits.
uint16_t GridSample(int gx, int gy);
// The world height of a grid point as the terrain holds it.
float GridHeight(int gx, int gy);

// The path that leads from the player's start over the yard to the stream,
// as world (x, z) points; the dirt layer and the grass density follow it.
const std::vector<std::array<float, 2>>& ValleyPath();
// Distance from world (x, z) to the path.
float PathDistance(float x, float z);

}  // namespace demoassets
