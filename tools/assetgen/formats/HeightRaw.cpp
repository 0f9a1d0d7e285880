/*
 * Turns normalised heights into 16-bit samples and those into little-endian bytes, in three steps
 * that a caller chains.
 */
#include "assetgen/formats/HeightRaw.h"

#include <cmath>
#include <stdexcept>

namespace assetgen {

uint16_t HeightSample(float h) {
  if (!(h > 0.0f)) return 0;  // NaN too
  if (h >= 1.0f) return 65535;
  // Halves round away from zero, so 0.5 gives 32767.5 and is stored as 32768.
  return uint16_t(std::lround(double(h) * 65535.0));
}

std::vector<uint16_t> HeightSamples(int resolution, const std::function<float(int x, int y)>& height) {
  if (resolution < 0) throw std::invalid_argument("HeightSamples: negative resolution");
  std::vector<uint16_t> samples(size_t(resolution) * size_t(resolution));
  // Rows run against y: at resolution 3, row 0 asks for y = 2.
  for (int r = 0; r < resolution; ++r)
    for (int c = 0; c < resolution; ++c)
      samples[size_t(r) * size_t(resolution) + size_t(c)] = HeightSample(height(c, resolution - 1 - r));
  return samples;
}

std::vector<uint8_t> WriteHeightRaw(const std::vector<uint16_t>& samples) {
  ByteWriter w;
  for (uint16_t s : samples) w.U16(s);
  return w.Take();
}

}  // namespace assetgen
