#pragma once
#include <vector>

#include "assetgen/formats/Bytes.h"

// Sound samples shared by the WAV and Ogg Vorbis writers.
namespace assetgen {

struct SoundData {
  int channels = 1;
  int rate = 44100;
  // Interleaved frames (left, right, left, ... for stereo), nominally -1..1.
  std::vector<float> samples;
  size_t Frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// The samples as PCM bytes, each clamped to -1..1 first: 16 bits as signed
// little-endian round(s x 32767), 8 bits as unsigned round(128 + s x 127).
// Throws std::invalid_argument for other bit depths.
std::vector<uint8_t> PcmBytes(const SoundData& sound, int bits);

}  // namespace assetgen
