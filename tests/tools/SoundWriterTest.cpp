/*
 * Checks the WAV writer byte by byte and the Ogg Vorbis writer mostly by decoding its output. WAV
 * bytes can be worked out by hand, whereas Vorbis is lossy, so Decode reads the file back with
 * vorbisfile and the tests judge channels, rate, length, comments and loudness. Tone makes the
 * input signal and Rms reduces a decoded channel to one loudness figure. Both writers must throw
 * invalid_argument for formats they do not take.
 */
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "assetgen/formats/Ogg.h"
#include "assetgen/formats/Wav.h"
#include "tools/WrittenBytes.h"

using namespace assetgen;
using namespace writtenbytes;

namespace {

// Samples are interleaved frame by frame. Adding c shifts each channel by c radians, so stereo
// channels differ but share the amplitude 0.5.
SoundData Tone(int channels, int rate, size_t frames) {
  SoundData s{channels, rate, {}};
  for (size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      s.samples.push_back(float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(f) / rate + c)));
  return s;
}

// Decodes an Ogg Vorbis file held in memory with vorbisfile.
struct Decoded {
  int channels = 0;
  long rate = 0;
  // Stays -1 when the file could not be opened, which keeps that apart from a valid file with 0
  // frames.
  int64_t frames = -1;
  std::vector<std::string> comments;
  std::vector<float> first;  // the first channel
};

struct Memory {
  // Borrowed, not copied: the vector must outlive the decoding.
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
};

Decoded Decode(const std::vector<uint8_t>& bytes) {
  Memory m{&bytes};
  // With no seek function vorbisfile treats the source as a stream and reads it once from front to
  // back; with no close function ov_clear leaves the Memory alone.
  ov_callbacks cb{};
  cb.read_func = [](void* ptr, size_t size, size_t n, void* src) -> size_t {
    auto* mem = static_cast<Memory*>(src);
    // Follows fread: copy what is left at most and return whole items, 0 at the end. Asked for
    // 4096 single bytes with 100 left, it copies and returns 100. As pos never passes the size,
    // the subtraction cannot wrap.
    const size_t want = size * n, left = mem->bytes->size() - mem->pos;
    const size_t got = want < left ? want : left;
    std::memcpy(ptr, mem->bytes->data() + mem->pos, got);
    mem->pos += got;
    return size ? got / size : 0;
  };
  OggVorbis_File vf;
  Decoded d;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) return d;
  const vorbis_info* vi = ov_info(&vf, -1);
  d.channels = vi->channels;
  d.rate = vi->rate;
  const vorbis_comment* vc = ov_comment(&vf, -1);
  for (int i = 0; i < vc->comments; ++i) d.comments.emplace_back(vc->user_comments[i]);
  int64_t frames = 0;
  for (;;) {
    float** pcm;
    int section;
    // The buffers belong to vorbisfile and hold one array per channel, valid until the next call,
    // so the first channel is copied at once. The count n is in frames, not in floats over all
    // channels.
    const long n = ov_read_float(&vf, &pcm, 1024, &section);
    // Zero is the end of the stream and a negative value an error. Both end the loop, so a broken
    // stream shows up as too few frames.
    if (n <= 0) break;
    frames += n;
    d.first.insert(d.first.end(), pcm[0], pcm[0] + n);
  }
  d.frames = frames;
  ov_clear(&vf);
  return d;
}

double Rms(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += double(x) * x;
  return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

}  // namespace

TEST(Wav, SixteenBitStereoByHand) {
  // Full scale is 32767 in both directions, so -1 becomes -32767 (bytes 01 80) and not -32768. 0.5
  // * 32767 = 16383.5 rounds to 16384.
  const auto b = WriteWav(SoundData{2, 22050, {0.0f, 1.0f, -1.0f, 0.5f}}, 16);
  const std::vector<uint8_t> expected = {
      'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E',   // RIFF of 4 + 24 + 16
      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,           // PCM, 2 channels
      0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0,       // 22050 Hz, 88200 B/s, 4 a frame, 16 bits
      'd', 'a', 't', 'a', 8, 0, 0, 0,
      0, 0, 0xFF, 0x7F, 0x01, 0x80, 0x00, 0x40};              // 0, 32767, -32767, 16384
  EXPECT_EQ(b, expected);
}

TEST(Wav, EightBitMonoIsPaddedToAnEvenChunk) {
  // Eight-bit WAV samples are unsigned with silence at 128, so -1, 0 and 1 become 1, 128 and 255.
  const auto b = WriteWav(SoundData{1, 8000, {-1.0f, 0.0f, 1.0f}}, 8);
  ASSERT_EQ(b.size(), 48u);
  EXPECT_EQ(I32(b, 4), 40);           // 4 + 24 + 8 + 3 + 1 pad
  EXPECT_EQ(U16(b, 22), 1);           // mono
  EXPECT_EQ(I32(b, 28), 8000);        // bytes per second
  EXPECT_EQ(U16(b, 32), 1);           // block align
  EXPECT_EQ(U16(b, 34), 8);
  EXPECT_EQ(I32(b, 40), 3);           // the data size leaves the pad out
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.end()), (std::vector<uint8_t>{1, 128, 255, 0}));
}

TEST(Wav, OutOfRangeSamplesClampAndSizesMayLie) {
  // Values beyond full scale stop at 32767 or -32767, and NaN becomes silence.
  const auto pcm = PcmBytes(SoundData{1, 8000, {2.0f, -7.0f, NAN}}, 16);
  EXPECT_EQ(pcm, (std::vector<uint8_t>{0xFF, 0x7F, 0x01, 0x80, 0, 0}));
  // The third argument replaces the data size field alone. The RIFF size still counts the four
  // real bytes: 4 + 24 + 8 + 4 = 40.
  const auto b = WriteWavPcm({2, 44100, 16}, {1, 2, 3, 4}, 0x7FFFFFF0u);
  EXPECT_EQ(I32(b, 40), 0x7FFFFFF0);
  EXPECT_EQ(I32(b, 4), 40);
  EXPECT_EQ(b.size(), 48u);
  EXPECT_THROW(WriteWavPcm({3, 44100, 16}, {}), std::invalid_argument);
  EXPECT_THROW(WriteWavPcm({1, 44100, 24}, {}), std::invalid_argument);
  EXPECT_THROW(WriteWavPcm({1, 0, 16}, {}), std::invalid_argument);
  EXPECT_THROW(PcmBytes(SoundData{}, 32), std::invalid_argument);
}

TEST(OggVorbis, SameInputGivesTheSameBytes) {
  const SoundData tone = Tone(2, 44100, 30000);
  const auto a = WriteOggVorbis(tone);
  const auto b = WriteOggVorbis(tone);
  // Rules out two empty results passing as equal.
  ASSERT_GT(a.size(), 1000u);
  EXPECT_EQ(a, b);
  OggOptions other;
  other.serial = 7;
  EXPECT_NE(WriteOggVorbis(tone, other), a);
}

TEST(OggVorbis, PagesCarryTheSerialAndTheHeaderDescribesTheSound) {
  OggOptions o;
  o.serial = 0x12345678;
  o.comments = {{"TITLE", "wind"}};
  const auto b = WriteOggVorbis(Tone(1, 22050, 5000), o);
  // The first page holds only the identification header (one segment).
  EXPECT_EQ(Text(b, 0, 4), "OggS");
  EXPECT_EQ(b[5], 2);  // beginning of stream
  EXPECT_EQ(I32(b, 14), 0x12345678);
  // One segment makes the page header 27 + 1 = 28 bytes long. The packet starts there with its
  // type byte and "vorbis", then four version bytes at 35, which puts the channels at 39 and the
  // rate at 40.
  EXPECT_EQ(b[26], 1);
  EXPECT_EQ(Text(b, 28, 7), "\x01vorbis");
  EXPECT_EQ(b[39], 1);             // channels
  EXPECT_EQ(I32(b, 40), 22050);    // rate
}

TEST(OggVorbis, DecodesToTheEncodedTone) {
  struct Case {
    int channels, rate;
    size_t frames;
  };
  // The last case has no samples at all, yet must still give a file that opens, with its comment
  // and 0 frames.
  for (const Case& c : {Case{1, 22050, 5000}, Case{2, 44100, 30000}, Case{1, 8000, 0}}) {
    SCOPED_TRACE(c.frames);
    OggOptions o;
    o.comments = {{"TITLE", "wind"}};
    const Decoded d = Decode(WriteOggVorbis(Tone(c.channels, c.rate, c.frames), o));
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.frames, int64_t(c.frames));
    EXPECT_EQ(d.comments, std::vector<std::string>{"TITLE=wind"});
    if (c.frames) {
      // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354; the tolerance allows for
      // the lossy coding.
      EXPECT_NEAR(Rms(d.first), 0.5 / std::sqrt(2.0), 0.03);
    }
  }
}

TEST(OggVorbis, RefusesWhatTheEncoderCannotTake) {
  EXPECT_THROW(WriteOggVorbis(SoundData{0, 44100, {}}), std::invalid_argument);
  EXPECT_THROW(WriteOggVorbis(SoundData{1, 0, {}}), std::invalid_argument);
  EXPECT_THROW(WriteOggVorbis(SoundData{1, 1000000, {}}), std::invalid_argument);
  OggOptions o;
  // The tone itself is one the encoder accepts, so only the quality can cause the throw.
  o.quality = 5.0f;
  EXPECT_THROW(WriteOggVorbis(Tone(1, 44100, 100), o), std::invalid_argument);
}
