#pragma once
#include <vector>

#include "assetgen/formats/Sound.h"

// Ogg Vorbis files encoded with libvorbisenc (VBR). The output depends only
// on the samples and the options: the stream's serial number is fixed, so
// the same input gives the same bytes.
namespace assetgen {

struct OggOptions {
  float quality = 0.4f;          // VBR quality, -0.1 .. 1.0
  int32_t serial = 0x41475331;   // the logical stream's serial number
  std::vector<KeyValue> comments;  // Vorbis comment tags, e.g. {"TITLE", "wind"}
};

// The encoded file: the three header packets on their own pages, then the
// audio. Throws std::invalid_argument for a quality outside its range or
// when the encoder refuses the channel count or rate.
std::vector<uint8_t> WriteOggVorbis(const SoundData& sound, const OggOptions& options = {});

}  // namespace assetgen
