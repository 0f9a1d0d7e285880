#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>
#include <utility>

#include "core/AppLog.h"
#include "core/FileStream.h"
#include "core/FileSystem.h"
#include "core/TempDir.h"
#include "core/Text.h"
#include "support/OwnWrites.h"
#include "support/SpecialFiles.h"

TEST(FileSystem, LowerCasedPathsFindMixedCaseFiles) {
  TempDir dir;
  dir.Write("Textures/Wall.DDS", "12345");
  for (const std::string p : {"Textures/Wall.DDS", "textures/wall.dds", "TEXTURES\\WALL.dds", "textures//./wall.dds"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(FileType(dir / p), FILETYPE_FILE);
    EXPECT_EQ(FileSize(dir / p), 5);
    EXPECT_GT(FileTime(dir / p), 0);
    Ref<TStream> s = ReadStream(dir / p);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ReadString(5), "12345");
  }
  EXPECT_EQ(FileType(dir / "TEXTURES"), FILETYPE_DIR);
  EXPECT_EQ(FileSize(dir / "textures"), 0);
  EXPECT_EQ(FileType(dir / "textures/other.dds"), FILETYPE_NONE);
  EXPECT_EQ(FileSize(dir / "textures/other.dds"), -1);
  EXPECT_EQ(FileTime(dir / "textures/other.dds"), 0);
}

TEST(FileSystem, WritingResolvesTheFolderAndReusesAnExistingName) {
  TempDir dir;
  dir.Write("Data/Save.TXT", "old");
  { Ref<TStream> w = WriteStream(dir / "data/save.txt"); ASSERT_TRUE(w); w->WriteString("new"); }
  EXPECT_EQ(TempDir::Read(dir / "Data/Save.TXT"), "new");
  { Ref<TStream> w = WriteStream(dir / "DATA/fresh.txt"); ASSERT_TRUE(w); w->WriteString("f"); }
  EXPECT_EQ(TempDir::Read(dir / "Data/fresh.txt"), "f");
  EXPECT_TRUE(CreateDir(dir / "a/b/c", true));
  EXPECT_EQ(FileType(dir / "a/b/c"), FILETYPE_DIR);
  EXPECT_TRUE(DeleteFile(dir / "data/FRESH.txt"));
  EXPECT_EQ(FileType(dir / "Data/fresh.txt"), FILETYPE_NONE);
}

TEST(FileSystem, OddEntriesHaveTypeNone) {
  TempDir dir;
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(FileType(dir / "dangling"), FILETYPE_NONE);
  EXPECT_EQ(FileType(dir / "fifo"), FILETYPE_NONE);
  EXPECT_EQ(ReadStream(dir / "fifo"), nullptr);  // never blocks on a pipe
  auto names = LoadDir(dir.Path());
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"dangling", "fifo"}));
  EXPECT_FALSE(LoadDir(dir / "missing"));
}

// A replace writes over a plain file, or makes one where nothing is; a FIFO,
// socket, device or folder, at the path or at the end of a link, stays as it
// is and the replace fails. Run as root, following a link to a device and
// renaming over it would turn the system's /dev/null into a plain file.
TEST(FileSystem, ReplaceFileWritesOnlyOverPlainFiles) {
  TempDir dir;
  dir.Write("file", "old");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir / "folder"));
  ASSERT_TRUE(MakeSocketFile(dir / "socket"));
  const bool device = MakeNullDevice(dir / "null");
  struct Case {
    std::string name, target;  // the path given, what it leads to
    bool replaced;
  };
  std::vector<Case> cases = {
      {"new", "new", true},        {"file", "file", true},       {"to-file", "file", true},
      {"fifo", "fifo", false},     {"to-fifo", "fifo", false},   {"folder", "folder", false},
      {"to-folder", "folder", false}, {"socket", "socket", false}, {"to-socket", "socket", false},
  };
  if (device) cases.insert(cases.end(), {{"null", "null", false}, {"to-null", "null", false}});
  for (const Case& c : cases) {
    if (c.name != c.target) {
      ASSERT_EQ(symlink(c.target.c_str(), (dir / c.name).c_str()), 0);
    }
  }
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.insert(e.path().filename());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TEntryStamp target = EntryStamp(dir / c.target);
    EXPECT_EQ(ReplaceFile(dir / c.name, "new", 3), c.replaced);
    if (c.name != c.target) {
      EXPECT_TRUE(S_ISLNK(EntryStamp(dir / c.name).mode)) << "a link stays a link";
    }
    if (c.replaced) {
      EXPECT_EQ(TempDir::Read(dir / c.target), "new");
      names.insert(c.target);
    } else {
      EXPECT_EQ(EntryStamp(dir / c.target), target);
    }
  }
  std::set<std::string> after;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) after.insert(e.path().filename());
  EXPECT_EQ(after, names) << "no temporary file is left";
  if (!device) GTEST_SKIP() << "this process may not make a device node: the link to one was not tried";
}

// The rename that puts a replace's file in place is checked by what it
// replaced: a FIFO, socket, folder or device swapped in at the name after
// the check (or made there where nothing was) comes out of it as it was, and
// the replace fails without leaving its temporary file.
TEST(FileSystem, ReplaceFileChecksWhatItsRenameReplaces) {
  TempDir dir;
  const std::string path = dir / "file";
  struct Swap {
    std::string kind;
    std::function<bool(const std::string&)> make;
  };
  std::vector<Swap> swaps = {
      {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"socket", [](const std::string& p) { return MakeSocketFile(p); }},
      {"folder", [](const std::string& p) { return std::filesystem::create_directory(p); }},
  };
  if (MakeNullDevice(dir / "probe")) {
    std::filesystem::remove(dir / "probe");
    swaps.push_back({"device", [](const std::string& p) { return MakeNullDevice(p); }});
  }
  for (const bool existed : {true, false}) {
    for (const Swap& swap : swaps) {
      SCOPED_TRACE(swap.kind + (existed ? " over a file" : " where nothing was"));
      if (existed) dir.Write("file", "old");
      TEntryStamp swapped;
      bool done = false;
      SetReplaceFileHook([&](TReplaceStep step) {
        if (step != TReplaceStep::BeforeRename || done) return;
        done = true;
        ASSERT_TRUE(swap.make(dir / "swap"));
        swapped = EntryStamp(dir / "swap");
        std::filesystem::remove(path);
        ASSERT_EQ(std::rename((dir / "swap").c_str(), path.c_str()), 0);
      });
      EXPECT_FALSE(ReplaceFile(path, "new", 3));
      SetReplaceFileHook(nullptr);
      EXPECT_TRUE(done);
      EXPECT_EQ(EntryStamp(path), swapped);
      std::set<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.insert(e.path().filename());
      EXPECT_EQ(names, std::set<std::string>{"file"}) << "no temporary file is left";
      std::filesystem::remove_all(path);
    }
  }
  if (swaps.size() < 4) GTEST_SKIP() << "this process may not make a device node: a device swapped in was not tried";
}

// A replace through a link writes into the folder that the link named when
// it was followed (the walk holds it open): a folder on the way swapped for
// a link elsewhere after that changes nothing of where the file goes, and
// nothing is made where that link points.
TEST(FileSystem, ReplaceFileWritesOnlyIntoTheFolderItsLinkNamed) {
  TempDir dir;
  dir.Write("real/demo.cfg", "old");
  ASSERT_TRUE(std::filesystem::create_directory(dir / "elsewhere"));
  ASSERT_EQ(symlink("real/demo.cfg", (dir / "link.cfg").c_str()), 0);
  SetReplaceFileHook([&](TReplaceStep step) {
    if (step != TReplaceStep::LinkFollowed) return;
    ASSERT_EQ(std::rename((dir / "real").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", (dir / "real").c_str()), 0);
  });
  EXPECT_TRUE(ReplaceFile(dir / "link.cfg", "new", 3));
  SetReplaceFileHook(nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
  EXPECT_EQ(TempDir::Read(dir / "moved/demo.cfg"), "new");
}

// Every file the programs write (a replace, a stream opened for writing) is
// reached through a link only when the running user owns the link; another
// user's link leaves the file it names as it was.
TEST(FileSystem, WritesFollowOnlyTheRunningUsersOwnLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
  TempDir dir;
  dir.Write("mine.txt", "old");
  dir.Write("theirs.txt", "old");
  ASSERT_TRUE(MakeLinkOwnedBy("mine.txt", dir / "own", ::geteuid()));
  ASSERT_TRUE(MakeLinkOwnedBy("theirs.txt", dir / "foreign", 65534));
  ASSERT_TRUE(MakeLinkOwnedBy("foreign", dir / "own-to-foreign", ::geteuid()));
  const auto stream = [](const std::string& path) {
    Ref<TStream> w(WriteStream(path));
    if (w) w->WriteString("streamed");
    return bool(w);
  };
  for (const auto& [name, target, ok] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"own", "mine.txt", true}, {"foreign", "theirs.txt", false}, {"own-to-foreign", "theirs.txt", false}}) {
    SCOPED_TRACE(name);
    TOwnPath why = TOwnPath::Failed;
    EXPECT_EQ(ReplaceFile(dir / name, "new", 3, &why), ok);
    EXPECT_EQ(why, ok ? TOwnPath::File : TOwnPath::ForeignLink);
    EXPECT_EQ(TempDir::Read(dir / target), ok ? "new" : "old");
    EXPECT_EQ(stream(dir / name), ok);
    EXPECT_EQ(TempDir::Read(dir / target), ok ? "streamed" : "old");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / name));
  }
}

namespace {
// Every writer of the file layer, for the tables of own writes.
std::vector<TOwnWriteWay> FileLayerWriters() {
  const auto logged = [](const std::string& path) {
    ResetAppLog();
    SetAppLogPath(path);
    ::testing::internal::CaptureStdout();
    AppLog("first");
    AppLog("second");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ResetAppLog();
    SetAppLogPath(DefaultAppLogPath());
    if (out == "first\nsecond\n") return true;
    // One warning, and the log is not tried again in the run.
    EXPECT_EQ(out.rfind("Warning: Log file \"" + path + "\" ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    return false;
  };
  const auto streamed = [](bool readable) {
    return [readable](const std::string& path) {
      Ref<TStream> s = OpenStream(path, readable, true);
      if (!s) return false;
      s->WriteString("streamed");
      s->Close();
      return true;
    };
  };
  return {
      {"the log", true, logged, true},
      {"a stream opened for writing", true, streamed(false)},
      {"a stream opened for reading and writing", true, streamed(true), false, false},
      {"a file replaced whole", false, [](const std::string& path) { return ReplaceFile(path, "new", 3); }},
      {"a file written whole", false, [](const std::string& path) { return WriteWholeFile(path, "whole", 5); }},
  };
}
}  // namespace

// Every way the engine writes a file follows only the running user's own
// links, all the way (in the folder part of a link's target too), and
// writes only over the user's own file: never another user's in a shared
// sticky folder, and in place never a file with a second name.
TEST(FileSystem, WritesReachOnlyOwnFilesThroughOwnLinks) { ExpectWritesOnlyOwnFilesThroughOwnLinks(FileLayerWriters()); }

// However the path is spelled, a write is led through a link only when the
// link is the running user's own, wherever it stands on the way.
TEST(FileSystem, WritesFollowOnlyOwnLinksHoweverThePathIsSpelled) {
  ExpectWritesFollowOnlyOwnLinksHoweverSpelled(FileLayerWriters());
}

// A home reached through root's link (/home -> /var/home) is the system's
// own: a user's write goes through it, and through the user's own link,
// wherever it stands on the way, while a third user's link there is refused.
TEST(FileSystem, AUsersWritesGoThroughRootsLinksButNoOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give links to others and run as another user";
  constexpr uid_t kUser = 65534;
  TempDir dir;
  const std::string file = dir.Write("var/home/user/settings.cfg", "old");
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  for (const std::string& p : {dir / "var/home/user", file}) ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0) << p;
  ASSERT_TRUE(MakeLinkOwnedBy("var/home", dir / "home", 0));
  ASSERT_TRUE(MakeLinkOwnedBy("var/home/user", dir / "mine", kUser));
  ASSERT_TRUE(MakeLinkOwnedBy("var/home", dir / "other", 12345));
  ASSERT_TRUE(MakeLinkOwnedBy("settings.cfg", dir / "var/home/user/root.cfg", 0));
  const std::vector<TOwnWriteWay> ways = FileLayerWriters();
  for (const TOwnWriteWay& way : ways) {
    SCOPED_TRACE(way.name);
    for (const auto& [path, written] : std::vector<std::pair<std::string, bool>>{
             {dir / "home/user/settings.cfg", true}, {dir / "mine/settings.cfg", true},
             {dir / "home/user/root.cfg", true}, {dir / "other/user/settings.cfg", false}}) {
      dir.Write("var/home/user/settings.cfg", "old");
      EXPECT_EXIT(
          {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) std::_Exit(4);
            std::_Exit(way.write(path) == written ? 0 : 3);
          },
          ::testing::ExitedWithCode(0), "")
          << path;
      EXPECT_EQ(TempDir::Read(file) != "old", written) << path;
    }
  }
}

TEST(FileSystem, FoldersListInOrdinalOrder) {
  TempDir dir;
  for (const char* n : {"b", "B", "a.txt", "_x", "A", "aa"}) dir.Write(n, n);
  EXPECT_EQ(LoadDir(dir.Path()), (std::vector<std::string>{"A", "B", "_x", "a.txt", "aa", "b"}));
}

// Remembered spellings only spare the folder listings: a case-changed path
// opens the file the folder-by-folder match opens.
TEST(FileSystem, RememberedSpellingsOpenWhatTheFolderMatchOpens) {
  TempDir dir;
  const std::vector<std::string> files{"A/x.txt", "a/X.txt", "M/n.TXT", "M/N.txt", "Q/r/S.txt", "q/R/s.txt", "t/U.txt"};
  for (const std::string& f : files) dir.Write(f, f);
  const std::vector<std::string> asked{"a/x.txt", "A/X.TXT", "m/n.txt", "M/N.TXT", "q/r/s.txt", "Q/R/S.TXT", "T/u.txt"};
  const auto open = [&](const std::string& p) {
    Ref<TStream> s = ReadStream(dir / p);
    return s ? s->ReadString(s->Size()) : std::string("(none)");
  };
  std::vector<std::string> before;
  for (const std::string& p : asked) before.push_back(open(p));
  for (const std::string& f : files) {
    RememberRealPath(dir / f);
    RememberRealPath(dir / ExtractDir(f));
  }
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(open(asked[i]), before[i]) << asked[i];
  // A remembered file that has gone is looked for afresh.
  ASSERT_EQ(std::rename((dir / "t/U.txt").c_str(), (dir / "t/V.txt").c_str()), 0);
  dir.Write("t/u.TXT", "moved");
  EXPECT_EQ(open("t/u.txt"), "moved");
  ForgetRealPaths();
}

// The file layer takes a canonical path as its own absolute, lower-cased
// form: exactly the paths that LowerAscii(RealPath(path)) gives back
// unchanged. Such a path opens the file its other spellings open, through a
// remembered spelling or the folder-by-folder match.
TEST(FileSystem, CanonicalPathsAreTheirOwnLowerCasedRealPath) {
  for (const std::string p : {"/", "/a", "/a/b.txt", "/x/.hidden/a..b/...", "/tmp/zip::x", "", "a/b", "./a", "/A",
                              "/a\\b", "\\a", "/a//b", "/a/./b", "/a/../b", "/a/", "/.", "/..", "//", "/a/."}) {
    EXPECT_EQ(IsCanonicalPath(p), LowerAscii(RealPath(p)) == p) << p;
    EXPECT_EQ(IsFoldedPath(p), LowerAscii(ForwardSlashes(p)) == p) << p;
  }
  TempDir dir;
  const std::string file = dir.Write("Dir/Sub/File.TXT", "x");
  const std::string canonical = LowerAscii(RealPath(file));
  ASSERT_TRUE(IsCanonicalPath(canonical));
  for (bool remembered : {false, true}) {
    SCOPED_TRACE(remembered ? "remembered" : "matched folder by folder");
    if (remembered) RememberRealPath(file);
    EXPECT_EQ(ResolvePath(canonical), file);
    EXPECT_EQ(FileType(canonical), FILETYPE_FILE);
    Ref<TStream> s = ReadStream(canonical);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ReadString(1), "x");
  }
  ForgetRealPaths();
}

TEST(FileSystem, RealPathIsLexical) {
  const std::string cwd = CurrentDir();
  struct Case { std::string in, out; };
  for (const Case& c : std::vector<Case>{
           {"/a/b/../c", "/a/c"},
           {"/a//b/./c/", "/a/b/c"},
           {"\\a\\b\\\\c", "/a/b/c"},
           {"/..", "/"},
           {"x/y", cwd + "/x/y"},
       }) {
    EXPECT_EQ(RealPath(c.in), c.out) << c.in;
  }
}

TEST(FileSystem, PathPartHelpers) {
  struct Case { std::string path, dir, name, ext, noext, all; };
  for (const Case& c : std::vector<Case>{
           {"/game/tex/wall.dds", "/game/tex", "wall.dds", "dds", "/game/tex/wall", "wall"},
           {"a\\b.c\\file", "a\\b.c", "file", "", "a\\b.c\\file", "file"},
           {"archive.tar.gz", "", "archive.tar.gz", "gz", "archive.tar", "archive.tar"},
           {"/top", "/", "top", "", "/top", "top"},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractDir(c.path), c.dir);
    EXPECT_EQ(StripDir(c.path), c.name);
    EXPECT_EQ(ExtractExt(c.path), c.ext);
    EXPECT_EQ(StripExt(c.path), c.noext);
    EXPECT_EQ(StripAll(c.path), c.all);
  }
}

TEST(FileSystem, AppFileIsTheRunningProgram) {
  EXPECT_EQ(StripDir(AppFile()), "core_tests");
  EXPECT_EQ(AppDir() + "/core_tests", AppFile());
  EXPECT_EQ(FileType(AppFile()), FILETYPE_FILE);
}
