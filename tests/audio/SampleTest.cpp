/*
 * Feeds WAV and Ogg files built in memory to LoadAudioSample and checks the sample that comes
 * back, or the null that stands for a refusal. Most tests start from a good file made by MakeWav
 * or MakeOgg, patch bytes at fixed header offsets and decode the result through Decode. Other
 * tests cover conversion between byte orders and, with a counting stream, how sparingly the WAV
 * reader uses its source. The random tests use fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "AudioTestSupport.h"
#include "audio/AudioSample.h"
#include "core/RamStream.h"

using namespace audiotest;

namespace {

// Takes the bytes by value: the copy lives until the call returns, and the stream reading from it
// is released first.
Ref<TAudioSample> Decode(std::vector<uint8_t> bytes) {
  Ref<TStream> s(CreateRamStream(bytes.data(), int64_t(bytes.size()), true, false));
  return LoadAudioSample(s.Get());
}

// Overwrites four bytes in place, low byte first as RIFF stores them: 41 becomes 29 00 00 00 in
// hex. The vector is not grown, so at + 3 must lie inside it.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(WavReader, DecodesEveryPlayableLayout) {
  struct Case {
    int bits, channels;
    bool rifx;
    int format;
  };
  // Byte order matters only for 16-bit samples, so an 8-bit RIFX file gets the plain 8-bit format.
  const Case cases[] = {
      {8, 1, false, SF_MONO8},        {8, 2, false, SF_STEREO8},
      {16, 1, false, SF_MONO16LE},    {16, 2, false, SF_STEREO16LE},
      {16, 1, true, SF_MONO16BE},     {16, 2, true, SF_STEREO16BE},
      {8, 2, true, SF_STEREO8},
  };
  for (const Case& c : cases) {
    auto wav = MakeWav(c.bits, c.channels, 22050, 1000, c.rifx);
    Ref<TAudioSample> s = Decode(wav);
    ASSERT_NE(s, nullptr) << c.bits << " bits, " << c.channels << " channels";
    EXPECT_EQ(s->format, c.format);
    EXPECT_EQ(s->length, 1000);
    EXPECT_EQ(s->hertz, 22050);
    // SampleFormatBytes counts a whole frame: 16-bit stereo takes 4 bytes, so 1000 frames take
    // 4000.
    EXPECT_EQ(s->data.size(), size_t(1000 * SampleFormatBytes(c.format)));
    // Samples start at 44: 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header. They are
    // kept in file order, so big-endian data is not swapped while loading.
    EXPECT_EQ(0, std::memcmp(s->samples(), wav.data() + 44, s->data.size()));
  }
}

TEST(WavReader, BigEndianConvertsToItsLittleEndianTwin) {
  for (int channels : {1, 2}) {
    Ref<TAudioSample> be = Decode(MakeWav(16, channels, 8000, 300, true));
    Ref<TAudioSample> le = Decode(MakeWav(16, channels, 8000, 300, false));
    // Swapping the bytes must give exactly the data of the same sound written little-endian.
    Ref<TAudioSample> converted = ConvertAudioSample(be, le->format);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->data, le->data);
    EXPECT_EQ(converted->length, le->length);
  }
  Ref<TAudioSample> mono8 = Decode(MakeWav(8, 1, 8000, 10));
  // Conversion does not change the channel count: mono to stereo gives null.
  EXPECT_EQ(ConvertAudioSample(mono8, SF_STEREO8), nullptr);
}

TEST(WavReader, SkipsUnknownChunksAndDropsAPartialLastFrame) {
  auto wav = MakeWav(16, 2, 8000, 10);
  // A "LIST" chunk of odd size (padded) between fmt and data.
  const uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  // Offset 36 is the end of the fmt chunk (12 + 24). The LIST chunk takes 12 bytes: 8 of header, 3
  // of content and 1 of padding that its size field leaves out.
  wav.insert(wav.begin() + 36, list, list + sizeof list);
  // Data size 41: ten frames and one stray byte.
  Put32(wav, 36 + sizeof list + 4, 41);
  // Makes the claimed size of 41 true. Without this byte the data would run past the end of the
  // file, which is refused.
  wav.push_back(0x7f);
  Ref<TAudioSample> s = Decode(wav);
  ASSERT_NE(s, nullptr);
  // 41 / 4 gives 10 whole frames, or 40 bytes, and the odd byte is dropped.
  EXPECT_EQ(s->length, 10);
  EXPECT_EQ(s->data.size(), 40u);
}

TEST(WavReader, HostileFilesGiveNull) {
  const auto good = MakeWav(16, 1, 8000, 100);
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* what;
    Edit edit;
  };
  // Offsets in the good file: 8 form type, 12 fmt tag, 16 fmt size, 20 format code, 22 channels,
  // 24 rate, 34 bits, 36 data tag, 40 data size. In the "empty data" case one byte is left, less
  // than a 2-byte frame, so no frame remains.
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"header only", [](auto& b) { b.resize(12); }},
      {"cut inside fmt", [](auto& b) { b.resize(30); }},
      {"cut inside data", [](auto& b) { b.resize(b.size() - 1); }},
      {"not WAVE", [](auto& b) { b[8] = 'X'; }},
      {"data size past the end", [](auto& b) { Put32(b, 40, 0xFFFFFFF0u); }},
      {"fmt size past the end", [](auto& b) { Put32(b, 16, 0x7FFFFFFFu); }},
      {"fmt too short", [](auto& b) { Put32(b, 16, 8); }},
      {"unknown chunk size past the end", [](auto& b) { std::memcpy(b.data() + 12, "junk", 4); Put32(b, 16, 0xFFFFFFFFu); }},
      {"no channels", [](auto& b) { b[22] = 0; }},
      {"six channels", [](auto& b) { b[22] = 6; }},
      {"24 bits", [](auto& b) { b[34] = 24; }},
      {"float format", [](auto& b) { b[20] = 3; }},
      {"rate 0", [](auto& b) { Put32(b, 24, 0); }},
      {"huge rate", [](auto& b) { Put32(b, 24, 0xFFFFFFFFu); }},
      {"data before fmt", [](auto& b) { std::memcpy(b.data() + 12, "data", 4); }},
      {"no data chunk", [](auto& b) { std::memcpy(b.data() + 36, "dat_", 4); }},
      {"empty data", [](auto& b) { Put32(b, 40, 1); b.resize(45); }},
      {"extensible without sub-format", [](auto& b) { b[20] = 0xFE; b[21] = 0xFF; }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so a null result comes from that one edit.
    auto bytes = good;
    c.edit(bytes);
    EXPECT_EQ(Decode(bytes), nullptr) << c.what;
  }
  // The control: were the undamaged file refused too, the nulls above would prove nothing.
  ASSERT_NE(Decode(good), nullptr);
}

TEST(WavReader, EveryTruncationAndRandomDamageIsSafe) {
  const auto good = MakeWav(16, 2, 8000, 64);
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(Decode(std::vector<uint8_t>(good.begin(), good.begin() + long(n))), nullptr) << n;
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    auto bytes = good;
    // The first 48 bytes are the 44-byte header and one stereo frame, so nearly all the damage
    // hits fields the reader has to interpret.
    for (int k = 0; k < 3; ++k) bytes[rng() % 48] = uint8_t(rng());
    Ref<TAudioSample> s = Decode(bytes);
    if (s) {
      // Damage may leave a playable file, but a forged size must not yield more data than the file
      // holds.
      EXPECT_LE(int64_t(s->data.size()), int64_t(bytes.size()));
    }
  }
}

namespace {
// A stream over another that counts what is asked of it.
class CountingStream : public TStream {
public:
  explicit CountingStream(TStream* inner) : inner_(inner) {}
  int64_t Read(void* buf, int64_t count) override {
    // Only positive results are added, so a read that returns zero or a negative value leaves the
    // total alone.
    const int64_t n = inner_->Read(buf, count);
    if (n > 0) read += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Pos() override { return inner_->Pos(); }
  int64_t Seek(int64_t pos) override {
    ++seeks;
    return inner_->Seek(pos);
  }
  int64_t Size() override {
    ++sizes;
    return inner_->Size();
  }
  void Close() override { inner_->Close(); }
  int64_t read = 0;
  int sizes = 0, seeks = 0;

private:
  Ref<TStream> inner_;
};
}  // namespace

// However many chunks come before the data, the stream's size is asked for
// once, short chunks are read through rather than sought over, and no byte
// is read twice.
TEST(WavReader, AsksTheStreamsSizeOnceAndReadsEachByteOnce) {
  auto wav = MakeWav(16, 1, 8000, 100);
  std::vector<uint8_t> chunks;
  // Appends a chunk with filler content. The size field holds the true size, while an odd content
  // gets one padding byte: size 3 takes 8 + 4 bytes.
  auto chunk = [&](const char* tag, uint32_t size) {
    chunks.insert(chunks.end(), tag, tag + 4);
    for (int i = 0; i < 4; ++i) chunks.push_back(uint8_t(size >> (8 * i)));
    chunks.insert(chunks.end(), size + (size & 1), uint8_t(0x55));
  };
  // With 100,002 extra chunks, a reader that asked for the size or sought once per chunk would far
  // exceed the limits below.
  for (int i = 0; i < 50000; ++i) chunk("junk", 0);
  chunk("LIST", 3);
  chunk("big ", 200000);
  for (int i = 0; i < 50000; ++i) chunk("pad ", 1);
  wav.insert(wav.begin() + 36, chunks.begin(), chunks.end());
  // The RIFF size leaves out its own 8-byte header, so it has to be renewed after the insertion.
  Put32(wav, 4, uint32_t(wav.size() - 8));
  Ref<CountingStream> s(new CountingStream(CreateRamStream(wav.data(), int64_t(wav.size()), true, false)));
  Ref<TAudioSample> sample = LoadAudioSample(s.Get());
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->length, 100);
  // The data chunk is still last, so its 100 two-byte frames are the final 200 bytes.
  EXPECT_EQ(0, std::memcmp(sample->samples(), wav.data() + wav.size() - 200, 200));
  EXPECT_EQ(s->sizes, 1);
  EXPECT_LE(s->seeks, 1) << "only the long chunk is sought over";
  EXPECT_LE(s->read, int64_t(wav.size()));
}

TEST(OggReader, DecodesMonoAndStereo) {
  for (int channels : {1, 2}) {
    Ref<TAudioSample> s = Decode(MakeOgg(channels, 22050, 22050));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->format, channels == 1 ? SF_MONO16LE : SF_STEREO16LE);
    EXPECT_EQ(s->hertz, 22050);
    EXPECT_EQ(s->length, 22050);
    EXPECT_EQ(s->data.size(), size_t(s->length) * 2 * channels);
    // The tone survives the codec: a peak near half of full scale.
    int peak = 0;
    // Joins two bytes, low one first, into a signed 16-bit sample. The codec is lossy, so the peak
    // is only compared within 3000 of 16384.
    for (size_t i = 0; i + 1 < s->data.size(); i += 2)
      peak = std::max(peak, std::abs(int(int16_t(s->data[i] | s->data[i + 1] << 8))));
    EXPECT_NEAR(peak, 16384, 3000);
  }
}

TEST(OggReader, DamagedFilesAreRefusedOrDecodedSafely) {
  const auto good = MakeOgg(2, 22050, 11025);
  // A cut anywhere, inside the headers or the audio, is refused.
  for (size_t n = 0; n < good.size(); n += 97)
    EXPECT_EQ(Decode(std::vector<uint8_t>(good.begin(), good.begin() + long(n))), nullptr) << n;
  // The loop steps by 97 and may miss the last byte, so the shortest possible cut is tried
  // separately.
  EXPECT_EQ(Decode(std::vector<uint8_t>(good.begin(), good.end() - 1)), nullptr);
  ASSERT_NE(Decode(good), nullptr);
  // Any damage: a sound or Null, never a fault.
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    auto bytes = good;
    for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = uint8_t(rng());
    // The result is ignored because either outcome is allowed; the round only has to finish.
    Decode(bytes);
  }
  // Headers that claim 255 channels or a rate of four billion, with valid
  // page checksums: refused.
  auto many = good;
  // The first page has a 27-byte header and a one-entry segment table, so its packet starts at 28.
  // In it the channel count is at 11, after the type, "vorbis" and the version, and the rate
  // follows at 12.
  many[28 + 11] = 255;
  // With a stale checksum the page itself would be rejected, and the channel count would never be
  // looked at.
  FixOggChecksum(many, 0);
  EXPECT_EQ(Decode(many), nullptr);
  auto fast = good;
  Put32(fast, 28 + 12, 0xFFFFFFFFu);
  FixOggChecksum(fast, 0);
  EXPECT_EQ(Decode(fast), nullptr);
  // The checksum repair itself leaves a good file good.
  auto same = good;
  FixOggChecksum(same, 0);
  EXPECT_EQ(same, good);
}

TEST(OggReader, ThreeChannelsAreRefused) {
  // The file is well formed, so the channel count alone is the reason for refusal. The next case
  // has only the four-byte page marker.
  EXPECT_EQ(Decode(MakeOgg(3, 22050, 2000)), nullptr);
  EXPECT_EQ(Decode({'O', 'g', 'g', 'S'}), nullptr);
}
