// The engine's DXT1/DXT5 compressor against stb_dxt on the same generated
// 1024 x 1024 pictures: time per picture, and the RMSE of each after
// decoding. Prints the time ratio (ours / stb) at the end, each side's RMSE
// beside it: the two do not do the same work, so a time ratio alone says
// little.
// What still differs: ours takes as end points the brightest and the
// darkest pixel of a block (by the sum of R, G and B) and gives each pixel
// the nearest of the four levels by that brightness alone, so a block of
// two hues loses one of them; stb_dxt (STB_DXT_NORMAL) fits the end points
// along the block's principal colour axis, refines them once and picks each
// pixel's nearest palette colour in RGB, which is slower and about a third
// of our error on this picture. The engine's compressor is kept as it is:
// the DDS files it writes must stay the same. Ours also reads alpha from a
// separate grey map, as the DDS writer hands it over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "gfx/Pixmap.h"
#include "gfx/detail/Dxt.h"

namespace {

constexpr int kSize = 1024;

// A picture with smooth gradients, noise and hard-edged shapes (not aligned
// to blocks), and a noisy alpha channel with a few sharp steps.
struct Picture {
  Ref<TPixmap> rgba, alpha;
};

const Picture& TestPicture() {
  static Picture pic = [] {
    Picture p;
    p.rgba = CreatePixmap(kSize, kSize, PF_RGBA8888);
    p.alpha = CreatePixmap(kSize, kSize, PF_RGB888);
    std::mt19937 rng(42);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const double fx = x / double(kSize), fy = y / double(kSize);
        double r = 0.5 + 0.5 * std::sin(fx * 17 + fy * 3), g = 0.5 + 0.5 * std::cos(fy * 11 - fx * 5),
               b = fx * fy;
        if (((x / 61) + (y / 47)) % 5 == 0) r = 1 - r, b = 0.9;  // hard edges
        const int noise = int(rng() % 17) - 8;
        auto ch = [&](double v) { return uint8_t(std::clamp(int(v * 255) + noise, 0, 255)); };
        const int alphaNoise = int(rng() % 33) - 16;
        const uint8_t a = uint8_t(std::clamp(int((0.5 + 0.5 * std::sin(fx * 9) * std::cos(fy * 7)) * 255) +
                                                 (x % 203 < 21 ? -120 : 0) + alphaNoise,
                                             0, 255));
        uint8_t* px = p.rgba->PixelPtr(x, y);
        px[0] = ch(r);
        px[1] = ch(g);
        px[2] = ch(b);
        px[3] = a;
        uint8_t* q = p.alpha->PixelPtr(x, y);
        q[0] = q[1] = q[2] = a;
      }
    return p;
  }();
  return pic;
}

void Ours(const Picture& p, int format, uint8_t* out) { dxt::CompressLevel(*p.rgba, format == 1 ? nullptr : p.alpha.Get(), format, out); }

void Stb(const Picture& p, int format, uint8_t* out) {
  const size_t blockBytes = format == 1 ? 8 : 16;
  unsigned char block[64];
  for (int by = 0; by < kSize / 4; ++by)
    for (int bx = 0; bx < kSize / 4; ++bx) {
      for (int y = 0; y < 4; ++y) std::memcpy(block + y * 16, p.rgba->PixelPtr(bx * 4, by * 4 + y), 16);
      stb_compress_dxt_block(out, block, format == 1 ? 0 : 1, STB_DXT_NORMAL);
      out += blockBytes;
    }
}

// Decoding, to measure the error of both compressors the same way.
void Rgb565(uint16_t c, int* rgb) {
  rgb[0] = (c >> 11 & 31) * 255 / 31;
  rgb[1] = (c >> 5 & 63) * 255 / 63;
  rgb[2] = (c & 31) * 255 / 31;
}

void DecodeColor(const uint8_t* b, bool dxt1, int out[16][4]) {
  const uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
  int pal[4][4];
  Rgb565(c0, pal[0]);
  Rgb565(c1, pal[1]);
  for (int k = 0; k < 3; ++k) {
    if (c0 > c1 || !dxt1) {
      pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
      pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
    } else {
      pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
      pal[3][k] = 0;
    }
  }
  for (int i = 0; i < 16; ++i) {
    const int idx = b[4 + i / 4] >> (2 * (i % 4)) & 3;
    for (int k = 0; k < 3; ++k) out[i][k] = pal[idx][k];
  }
}

void DecodeAlpha(const uint8_t* b, int out[16][4]) {
  const int a0 = b[0], a1 = b[1];
  int lv[8] = {a0, a1};
  if (a0 > a1)
    for (int k = 2; k < 8; ++k) lv[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
  else {
    for (int k = 2; k < 6; ++k) lv[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
    lv[6] = 0;
    lv[7] = 255;
  }
  uint64_t bits = 0;
  for (int k = 0; k < 6; ++k) bits |= uint64_t(b[2 + k]) << (8 * k);
  for (int i = 0; i < 16; ++i) out[i][3] = lv[bits >> (3 * i) & 7];
}

// RMSE over the colour channels and, for DXT5, alpha.
std::pair<double, double> Rmse(const Picture& p, int format, const std::vector<uint8_t>& data) {
  double se = 0, ae = 0;
  const size_t blockBytes = format == 1 ? 8 : 16;
  int px[16][4];
  for (int by = 0; by < kSize / 4; ++by)
    for (int bx = 0; bx < kSize / 4; ++bx) {
      const uint8_t* b = data.data() + (size_t(by) * (kSize / 4) + bx) * blockBytes;
      if (format == 1) {
        DecodeColor(b, true, px);
      } else {
        DecodeAlpha(b, px);
        DecodeColor(b + 8, false, px);
      }
      for (int i = 0; i < 16; ++i) {
        const uint8_t* s = p.rgba->PixelPtr(bx * 4 + i % 4, by * 4 + i / 4);
        for (int k = 0; k < 3; ++k) se += double(px[i][k] - s[k]) * (px[i][k] - s[k]);
        if (format != 1) ae += double(px[i][3] - s[3]) * (px[i][3] - s[3]);
      }
    }
  const double n = double(kSize) * kSize;
  return {std::sqrt(se / (3 * n)), std::sqrt(ae / n)};
}

template <void (*Compress)(const Picture&, int, uint8_t*)>
void BM_Compress(benchmark::State& state) {
  const int format = int(state.range(0));
  const Picture& p = TestPicture();
  std::vector<uint8_t> out(dxt::LevelBytes(format, kSize, kSize));
  for (auto _ : state) {
    Compress(p, format, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const auto [rgb, alpha] = Rmse(p, format, out);
  state.counters["rmse_rgb"] = rgb;
  if (format != 1) state.counters["rmse_alpha"] = alpha;
}

BENCHMARK_TEMPLATE(BM_Compress, Ours)->Name("DXT/ours")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Compress, Stb)->Name("DXT/stb_dxt")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"DXT1 time ratio ours / stb_dxt", "DXT/ours/1", "DXT/stb_dxt/1", "rmse_rgb"},
                        {"DXT5 time ratio ours / stb_dxt", "DXT/ours/5", "DXT/stb_dxt/5", "rmse_rgb", "rmse_alpha"}});
}
