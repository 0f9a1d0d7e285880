#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gfx/DdsWriter.h"
#include "gfx/ImageCodecs.h"
#include "gfx/ImageTestUtil.h"
#include "support/FullDisk.h"
#include "support/OwnWrites.h"

namespace {
// A picture of noise, which no writer packs below 4 KB (JPEG at quality 100,
// PNG without compression, DDS uncompressed).
Ref<TPixmap> Noise() {
  Ref<TPixmap> p = CreatePixmap(64, 64, PF_RGBA8888);
  std::mt19937 random(7);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) p->WritePixel(x, y, uint32_t(random()));
  return p;
}

// Every image writer, by its path, as a writer asked to write a file.
std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> ImageWriters() {
  return {
      {"TGA", [](const std::string& path) { return SavePixmapTGA(Noise(), path) == 1; }},
      {"DDS", [](const std::string& path) { return SavePixmapDDS(Noise(), path, 0, 0) == 1; }},
      {"BMP", [](const std::string& path) { return SavePixmapBMP(Noise(), path) == 1; }},
      {"PNG", [](const std::string& path) { return SavePixmapPNG(Noise(), path, 0) == 1; }},
      {"JPEG", [](const std::string& path) { return SavePixmapJPEG(Noise(), path, 100) == 1; }},
  };
}
}  // namespace

// Every image writer fails whole on a full disk: it returns 0 and leaves no
// cut image under the name.
TEST(ImageWriters, OnAFullDiskFailAndLeaveNoCutFile) {
  std::vector<TFullDiskWay> ways;
  for (const auto& [name, write] : ImageWriters()) ways.push_back({name, write});
  ExpectWritesOnAFullDiskFailWhole(ways);
}

// Every image writer reaches only the running user's own files through the
// user's own links (FileSystem.WritesReachOnlyOwnFilesThroughOwnLinks).
TEST(ImageWriters, WriteOnlyOwnFilesThroughOwnLinks) {
  std::vector<TOwnWriteWay> ways;
  for (const auto& [name, write] : ImageWriters()) ways.push_back({name, false, write});
  ExpectWritesOnlyOwnFilesThroughOwnLinks(ways);
}
