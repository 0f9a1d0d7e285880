#include <gtest/gtest.h>

#include <random>

#include "core/AppLog.h"
#include "core/FileStream.h"
#include "core/StreamError.h"
#include "core/TempDir.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"
#include "resources/ZipReader.h"

// Damaged archives, generated from sound ones by flipping bytes, planting
// extreme values in header fields and cutting the file short. Whatever the
// damage, listing, registering and reading every entry must end (with data, a
// Null stream or a stream error) without crashing, hanging or leaking a file.
namespace {
std::vector<std::string> SoundArchives(const TempDir& dir) {
  std::vector<std::string> out;
  EXPECT_TRUE(WriteZip(dir / "written.zip", {{"Textures/Wall.dds", Pattern(6000, 2)},
                                             {"models/", ""},
                                             {"models/tree.gmf", Pattern(300, 3)},
                                             {"empty.txt", ""}}));
  out.push_back(TempDir::Read(dir / "written.zip"));
  RawZip raw;  // data descriptors: listed from the central directory
  raw.Add(RawZip::Entry("a.bin", Pattern(5000, 4)).Descriptor());
  raw.Add(RawZip::Entry("sub/b.bin", "bee").Stored().Descriptor());
  raw.Add(RawZip::Entry("c.bin", Pattern(100, 5)).Extra(std::string(9, 'e')));
  out.push_back(raw.Bytes());
  return out;
}

// Values that break arithmetic on sizes and offsets.
const uint32_t kExtremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x10000, 30, 46};

std::string Damage(std::string bytes, std::mt19937& rng) {
  const int kind = int(rng() % 4);
  const size_t n = bytes.size();
  if (kind == 0) {  // a few random bytes
    for (int i = 0, flips = 1 + int(rng() % 8); i < flips; ++i) bytes[rng() % n] = char(rng());
  } else if (kind == 1) {  // an extreme 32-bit value at a header field
    const size_t at = rng() % (n - 4);
    const uint32_t v = kExtremes[rng() % std::size(kExtremes)];
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(v >> (8 * i));
  } else if (kind == 2) {  // an extreme 16-bit value (counts, name and extra lengths)
    const size_t at = rng() % (n - 2);
    const uint32_t v = kExtremes[rng() % std::size(kExtremes)];
    bytes[at] = char(v);
    bytes[at + 1] = char(v >> 8);
  } else {  // cut short
    bytes.resize(rng() % n);
  }
  return bytes;
}

// Reads an entry stream every way the loaders do; stream errors are allowed.
void Exercise(TStream* s) {
  if (!s) return;
  try {
    const int64_t size = s->Size();
    char buf[3000];
    while (s->Read(buf, sizeof buf) > 0) {
    }
    s->Seek(size / 2);
    s->Read(buf, 10);
    s->Seek(1);
    s->Read(buf, sizeof buf);
    s->Seek(size + 5);
    s->Read(buf, 1);
  } catch (const TStreamException&) {
  }
}
}  // namespace

TEST(ZipFuzz, DamagedArchivesFailCleanly) {
  InitAbstractStream();
  TempDir dir;
  const auto sound = SoundArchives(dir);
  std::mt19937 rng(12345);
  const std::string pak = dir / "assets/damaged.pak";
  dir.Write("assets/loose.txt", "x");
  // Damaged entries log warnings: the log file opens with the first line and
  // stays open, which is no leak.
  AppLog("Damaged archives");
  const int before = OpenFds();
  for (int round = 0; round < 600; ++round) {
    const std::string bytes = Damage(sound[size_t(round) % sound.size()], rng);
    dir.Write("assets/damaged.pak", bytes);
    SCOPED_TRACE("round " + std::to_string(round));

    std::vector<std::string> names{"Textures/Wall.dds", "models/tree.gmf", "empty.txt", "a.bin", "sub/b.bin",
                                   "c.bin"};
    {
      ZipReader zip;
      if (zip.OpenZip(pak)) {
        for (int i = 0; i < zip.getFileCount(); ++i) {
          SZipFileEntry* e = zip.getFileInfo(i);
          names.push_back(e->zipFileName);
          Ref<TStream> x = zip.ExtractFile(e->zipFileName);
          if (x) {
            EXPECT_LE(x->Size(), int64_t(1) << 32);
          }
        }
      }
    }
    for (const auto& name : names) {
      Ref<TStream> s = ReadStream("zip::" + pak + "//" + name);
      Exercise(s);
    }
    ClearAbstractPaths();
    RegisterAbstractPath(dir / "assets");
    for (const auto& [key, value] : AbstractFileMap()) {
      Ref<TStream> s = ReadStream("abstract::" + key);
      Exercise(s);
    }
  }
  ClearAbstractPaths();
  EXPECT_EQ(OpenFds(), before);
}
