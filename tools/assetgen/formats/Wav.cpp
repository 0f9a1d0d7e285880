/*
 * Builds a WAV file in memory from PCM bytes, or from float samples that WriteWav converts first.
 */
#include "assetgen/formats/Wav.h"

#include <stdexcept>

namespace assetgen {

std::vector<uint8_t> WriteWavPcm(const WavFormat& f, const std::vector<uint8_t>& pcm,
                                 std::optional<uint32_t> lyingDataSize) {
  if (f.channels != 1 && f.channels != 2) throw std::invalid_argument("WAV: 1 or 2 channels");
  if (f.bits != 8 && f.bits != 16) throw std::invalid_argument("WAV: 8 or 16 bits");
  if (f.rate <= 0) throw std::invalid_argument("WAV: the rate must be positive");
  const uint32_t blockAlign = uint32_t(f.channels * f.bits / 8);
  const uint32_t pad = pcm.size() & 1;
  ByteWriter w;
  w.Text("RIFF");
  // Counts the bytes after this field: "WAVE", the fmt header and body, the data header, the
  // samples and the pad. Three PCM bytes give 36 + 3 + 1 = 40.
  w.U32(uint32_t(4 + 8 + 16 + 8 + pcm.size() + pad));
  w.Text("WAVE");
  w.Text("fmt ");
  w.U32(16);
  w.U16(1);  // PCM
  w.U16(uint16_t(f.channels));
  w.U32(uint32_t(f.rate));
  w.U32(uint32_t(f.rate) * blockAlign);
  w.U16(uint16_t(blockAlign));
  w.U16(uint16_t(f.bits));
  w.Text("data");
  w.U32(lyingDataSize ? *lyingDataSize : uint32_t(pcm.size()));
  w.Append(pcm);
  // The pad byte counts in the RIFF size but not in the data chunk's own size.
  if (pad) w.U8(0);
  return w.Take();
}

std::vector<uint8_t> WriteWav(const SoundData& sound, int bits) {
  return WriteWavPcm({sound.channels, sound.rate, bits}, PcmBytes(sound, bits));
}

}  // namespace assetgen
