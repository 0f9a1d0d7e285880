#include <gtest/gtest.h>

#include <minizip/unzip.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "core/TempDir.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"
#include "resources/detail/UnzipIO.h"
#include "support/LogCapture.h"

// An archive changed in place through a shared writable mapping keeps its
// size and, for writes to pages already dirty, its times: nothing the zip
// layer kept from one open may then serve another. The oracle is minizip
// reading the file afresh: an entry reads what it reads, and fails where it
// fails.
namespace {
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) | uint32_t(Get16(p + 2)) << 16; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Where an entry's headers and data sit in the archive's bytes.
struct Place {
  size_t central, local, data;
  std::string name;
  uint16_t method;
  uint32_t packed;
};

// The entries of an archive as its own directory lists them (the archives
// here have no comment and no extra fields in the directory).
std::vector<Place> Places(const uint8_t* m, size_t size) {
  std::vector<Place> out;
  const uint8_t* end = m + size - 22;
  size_t at = Get32(end + 16);
  for (uint16_t i = 0, n = Get16(end + 10); i < n; ++i) {
    const uint8_t* c = m + at;
    Place p;
    p.central = at;
    p.method = Get16(c + 10);
    p.packed = Get32(c + 20);
    p.name.assign(reinterpret_cast<const char*>(c + 46), Get16(c + 28));
    p.local = Get32(c + 42);
    p.data = p.local + 30 + Get16(m + p.local + 26) + Get16(m + p.local + 28);
    out.push_back(p);
    at += 46 + Get16(c + 28) + Get16(c + 30) + Get16(c + 32);
  }
  return out;
}

// What minizip reads of the entry from the file as it stands; nullopt when
// it has no such entry or the entry fails (its open, its data or its CRC).
std::optional<std::string> Fresh(const std::string& path, const std::string& name) {
  unzFile z = unzOpen64(path.c_str());
  if (!z) return std::nullopt;
  std::optional<std::string> got;
  if (unzLocateFile(z, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
    std::string data;
    char buf[4096];
    int n;
    while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
    if (unzCloseCurrentFile(z) == UNZ_OK && n == 0) got = data;
  }
  unzClose(z);
  return got;
}

// What the engine reads of the entry by its zip:: URL; nullopt when it does
// not open or its read fails.
std::optional<std::string> ByUrl(const std::string& path, const std::string& name) {
  Ref<TStream> s = ReadStream("zip::" + path + "//" + name);
  if (!s) return std::nullopt;
  try {
    return s->ReadString(s->Size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Show(const std::optional<std::string>& r) {
  if (!r) return "(fails)";
  return r->size() <= 24 ? "\"" + *r + "\"" : std::to_string(r->size()) + " bytes \"" + r->substr(0, 24) + "...\"";
}

int64_t Ns(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Has every archive taken as settled, or none, while it lives.
class SettleTime {
public:
  explicit SettleTime(bool settled) : before_(zipio::SetSettleTime(settled ? -int64_t(3600) * 1000000000 : int64_t(3600) * 1000000000)) {
    zipio::ForgetArchives();
  }
  ~SettleTime() {
    zipio::SetSettleTime(before_);
    zipio::ForgetArchives();
  }
  SettleTime(const SettleTime&) = delete;
  SettleTime& operator=(const SettleTime&) = delete;

private:
  int64_t before_;
};
}  // namespace

// One seeded sweep: archives of 2..30 entries of 0..6000 bytes each (stored
// or deflated, so that entries fall inside and outside the 4 KB window of a
// kept handle), some of them read by zip:: URL first, then changed through
// the mapping in 1..3 ways: a stored entry's data rewritten with its CRC set
// in both headers (sound), an entry renamed in both headers (sound), a stored
// entry's data rewritten alone (damaged). Every name, old and new, must then
// read as minizip reads it afresh, with the archive settled and not.
TEST(ZipChangedInPlace, EveryOpenReadsTheFileAsItNowStands) {
  InitAbstractStream();
  TempDir dir;
  LogCapture log;  // the damaged entries' warnings
  std::mt19937 rng(0x75a11c);
  const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int cases = 0, failed = 0, timesKept = 0;
  constexpr int kCases = 240;
  for (int c = 0; c < kCases; ++c) {
    const bool settled = c % 4 != 0;
    SettleTime settle(settled);
    std::string story = "case " + std::to_string(c) + (settled ? ", settled" : ", just written") + ":";
    RawZip raw;
    const int count = uniform(2, 30);
    for (int i = 0; i < count; ++i) {
      std::string name = "d" + std::to_string(i % 3) + "/";
      for (int k = 0; k < 6; ++k) name += char('a' + uniform(0, 25));
      name += std::to_string(i) + ".bin";
      const size_t size = size_t(uniform(0, 3) == 0 ? uniform(0, 6000) : uniform(0, 300));
      const bool stored = uniform(0, 2) != 0;
      RawZip::Entry e(name, Pattern(size, unsigned(c * 100 + i)));
      raw.Add(stored ? e.Stored() : e);
      story += " " + name + (stored ? " stored " : " deflated ") + std::to_string(size) + ",";
    }
    const std::string path = dir.Write("case" + std::to_string(c) + ".pak", raw.Bytes());
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    const size_t size = size_t(st.st_size);
    auto* m = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(m, MAP_FAILED);
    close(fd);
    // Every page written once: later writes to them move no time.
    for (size_t at = 0; at < size; at += 4096) {
      volatile uint8_t* p = m + at;
      *p = *p;
    }
    std::vector<Place> places = Places(m, size);
    const int reads = uniform(1, count);
    story += " read first:";
    for (int r = 0; r < reads; ++r) {
      const std::string& name = places[size_t(uniform(0, count - 1))].name;
      story += " " + name;
      ASSERT_EQ(ByUrl(path, name), Fresh(path, name)) << story;
    }
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::vector<std::string> names;
    for (const Place& p : places) names.push_back(p.name);
    story += " changed:";
    for (int k = uniform(1, 3); k > 0; --k) {
      Place& p = places[size_t(uniform(0, count - 1))];
      const int kind = uniform(0, 2);
      if (kind == 1) {  // renamed in both headers
        const size_t at = 3 + size_t(uniform(0, 5));
        const char was = p.name[at];
        p.name[at] = char('a' + (was - 'a' + uniform(1, 25)) % 26);
        m[p.central + 46 + at] = uint8_t(p.name[at]);
        m[p.local + 30 + at] = uint8_t(p.name[at]);
        names.push_back(p.name);
        story += " " + std::string(1, was) + "->" + p.name;
      } else if (p.method == 0 && p.packed > 0) {  // stored data rewritten
        const std::string data = Pattern(p.packed, unsigned(uniform(1000, 100000)));
        std::memcpy(m + p.data, data.data(), data.size());
        if (kind == 0) {
          const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
          Put32(m + p.local + 14, crc);
          Put32(m + p.central + 16, crc);
        }
        story += " " + p.name + (kind == 0 ? " rewritten" : " damaged");
      }
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    timesKept += Ns(after.st_mtim) == Ns(before.st_mtim) && Ns(after.st_ctim) == Ns(before.st_ctim);
    bool bad = false;
    std::string found;
    for (const std::string& name : names) {
      const std::optional<std::string> want = Fresh(path, name), got = ByUrl(path, name);
      if (got != want) {
        bad = true;
        found += "\n  " + name + ": read " + Show(got) + ", the file holds " + Show(want);
      }
    }
    ++cases;
    if (bad) {
      ++failed;
      ADD_FAILURE() << story << found;
    }
    munmap(m, size);
  }
  EXPECT_EQ(failed, 0) << "of " << cases << " cases";
  // Otherwise the sweep never met a change that left the stamp alone.
  EXPECT_GT(timesKept, kCases / 2) << "cases whose times stayed";
}

// The named cases: a settled archive of a small entry and one beyond the
// kept handle's 4 KB window, both read once, then changed through the
// mapping without a time moving. Each change reads as the file now holds
// it, and no sound entry is called damaged.
TEST(ZipChangedInPlace, ASettledArchiveChangedThroughAMappingReadsAsItNowStands) {
  InitAbstractStream();
  TempDir dir;
  RawZip raw;
  raw.Add(RawZip::Entry("near.txt", std::string(100, 'n')).Stored());
  raw.Add(RawZip::Entry("far.txt", std::string(9000, 'f')).Stored());
  struct Case {
    const char* what;
    const char* entry;   // changed (its data and CRC in both headers), or renamed
    bool rename;
    const char* reads;   // the name that now reads the entry
    const char* misses;  // a name that no longer opens ("" for none)
  };
  const Case cases[] = {
      {"an entry in the kept handle's window rewritten", "near.txt", false, "near.txt", ""},
      {"an entry beyond the window rewritten", "far.txt", false, "far.txt", ""},
      {"an entry renamed", "far.txt", true, "bar.txt", "far.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettleTime settle(true);
    const std::string path = dir.Write("mapped.pak", raw.Bytes());
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    auto* m = static_cast<uint8_t*>(mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
    ASSERT_NE(m, MAP_FAILED);
    for (off_t at = 0; at < st.st_size; at += 4096) m[at] = m[at];  // every page dirty once
    EXPECT_TRUE(ByUrl(path, "far.txt") == std::string(9000, 'f'));
    EXPECT_TRUE(ByUrl(path, "near.txt") == std::string(100, 'n'));
    const std::vector<Place> places = Places(m, size_t(st.st_size));
    const Place& p = places[std::string(c.entry) == "near.txt" ? 0 : 1];
    std::string now(p.packed, 'x');
    if (c.rename) {
      m[p.central + 46] = m[p.local + 30] = 'b';
      now.assign(9000, 'f');
    } else {
      std::memcpy(m + p.data, now.data(), now.size());
      const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(now.data()), uInt(now.size())));
      Put32(m + p.local + 14, crc);
      Put32(m + p.central + 16, crc);
    }
    LogCapture log;
    const std::optional<std::string> read = ByUrl(path, c.reads);
    EXPECT_TRUE(read == now) << c.reads << " read " << Show(read) << ", the file holds " << Show(now);
    if (*c.misses) {
      const std::optional<std::string> gone = ByUrl(path, c.misses);
      EXPECT_FALSE(gone) << c.misses << " still reads " << Show(gone);
    }
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    munmap(m, size_t(st.st_size));
    std::remove(path.c_str());
  }
}
