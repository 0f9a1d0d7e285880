/*
 * Checks demo settings by feeding argument lists through ParseAppArgs and comparing what
 * ReadDemoOptions and PostFilterFragments make of them. Settings and log are state shared by the
 * whole process, so the tests that touch them reset them at both ends. The display test instead
 * runs a copy of the demo as a child process in a temporary folder and judges it by exit status,
 * standard error and log. The fatal error test stays in this process, capturing standard error and
 * sending the log to a temporary file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppSettings.h"
#include "Demo.h"
#include "DemoOptions.h"
#include "Render.h"
#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Notify.h"
#include "platform/Window.h"
#include "core/TempDir.h"
#include "demo/DemoOptionsBuild.h"
#include "demo/DemoProcess.h"

// The demo's options from its command line, the window sizes it asks for,
// the frame-rate line, the start-up that fails without a display, and how
// fatal errors are reported.

namespace {

// One row of the table: arguments go in, and both the options read back and the post filter names
// derived from them must match.
struct OptionsCase {
  std::vector<std::string> args;
  TDemoOptions expected;
  // Compared as a whole vector, so order and length count as well as the names.
  std::vector<std::string> postfilters;
};

const std::string kGodrays = "abstract::postfilter_distancefog_bloom_godrays.frag";
const std::string kSsao = "abstract::postfilter_distancefog_bloom_ssao.frag";
const std::string kBoth = "abstract::postfilter_distancefog_bloom_godrays_ssao.frag";

}  // namespace

TEST(DemoOptions, FollowTheCommandLine) {
  // The shadowQuality of 3 here is the stored value, not the argument: "+shadowquality 1" also
  // yields 3, while "+shadowquality 3" yields 1 with highResShadows set to 1. A depth of 0 goes
  // with a window, 32 with fullscreen.
  const TDemoOptions defaults = MakeDemoOptions(1024, 768, 0, 3, 0, false, false, false, false);
  // Each call changes its own copy of the defaults, so a row names just the fields that differ and
  // cannot affect another row.
  auto with = [&](auto change) {
    TDemoOptions o = defaults;
    change(o);
    return o;
  };
  // Bad input falls into two groups. A size without exactly one lowercase x keeps 1024 x 768, as
  // "800X600" and "800x600x32" do. Once split, a part that is no number becomes 0, so "x600" gives
  // 0 by 600. Switches differ too: godrays takes 2 as off, but motionblur takes 2 as on. Shadow
  // qualities outside the known values, such as 7 and -1, end as 2.
  const std::vector<OptionsCase> cases = {
      // Nothing set: a 1024 x 768 window, low shadows, the default post
      // filter, motion blur off, mesh layers without shadows.
      {{}, defaults, {}},
      {{"+map", "scenes\\other.qmp"}, defaults, {}},
      {{"+screenres", "800x600"}, with([](auto& o) { o.width = 800, o.height = 600; }), {}},
      {{"+screenres", "800X600"}, defaults, {}},
      {{"+screenres", "800x600x32"}, defaults, {}},
      {{"+screenres", "800"}, defaults, {}},
      {{"+screenres", "wide x tall"}, with([](auto& o) { o.width = 0, o.height = 0; }), {}},
      {{"+screenres", "x600"}, with([](auto& o) { o.width = 0, o.height = 600; }), {}},
      {{"+fullscreen", "1"}, with([](auto& o) { o.depth = 32; }), {}},
      {{"-fullscreen"}, with([](auto& o) { o.depth = 32; }), {}},
      {{"+fullscreen", "0"}, defaults, {}},
      {{"+shadowquality", "0"}, with([](auto& o) { o.shadowQuality = 0; }), {}},
      {{"+shadowquality", "x"}, with([](auto& o) { o.shadowQuality = 0; }), {}},
      {{"+shadowquality", "1"}, defaults, {}},
      {{"+shadowquality", "2"}, with([](auto& o) { o.shadowQuality = 2; }), {}},
      {{"+shadowquality", "3"}, with([](auto& o) { o.shadowQuality = 1, o.highResShadows = 1; }), {}},
      {{"+shadowquality", "7"}, with([](auto& o) { o.shadowQuality = 2; }), {}},
      {{"+shadowquality", "-1"}, with([](auto& o) { o.shadowQuality = 2; }), {}},
      {{"+godrays", "1"}, with([](auto& o) { o.godrays = true; }), {kGodrays}},
      {{"-godrays"}, with([](auto& o) { o.godrays = true; }), {kGodrays}},
      {{"+godrays", "2"}, defaults, {}},
      {{"+ambient_occlusion", "1"}, with([](auto& o) { o.ambientOcclusion = true; }), {kSsao}},
      {{"+godrays", "1", "+ambient_occlusion", "1"},
       with([](auto& o) { o.godrays = o.ambientOcclusion = true; }),
       {kGodrays, kSsao, kBoth}},
      {{"+motionblur", "1"}, with([](auto& o) { o.motionBlur = true; }), {}},
      {{"+motionblur", "2"}, with([](auto& o) { o.motionBlur = true; }), {}},
      {{"+motionblur", "x"}, defaults, {}},
      {{"+motionblur", "0"}, defaults, {}},
      {{"+grassshadows", "1"}, with([](auto& o) { o.grassShadows = true; }), {}},
  };
  for (const OptionsCase& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    // A failed EXPECT does not stop the loop, so the trace shows which arguments the failure
    // belongs to.
    SCOPED_TRACE(line);
    // Without this reset, a setting from the row before would still be in place for rows that do
    // not name it.
    ResetAppSettings();
    ParseAppArgs(c.args);
    const TDemoOptions o = ReadDemoOptions();
    EXPECT_EQ(o.width, c.expected.width);
    EXPECT_EQ(o.height, c.expected.height);
    EXPECT_EQ(o.depth, c.expected.depth);
    EXPECT_EQ(o.shadowQuality, c.expected.shadowQuality);
    EXPECT_EQ(o.highResShadows, c.expected.highResShadows);
    EXPECT_EQ(o.godrays, c.expected.godrays);
    EXPECT_EQ(o.ambientOcclusion, c.expected.ambientOcclusion);
    EXPECT_EQ(o.motionBlur, c.expected.motionBlur);
    EXPECT_EQ(o.grassShadows, c.expected.grassShadows);
    // With both effects on, three names are expected: each single filter first, then the combined
    // one.
    EXPECT_EQ(PostFilterFragments(o), c.postfilters);
  }
  ResetAppSettings();
}

// SetApp stands in for values from the settings file, and the arguments are parsed on top of them.
// Godrays goes from 1 to 0, while shadowquality is not named, keeps its 3 and reads back as 1.
TEST(DemoOptions, TheCommandLineWinsOverTheSettingsFile) {
  ResetAppSettings();
  SetApp("shadowquality", "3");
  SetApp("godrays", "1");
  ParseAppArgs({"+godrays", "0"});
  const TDemoOptions o = ReadDemoOptions();
  EXPECT_EQ(o.shadowQuality, 1);
  EXPECT_FALSE(o.godrays);
  ResetAppSettings();
}

TEST(DemoOptions, WindowSizesOutsideOneToTheLimitAreRefused) {
  struct Case {
    int w, h, limit;
    bool allowed;
  };
  // Both ends of the range are allowed, and each side is tested by itself: 100 x 16384 fails a
  // limit of 8192 on its height alone. The rows with 32767 and 32768 also pin the value of
  // kMaxWindowSide.
  const std::vector<Case> cases = {
      {1, 1, kMaxWindowSide, true},      {1024, 768, kMaxWindowSide, true}, {0, 600, kMaxWindowSide, false},
      {800, 0, kMaxWindowSide, false},   {-5, 600, kMaxWindowSide, false},  {32767, 1, kMaxWindowSide, true},
      {32768, 1, kMaxWindowSide, false}, {100000, 100, kMaxWindowSide, false}, {8192, 100, 8192, true},
      {8193, 100, 8192, false},          {100, 16384, 8192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " limit " + std::to_string(c.limit));
    EXPECT_EQ(WindowSizeAllowed(c.w, c.h, c.limit), c.allowed);
  }
}

// Digits before the point use up part of the nine: 60 leaves seven decimals, 1234.5 leaves five.
// The zero before the point counts as one as well. 59.94 has no exact float, so its nearest value
// shows as 59.9399986.
TEST(DemoStats, FrameRateHasNineSignificantDigitsAndAlwaysAPoint) {
  EXPECT_EQ(FpsText(60), "FPS: 60.0000000");
  EXPECT_EQ(FpsText(0), "FPS: 0.00000000");
  EXPECT_EQ(FpsText(1234.5f), "FPS: 1234.50000");
  EXPECT_EQ(FpsText(59.94f), "FPS: 59.9399986");
}

// Without a display the window cannot open: the program ends at once with a
// failure status and says why on standard error and in its log.
TEST(DemoStartup, WithoutADisplayFailsToCreateTheWindow) {
  TempDir dir;
  CopyDemoInto(dir.Path());
  // A nullopt removes the variable from the child's environment, even if the test's own shell has
  // it. Naming x11 keeps SDL from picking another video driver that could work without a display.
  const DemoRun run = RunDemoIn(dir.Path(), {"+screenres", "640x480"},
                                {{"DISPLAY", std::nullopt},
                                 {"WAYLAND_DISPLAY", std::nullopt},
                                 {"SDL_VIDEODRIVER", "x11"},
                                 {"ENGINE_HEADLESS", "1"}});
  // RunDemoIn leaves the status at -1 when the demo cannot be started or is killed by a signal, so
  // 1 proves an ordinary exit.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Failed to create graphics window."), std::string::npos) << run.err;
  EXPECT_NE(run.log.find("Error: Failed to create graphics window."), std::string::npos) << run.log;
}

// A fatal error reaches standard error and the log once, also when the
// log's own first error raised it (the log has its line already).
TEST(DemoStartup, FatalErrorsReachStandardErrorAndTheLogOnce) {
  TempDir dir;
  const std::string log = dir / "demo.log";
  ResetAppLog();
  // All three reports below go to this one log, which is read once at the end.
  SetAppLogPath(log);
  auto count = [](const std::string& text, const std::string& line) {
    int n = 0;
    // Moves on by one character after each match, so a repeat anywhere in the text is counted,
    // even on the same line.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };

  // GoogleTest allows one capture of standard error at a time, so each must be ended by
  // GetCapturedStderr before the next starts.
  testing::internal::CaptureStderr();
  ReportFatal("Failed to load scene.");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "Error: Failed to load scene."), 1) << err;

  // Stays empty if AppLog does not throw, and then the count below is 0 and the test fails.
  std::string raised;
  try {
    AppLog("Shader failed to compile.", APPLOG_ERROR);
  } catch (const FatalError& e) {
    raised = e.what();
  }
  // Capturing starts after AppLog has thrown, so the one line expected here must come from
  // ReportFatal itself.
  testing::internal::CaptureStderr();
  ReportFatal(raised);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "Error: Shader failed to compile."), 1) << err;

  // A unit that shows its serious notice and then ends the program with the
  // same text: the notice is not given a second time.
  InstallNotifyHandler();
  // This capture spans both the notice and the report, so a second printing of the text would make
  // the count 2.
  testing::internal::CaptureStderr();
  try {
    Notify("Failed to load shader.", true);
    throw FatalError("Failed to load shader.");
  } catch (const FatalError& e) {
    ReportFatal(e.what());
  }
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "Error: Failed to load shader."), 1) << err;
  // The handler is process-wide, so it is taken out again for the tests that follow.
  SetNotifyHandler(nullptr);

  // Points the log away from the temporary folder before the test ends, so later tests do not
  // write there.
  SetAppLogPath(DefaultAppLogPath());
  const std::string text = TempDir::Read(log);
  EXPECT_EQ(count(text, "Error: Failed to load scene."), 1) << text;
  EXPECT_EQ(count(text, "Error: Shader failed to compile."), 1) << text;
  EXPECT_EQ(count(text, "Error: Failed to load shader."), 1) << text;
  ResetAppLog();
}
