// Start-ups that end with a fatal error: each ends with status 1 and its text
// on standard error and in the log.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/TempDir.h"
#include "demo/DemoProcess.h"

namespace {

// A run without message boxes (nobody could answer one) and without a sound
// device.
DemoRun RunFatal(const TempDir& dir, const std::vector<std::string>& args) {
  return RunDemoIn(dir.Path(), args, {{"ENGINE_HEADLESS", "1"}, {"ALSOFT_DRIVERS", "null"}});
}

void ExpectFatal(const DemoRun& run, const std::string& text) {
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("Error: " + text), std::string::npos) << run.err;
  EXPECT_NE(run.log.find("Error: " + text), std::string::npos) << run.log;
  // The audio device (opened by the player's sounds before the scene loads)
  // is closed on the way out too: OpenAL has nothing to complain about.
  EXPECT_EQ(run.err.find("AL lib"), std::string::npos) << run.err;
}

}  // namespace

TEST(DemoFatal, WithoutThePhysicsLibraryFailsToCreateTheWorld) {
  TempDir dir;
  CopyDemoInto(dir.Path());
  const DemoRun run = RunFatal(dir, {"+screenres", "320x240"});
  ExpectFatal(run, "Failed to create world.");
  EXPECT_NE(run.log.find("Warning: Failed to initialize Newton."), std::string::npos) << run.log;
}

// Sizes no window or render target can have count as a window that could not
// be made, and nothing further is tried.
TEST(DemoFatal, ImpossibleScreenSizesFailToCreateTheWindow) {
  for (const char* size : {"0x480", "-640x480", "100000x100", "20000x16"}) {
    SCOPED_TRACE(size);
    TempDir dir;
    CopyDemoInto(dir.Path(), {"libnewton.so"});
    const DemoRun run = RunFatal(dir, {"+screenres", size});
    ExpectFatal(run, "Failed to create graphics window.");
    EXPECT_EQ(run.log.find("Initializing Renderer"), std::string::npos) << "no world was made";
  }
}

// A frame too small for the three bloom halvings leaves the renderer without
// targets, which ends the start-up instead of drawing from missing buffers.
TEST(DemoFatal, AWindowTooSmallForTheRenderTargetsEndsTheStartUp) {
  TempDir dir;
  CopyDemoInto(dir.Path(), {"libnewton.so"});
  ExpectFatal(RunFatal(dir, {"+screenres", "7x7"}), "Failed to create render targets.");
}

TEST(DemoFatal, WithoutADisplayFailsToCreateTheWindow) {
  TempDir dir;
  CopyDemoInto(dir.Path(), {"libnewton.so"});
  const DemoRun run = RunDemoIn(dir.Path(), {"+screenres", "320x240"},
                                {{"ENGINE_HEADLESS", "1"},
                                 {"ALSOFT_DRIVERS", "null"},
                                 {"DISPLAY", std::nullopt},
                                 {"WAYLAND_DISPLAY", std::nullopt}});
  ExpectFatal(run, "Failed to create graphics window.");
}

// The program's folder with its shaders and generated content, and the scene
// folder holding only what the test puts there: no scene, or one whose header
// is not a QMP header of three parts.
TEST(DemoFatal, AMissingOrUnreadableSceneFailsToLoad) {
  for (const char* header : {"", "QMP_1\n"}) {
    SCOPED_TRACE(header);
    TempDir dir;
    CopyDemoInto(dir.Path(), {"libnewton.so", "libJointLibrary.so"});
    CopyDemoContentInto(dir.Path(), {"assets", "data"});
    if (*header) {
      dir.Write("scenes/harrowmere.qmp", std::string(header) + "model {\n\tpath=marker.gmf\n}\n");
    }
    ExpectFatal(RunFatal(dir, {"+screenres", "320x240"}), "Failed to load scene.");
  }
}
