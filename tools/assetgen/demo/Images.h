#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/Object.h"
#include "gfx/Pixmap.h"

// Building pixel maps from functions and turning them into the files the
// engine reads, through the engine's own image writers and DXT compressor.
namespace demoassets {

struct Colour {
  float r = 0, g = 0, b = 0, a = 1;
};
Colour Lerp(const Colour& a, const Colour& b, float t);
Colour Scale(const Colour& c, float k);  // r, g and b times k
// 0..1 channels (clamped) as an ARGB integer.
uint32_t Argb(const Colour& c);

// A w x h pixel map of the format whose pixel (x, y) (row 0 first) is
// texel(x, y).
Ref<TPixmap> MakePixmap(int w, int h, int format, const std::function<Colour(int x, int y)>& texel);

// A tangent-space normal map (rgb = normal * 0.5 + 0.5, blue up) of a
// height field over the pixels, heights wrapping at the edges so that a
// tiling texture gets a tiling normal map; `strength` scales the slopes.
// Slopes along +x tilt the normal to -x, along +y (down the image) to -y.
Ref<TPixmap> NormalMapFromHeights(int w, int h, const std::function<float(int x, int y)>& height, float strength);

// A DDS file of the pixel map with its full mip chain: DXT1 for RGB maps,
// DXT5 for maps with alpha (format -1), or the format given.
std::vector<uint8_t> DdsFile(const TPixmap* pixmap, int format = -1);
// A cube-map DDS of six square faces (+X, -X, +Y, -Y, +Z, -Z), each with its
// mip chain, compressed as DdsFile does.
std::vector<uint8_t> CubeDdsFile(const std::array<Ref<TPixmap>, 6>& faces, int format = -1);

// The direction a texel of a cube-map face stands for, in OpenGL's layout
// (face order as above, row 0 first), normalised.
std::array<float, 3> CubeTexelDirection(int face, int x, int y, int size);

}  // namespace demoassets
