#pragma once
#include <array>
#include <string>
#include <vector>

// The demo's content generator: every model, texture, terrain map, sound and
// scene the demo loads by name, made from fixed seeds, so that two runs give
// the same bytes. The hand-written shaders and materials (assets/) are not
// made here.
//
// Layout below the output root:
//   scenes/     the levels: harrowmere.qmp (the demo's scene), ashgrove.qmp
//               (a second level for the launcher's list) and default.qmp
//   data/       models, textures, sounds and terrain maps, and data.pak, a
//               zip archive holding the footstep, switch and impact sounds,
//               the terrain layer textures and the flare
namespace demoassets {

class AssetOutput;

// The sun of the demo's scene: the directional light's rotation (pitch,
// yaw) in degrees, which the sky's sun and glow follow.
constexpr float kSunPitch = 38.0f, kSunYaw = -35.0f;
// The way the sun's light travels (the light's +Z axis), normalised.
std::array<float, 3> SunLightDirection();

void WriteTerrainMaps(AssetOutput& out);
void WriteTerrainNormalMap(AssetOutput& out);
void WriteTextures(AssetOutput& out);
void WriteSounds(AssetOutput& out);
void WriteModels(AssetOutput& out);
void WriteScenes(AssetOutput& out);

// Writes every generated file below root (which is made when missing) and
// returns their paths relative to root, archive entries as
// "data.pak//name". The physics library must be loadable (InitNewton) for
// the collision shapes. Throws std::runtime_error on failure.
std::vector<std::string> GenerateDemoAssets(const std::string& root);

}  // namespace demoassets
