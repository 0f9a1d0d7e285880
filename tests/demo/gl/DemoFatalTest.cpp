// Start-ups that end with a fatal error under a display: each ends with
// status 1 and its text on standard error and in the log.
#include <gtest/gtest.h>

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
