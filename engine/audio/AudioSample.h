#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Object.h"
#include "core/Stream.h"

// Sample formats of a decoded sound: channel count, bits and byte order.
enum {
  SF_MONO8 = 1,
  SF_MONO16LE = 2,
  SF_MONO16BE = 3,
  SF_STEREO8 = 4,
  SF_STEREO16LE = 5,
  SF_STEREO16BE = 6,
};

// Bytes per sample frame of a format; 0 for a format outside the table.
int SampleFormatBytes(int format);

// A decoded sound in memory: `length` frames at `hertz` frames per second in
// one of the SF_ formats. 8-bit data is unsigned, 16-bit data signed.
class TAudioSample : public Object {
public:
  std::vector<uint8_t> data;
  int length = 0;
  int hertz = 0;
  int format = 0;

  const uint8_t* samples() const { return data.data(); }
};

// The largest sound a decoder produces, in bytes of sample data. Larger
// sounds (or files that claim to be larger) are refused.
constexpr int64_t MaxAudioSampleBytes = int64_t(256) << 20;

// Decodes a WAV (RIFF or RIFX; 8 or 16 bits; mono or stereo PCM) or Ogg
// Vorbis (mono or stereo) stream, told apart by their signatures. Null when
// the data is not one of these, is truncated or inconsistent, or is larger
// than MaxAudioSampleBytes.
Ref<TAudioSample> LoadAudioSample(TStream* stream);
// Opens the URL for reading and decodes it; Null when it cannot be opened or
// decoded.
Ref<TAudioSample> LoadAudioSample(const std::string& url);

// A copy of the sample in another format of the same channels and bits
// (the big- and little-endian forms of 16-bit data); Null for any other
// conversion.
Ref<TAudioSample> ConvertAudioSample(const TAudioSample* sample, int format);
