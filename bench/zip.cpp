// Zip entry streams against plain minizip in the same run: one large deflated
// entry read in 4 KB pieces, and many small entries opened one by one (each
// side reopens the archive per entry, as a "zip::" URL does).
#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "resources/AbstractStream.h"

namespace {
constexpr size_t kLargeSize = 64u << 20;
constexpr int kSmallCount = 2000;

struct Fixture {
  std::string dir, large, small;
  Fixture() {
    char tmpl[] = "/tmp/zipbench.XXXXXX";
    dir = mkdtemp(tmpl);
    large = dir + "/large.pak";
    small = dir + "/small.pak";
    // Text-like bytes from a small alphabet: deflate shrinks them about 3:1.
    std::vector<char> data(kLargeSize);
    uint32_t x = 12345;
    for (size_t i = 0; i < data.size(); ++i) {
      x = x * 1103515245u + 12345u;
      data[i] = "etaoin shrdlu\n"[(x >> 16) % 14];
    }
    zipFile z = zipOpen64(large.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    zipOpenNewFileInZip64(z, "data/big.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1);
    zipWriteInFileInZip(z, data.data(), unsigned(data.size()));
    zipCloseFileInZip(z);
    zipClose(z, nullptr);
    z = zipOpen64(small.c_str(), APPEND_STATUS_CREATE);
    for (int i = 0; i < kSmallCount; ++i) {
      const std::string name = "small/entry" + std::to_string(i) + ".txt";
      const std::string text = "small entry number " + std::to_string(i) + std::string(200, 'x');
      zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
      zipWriteInFileInZip(z, text.data(), unsigned(text.size()));
      zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
    InitAbstractStream();
  }
  ~Fixture() {
    std::remove(large.c_str());
    std::remove(small.c_str());
    rmdir(dir.c_str());
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void EngineLargeEntry(benchmark::State& state) {
  const std::string url = "zip::" + F().large + "//data/big.bin";
  std::vector<char> buf(4096);
  for (auto _ : state) {
    Ref<TStream> s = ReadStream(url);
    int64_t total = 0;
    while (int64_t n = s->Read(buf.data(), 4096)) total += n;
    if (total != int64_t(kLargeSize)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeSize));
}

void MinizipLargeEntry(benchmark::State& state) {
  std::vector<char> buf(4096);
  for (auto _ : state) {
    unzFile z = unzOpen64(F().large.c_str());
    unzLocateFile(z, "data/big.bin", 0);
    unzOpenCurrentFile(z);
    int64_t total = 0;
    while (int n = unzReadCurrentFile(z, buf.data(), 4096)) {
      if (n < 0) break;
      total += n;
    }
    unzCloseCurrentFile(z);
    unzClose(z);
    if (total != int64_t(kLargeSize)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeSize));
}

void EngineSmallEntries(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) {
    for (int i = 0; i < kSmallCount; ++i) {
      Ref<TStream> s = ReadStream("zip::" + F().small + "//small/entry" + std::to_string(i) + ".txt");
      benchmark::DoNotOptimize(s->Read(buf, sizeof buf));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmallCount);
}

void MinizipSmallEntries(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) {
    for (int i = 0; i < kSmallCount; ++i) {
      const std::string name = "small/entry" + std::to_string(i) + ".txt";
      unzFile z = unzOpen64(F().small.c_str());
      unzLocateFile(z, name.c_str(), 0);
      unzOpenCurrentFile(z);
      benchmark::DoNotOptimize(unzReadCurrentFile(z, buf, sizeof buf));
      unzCloseCurrentFile(z);
      unzClose(z);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmallCount);
}
}  // namespace

BENCHMARK(MinizipLargeEntry)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EngineLargeEntry)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MinizipSmallEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EngineSmallEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
int main(int argc, char** argv) {
  F();  // the archives are written before anything is timed
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
