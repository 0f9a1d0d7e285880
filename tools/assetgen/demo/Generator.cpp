#include "Generator.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "Output.h"
#include "core/Mat4.h"
#include "physics/NewtonBinding.h"

namespace demoassets {

std::array<float, 3> SunLightDirection() {
  const TMat4 m = TMat4::FromYawPitchRoll(kSunYaw, kSunPitch, 0.0f);
  const float len = std::sqrt(m.kx * m.kx + m.ky * m.ky + m.kz * m.kz);
  return {m.kx / len, m.ky / len, m.kz / len};
}

std::vector<std::string> GenerateDemoAssets(const std::string& root) {
  if (!InitNewton()) throw std::runtime_error("the physics library (libnewton.so) did not load");
  // A run replaces what earlier runs made, so that a file renamed or moved
  // into the archive leaves no stale copy of its name behind; the folders
  // beside these are left alone.
  std::error_code ec;
  for (const char* owned : {"data/models", "data/sounds", "data/sprites", "data/terrain", "data/textures",
                            "data/data.pak"})
    std::filesystem::remove_all(std::filesystem::path(root) / owned, ec);
  AssetOutput out(root);
  WriteTerrainMaps(out);
  WriteTerrainNormalMap(out);
  WriteTextures(out);
  WriteSounds(out);
  WriteModels(out);
  WriteScenes(out);
  out.WritePak("data/data.pak");
  return out.Files();
}

}  // namespace demoassets
