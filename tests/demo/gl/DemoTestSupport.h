#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "ProcessScene.h"
#include "assetgen/formats/Wav.h"
#include "core/TempDir.h"
#include "resources/AbstractStream.h"

// The hand-written shaders and materials of the demo.
inline std::string DemoAssetDir() {
  return (std::filesystem::path(__FILE__).parent_path() / "../../../assets").lexically_normal().string();
}

// A tenth of a second of a quiet tone as a WAV file.
inline std::string ToneWav() {
  assetgen::SoundData tone;
  tone.rate = 22050;
  for (int i = 0; i < 2205; ++i) tone.samples.push_back(i % 50 < 25 ? 0.2f : -0.2f);
  const std::vector<uint8_t> bytes = assetgen::WriteWav(tone);
  return std::string(bytes.begin(), bytes.end());
}

// A 2 x 2 24-bit BMP image, white.
inline std::string WhiteBmp() {
  std::string b = "BM";
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
  };
  const uint32_t rowBytes = 8, pixels = 2 * rowBytes;  // 6 bytes of pixels padded to 8
  put(54 + pixels, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(2, 4);
  put(2, 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(pixels, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  for (int row = 0; row < 2; ++row) b += std::string(6, char(0xFF)) + std::string(2, '\0');
  return b;
}

// A folder of files named as given (".wav" a short tone, ".bmp" a white
// image), found through "abstract::" together with the demo's materials and
// shaders while it lives.
class DemoAssets {
public:
  explicit DemoAssets(std::initializer_list<std::string> files) {
    const std::string wav = ToneWav(), bmp = WhiteBmp();
    for (const std::string& name : files) dir_.Write(name, name.ends_with(".bmp") ? bmp : wav);
    RegisterAbstractPath(DemoAssetDir());
    RegisterAbstractPath(dir_.Path());
  }
  ~DemoAssets() { ClearAbstractPaths(); }
  DemoAssets(const DemoAssets&) = delete;
  DemoAssets& operator=(const DemoAssets&) = delete;

private:
  TempDir dir_;
};

// The scene-processing globals as before any scene.
inline void ResetSceneGlobals() {
  FogColor = watercolor = TVec4{1, 1, 1, 1};
  FogRange = TVec2{0, 1000};
  SkyMode = 1;
  playerstart = nullptr;
  UseWater = flashlightmode = 0;
  WaterHeight = 0;
}
