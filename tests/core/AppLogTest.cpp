#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/FileSystem.h"
#include "core/Notify.h"
#include "core/TempDir.h"
#include "support/OpenWatch.h"
#include "support/SpecialFiles.h"

namespace {
// Each test starts a fresh run of the log writing into its own folder.
class AppLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetAppLog();
    SetAppLogPath(dir / "demo.log");
  }
  void TearDown() override {
    ResetAppLog();
    SetAppLogPath(DefaultAppLogPath());
  }
  std::string File() const { return TempDir::Read(dir / "demo.log"); }
  TempDir dir;
};
}  // namespace

TEST_F(AppLogTest, FirstMessageTruncatesAndLinesEndInCrLf) {
  dir.Write("demo.log", "stale content of an earlier run\r\n");
  AppLog("one");
  EXPECT_EQ(File(), "one\r\n");
  AppLog("two", 2);  // other bits change nothing
  EXPECT_EQ(File(), "one\r\ntwo\r\n");
}

TEST_F(AppLogTest, PrefixesAndTheFirstErrorIsFatal) {
  std::vector<std::string> seen;
  AppLogMode(1, [&](const std::string& t) { seen.push_back(t); return 0; });
  AppLog("careful", APPLOG_WARNING);
  try {
    AppLog("both", APPLOG_WARNING | APPLOG_ERROR);
    FAIL() << "the first error must be fatal";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Warning: Error: both");
  }
  EXPECT_TRUE(AppLogErrorGiven());
  EXPECT_NO_THROW(AppLog("later", APPLOG_ERROR));  // only the first one ends the run
  EXPECT_EQ(seen, (std::vector<std::string>{"Warning: careful", "Warning: Error: both", "Error: later"}));
  EXPECT_EQ(File(), "Warning: careful\r\nWarning: Error: both\r\nError: later\r\n");
}

TEST_F(AppLogTest, CallbackSeesTheErrorBeforeTheProgramEnds) {
  std::string seen;
  AppLogMode(1, [&](const std::string& t) { seen = t; return 0; });
  EXPECT_THROW(AppLog("boom", APPLOG_ERROR), FatalError);
  EXPECT_EQ(seen, "Error: boom");
  EXPECT_EQ(File(), "Error: boom\r\n");
}

TEST_F(AppLogTest, ModeZeroSilencesEverythingAndDropsTheCallback) {
  int calls = 0;
  AppLogMode(1, [&](const std::string&) { return ++calls; });
  AppLogMode(0);
  EXPECT_NO_THROW(AppLog("quiet", APPLOG_ERROR));
  EXPECT_FALSE(AppLogErrorGiven());
  EXPECT_EQ(FileType(dir / "demo.log"), FILETYPE_NONE);
  AppLogMode(1);
  AppLog("heard");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(File(), "heard\r\n");
}

TEST_F(AppLogTest, UnwritableFileIsRetriedAtEachMessage) {
  SetAppLogPath(dir / "later/demo.log");
  std::string seen;
  AppLogMode(1, [&](const std::string& t) { seen = t; return 0; });
  AppLog("lost");
  EXPECT_EQ(seen, "lost");
  ASSERT_TRUE(CreateDir(dir / "later"));
  AppLog("kept");
  EXPECT_EQ(TempDir::Read(dir / "later/demo.log"), "kept\r\n");
}

TEST_F(AppLogTest, NoticesReachTheLog) {
  SetNotifyHandler([](const std::string&, bool) {});
  Notify("Don't call GCEnter!!!");
  Notify("bad", true);
  SetNotifyHandler(nullptr);
  EXPECT_EQ(File(), "Don't call GCEnter!!!\r\nError: bad\r\n");
}

// The log writes only to a regular file (a link to one is followed). A
// FIFO, with a reader or without one (whose opening for writing would wait
// for a reader), or a device node at the end of a link, is never opened: one
// warning on standard output, and the run goes on without a log file.
TEST_F(AppLogTest, WritesOnlyToARegularFile) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", (dir / "to-fifo").c_str()), 0);
  const bool device = MakeNullDevice(dir / "null");
  if (device) {
    ASSERT_EQ(symlink("null", (dir / "to-null").c_str()), 0);
  }
  dir.Write("file", "stale\r\n");
  ASSERT_EQ(symlink("file", (dir / "to-file").c_str()), 0);
  // Opened before the watch starts, so that only the log's openings show.
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct Case {
    std::string name, target;
    bool written;
  };
  std::vector<Case> cases = {{"to-file", "file", true}, {"fifo", "fifo", false}, {"folder", "folder", false}};
  ASSERT_TRUE(CreateDir(dir / "folder"));
  if (device) cases.push_back({"to-null", "null", false});
  OpenWatch watch(dir.Path());
  ASSERT_TRUE(watch.Valid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAppLog();
    const std::string path = dir / c.name;
    SetAppLogPath(path);
    const TEntryStamp before = EntryStamp(dir / c.target);
    ::testing::internal::CaptureStdout();
    AppLog("first");
    AppLog("second");
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.written) {
      EXPECT_EQ(out, "first\nsecond\n");
      EXPECT_EQ(TempDir::Read(dir / c.target), "first\r\nsecond\r\n");
      EXPECT_EQ(watch.Opened(), std::vector<std::string>{c.target});
      continue;
    }
    EXPECT_EQ(out, "Warning: Log file \"" + path + "\" is not a regular file; the log is not written to it.\n"
                   "first\nsecond\n");
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{}) << "a FIFO or device is not even opened";
    EXPECT_EQ(EntryStamp(dir / c.target), before);
  }
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing reached the FIFO's reader";
  ::close(reader);
  // Without a reader, opening a FIFO for writing would wait for one forever.
  ResetAppLog();
  SetAppLogPath(dir / "to-fifo");
  ::testing::internal::CaptureStdout();
  AppLog("alone");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning: Log file \"" + (dir / "to-fifo") + "\" is not a regular file; the log is not written to it.\n"
            "alone\n");
  if (!device) GTEST_SKIP() << "this process may not make a device node: the link to one was not tried";
}

// The log is made by its exact name: where it is missing, a case twin
// beside it (a file, or a link to somebody else's file) is left alone.
TEST_F(AppLogTest, AFileItCreatesIsMatchedByItsExactNameOnly) {
  dir.Write("victim.txt", "victim");
  dir.Write("plain/DEMO.LOG", "twin");
  ASSERT_TRUE(CreateDir(dir / "linked"));
  ASSERT_EQ(symlink("../victim.txt", (dir / "linked/DEMO.LOG").c_str()), 0);
  for (const std::string folder : {"plain", "linked"}) {
    SCOPED_TRACE(folder);
    ResetAppLog();
    SetAppLogPath(dir / folder + "/demo.log");
    AppLog("line");
    EXPECT_EQ(TempDir::Read(dir / folder + "/demo.log"), "line\r\n");
  }
  EXPECT_EQ(TempDir::Read(dir / "victim.txt"), "victim");
  EXPECT_EQ(TempDir::Read(dir / "plain/DEMO.LOG"), "twin");
}

// A link at the log's path is followed only when it is the running user's
// own (what the kernel's protected-symlinks setting asks in shared folders):
// another user's link, or a link to nothing, is refused with one warning on
// standard output, and the log is not tried again in that run, even once
// the file the link names exists.
TEST_F(AppLogTest, ALinkAtItsPathIsFollowedOnlyWhenTheRunningUserOwnsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
  dir.Write("own.txt", "stale\r\n");
  dir.Write("victim.txt", "victim");
  ASSERT_TRUE(MakeLinkOwnedBy("own.txt", dir / "own.log", ::geteuid()));
  ASSERT_TRUE(MakeLinkOwnedBy("victim.txt", dir / "foreign.log", 65534));
  ASSERT_TRUE(MakeLinkOwnedBy("later.txt", dir / "dangling.log", ::geteuid()));
  struct Case {
    std::string name, target, why;  // why: "" when the log is written
  };
  for (const Case& c : std::vector<Case>{{"own.log", "own.txt", ""},
                                         {"foreign.log", "victim.txt", "is a link that another user owns"},
                                         {"dangling.log", "later.txt", "is a link to nothing"}}) {
    SCOPED_TRACE(c.name);
    ResetAppLog();
    const std::string path = dir / c.name;
    SetAppLogPath(path);
    ::unlink((dir / "later.txt").c_str());
    const std::string before = TempDir::Read(dir / c.target);
    ::testing::internal::CaptureStdout();
    AppLog("first");
    dir.Write("later.txt", "");
    AppLog("second");
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.why.empty()) {
      EXPECT_EQ(out, "first\nsecond\n");
      EXPECT_EQ(TempDir::Read(dir / c.target), "first\r\nsecond\r\n");
      continue;
    }
    EXPECT_EQ(out, "Warning: Log file \"" + path + "\" " + c.why + "; the log is not written to it.\nfirst\nsecond\n");
    EXPECT_EQ(TempDir::Read(dir / c.target), c.target == "later.txt" ? "" : before);
    struct stat st {};
    EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link stays as it was";
  }
}

TEST(AppLogFile, LiesBesideTheExecutableWithoutItsExtension) {
  EXPECT_EQ(DefaultAppLogPath(), AppDir() + "/core_tests.log");
}
