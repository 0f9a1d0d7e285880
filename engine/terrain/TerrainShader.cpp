// Terrain shader variants: the defines of each combination of layer
// features and the table of compiled variants.
#include "terrain/TerrainShader.h"

#include <vector>

#include "core/Error.h"
#include "core/Notify.h"
#include "render/Light.h"

Ref<TShader> Shader_Terrain_Shadow;

namespace {

constexpr int kSlots = 5;
constexpr size_t kVariants = size_t(1) << (3 * kSlots);

// Every variant asked for, by its fifteen flags as bits (texture flags in
// bits 0..4, bump maps 5..9, vertical mapping 10..14); made at the first
// request and kept.
std::vector<Ref<TShader>>& Table() {
  static std::vector<Ref<TShader>> table;
  if (table.empty()) table.resize(kVariants);
  return table;
}

}  // namespace

std::string TerrainShaderDefines(const int texture[5], const int bumpmap[5], const int vertical[5],
                                 int lightquality) {
  std::string text = "#define QN_MAXLIGHTS 8\n#define QN_TERRAINLAYERS 5\n";
  int unit = 2;
  for (int i = 0; i < kSlots; ++i)
    if (texture[i]) text += "#define QN_LAYER" + std::to_string(i) + " texture" + std::to_string(unit++) + "\n";
  for (int i = 0; i < kSlots; ++i)
    if (bumpmap[i]) text += "#define QN_BUMPMAP" + std::to_string(i) + " texture" + std::to_string(unit++) + "\n";
  // The number is glued to the name: the line defines QN_LIGHTQUALITY1 (and
  // so on) without a value, which the programs test with #ifdef.
  text += "#define QN_LIGHTQUALITY" + std::to_string(lightquality) + "\n";
  for (int i = 0; i < kSlots; ++i)
    if (vertical[i]) text += "#define QN_LAYER" + std::to_string(i) + "_VERTICAL\n";
  return text;
}

Ref<TShader> FindTerrainShader(int texture0, int texture1, int texture2, int texture3, int texture4,
                               int bumpmap0, int bumpmap1, int bumpmap2, int bumpmap3, int bumpmap4,
                               int vertical0, int vertical1, int vertical2, int vertical3, int vertical4) {
  // Flags are table indices: whatever a scene wrote (a mapping mode of 2,
  // say), a set flag is 1.
  const int texture[kSlots] = {texture0 != 0, texture1 != 0, texture2 != 0, texture3 != 0, texture4 != 0};
  const int bumpmap[kSlots] = {bumpmap0 != 0, bumpmap1 != 0, bumpmap2 != 0, bumpmap3 != 0, bumpmap4 != 0};
  const int vertical[kSlots] = {vertical0 != 0, vertical1 != 0, vertical2 != 0, vertical3 != 0, vertical4 != 0};
  size_t key = 0;
  for (int i = 0; i < kSlots; ++i)
    key |= size_t(texture[i]) << i | size_t(bumpmap[i]) << (kSlots + i) | size_t(vertical[i]) << (2 * kSlots + i);
  Ref<TShader>& entry = Table()[key];
  if (entry) return entry;
  entry = LoadShader("abstract::terrain.vert", "abstract::terrain.frag",
                     TerrainShaderDefines(texture, bumpmap, vertical, qnLightQuality), 0);
  if (!entry) {
    Notify("Failed to load shader.", true);
    throw FatalError("Failed to load shader.");
  }
  return entry;
}

void ResetTerrainShaders() {
  std::vector<Ref<TShader>>& table = Table();
  for (Ref<TShader>& s : table) s = nullptr;
  Shader_Terrain_Shadow = nullptr;
}
