// PNG loading through the engine (LoadPixmapPNG) against plain libpng's
// simplified API reading the same file into RGBA; prints the time ratio.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "core/AppLog.h"
#include "gfx/ImageCodecs.h"

namespace {

// Builds the PNG for a format on the first call and keeps it in a static map, where an empty
// vector means not made yet. Both benchmarks call this before their loops, so encoding isn't timed
// and they decode the same bytes.
const std::vector<uint8_t>& TestFile(int format) {
  static std::map<int, std::vector<uint8_t>> files;
  auto& f = files[format];
  if (f.empty()) {
    Ref<TPixmap> p = CreatePixmap(1024, 1024, format);
    for (int y = 0; y < 1024; ++y)
      for (int x = 0; x < 1024; ++x) {
        const uint32_t r = uint32_t(127.5 + 127.5 * std::sin(x * 0.013 + y * 0.002));
        // Blue and alpha reach 255 without wrapping: 1023 / 4 = 255 and (1023 + 1023) / 8 = 255.
        const uint32_t g = uint32_t((x ^ y) & 255), b = uint32_t(y / 4), a = uint32_t((x + y) / 8 & 255);
        p->WritePixel(x, y, a << 24 | r << 16 | g << 8 | b);
      }
    f = EncodePNG(p, 6);
  }
  return f;
}

void BM_Engine(benchmark::State& state) {
  const auto& file = TestFile(int(state.range(0)));
  for (auto _ : state) {
    Ref<TPixmap> p = LoadPixmapPNG(file.data(), file.size());
    benchmark::DoNotOptimize(p.Get());
  }
}

void BM_Libpng(benchmark::State& state) {
  const auto& file = TestFile(int(state.range(0)));
  // Kept outside the loop, so later passes reuse the first one's allocation.
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    // Must sit between the two read calls: the first overwrites the format with the file's own,
    // and the size below depends on it, 1024 x 1024 x 3 = 3,145,728 bytes for RGB.
    image.format = state.range(0) == PF_RGBA8888 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// Name and argument form the run names that main pairs, such as PNG/engine/4, so they must change
// together.
BENCHMARK(BM_Engine)->Name("PNG/engine")->Arg(PF_RGB888)->Arg(PF_RGBA8888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libpng)->Name("PNG/libpng")->Arg(PF_RGB888)->Arg(PF_RGBA8888)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  AppLogMode(0);
  return RunWithRatios(argc, argv,
                       {{"PNG RGB time ratio engine / libpng", "PNG/engine/4", "PNG/libpng/4"},
                        {"PNG RGBA time ratio engine / libpng", "PNG/engine/6", "PNG/libpng/6"}});
}
