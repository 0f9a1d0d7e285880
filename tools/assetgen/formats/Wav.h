#pragma once
#include <optional>
#include <vector>

#include "assetgen/formats/Sound.h"

// WAV files: a RIFF "WAVE" file with a 16-byte PCM "fmt " chunk and a "data"
// chunk (padded to an even length, as RIFF chunks are).
namespace assetgen {

struct WavFormat {
  int channels = 1;  // 1 or 2
  int rate = 44100;
  int bits = 16;     // 8 or 16
};

// A WAV file around PCM bytes as given. `lyingDataSize` is written as the
// data chunk's size in place of pcm.size() (the RIFF size still counts the
// bytes present). Throws std::invalid_argument for channels other than 1
// or 2, bits other than 8 or 16, or a rate that is not positive.
std::vector<uint8_t> WriteWavPcm(const WavFormat& format, const std::vector<uint8_t>& pcm,
                                 std::optional<uint32_t> lyingDataSize = {});

// A WAV file of the sound at 8 or 16 bits (PcmBytes).
std::vector<uint8_t> WriteWav(const SoundData& sound, int bits = 16);

}  // namespace assetgen
