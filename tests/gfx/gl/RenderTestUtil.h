#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/DdsWriter.h"
#include "gfx/Pixmap.h"

// Shared by the render-target, 2D, material and shader-asset tests.

// The folder of the engine's hand-written shader files.
inline std::string ShaderAssetDir() {
  return (std::filesystem::path(__FILE__).parent_path() / "../../../assets/shaders").lexically_normal().string();
}

// The folder of all hand-written assets: shaders/ and materials/.
inline std::string AssetDir() {
  return (std::filesystem::path(__FILE__).parent_path() / "../../../assets").lexically_normal().string();
}

// The bytes of a DDS cube map of six one-colour width x height faces (ARGB,
// in the order +x, -x, +y, -y, +z, -z), joined from six DXT1 files.
inline std::vector<uint8_t> CubeMapDds(const uint32_t faces[6], int width = 8, int height = 8) {
  std::vector<uint8_t> file;
  for (int f = 0; f < 6; ++f) {
    Ref<TPixmap> p = CreatePixmap(width, height, PF_RGBA8888);
    p->ClearPixels(faces[f]);
    std::vector<uint8_t> one = EncodeDDS(p, 1, 1);
    if (f == 0) file.assign(one.begin(), one.begin() + 128);
    file.insert(file.end(), one.begin() + 128, one.end());
  }
  uint32_t caps1 = 0, caps2 = 0x200 | 0xFC00;  // cube map with all six faces
  std::memcpy(&caps1, file.data() + 108, 4);
  caps1 |= 8;  // complex surface
  std::memcpy(file.data() + 108, &caps1, 4);
  std::memcpy(file.data() + 112, &caps2, 4);
  return file;
}

// One pixel of the bound read framebuffer as 0xRRGGBBAA, x from the left and
// y from the top of a target of the given height.
inline uint32_t TopPixel(int x, int y, int height) {
  uint8_t p[4] = {0, 0, 0, 0};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
