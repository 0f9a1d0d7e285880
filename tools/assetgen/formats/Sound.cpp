/*
 * Turns float samples into integer PCM bytes, keeping their interleaved order.
 */
#include "assetgen/formats/Sound.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace assetgen {

std::vector<uint8_t> PcmBytes(const SoundData& sound, int bits) {
  if (bits != 8 && bits != 16) throw std::invalid_argument("PCM of " + std::to_string(bits) + " bits");
  ByteWriter w;
  for (float s : sound.samples) {
    // NaN counts as silence.
    const double v = std::isnan(s) ? 0.0 : std::clamp(double(s), -1.0, 1.0);
    // Samples -1, 0 and 1 give 1, 128 and 255, or -32767, 0 and 32767 at 16 bits.
    if (bits == 8) w.U8(uint8_t(std::lround(128.0 + v * 127.0)));
    else w.I16(int16_t(std::lround(v * 32767.0)));
  }
  return w.Take();
}

}  // namespace assetgen
