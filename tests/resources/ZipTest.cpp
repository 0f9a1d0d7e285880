#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "core/FileStream.h"
#include "core/FileSystem.h"
#include "core/Text.h"
#include "core/TempDir.h"
#include "resources/AbstractStream.h"
#include "resources/BufferedStream.h"
#include "resources/ZipFixture.h"
#include "resources/ZipReader.h"
#include "resources/ZipStream.h"
#include "resources/ZipWriter.h"
#include "resources/detail/UnzipIO.h"
#include "core/RamStream.h"
#include "support/AllocCounter.h"
#include "support/LogCapture.h"

namespace {
std::vector<std::string> Listed(ZipReader& zip) {
  std::vector<std::string> names;
  for (int i = 0; i < zip.getFileCount(); ++i) names.push_back(zip.getFileInfo(i)->zipFileName);
  return names;
}

class ZipTest : public ::testing::Test {
protected:
  void SetUp() override { InitAbstractStream(); }
  TempDir dir;
};
}  // namespace

TEST_F(ZipTest, ListsEntriesSortedByFullStoredName) {
  const std::string pak = dir / "data.pak";
  ASSERT_TRUE(WriteZip(pak, {{"b.txt", "b"}, {"A.txt", "a"}, {"a/c.txt", "c"}, {"textures/", ""}}));
  ZipReader zip;
  ASSERT_TRUE(zip.OpenZip(pak));
  EXPECT_EQ(Listed(zip), (std::vector<std::string>{"A.txt", "a/c.txt", "b.txt", "textures/"}));
  EXPECT_EQ(zip.getFileInfo(1)->path, "a");
  EXPECT_EQ(zip.getFileInfoByName("a/c.txt"), zip.getFileInfo(1));
  EXPECT_EQ(zip.getFileInfoByName("c.txt"), nullptr);  // full names only
  EXPECT_THROW(zip.getFileInfo(-1), FatalError);
  try {
    zip.getFileInfo(4);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "TZipReader.getFileInfo(): Invalid index 4");
  }
  Ref<TStream> c = zip.ExtractFile("A/C.TXT");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ReadString(1), "c");
  zip.CloseZip();
  EXPECT_EQ(zip.getFileCount(), 0);
  EXPECT_EQ(zip.getName(), "");
}

TEST_F(ZipTest, FindFileFollowsTheListFlags) {
  ASSERT_TRUE(WriteZip(dir / "data.pak", {{"Models/Wall.DDS", "w"}, {"a.txt", "a"}}));
  struct Case { bool ignoreCase, ignorePaths; std::string query, found; };
  for (const Case& c : std::vector<Case>{
           {false, false, "Models/Wall.DDS", "Models/Wall.DDS"},
           {false, false, "models/wall.dds", ""},
           {false, false, "Wall.DDS", ""},
           {false, true, "textures/Wall.DDS", "Models/Wall.DDS"},
           {false, true, "textures/wall.dds", ""},
           {true, false, "MODELS/WALL.dds", "models/wall.dds"},
           {true, true, "Textures/WALL.dds", "models/wall.dds"},
           {true, true, "missing.dds", ""},
       }) {
    SCOPED_TRACE(c.query + (c.ignoreCase ? " ignoring case" : "") + (c.ignorePaths ? " ignoring paths" : ""));
    Ref<TStream> s = ReadFile(dir / "data.pak");
    Ref<TZipFileList> list = TZipFileList::create(s, c.ignoreCase, c.ignorePaths);
    ASSERT_TRUE(list);
    SZipFileEntry* e = list->findFile(c.query);
    EXPECT_EQ(e ? e->zipFileName : std::string(), c.found);
  }
  EXPECT_EQ(TZipFileList::create(nullptr, false, false), nullptr);
}

TEST_F(ZipTest, ExtraFieldsAreSkippedExactly) {
  RawZip raw;
  raw.Add(RawZip::Entry("one.bin", "first").Stored().Extra(std::string(7, 'x')));
  raw.Add(RawZip::Entry("", "").Stored());
  raw.Add(RawZip::Entry("two.bin", "second").Stored().Extra(std::string(300, 'y')));
  const std::string bytes = raw.Bytes();
  dir.Write("raw.zip", bytes);
  ZipReader zip;
  ASSERT_TRUE(zip.OpenZip(dir / "raw.zip"));
  ASSERT_EQ(Listed(zip), (std::vector<std::string>{"", "one.bin", "two.bin"}));
  EXPECT_EQ(bytes.substr(size_t(zip.getFileInfo(1)->fileDataPosition), 5), "first");
  EXPECT_EQ(bytes.substr(size_t(zip.getFileInfo(2)->fileDataPosition), 6), "second");
}

TEST_F(ZipTest, DataDescriptorEntriesAreListedFromTheCentralDirectory) {
  RawZip raw;
  raw.Add(RawZip::Entry("z.txt", Pattern(3000)).Descriptor());
  raw.Add(RawZip::Entry("Dir/y.txt", "why").Stored().Descriptor());
  raw.Add(RawZip::Entry("x.txt", "ex").Descriptor());
  const std::string bytes = raw.Bytes();
  dir.Write("dd.pak", bytes);
  ZipReader zip;
  ASSERT_TRUE(zip.OpenZip(dir / "dd.pak"));
  EXPECT_EQ(Listed(zip), (std::vector<std::string>{"Dir/y.txt", "x.txt", "z.txt"}));
  EXPECT_EQ(bytes.substr(size_t(zip.getFileInfo(0)->fileDataPosition), 3), "why");
  EXPECT_EQ(zip.getFileInfo(2)->header.DataDescriptor.UncompressedSize, 3000u);
  Ref<TStream> s = ReadStream("zip::" + dir / "dd.pak//z.txt");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ReadString(3000), Pattern(3000));
}

TEST_F(ZipTest, NonArchivesDoNotOpen) {
  dir.Write("empty.pak", "");
  dir.Write("text.pak", "this is not a zip archive at all, just some words");
  ZipReader zip;
  for (const char* name : {"empty.pak", "text.pak", "missing.pak"}) {
    EXPECT_FALSE(zip.OpenZip(dir / name)) << name;
    EXPECT_EQ(zip.getFileCount(), 0);
    EXPECT_EQ(ReadStream("zip::" + dir / name + "//a.txt"), nullptr);
  }
}

TEST_F(ZipTest, EntryStreamReadsWholeEntryAndSeeks) {
  const std::string data = Pattern(10000);
  ASSERT_TRUE(WriteZip(dir / "data.pak", {{"textures/wall.dds", data}}));
  Ref<TZipStream> z = new TZipStream;
  ASSERT_TRUE(z->Open_(dir / "data.pak", "textures/wall.dds", ReadFile(dir / "data.pak")));
  EXPECT_EQ(z->Size(), 10000);
  std::string got(12000, '\0');
  int64_t total = 0;
  while (int64_t n = z->Read(got.data() + total, 12000 - total)) total += n;
  EXPECT_EQ(total, 10000);
  EXPECT_EQ(got.substr(0, 10000), data);
  EXPECT_EQ(z->Read(got.data(), 10), 0);

  EXPECT_EQ(z->Seek(100), 100);  // backward: the entry restarts
  EXPECT_EQ(z->ReadString(10), data.substr(100, 10));
  EXPECT_EQ(z->Seek(5000), 5000);  // forward: decompressed and discarded
  EXPECT_EQ(z->ReadString(10), data.substr(5000, 10));
  try {
    z->Seek(12000);
    FAIL();
  } catch (const TStreamException& e) {
    EXPECT_STREQ(e.what(), "TZipStream.Seek : Pos() should be 12000 but is 10000");
  }
  try {
    z->Seek(-5);  // restarts the entry, then cannot discard backwards
    FAIL();
  } catch (const TStreamException& e) {
    EXPECT_STREQ(e.what(), "TZipStream.DiscardBytes_ : negative count (-5)");
  }
  z->Close();
  try {
    z->ReadByte();
    FAIL();
  } catch (const TStreamException& e) {
    EXPECT_STREQ(e.what(), "Attempt to read from closed stream");
  }
  z->Close();
  EXPECT_THROW(z->WriteByte(1), TStreamException);
}

TEST_F(ZipTest, ZipUrlsMatchNamesIgnoringCaseAndSeparators) {
  ASSERT_TRUE(WriteZip(dir / "Data.PAK", {{"Textures/Wall.dds", "wall"}, {"inner.dds", "inner"}}));
  const std::string root = dir.Path();
  std::string back = root;
  std::replace(back.begin(), back.end(), '/', '\\');
  for (const std::string& url : std::vector<std::string>{
           "zip::" + root + "/Data.PAK//Textures/Wall.dds",
           "ZIP::" + root + "/data.pak//TEXTURES/wall.DDS",
           "zip::" + back + "\\Data.PAK\\\\Textures\\Wall.dds",
           "zip::" + root + "/DATA.pak//textures\\wall.dds",
       }) {
    SCOPED_TRACE(url);
    Ref<TStream> s = ReadStream(url);
    ASSERT_TRUE(s);
    EXPECT_NE(dynamic_cast<TBufferedStream*>(s.Get()), nullptr);
    EXPECT_EQ(s->ReadString(4), "wall");
  }
  // An entry text holding "::" names the entry after its last "::".
  Ref<TStream> inner = ReadStream("zip::" + root + "/data.pak//abstract::inner.dds");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->ReadString(5), "inner");
}

// Entries are found through the archive's directory kept from earlier opens;
// they must come out as a walk of the archive as it now stands finds them.
TEST_F(ZipTest, KeptDirectoriesAnswerAsTheArchiveNowStands) {
  const std::string pak = dir / "data.pak";
  const auto read = [&](const std::string& entry) {
    Ref<TStream> s = ReadStream("zip::" + pak + "//" + entry);
    return s ? s->ReadString(s->Size()) : std::string("(none)");
  };
  struct Step {
    std::vector<ZipItem> items;
    std::vector<std::pair<std::string, std::string>> reads;  // entry, what it reads
  };
  // Each archive is written over the last in place, mostly within one tick of
  // the file system's clock and some of the same size.
  for (const Step& step : std::vector<Step>{
           {{{"Dir/File.txt", "first"}, {"dir/file.txt", "exact"}, {"b.txt", "bee"}},
            {{"dir/file.txt", "exact"}, {"DIR/FILE.TXT", "first"}, {"dir\\File.txt", "first"},
             {"b.txt", "bee"}, {"B.TXT", "bee"}, {"c.txt", "(none)"}}},
           {{{"Dir/File.txt", "first"}, {"dir/file.txt", "exact"}, {"c.txt", "sea"}},  // same size
            {{"c.txt", "sea"}, {"b.txt", "(none)"}, {"dir/file.txt", "exact"}}},
           {{{"dir/file.txt", "exact"}, {"Dir/File.txt", "first"}, {"c.txt", "sea"}},  // swapped, same size
            {{"dir/file.txt", "exact"}, {"DIR/FILE.TXT", "exact"}, {"Dir/File.txt", "first"}}},
           {{{"new/a.txt", "a"}, {"c.txt", "SEA!"}},
            {{"c.txt", "SEA!"}, {"NEW/A.TXT", "a"}, {"dir/file.txt", "(none)"}}},
       }) {
    ASSERT_TRUE(WriteZip(pak, step.items));
    for (int pass = 0; pass < 2; ++pass)  // the second pass through the kept directory
      for (const auto& [entry, text] : step.reads) EXPECT_EQ(read(entry), text) << entry << ", pass " << pass;
  }
}

// An archive on disk stays open between its entries: entries opened one
// after another, several at once and again must read right, and a file
// replaced, rewritten or removed must be read as it now stands.
TEST_F(ZipTest, ArchivesKeptOpenReadAsTheFileNowStands) {
  std::vector<ZipItem> items;
  for (int i = 0; i < 300; ++i)
    items.push_back({"Dir" + std::to_string(i % 7) + "/Entry" + std::to_string(i) + ".BIN",
                     Pattern(size_t(i * 37 % 3001), unsigned(i + 1))});
  const std::string pak = dir / "Kept.PAK";
  ASSERT_TRUE(WriteZip(pak, items));
  // Exact and lower-cased spellings of the archive name the same file.
  const auto url = [&](int i, bool lower) {
    return "zip::" + (lower ? dir / "kept.pak" : pak) + "//" + LowerAscii(items[size_t(i)].name);
  };
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 300; ++i) {
      Ref<TStream> s = ReadStream(url(i, (i + round) % 2 == 0));
      ASSERT_TRUE(s) << i;
      EXPECT_EQ(s->ReadString(s->Size()), items[size_t(i)].data) << i << ", round " << round;
    }

  // Ten entries open at once, read in turns, one of them backwards.
  std::vector<Ref<TStream>> open;
  for (int i = 0; i < 10; ++i) open.push_back(ReadStream(url(100 + i * 17, false)));
  for (size_t at = 0; at < 3000; at += 250)
    for (int i = 0; i < 10; ++i) {
      const std::string& data = items[size_t(100 + i * 17)].data;
      if (at >= data.size()) continue;
      ASSERT_TRUE(open[size_t(i)]);
      open[size_t(i)]->Seek(int64_t(at));
      EXPECT_EQ(open[size_t(i)]->ReadString(int64_t(std::min<size_t>(250, data.size() - at))), data.substr(at, 250));
    }
  open[0]->Seek(5);
  EXPECT_EQ(open[0]->ReadString(20), items[100].data.substr(5, 20));

  // Replaced by a new file while entries of the old one are open: those read
  // on from the old file, new opens read the new one.
  Ref<TStream> unread = ReadStream(url(299, false));
  ASSERT_TRUE(unread);
  ASSERT_TRUE(WriteZip(dir / "next.pak", {{"Dir0/Entry0.BIN", "replaced"}, {"new.txt", "new entry"}}));
  ASSERT_EQ(std::rename((dir / "next.pak").c_str(), pak.c_str()), 0);
  EXPECT_EQ(unread->ReadString(unread->Size()), items[299].data);
  for (bool lower : {false, true}) {
    Ref<TStream> s = ReadStream(url(0, lower));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ReadString(s->Size()), "replaced");
    EXPECT_EQ(ReadStream(url(1, lower)), nullptr);
    Ref<TStream> added = ReadStream("zip::" + pak + "//NEW.txt");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->ReadString(9), "new entry");
  }
  open.clear();

  // Rewritten in place with the same length, and removed.
  ASSERT_TRUE(WriteZip(pak, {{"Dir0/Entry0.BIN", "REPLACED"}, {"new.txt", "NEW ENTRY"}}));
  for (int i = 0; i < 2; ++i) {
    Ref<TStream> s = ReadStream(url(0, false));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ReadString(8), "REPLACED");
  }
  ASSERT_EQ(std::remove(pak.c_str()), 0);
  EXPECT_EQ(ReadStream(url(0, false)), nullptr);
  EXPECT_EQ(ReadStream(url(0, true)), nullptr);
}

namespace {
// How many descriptors this process holds on the file at path, deleted or not.
int FdsOn(const std::string& path) {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
      if (len <= 0) continue;
      const std::string t(target, size_t(len));
      n += t == path || t == path + " (deleted)";
    }
    closedir(d);
  }
  return n;
}
}  // namespace

// A pak deleted while its handle is kept for the next entry does not keep
// its disk space taken: the next open of it finds it gone and lets the
// handle go, whichever spelling of its name the kept handle was opened by.
TEST_F(ZipTest, AnArchiveDeletedWhileKeptOpenIsLetGoAtTheNextOpen) {
  ClearAbstractPaths();  // lets go of archives kept by earlier tests
  for (bool lower : {false, true}) {
    SCOPED_TRACE(lower ? "opened by its lower-cased name" : "opened by its own name");
    const std::string pak = dir / "Gone.PAK";
    ASSERT_TRUE(WriteZip(pak, {{"a.txt", "kept open"}}));
    const std::string url = "zip::" + (lower ? dir / "gone.pak" : pak) + "//a.txt";
    {
      Ref<TStream> s = ReadStream(url);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->ReadString(9), "kept open");
    }
    EXPECT_EQ(FdsOn(pak), 1) << "the handle is kept for the next entry";
    ASSERT_EQ(std::remove(pak.c_str()), 0);
    EXPECT_EQ(ReadStream(url), nullptr);
    EXPECT_EQ(FdsOn(pak), 0) << "the deleted archive is still held open";
  }
}

namespace {
// Has every archive taken as settled while it lives, as the archives of a
// game, written long before it runs, are; the kept archives are forgotten
// on the way in and out.
class SettleEveryArchive {
public:
  SettleEveryArchive() : before_(zipio::SetSettleTime(-int64_t(3600) * 1000000000)) { ClearAbstractPaths(); }
  ~SettleEveryArchive() {
    zipio::SetSettleTime(before_);
    ClearAbstractPaths();
  }
  SettleEveryArchive(const SettleEveryArchive&) = delete;
  SettleEveryArchive& operator=(const SettleEveryArchive&) = delete;

private:
  int64_t before_;
};

// Runs body with the archives read as just written (checked against the
// file at every open) and as settled (read from memory).
template <class Body>
void ReadJustWrittenAndSettled(Body body) {
  for (const bool settle : {false, true}) {
    SCOPED_TRACE(settle ? "settled" : "just written");
    std::optional<SettleEveryArchive> settled;
    if (settle) settled.emplace();
    body();
  }
}

// Waits until the clock that stamps files has moved past the change time of
// the file at path, as it long has for a settled file: a change made now
// gives the file another change time.
void WaitPastChangeTime(const std::string& path) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (ns(now) > ns(st.st_ctim)) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
}  // namespace

// A settled archive (one whose file has not changed for a while) is read
// from its kept handle and its directory kept in memory, without looking at
// its directory on disk again: every change to the file must still be seen
// at the next open, the kept handles let go of a file removed, and an
// archive in an asset folder still opens only beneath that folder.
TEST_F(ZipTest, SettledArchivesAreReadFromMemoryAndStillSeeEveryChange) {
  SettleEveryArchive settled;
  ASSERT_TRUE(CreateDir(dir / "g"));
  const std::string pak = dir / "g/Kept.PAK", outside = dir / "outside.pak";
  // Entries stored (even) and deflated (odd), some larger than a window or
  // a read of minizip's; version v changes the stored bytes, not their
  // sizes, and extra makes the first entry longer.
  const auto data = [](int i, unsigned v, size_t extra = 0) {
    return Pattern(size_t(i * 997 % 30011) + (i == 0 ? extra : 0), i % 2 ? 1u : unsigned(i) + v);
  };
  const auto archive = [&](unsigned v, size_t extra) {
    RawZip raw;
    for (int i = 0; i < 40; ++i) {
      RawZip::Entry e("Dir" + std::to_string(i % 3) + "/Entry" + std::to_string(i) + ".BIN", data(i, v, extra));
      raw.Add(i % 2 ? e : e.Stored());
    }
    return raw.Bytes();
  };
  const auto url = [&](int i, bool lower) {
    const std::string name = "Dir" + std::to_string(i % 3) + "/Entry" + std::to_string(i) + ".BIN";
    return "zip::" + (lower ? dir / "g/kept.pak" : pak) + "//" + (lower ? LowerAscii(name) : name);
  };
  dir.Write("g/Kept.PAK", archive(1, 0));
  ASSERT_TRUE(WriteZip(outside, {{"Dir0/Entry0.BIN", "outside"}}));
  RegisterAbstractPath(dir / "g");
  Ref<TStream> held;  // an entry of the file as it stood before it was replaced
  struct Step {
    const char* what;
    std::function<void()> change;
    unsigned version;  // what the entries read (0: none opens)
    size_t extra = 0;
  };
  const std::vector<Step> steps = {
      {"as written", [] {}, 1},
      {"replaced by another file while an entry is open",
       [&] {
         held = ReadStream(url(2, false));
         dir.Write("next.pak", archive(2, 0));
         ASSERT_EQ(std::rename((dir / "next.pak").c_str(), pak.c_str()), 0);
       },
       2},
      {"rewritten in place, the same size, its modification time set back",
       [&] {
         // The entry opened before reads on from the file replaced.
         ASSERT_TRUE(held);
         EXPECT_EQ(held->ReadString(held->Size()), data(2, 1));
         held = nullptr;
         struct stat st;
         ASSERT_EQ(stat(pak.c_str(), &st), 0);
         WaitPastChangeTime(pak);
         const std::string bytes = archive(3, 0);
         ASSERT_EQ(bytes.size(), size_t(st.st_size));
         {
           std::FILE* f = std::fopen(pak.c_str(), "r+b");
           ASSERT_TRUE(f);
           std::fwrite(bytes.data(), 1, bytes.size(), f);
           std::fclose(f);
         }
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, pak.c_str(), times, 0), 0);
       },
       3},
      {"rewritten in place with another size",
       [&] {
         WaitPastChangeTime(pak);
         dir.Write("g/Kept.PAK", archive(4, 100));
       },
       4, 100},
      {"swapped for a link to an archive outside the asset folder",
       [&] {
         ASSERT_EQ(symlink(outside.c_str(), (dir / "g/link.pak").c_str()), 0);
         ASSERT_EQ(std::rename((dir / "g/link.pak").c_str(), pak.c_str()), 0);
       },
       0},
      {"removed",
       [&] {
         ASSERT_EQ(std::remove(pak.c_str()), 0);
         dir.Write("g/Kept.PAK", archive(5, 0));
         for (int i = 0; i < 3; ++i) EXPECT_TRUE(Ref<TStream>(ReadStream(url(i, false))));
         EXPECT_EQ(FdsOn(pak), 1) << "the handle is kept for the next entry";
         ASSERT_EQ(std::remove(pak.c_str()), 0);
       },
       0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (int pass = 0; pass < 2; ++pass)  // the second pass through the kept handle and directory
      for (int i = 0; i < 40; ++i) {
        Ref<TStream> s = ReadStream(url(i, (i + pass) % 2 == 0));
        if (!step.version) {
          EXPECT_EQ(s, nullptr) << i;
          continue;
        }
        ASSERT_TRUE(s) << i << ", pass " << pass;
        EXPECT_EQ(s->ReadString(s->Size()), data(i, step.version, step.extra)) << i << ", pass " << pass;
      }
    // Entries open at once, and a name the archive lacks.
    if (step.version) {
      std::vector<Ref<TStream>> open;
      for (int i = 1; i < 40; i += 7) open.push_back(ReadStream(url(i, false)));
      for (size_t k = 0; k < open.size(); ++k) {
        ASSERT_TRUE(open[k]);
        EXPECT_EQ(open[k]->ReadString(open[k]->Size()), data(int(1 + 7 * k), step.version));
      }
      EXPECT_EQ(ReadStream("zip::" + pak + "//Dir0/Missing.BIN"), nullptr);
    }
  }
  EXPECT_EQ(FdsOn(pak), 0) << "the removed archive is still held open";
}

TEST_F(ZipTest, ZipAndFallbackProtocolsFailCleanly) {
  ASSERT_TRUE(WriteZip(dir / "data.pak", {{"a.txt", "in archive"}}));
  dir.Write("loose.txt", "loose file");
  const std::string pak = dir / "data.pak";
  EXPECT_EQ(ReadStream("zip::" + pak), nullptr);   // no "//"
  EXPECT_EQ(ReadStream("zip?::" + pak), nullptr);
  EXPECT_EQ(ReadStream("zip::" + pak + "//missing.txt"), nullptr);
  EXPECT_EQ(ReadStream("zip?::" + dir / "nope.pak//" + dir / "loose.txt"), nullptr);
  EXPECT_EQ(OpenStream("zip::" + pak + "//a.txt", true, true), nullptr);  // never for writing
  Ref<TStream> fallback = ReadStream("zip?::" + pak + "//" + dir / "loose.txt");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->ReadString(10), "loose file");
  Ref<TStream> found = ReadStream("zip?::" + pak + "//a.txt");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ReadString(10), "in archive");
}

TEST_F(ZipTest, CorruptAndLyingArchivesNeverCrash) {
  const std::string good = Pattern(20000);
  {
    RawZip raw;  // a deflate stream of garbage
    raw.Add(RawZip::Entry("bad.bin", good).Compressed(std::string(400, '\xFF')));
    dir.Write("corrupt.pak", raw.Bytes());
    Ref<TStream> s = ReadStream("zip::" + dir / "corrupt.pak//bad.bin");
    ASSERT_TRUE(s);
    try {
      s->ReadString(100);
      FAIL() << "corrupt data must raise";
    } catch (const TZipStreamReadException& e) {
      EXPECT_EQ(e.msg, "Zip data error");
      EXPECT_STREQ(e.what(), "Zip data error");
    }
    ZipReader zip;
    ASSERT_TRUE(zip.OpenZip(dir / "corrupt.pak"));
    EXPECT_EQ(zip.ExtractFile("bad.bin"), nullptr);
  }
  {
    RawZip raw;  // local header claims an enormous compressed size
    raw.Add(RawZip::Entry("a.bin", "aaaa").Stored().LocalSize(0xFFFFFFF0u));
    raw.Add(RawZip::Entry("b.bin", "bbbb").Stored());
    dir.Write("lying.pak", raw.Bytes());
    ZipReader zip;
    ASSERT_TRUE(zip.OpenZip(dir / "lying.pak"));
    EXPECT_EQ(Listed(zip), std::vector<std::string>{"a.bin"});
  }
  {
    RawZip raw;  // the end record claims 65535 entries
    raw.Add(RawZip::Entry("a.bin", good));
    raw.SetCount(0xFFFF);
    dir.Write("count.pak", raw.Bytes());
    ZipReader zip;
    if (zip.OpenZip(dir / "count.pak")) {
      EXPECT_LE(zip.getFileCount(), 1);
    }
    Ref<TStream> s = ReadStream("zip::" + dir / "count.pak//a.bin");
    if (s) {
      EXPECT_EQ(s->ReadString(20000), good);
    }
  }
  {
    RawZip raw;  // data descriptors with a lying count: the central walk is bounded
    raw.Add(RawZip::Entry("d.bin", good).Descriptor());
    raw.SetCount(0xFFFF);
    dir.Write("ddcount.pak", raw.Bytes());
    ZipReader zip;
    if (zip.OpenZip(dir / "ddcount.pak")) {
      EXPECT_LE(zip.getFileCount(), 1);
    }
  }
  {
    ASSERT_TRUE(WriteZip(dir / "whole.pak", {{"big.bin", good}, {"small.bin", "s"}}));
    const std::string bytes = TempDir::Read(dir / "whole.pak");
    for (size_t cut : {size_t(10), bytes.size() / 2, bytes.size() - 10}) {
      dir.Write("cut.pak", bytes.substr(0, cut));
      ZipReader zip;
      zip.OpenZip(dir / "cut.pak");
      for (const char* e : {"big.bin", "small.bin"}) {
        Ref<TStream> s = ReadStream("zip::" + dir / "cut.pak//" + e);
        if (!s) continue;
        try {
          s->ReadString(s->Size());
        } catch (const TStreamException&) {
        }
      }
    }
  }
}

TEST_F(ZipTest, EveryPathReleasesTheArchiveFile) {
  ASSERT_TRUE(WriteZip(dir / "data.pak", {{"a.txt", Pattern(5000)}}));
  RawZip raw;
  raw.Add(RawZip::Entry("bad.bin", Pattern(5000)).Compressed(std::string(100, '\xFF')));
  dir.Write("corrupt.pak", raw.Bytes());
  dir.Write("text.pak", "not an archive");
  ClearAbstractPaths();  // lets go of archives kept by earlier tests
  const int before = OpenFds();
  int kept = 0;  // descriptors held after the first round: the archive kept open for its next entry
  for (int i = 0; i < 20; ++i) {
    { Ref<TStream> s = ReadStream("zip::" + dir / "data.pak//a.txt"); ASSERT_TRUE(s); s->ReadString(100); }
    EXPECT_EQ(ReadStream("zip::" + dir / "data.pak//missing.txt"), nullptr);
    EXPECT_EQ(ReadStream("zip::" + dir / "text.pak//a.txt"), nullptr);
    {
      Ref<TStream> s = ReadStream("zip::" + dir / "corrupt.pak//bad.bin");
      ASSERT_TRUE(s);
      EXPECT_THROW(s->ReadString(10), TZipStreamReadException);
    }
    { Ref<TStream> s = ReadStream("zip?::" + dir / "data.pak//missing.txt"); }
    { ZipReader zip; zip.OpenZip(dir / "data.pak"); }
    if (i == 0) kept = OpenFds();
    EXPECT_EQ(OpenFds(), kept);
  }
  EXPECT_LE(kept, before + 3);
  // Clearing the asset map lets go of every archive kept open.
  ClearAbstractPaths();
  EXPECT_EQ(OpenFds(), before);
}

// An entry is taken into memory only up to the size the engine's file
// readers take: one that claims more is refused at once, with a warning,
// before anything is decompressed or reserved.
TEST_F(ZipTest, ExtractionRefusesEntriesLargerThanTheCap) {
  RawZip raw;
  raw.Add(RawZip::Entry("huge.bin", std::string(4000, '\0')).ClaimedSize(uint32_t(kMaxExtractBytes) + 1));
  raw.Add(RawZip::Entry("ok.bin", Pattern(4000)));
  const std::string pak = dir.Write("huge.pak", raw.Bytes());
  ZipReader zip;
  ASSERT_TRUE(zip.OpenZip(pak));
  LogCapture log;
  AllocCounter::ResetLargest();
  EXPECT_EQ(zip.ExtractFile("huge.bin"), nullptr);
  EXPECT_LT(AllocCounter::Largest(), int64_t(1) << 20);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Zip entry \"huge.bin\" in \"" + pak +
                                                "\" is larger than 1024 MB; not extracted."});
  zip.ExtractFileToDisk("huge.bin", dir / "out.bin");
  EXPECT_EQ(TempDir::Read(dir / "out.bin"), "");
  Ref<TStream> ok = zip.ExtractFile("ok.bin");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ReadString(4000), Pattern(4000));
}

// An extracted entry costs its own size in memory: the data goes straight
// into the stream handed back, in pieces taken as it arrives, never copied.
TEST_F(ZipTest, ExtractionHoldsAboutTheEntrysSize) {
  constexpr size_t kSize = (size_t(48) << 20) + 12345;  // deflates to about 50 KB
  {
    std::string data(kSize, '\0');
    data.replace(0, 4, "head");
    data.replace(kSize - 4, 4, "tail");
    ASSERT_TRUE(WriteZip(dir / "zeros.pak", {{"zeros.bin", data}}));
  }
  ZipReader zip;
  ASSERT_TRUE(zip.OpenZip(dir / "zeros.pak"));
  AllocCounter::ResetPeakLive();
  const int64_t before = AllocCounter::Live();
  Ref<TStream> s = zip.ExtractFile("zeros.bin");
  const int64_t peak = AllocCounter::PeakLive() - before;
  ASSERT_TRUE(s);
  EXPECT_LT(peak, int64_t(kSize) + int64_t(kSize) / 20) << "the entry was held more than once";
  EXPECT_EQ(s->Size(), int64_t(kSize));
  EXPECT_EQ(s->ReadString(4), "head");
  s->Seek(int64_t(kSize) - 4);
  EXPECT_EQ(s->ReadString(4), "tail");

  // A claim just under the cap is held only as far as the entry's data goes.
  RawZip raw;
  raw.Add(RawZip::Entry("claim.bin", Pattern(4000)).ClaimedSize(uint32_t(kMaxExtractBytes) - 1));
  const std::string pak = dir.Write("claim.pak", raw.Bytes());
  ZipReader claim;
  ASSERT_TRUE(claim.OpenZip(pak));
  LogCapture log;
  AllocCounter::ResetLargest();
  EXPECT_EQ(claim.ExtractFile("claim.bin"), nullptr);
  EXPECT_LT(AllocCounter::Largest(), int64_t(8) << 20);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Zip entry \"claim.bin\" in \"" + pak +
                                                "\" is damaged: it ends after 4000 of its 1073741823 bytes."});
}

// An entry is held as far as its data goes: a megabyte that states a size
// just under the cap is refused once its data ends, without a buffer of the
// stated size made ahead of it.
TEST_F(ZipTest, ExtractionGrowsAsTheDataArrives) {
  std::string noise(size_t(1) << 20, '\0');
  uint32_t x = 7;
  for (char& c : noise) c = char((x = x * 1664525u + 1013904223u) >> 24);
  RawZip raw;
  raw.Add(RawZip::Entry("claim.bin", noise).ClaimedSize(uint32_t(kMaxExtractBytes) - 1));
  const std::string pak = dir.Write("claim.pak", raw.Bytes());
  ZipReader zip;
  ASSERT_TRUE(zip.OpenZip(pak));
  LogCapture log;
  AllocCounter::ResetPeakLive();
  const int64_t before = AllocCounter::Live();
  EXPECT_EQ(zip.ExtractFile("claim.bin"), nullptr);
  EXPECT_LT(AllocCounter::PeakLive() - before, int64_t(4) << 20);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Zip entry \"claim.bin\" in \"" + pak +
                                                "\" is damaged: it ends after 1048576 of its 1073741823 bytes."});
}

// A damaged entry is not served as if it were sound: data that ends before
// the entry's size or does not match its CRC fails at the end of the read;
// an entry whose local header disagrees with the central directory (here
// on its compressed size) and an encrypted one without a password do not
// open; each with one warning naming the entry and the archive.
TEST_F(ZipTest, DamagedAndEncryptedEntriesAreRefusedWithAWarning) {
  const std::string data = Pattern(10000);
  std::string flipped = data;
  flipped[7000] ^= 0x20;
  // A deflate stream cut short ends early like a stored entry does, after
  // the bytes its data still makes.
  const std::string cutDeflate = Deflate(data).substr(0, 2000);
  const std::string cutWarning =
      "is damaged: it ends after " + std::to_string(Inflate(cutDeflate).size()) + " of its 10000 bytes";
  ASSERT_LT(Inflate(cutDeflate).size(), 10000u);
  struct Case {
    const char* name;
    RawZip::Entry entry;
    const char* problem;  // "" for the sound entry
    bool opens = true;    // the stream opens (and a damaged one fails as it is read)
  };
  const std::vector<Case> cases = {
      {"sound.bin", RawZip::Entry("sound.bin", data), ""},
      {"stored.bin", RawZip::Entry("stored.bin", data).Stored(), ""},
      {"cut.bin", RawZip::Entry("cut.bin", data).Stored().Compressed(data.substr(0, 6000)),
       "is damaged: it ends after 6000 of its 10000 bytes"},
      {"cutdeflate.bin", RawZip::Entry("cutdeflate.bin", data).Compressed(cutDeflate), cutWarning.c_str()},
      {"crc.bin", RawZip::Entry("crc.bin", data).Stored().Compressed(flipped),
       "is damaged: its data does not match its CRC"},
      {"crcdeflate.bin", RawZip::Entry("crcdeflate.bin", data).Compressed(Deflate(flipped)),
       "is damaged: its data does not match its CRC"},
      {"secret.bin", RawZip::Entry("secret.bin", data).Stored().Encrypted().Compressed(flipped),
       "is encrypted; not read", false},
      // Last: the walk of the local headers ends at its lying size.
      {"sizes.bin", RawZip::Entry("sizes.bin", data).LocalSize(1234),
       "is damaged: its local header does not match the central directory", false},
  };
  RawZip raw;
  for (const Case& c : cases) raw.Add(c.entry);
  const std::string pak = dir.Write("damaged.pak", raw.Bytes());
  ZipReader zip;
  ASSERT_TRUE(zip.OpenZip(pak));
  ReadJustWrittenAndSettled([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string head = "Warning: Zip entry \"" + std::string(c.name) + "\" in \"";
      auto checkLog = [&](const LogCapture& log, const std::string& archive) {
        if (c.problem && !*c.problem) {
          EXPECT_TRUE(log.lines.empty()) << log.Text();
          return;
        }
        ASSERT_EQ(log.lines.size(), 1u) << log.Text();
        EXPECT_EQ(log.lines[0], head + archive + "\" " + c.problem + ".");
      };
      for (int pass = 0; pass < 2; ++pass) {  // the second pass through the archive kept open
        LogCapture log;
        Ref<TStream> s = ReadStream("zip::" + pak + "//" + c.name);
        if (!c.opens) {
          EXPECT_EQ(s, nullptr);
        } else {
          ASSERT_TRUE(s);
          if (c.problem && !*c.problem) {
            EXPECT_EQ(s->ReadString(10000), data);
          } else {
            EXPECT_THROW(s->ReadString(10000), TStreamException);
          }
        }
        checkLog(log, pak);
      }
      LogCapture log;
      Ref<TStream> extracted = zip.ExtractFile(c.name);
      if (c.problem && !*c.problem) {
        ASSERT_TRUE(extracted);
        EXPECT_EQ(extracted->ReadString(10000), data);
      } else {
        EXPECT_EQ(extracted, nullptr);
      }
      checkLog(log, pak);
    }
  });
}

// An entry whose stated compressed data runs past the end of the archive is
// named as damaged for that, whether its data ends inside the archive or
// not, stored or deflated: a stored one, whose length is all there is to
// it, at once; a deflated one when its read reaches past the end. Through a
// zip URL and extracted from an open archive alike.
TEST_F(ZipTest, EntriesRunningPastTheArchiveEndAreNamedForIt) {
  const std::string data = Pattern(10000);
  struct Case {
    const char* name;
    RawZip::Entry entry;
    bool opens;  // the stream opens, and its read fails
  };
  const Case cases[] = {
      // Stated 1,000,000 bytes, stored and uncompressed; 10,000 there.
      {"stored.bin", RawZip::Entry("stored.bin", data).Stored().PackedSize(1000000).ClaimedSize(1000000), false},
      // Stored, its 10,000 bytes all there, but a compressed size of 1,000,000.
      {"whole.bin", RawZip::Entry("whole.bin", data).Stored().PackedSize(1000000), false},
      {"deflated.bin", RawZip::Entry("deflated.bin", data).PackedSize(1000000), true},
  };
  ReadJustWrittenAndSettled([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      RawZip raw;
      raw.Add(c.entry);
      const std::string pak = dir.Write(std::string(c.name) + ".pak", raw.Bytes());
      const std::string warning = "Warning: Zip entry \"" + std::string(c.name) + "\" in \"" + pak +
                                  "\" is damaged: its stated data size of 1000000 bytes runs past the end of the archive.";
      for (int pass = 0; pass < 2; ++pass) {  // the second pass through the archive kept open
        LogCapture log;
        Ref<TStream> s = ReadStream("zip::" + pak + "//" + c.name);
        if (c.opens) {
          ASSERT_TRUE(s);
          EXPECT_THROW(s->ReadString(10000), TZipStreamReadException);
        } else {
          EXPECT_EQ(s, nullptr);
        }
        EXPECT_EQ(log.lines, std::vector<std::string>{warning});
      }
      ZipReader zip;
      ASSERT_TRUE(zip.OpenZip(pak));
      LogCapture log;
      EXPECT_EQ(zip.ExtractFile(c.name), nullptr);
      EXPECT_EQ(log.lines, std::vector<std::string>{warning});
    }
  });
}

TEST_F(ZipTest, PasswordsAreKeyedByCanonicalArchivePath) {
  EXPECT_EQ(TZipStream::GetCanonicalZipPath("/Game//Data/./x/../Game.PAK"), "/game/data/game.pak");
  EXPECT_EQ(TZipStream::GetCanonicalZipPath("abstract::Inner.PAK"), "abstract::inner.pak");
  SetZipStreamPasssword("/game/Data.pak", "secret");
  EXPECT_EQ(TZipStream::GetPassword("\\GAME\\data.pak"), "secret");
  ClearZipStreamPasssword("/game/data.pak");
  EXPECT_EQ(TZipStream::GetPassword("/game/data.pak"), "");
}

TEST_F(ZipTest, ArchiveInsideArchiveOpensThroughAnAbstractName) {
  ASSERT_TRUE(WriteZip(dir / "inner.zip", {{"deep.txt", "deep inside"}}));
  ASSERT_TRUE(CreateDir(dir / "assets"));
  ASSERT_TRUE(WriteZip(dir / "assets/outer.pak", {{"inner.pak", TempDir::Read(dir / "inner.zip")}}));
  ClearAbstractPaths();
  RegisterAbstractPath(dir / "assets");
  Ref<TStream> s = ReadStream("zip::abstract::inner.pak//deep.txt");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ReadString(11), "deep inside");
  // Loaders open by the cache key, so the key of a nested entry must open too.
  const std::string key = AbstractPath("zip::Abstract::Inner.pak//Deep.txt");
  EXPECT_EQ(key, "zip::abstract::inner.pak//deep.txt");
  Ref<TStream> byKey = ReadStream(key);
  ASSERT_TRUE(byKey);
  EXPECT_EQ(byKey->ReadString(11), "deep inside");
  ClearAbstractPaths();
}

TEST_F(ZipTest, WriterBuildsArchivesTheReaderOpens) {
  dir.Write("src/Model.GMF", Pattern(7000));
  ZipWriter w;
  ASSERT_TRUE(w.OpenZip(dir / "out.pak"));
  w.SetCompressionLevel(9);
  EXPECT_TRUE(w.AddFile(dir / "src/model.gmf"));
  Ref<TStream> text = CreateBankStream(nullptr);
  text->WriteString("from a stream");
  text->Seek(0);
  EXPECT_TRUE(w.AddStream(text, "notes/readme.txt"));
  EXPECT_FALSE(w.AddFile(dir / "missing.bin"));
  w.CloseZip("comment");
  ASSERT_TRUE(w.OpenZip(dir / "out.pak", true));
  Ref<TStream> more = CreateBankStream(nullptr);
  more->WriteString("appended");
  more->Seek(0);
  EXPECT_TRUE(w.AddStream(more, "late.txt"));
  w.CloseZip();

  ZipReader zip;
  ASSERT_TRUE(zip.OpenZip(dir / "out.pak"));
  ASSERT_EQ(zip.getFileCount(), 3);
  Ref<TStream> notes = ReadStream("zip::" + dir / "out.pak//notes/readme.txt");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->ReadString(13), "from a stream");
  Ref<TStream> late = zip.ExtractFile("LATE.TXT");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->ReadString(8), "appended");
}
