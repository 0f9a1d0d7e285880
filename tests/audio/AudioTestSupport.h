#pragma once
#include <gtest/gtest.h>

#include <AL/alext.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/OpenAL.h"
#include "audio/Sound.h"
#include "audio/SoundCache.h"
#include "audio/detail/AudioBackend.h"
#include "core/AppLog.h"
#include "support/LogCapture.h"

namespace audiotest {

constexpr int MixRate = 48000;

// A WAV file: PCM of the given bits and channels, RIFF (little-endian) or
// RIFX (big-endian). `frames` frames of a sine tone at 440 Hz and amplitude
// `amp` (0..1) on every channel.
inline std::vector<uint8_t> MakeWav(int bits, int channels, int rate, int frames, bool rifx = false,
                                    double amp = 0.5) {
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(rifx ? v >> (24 - 8 * i) : v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(uint8_t(rifx ? v >> (8 - 8 * i) : v >> (8 * i)));
  };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  const int frameBytes = channels * bits / 8;
  const uint32_t dataBytes = uint32_t(frames * frameBytes);
  tag(rifx ? "RIFX" : "RIFF");
  put32(36 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(uint16_t(channels));
  put32(uint32_t(rate));
  put32(uint32_t(rate * frameBytes));
  put16(uint16_t(frameBytes));
  put16(uint16_t(bits));
  tag("data");
  put32(dataBytes);
  for (int f = 0; f < frames; ++f) {
    const double v = amp * std::sin(2 * M_PI * 440.0 * f / rate);
    for (int c = 0; c < channels; ++c) {
      if (bits == 8) out.push_back(uint8_t(std::lround(128 + 127 * v)));
      else put16(uint16_t(int16_t(std::lround(32767 * v))));
    }
  }
  return out;
}

// An Ogg Vorbis file of a 440 Hz tone encoded with libvorbisenc.
inline std::vector<uint8_t> MakeOgg(int channels, int rate, int frames) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, 0.3f), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  ogg_page og;
  auto put = [&] {
    out.insert(out.end(), og.header, og.header + og.header_len);
    out.insert(out.end(), og.body, og.body + og.body_len);
  };
  while (ogg_stream_flush(&os, &og)) put();
  auto drain = [&] {
    ogg_packet op;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) put();
      }
    }
  };
  for (int done = 0; done < frames;) {
    const int n = std::min(1024, frames - done);
    float** buf = vorbis_analysis_buffer(&vd, n);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c)
        buf[c][i] = float(0.5 * std::sin(2 * M_PI * 440.0 * (done + i) / rate));
    vorbis_analysis_wrote(&vd, n);
    done += n;
    drain();
  }
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og)) put();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// Recomputes the checksum of the Ogg page that starts at `at`.
inline void FixOggChecksum(std::vector<uint8_t>& b, size_t at) {
  const size_t len = 27 + b[at + 26];
  size_t body = 0;
  for (size_t i = 0; i < b[at + 26]; ++i) body += b[at + 27 + i];
  for (int i = 0; i < 4; ++i) b[at + 22 + i] = 0;
  uint32_t crc = 0;
  for (size_t i = at; i < at + len + body; ++i) {
    crc ^= uint32_t(b[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) b[at + 22 + i] = uint8_t(crc >> (8 * i));
}

// Fixture folders of this test process, removed when it ends.
struct TempDirs {
  std::vector<std::filesystem::path> dirs;
  ~TempDirs() {
    std::error_code ec;
    for (auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};
inline TempDirs tempDirs;

inline std::filesystem::path TempDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("audio_tests_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  tempDirs.dirs.push_back(dir);
  return dir;
}

inline std::string WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path.string();
}

// Audio started on OpenAL Soft's loopback device (stereo float at MixRate), so
// that tests render the mix themselves and measure it.
class LoopbackAudio : public ::testing::Test {
protected:
  void SetUp() override { StartLoopback(); }
  // Stops audio and starts it again on a new loopback device; the library is
  // loaded anew, so its entry points are fetched again.
  void StartLoopback() {
    StopOpenAL();
    ASSERT_NE(InitOpenAL(), nullptr) << "OpenAL Soft (libopenal.so.1) is not installed";
    ASSERT_TRUE(openal::alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"));
    openLoopback_ = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        openal::alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    render_ = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        openal::alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    auto open = openLoopback_;
    audio_detail::SetDeviceOpener(
        {[open] { return open(nullptr); },
         {ALC_FREQUENCY, MixRate, ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
          ALC_FLOAT_SOFT, ALC_HRTF_SOFT, ALC_FALSE, 0}});
    InitAudio();
    InitSoundCache();
    StartOpenAL();
    ASSERT_TRUE(AudioStarted());
    ASSERT_EQ(openal::alGetError(), AL_NO_ERROR);
  }
  void TearDown() override {
    EXPECT_EQ(openal::alGetError(), AL_NO_ERROR);
    LiveSources->Clear();
    LoadedSounds->clear();
    StopOpenAL();
    audio_detail::ResetDeviceOpener();
  }

  // Mixes `frames` frames; interleaved left, right.
  std::vector<float> Render(int frames) {
    std::vector<float> out(size_t(frames) * 2);
    render_(ALDevice, out.data(), frames);
    return out;
  }
  // RMS level of one channel (0 left, 1 right) over a rendered block.
  static double Level(const std::vector<float>& mix, int channel) {
    double sum = 0;
    const size_t n = mix.size() / 2;
    for (size_t i = 0; i < n; ++i) sum += double(mix[2 * i + channel]) * mix[2 * i + channel];
    return n ? std::sqrt(sum / double(n)) : 0.0;
  }
  static double Level(const std::vector<float>& mix) {
    return std::sqrt((Level(mix, 0) * Level(mix, 0) + Level(mix, 1) * Level(mix, 1)) / 2);
  }

  // A loaded sound of a 16-bit mono tone `frames` long.
  Ref<TSound> Tone(int frames, const std::string& name = "tone.wav") {
    auto dir = TempDir("tone");
    return TSound::Load(WriteFile(dir / name, MakeWav(16, 1, MixRate, frames)));
  }

  LPALCLOOPBACKOPENDEVICESOFT openLoopback_ = nullptr;
  LPALCRENDERSAMPLESSOFT render_ = nullptr;
};

}  // namespace audiotest
