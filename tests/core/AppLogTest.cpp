#include <gtest/gtest.h>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/FileSystem.h"
#include "core/Notify.h"
#include "core/TempDir.h"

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

TEST(AppLogFile, LiesBesideTheExecutableWithoutItsExtension) {
  EXPECT_EQ(DefaultAppLogPath(), AppDir() + "/core_tests.log");
}
