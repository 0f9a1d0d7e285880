/*
 * Turns per-pixel functions into pixel maps and pixel maps into DDS bytes held in memory.
 * MakePixmap is the shared base: it packs float colours through Argb, and NormalMapFromHeights
 * reuses it after turning heights into slopes. CubeDdsFile encodes six faces one by one with
 * DdsFile and joins them under a single header. CubeTexelDirection gives the matching direction
 * for a face texel, so a sky can be computed texel by texel in the same face order.
 */
#include "Images.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "gfx/DdsWriter.h"

namespace demoassets {

Colour Lerp(const Colour& a, const Colour& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Colour Scale(const Colour& c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

namespace {

uint32_t Byte(float v) {
  // Written as a negated test so that NaN also gives 0 and never reaches the integer cast.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // Adding 0.5 rounds to nearest: 0.5 becomes 128, where plain truncation would give 127.
  return uint32_t(v * 255.0f + 0.5f);
}

}  // namespace

uint32_t Argb(const Colour& c) { return Byte(c.a) << 24 | Byte(c.r) << 16 | Byte(c.g) << 8 | Byte(c.b); }

Ref<TPixmap> MakePixmap(int w, int h, int format, const std::function<Colour(int x, int y)>& texel) {
  Ref<TPixmap> p = CreatePixmap(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p->WritePixel(x, y, Argb(texel(x, y)));
  return p;
}

Ref<TPixmap> NormalMapFromHeights(int w, int h, const std::function<float(int x, int y)>& height, float strength) {
  // Heights are sampled once into a table, because each texel reads four neighbours and the height
  // function may be costly.
  std::vector<float> hs(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) hs[size_t(y) * size_t(w) + size_t(x)] = height(x, y);
  // Adding the size before the modulo keeps the index non-negative, so x = -1 reads column w - 1.
  // This covers offsets down to one whole width or height.
  auto at = [&](int x, int y) { return hs[size_t((y + h) % h) * size_t(w) + size_t((x + w) % w)]; };
  return MakePixmap(w, h, PF_RGB888, [&](int x, int y) {
    // Central difference: the two neighbours are two pixels apart, hence the half.
    const float dx = (at(x + 1, y) - at(x - 1, y)) * 0.5f * strength;
    const float dy = (at(x, y + 1) - at(x, y - 1)) * 0.5f * strength;
    const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
    // Level ground has dx = dy = 0 and len = 1, giving (0.5, 0.5, 1), stored as 128, 128, 255.
    return Colour{-dx / len * 0.5f + 0.5f, -dy / len * 0.5f + 0.5f, 1.0f / len * 0.5f + 0.5f, 1.0f};
  });
}

std::vector<uint8_t> DdsFile(const TPixmap* pixmap, int format) { return EncodeDDS(pixmap, format, 1); }

std::vector<uint8_t> CubeDdsFile(const std::array<Ref<TPixmap>, 6>& faces, int format) {
  // Each face is written as a 2-D DDS with its mips; the cube file is the
  // first face's header with the cube-map caps, then every face's levels.
  constexpr size_t kHeader = 128;
  std::vector<uint8_t> file;
  for (size_t f = 0; f < faces.size(); ++f) {
    // Comparing the height with the first face's width checks squareness and equal size in one
    // test.
    if (faces[f]->Width() != faces[0]->Width() || faces[f]->Height() != faces[0]->Width())
      throw std::invalid_argument("cube faces must be square and of one size");
    std::vector<uint8_t> one = DdsFile(faces[f].Get(), format);
    if (f == 0) file.assign(one.begin(), one.begin() + kHeader);
    file.insert(file.end(), one.begin() + kHeader, one.end());
  }
  uint32_t caps1 = 0;
  // The caps word lies at 108: 4 bytes of magic plus 104 into the header. It is read first so that
  // flags already set by the encoder survive; caps2 at 112 is simply replaced.
  std::memcpy(&caps1, file.data() + 108, 4);
  caps1 |= 0x8;                          // DDSCAPS_COMPLEX
  const uint32_t caps2 = 0x200 | 0xFC00;  // DDSCAPS2_CUBEMAP with all six faces
  std::memcpy(file.data() + 108, &caps1, 4);
  std::memcpy(file.data() + 112, &caps2, 4);
  return file;
}

std::array<float, 3> CubeTexelDirection(int face, int x, int y, int size) {
  // Samples the texel's centre: with size 4, x = 0 gives -0.75 and x = 3 gives 0.75.
  const float sc = 2.0f * (float(x) + 0.5f) / float(size) - 1.0f;
  const float tc = 2.0f * (float(y) + 0.5f) / float(size) - 1.0f;
  std::array<float, 3> d{};
  switch (face) {
    case 0: d = {1.0f, -tc, -sc}; break;
    case 1: d = {-1.0f, -tc, sc}; break;
    case 2: d = {sc, 1.0f, tc}; break;
    case 3: d = {sc, -1.0f, -tc}; break;
    case 4: d = {sc, -tc, 1.0f}; break;
    default: d = {-sc, -tc, -1.0f}; break;
  }
  // One component is always 1 or -1, so the length is at least 1 and the division cannot fail.
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {d[0] / len, d[1] / len, d[2] / len};
}

}  // namespace demoassets
