// Start-ups that end with a fatal error: each ends with status 1 and its text
// on standard error and in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "core/TempDir.h"
#include "demo/DemoProcess.h"

namespace {

// A run without message boxes (nobody could answer one) and without a sound
// device.
DemoRun RunFatal(const TempDir& dir, const std::vector<std::string>& args) {
  return RunDemoIn(dir.Path(), args, {{"ENGINE_HEADLESS", "1"}, {"ALSOFT_DRIVERS", "null"}});
}

int Count(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

void ExpectFatal(const DemoRun& run, const std::string& text) {
  EXPECT_EQ(run.status, 1) << run.err;
  // Said once, on standard error and in the log.
  EXPECT_EQ(Count(run.err, "Error: " + text), 1) << run.err;
  EXPECT_EQ(Count(run.log, "Error: " + text), 1) << run.log;
  // The audio device (opened by the player's sounds before the scene loads)
  // is closed on the way out too: OpenAL has nothing to complain about.
  EXPECT_EQ(run.err.find("AL lib"), std::string::npos) << run.err;
}

}  // namespace

// Missing, or not a library at all: the log names the file and gives the
// loader's reason.
TEST(DemoFatal, WithoutThePhysicsLibraryFailsToCreateTheWorld) {
  struct Case {
    const char* name;
    std::string library;  // the bytes of libnewton.so; none: no file
    const char* reason;
  };
  for (const Case& c : {Case{"missing", "", "cannot open shared object file"},
                        Case{"broken", std::string(4096, 'x'), "invalid ELF header"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyDemoInto(dir.Path());
    if (!c.library.empty()) dir.Write("libnewton.so", c.library);
    const DemoRun run = RunFatal(dir, {"+screenres", "320x240"});
    ExpectFatal(run, "Failed to create world.");
    EXPECT_EQ(Count(run.log, "Warning: Failed to initialize Newton."), 1) << run.log;
    const std::string file = (std::filesystem::path(dir.Path()) / "libnewton.so").string();
    bool named = false;
    std::istringstream lines(run.log);
    for (std::string line; std::getline(lines, line);)
      named |= line.rfind("Warning: ", 0) == 0 && line.find(file) != std::string::npos &&
               line.find(c.reason) != std::string::npos;
    EXPECT_TRUE(named) << "no warning names " << file << " with \"" << c.reason << "\"\n" << run.log;
  }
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
    const DemoRun run = RunFatal(dir, {"+screenres", "320x240"});
    ExpectFatal(run, "Failed to load scene.");
    // The line before names the scene file: the name looked for and the
    // folder it was looked for in, or the file found as the engine keys it
    // (lower case).
    std::string found = (std::filesystem::path(dir.Path()) / "scenes" / "harrowmere.qmp").string();
    std::transform(found.begin(), found.end(), found.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string named = *header ? "Warning: Failed to load scene \"" + found + "\": unreadable, or not a QMP scene."
                                      : "Warning: Failed to load scene \"abstract::harrowmere.qmp\": Path not found. "
                                        "Looked in the asset folder \"" + dir.Path() + "\" and the folders within it.";
    EXPECT_EQ(Count(run.log, named), 1) << named << "\n" << run.log;
    EXPECT_LT(run.log.find(named), run.log.find("Error: Failed to load scene.")) << run.log;
  }
}

// A shader file the scene's terrain needs is missing: the program ends with
// the notice once, after a log line that names the file.
TEST(DemoFatal, AMissingShaderFileIsNamedAndTheNoticeGivenOnce) {
  for (const char* missing : {"terrain.frag", "terrain.vert"}) {
    SCOPED_TRACE(missing);
    TempDir dir;
    CopyDemoInto(dir.Path(), {"libnewton.so", "libJointLibrary.so"});
    CopyDemoContentInto(dir.Path(), {"assets", "data", "scenes"});
    std::filesystem::remove(std::filesystem::path(dir.Path()) / "assets" / "shaders" / missing);
    const DemoRun run = RunFatal(dir, {"+screenres", "320x240"});
    ExpectFatal(run, "Failed to load shader.");
    // A warning before the notice names the file.
    bool named = false;
    std::istringstream lines(run.log.substr(0, run.log.find("Error: Failed to load shader.")));
    for (std::string line; std::getline(lines, line);)
      named |= line.rfind("Warning: ", 0) == 0 && line.find(missing) != std::string::npos;
    EXPECT_TRUE(named) << run.log;
  }
}
