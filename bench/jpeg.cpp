// JPEG decoding from memory through the engine (LoadPixmapJPEG, with its
// bounds on size and work) against plain libjpeg reading the same bytes
// with its memory source into RGB rows; prints the time ratios. Two files of
// one 1024 x 1024 picture (smooth gradients, edges and fine texture, as a
// photograph has), written by libjpeg at quality 90: a baseline one and a
// progressive one (libjpeg's own progression, 10 scans).
//   cmake --build build/release --target bench_jpeg
//   taskset -c 2 build/release/bin/bench_jpeg --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "RatioReporter.h"
#include "core/AppLog.h"
#include "gfx/ImageCodecs.h"

namespace {

constexpr int kSize = 1024;
enum Kind { kBaseline, kProgressive };

struct Failure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void Jump(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Failure*>(cinfo->err)->jump, 1); }

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> rgb(size_t(kSize) * kSize * 3);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      uint8_t* p = &rgb[(size_t(y) * kSize + size_t(x)) * 3];
      const double sky = 0.5 + 0.5 * std::sin(x * 0.004 + y * 0.003);
      const double grain = 0.5 + 0.5 * std::sin(x * 0.9) * std::cos(y * 0.7);
      const bool stone = ((x / 96) + (y / 64)) % 3 == 0;
      p[0] = uint8_t(stone ? 90 + 60 * grain : 40 + 180 * sky);
      p[1] = uint8_t(stone ? 80 + 50 * grain : 90 + 120 * sky);
      p[2] = uint8_t(stone ? 70 + 40 * grain : 160 + 80 * (1 - sky));
    }
  return rgb;
}

// The picture written by libjpeg at quality 90, baseline or progressive.
std::vector<uint8_t> Encode(int kind) {
  const std::vector<uint8_t> rgb = Picture();
  jpeg_compress_struct cinfo{};
  Failure err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = Jump;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = kSize;
  cinfo.image_height = kSize;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (kind == kProgressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(cinfo.next_scanline) * kSize * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> file(out, out + size);
  std::free(out);
  return file;
}

const std::vector<uint8_t>& TestFile(int kind) {
  static const std::vector<uint8_t> files[2] = {Encode(kBaseline), Encode(kProgressive)};
  return files[kind];
}

void BM_Engine(benchmark::State& state) {
  const auto& file = TestFile(int(state.range(0)));
  for (auto _ : state) {
    Ref<TPixmap> p = LoadPixmapJPEG(file.data(), file.size());
    if (!p) state.SkipWithError("the engine did not read the file");
    benchmark::DoNotOptimize(p.Get());
  }
}

// libjpeg as a program that uses it plainly would: its memory source, RGB
// out, all rows at once into one buffer.
void BM_Libjpeg(benchmark::State& state) {
  const auto& file = TestFile(int(state.range(0)));
  std::vector<uint8_t> pixels;
  std::vector<JSAMPROW> rows;
  for (auto _ : state) {
    jpeg_decompress_struct cinfo{};
    Failure err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = Jump;
    if (setjmp(err.jump)) {
      jpeg_destroy_decompress(&cinfo);
      state.SkipWithError("libjpeg did not read the file");
      break;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    pixels.resize(stride * cinfo.output_height);
    rows.resize(cinfo.output_height);
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = &pixels[y * stride];
    while (cinfo.output_scanline < cinfo.output_height)
      jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
  }
}

BENCHMARK(BM_Engine)->Name("JPEG/engine")->Arg(kBaseline)->Arg(kProgressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libjpeg)->Name("JPEG/libjpeg")->Arg(kBaseline)->Arg(kProgressive)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  AppLogMode(0);
  std::printf("baseline file %zu bytes, progressive %zu bytes\n", TestFile(kBaseline).size(),
              TestFile(kProgressive).size());
  return RunWithRatios(argc, argv,
                       {{"JPEG baseline time ratio engine / libjpeg", "JPEG/engine/0", "JPEG/libjpeg/0"},
                        {"JPEG progressive time ratio engine / libjpeg", "JPEG/engine/1", "JPEG/libjpeg/1"}});
}
