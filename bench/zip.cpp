// Zip entry streams against plain minizip in the same run:
// - One large deflated entry read in 4 KB pieces (each side opens the
//   archive and the entry once).
// - 2,000 small entries opened one by one by name. The reference is a fair
//   minizip reader: each pass opens the archive once, walks its directory
//   once to map every lower-cased entry name to its unz_file_pos, then for
//   each entry looks the name up, jumps there with unzGoToFilePos and reads
//   it. The engine opens each entry by its "zip::" URL; its kept archives
//   (open handles and directories) are forgotten at the start of every
//   pass, so each side opens the archive and walks its directory once per
//   pass.
// - The same 2,000 entries warm, as a loader meets them: the engine opens
//   each entry's stream by its "zip::" URL, reads it whole and closes it,
//   its archive handle and directory kept from the passes before; the
//   reference keeps the same archive open with minizip and its lower-cased
//   names mapped across passes, and for each entry folds the name, looks it
//   up, jumps there with unzGoToFilePos, opens the entry, reads it whole and
//   closes it (which checks its CRC).
// The archives are left to settle (a few seconds unchanged, as a game's
// archives, written long before it runs, are) before anything is timed.
// What still differs in both entry cases: the engine reads through its
// stream layer (protocol and factory lookup, the URL split, a stream object
// and its 4 KB buffered window), and stats the archive's path at every
// entry to see that the file still stands as it did (minizip never looks);
// it reads the archive with positioned reads, its directory kept in memory
// once read and each entry's central header read again from the file to see
// that the file still holds it, and reads each local header afresh (no byte
// read at one open serves another), where minizip reads through stdio,
// which seeks and refills its buffer for the directory record and again for
// the local header of every entry. Both match names without regard to ASCII case.
// Also: opening mixed-case loose assets once each by their lower-cased
// abstract locations, against opening the same files by their exact paths
// through the same file layer; the lower-cased side also misses the exact
// path once and looks up the remembered spelling. The time per file must not
// grow with the number of files in the folder beyond what the exact side
// shows.
// And: registering a folder of mixed-case loose assets (the asset scan),
// against a bare walk of the same folder with readdir, one lstat per entry
// and a sort of the names, the least a scan in a stable order does.
// And: 5,000 small files opened and read whole through the engine, by their
// paths outside any asset folder and by their abstract names, against what
// a program must do to read each safely: open (O_NONBLOCK|O_CLOEXEC), fstat
// of the descriptor to see a regular file, one read of its size, close.
// Both sides make the same four calls a file (open or openat2, fstat,
// read or pread64, close). What still differs: the engine goes through its
// stream layer (protocol check, the factories, a stream object). By path it
// sees that no asset folder holds the path. By abstract name it looks the
// name up in the asset map (one ordered-map search), whose entry carries the
// folder the scan found the file in and the spelling it checked there; it
// sees under a lock that this folder still judges the file (no look-up of
// the path), then opens that spelling beneath the folder's descriptor
// (openat2 of one name, where the reference's open walks the whole path).
#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "RatioReporter.h"
#include "core/FileSystem.h"
#include "core/Stream.h"
#include "resources/AbstractStream.h"
#include "resources/detail/UnzipIO.h"

namespace {
constexpr size_t kLargeSize = 64u << 20;
constexpr int kSmallCount = 2000;
constexpr int kAssetCounts[] = {1000, 5000};

// A mixed-case name for loose asset i ("TeXtUrE00042.Dds" and the like).
std::string AssetName(int i) {
  std::string n = "texture" + std::to_string(100000 + i) + ".dds";
  for (size_t c = 0; c < n.size(); ++c)
    if ((c + size_t(i)) % 2 == 0) n[c] = char(std::toupper(static_cast<unsigned char>(n[c])));
  return n;
}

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
    // An archive changed within the last few seconds is checked against the
    // file at every open (it could change again unseen within one tick of
    // the file system's clock); a game's archives have long settled.
    for (const std::string& pak : {large, small}) {
      struct stat st;
      if (stat(pak.c_str(), &st) != 0) continue;
      const auto changed = std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec);
      for (;;) {
        timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const auto since = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) - changed;
        if (since > std::chrono::milliseconds(3500)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(3500) - since);
      }
    }
    for (int count : kAssetCounts) {
      const std::string folder = AssetDir(count);
      mkdir(folder.c_str(), 0755);
      for (int i = 0; i < count; ++i)
        if (std::FILE* f = std::fopen((folder + "/" + AssetName(i)).c_str(), "wb")) {
          std::fputs("asset", f);
          std::fclose(f);
        }
    }
    InitAbstractStream();
  }
  ~Fixture() {
    std::remove(large.c_str());
    std::remove(small.c_str());
    for (int count : kAssetCounts) {
      for (int i = 0; i < count; ++i) std::remove((AssetDir(count) + "/" + AssetName(i)).c_str());
      rmdir(AssetDir(count).c_str());
    }
    rmdir(dir.c_str());
  }
  std::string AssetDir(int count) const { return dir + "/Assets" + std::to_string(count); }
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
    zipio::ForgetArchives();
    for (int i = 0; i < kSmallCount; ++i) {
      Ref<TStream> s = ReadStream("zip::" + F().small + "//small/entry" + std::to_string(i) + ".txt");
      benchmark::DoNotOptimize(s->Read(buf, sizeof buf));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmallCount);
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Walks the archive's directory once, mapping every lower-cased entry name
// to where it is.
std::unordered_map<std::string, unz_file_pos> MapNames(unzFile z) {
  std::unordered_map<std::string, unz_file_pos> where;
  char name[256];
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    unz_file_info info;
    unz_file_pos pos;
    if (unzGetCurrentFileInfo(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzGetFilePos(z, &pos) != UNZ_OK)
      break;
    where.emplace(LowerAscii(name), pos);
  }
  return where;
}

void MinizipSmallEntries(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) {
    unzFile z = unzOpen64(F().small.c_str());
    std::unordered_map<std::string, unz_file_pos> where = MapNames(z);
    for (int i = 0; i < kSmallCount; ++i) {
      auto it = where.find(LowerAscii("small/entry" + std::to_string(i) + ".txt"));
      if (it == where.end() || unzGoToFilePos(z, &it->second) != UNZ_OK || unzOpenCurrentFile(z) != UNZ_OK) {
        state.SkipWithError("entry did not open");
        break;
      }
      benchmark::DoNotOptimize(unzReadCurrentFile(z, buf, sizeof buf));
      unzCloseCurrentFile(z);
    }
    unzClose(z);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmallCount);
}

// The reference: minizip keeps the archive open and its lower-cased names
// mapped across passes; each entry's name is folded and looked up, the entry
// opened, read whole and closed (which checks its CRC).
void MinizipWarmEntries(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < kSmallCount; ++i) names.push_back("small/entry" + std::to_string(i) + ".txt");
  unzFile z = unzOpen64(F().small.c_str());
  std::unordered_map<std::string, unz_file_pos> where = MapNames(z);
  char buf[4096];
  std::string folded;
  for (auto _ : state)
    for (const std::string& n : names) {
      folded.assign(n);
      for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
      auto it = where.find(folded);
      if (it == where.end() || unzGoToFilePos(z, &it->second) != UNZ_OK || unzOpenCurrentFile(z) != UNZ_OK) {
        state.SkipWithError("entry did not open");
        break;
      }
      int64_t total = 0;
      int got;
      while ((got = unzReadCurrentFile(z, buf, sizeof buf)) > 0) total += got;
      if (got < 0 || unzCloseCurrentFile(z) != UNZ_OK) state.SkipWithError("entry did not read");
      benchmark::DoNotOptimize(total);
    }
  unzClose(z);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmallCount);
}

// Opens every URL once and reads a few bytes, each pass.
void OpenEach(benchmark::State& state, const std::vector<std::string>& urls) {
  char buf[8];
  for (auto _ : state)
    for (const std::string& url : urls) {
      Ref<TStream> s = ReadStream(url);
      if (!s) state.SkipWithError("asset did not open");
      else benchmark::DoNotOptimize(s->Read(buf, sizeof buf));
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(urls.size()));
}

// Every file of the folder once by its lower-cased abstract name, as loaders
// open the asset map's values; registration is not timed.
void AbstractMixedCase(benchmark::State& state) {
  const int count = int(state.range(0));
  ClearAbstractPaths();
  RegisterAbstractPath(F().AssetDir(count));
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) urls.push_back(AbstractPath("abstract::" + AssetName(i)));
  OpenEach(state, urls);
  ClearAbstractPaths();
}

// The reference: the same files by their exact paths through the same file
// layer (no case to resolve).
void ExactPaths(benchmark::State& state) {
  const int count = int(state.range(0));
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(F().AssetDir(count) + "/" + AssetName(i));
  OpenEach(state, paths);
}
constexpr int kWholeCount = 5000;

// Opens every URL once and reads it whole, each pass.
[[gnu::noinline]] void ReadEachWhole(benchmark::State& state, const std::vector<std::string>& urls) {
  char buf[4096];
  for (auto _ : state)
    for (const std::string& url : urls) {
      Ref<TStream> s = ReadStream(url);
      if (!s) {
        state.SkipWithError("file did not open");
        return;
      }
      int64_t total = 0;
      while (const int64_t n = s->Read(buf, sizeof buf)) total += n;
      benchmark::DoNotOptimize(total);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(urls.size()));
}

// The small entries warm, as a loader meets them: each opened by its
// "zip::" URL, read whole and closed, the archive's kept handle and
// directory left from the passes before.
void EngineWarmEntries(benchmark::State& state) {
  std::vector<std::string> urls;
  for (int i = 0; i < kSmallCount; ++i)
    urls.push_back("zip::" + F().small + "//small/entry" + std::to_string(i) + ".txt");
  ReadEachWhole(state, urls);
}

std::vector<std::string> WholePaths() {
  std::vector<std::string> paths;
  for (int i = 0; i < kWholeCount; ++i) paths.push_back(F().AssetDir(kWholeCount) + "/" + AssetName(i));
  return paths;
}

// The files by their paths, no asset folder registered.
void EngineReadWhole(benchmark::State& state) {
  ClearAbstractPaths();
  ReadEachWhole(state, WholePaths());
}

// The files by their abstract names, their folder registered.
void EngineAbstractReadWhole(benchmark::State& state) {
  ClearAbstractPaths();
  RegisterAbstractPath(F().AssetDir(kWholeCount));
  std::vector<std::string> urls;
  for (int i = 0; i < kWholeCount; ++i) urls.push_back("abstract::" + LowerAscii(AssetName(i)));
  ReadEachWhole(state, urls);
  ClearAbstractPaths();
}

// The reference: open, fstat of the descriptor, one read, close. A function
// of its own, as ReadEachWhole is, so that callgrind can count the reads
// alone (--toggle-collect) on either side.
[[gnu::noinline]] void ReadEachPlain(benchmark::State& state, const std::vector<std::string>& paths) {
  char buf[4096];
  for (auto _ : state)
    for (const std::string& path : paths) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(sizeof buf)) {
        state.SkipWithError("file did not open");
        return;
      }
      benchmark::DoNotOptimize(::read(fd, buf, size_t(st.st_size)));
      ::close(fd);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(paths.size()));
}

void PlainReadWhole(benchmark::State& state) { ReadEachPlain(state, WholePaths()); }

// Registers the folder each pass, from an empty asset map.
void RegisterFolder(benchmark::State& state) {
  const std::string folder = F().AssetDir(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ClearAbstractPaths();
    state.ResumeTiming();
    RegisterAbstractPath(folder);
  }
  if (AbstractFileMap().size() != size_t(state.range(0))) state.SkipWithError("assets missing from the map");
  ClearAbstractPaths();
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// The reference: list the folder, sort the names, lstat each entry.
void WalkFolder(benchmark::State& state) {
  const std::string folder = F().AssetDir(int(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string n = e->d_name; n != "." && n != "..") names.push_back(std::move(n));
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    int files = 0;
    struct stat st;
    for (const std::string& n : names)
      if (lstat((folder + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
    if (files != state.range(0)) state.SkipWithError("files missing from the walk");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
}  // namespace

BENCHMARK(MinizipLargeEntry)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EngineLargeEntry)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MinizipSmallEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EngineSmallEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MinizipWarmEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EngineWarmEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ExactPaths)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(AbstractMixedCase)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(WalkFolder)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(RegisterFolder)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PlainReadWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(EngineReadWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(EngineAbstractReadWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0);
int main(int argc, char** argv) {
  F();  // the archives and folders are written before anything is timed
  return RunWithRatios(argc, argv,
                       {{"large entry, engine / minizip", "EngineLargeEntry/min_time:2.000", "MinizipLargeEntry/min_time:2.000"},
                        {"2000 small entries, engine / minizip with a name map", "EngineSmallEntries/min_time:2.000",
                         "MinizipSmallEntries/min_time:2.000"},
                        {"2000 small entries warm, each by its zip:: URL, engine / minizip kept open with a name map",
                         "EngineWarmEntries/min_time:2.000", "MinizipWarmEntries/min_time:2.000"},
                        {"1000 mixed-case assets, abstract / exact path", "AbstractMixedCase/1000/min_time:1.000",
                         "ExactPaths/1000/min_time:1.000"},
                        {"5000 mixed-case assets, abstract / exact path", "AbstractMixedCase/5000/min_time:1.000",
                         "ExactPaths/5000/min_time:1.000"},
                        {"abstract open of 5000 / of 1000 assets (linear: 5)",
                         "AbstractMixedCase/5000/min_time:1.000", "AbstractMixedCase/1000/min_time:1.000"},
                        {"registering 5000 assets / a bare sorted walk with lstat", "RegisterFolder/5000/min_time:1.000",
                         "WalkFolder/5000/min_time:1.000"},
                        {"5000 small files read whole by path, engine / open+fstat+read+close",
                         "EngineReadWhole/min_time:1.000", "PlainReadWhole/min_time:1.000"},
                        {"5000 small files read whole by abstract name, engine / open+fstat+read+close",
                         "EngineAbstractReadWhole/min_time:1.000", "PlainReadWhole/min_time:1.000"}});
}
