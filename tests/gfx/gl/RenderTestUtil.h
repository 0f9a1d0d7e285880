#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <filesystem>
#include <string>

// Shared by the render-target, 2D, material and shader-asset tests.

// The folder of the engine's hand-written shader files.
inline std::string ShaderAssetDir() {
  return (std::filesystem::path(__FILE__).parent_path() / "../../../assets/shaders").lexically_normal().string();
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
