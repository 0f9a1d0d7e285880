// The launcher as a user meets it: a copy of the program beside a stand-in
// demo that records its arguments, driven by key presses through xdotool.
// Each test runs its own virtual X server, so that no other window can take
// the keyboard focus while the keys are typed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Last: it brings in Xlib.
#include "support/PrivateDisplay.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// Every wait is for an event (a display number, a window, a program's end);
// the deadlines only stop a test that would hang, and leave room for a
// machine loaded many times over, where a sanitized GTK program can take tens
// of seconds to show its window.
constexpr int kStartTimeoutMs = 180000;
constexpr int kRunTimeoutMs = 300000;

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

class LauncherWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(display.Name().empty()) << "no virtual display: " << display.Problem();
    std::string pattern = (fs::temp_directory_path() / "launcher-gl.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    fs::copy_file(BinDir() / "launcher", dir / "launcher");
    fs::copy_file(BinDir() / "demo_standin", dir / "demo");
    fs::create_directory(dir / "scenes");
  }
  void TearDown() override { fs::remove_all(dir); }

  void AddLevels(const Args& names) {
    for (const auto& n : names) WriteFile(dir / "scenes" / n, "QMP_1_0\n");
  }

  // Runs xdotool with args on the test's display and waits for it.
  void Xdo(const Args& args) {
    Args command{"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    int status = -1;
    const pid_t pid = Spawn(command, env);
    EXPECT_TRUE(pid > 0 && WaitFor(pid, kStartTimeoutMs, &status) && status == 0)
        << ::testing::PrintToString(args);
  }

  // Starts the launcher, hands its window to act once it shows, and waits for
  // the launcher to end; returns its exit status.
  int Drive(const std::function<void(unsigned long window)>& act) {
    fs::remove(dir / "demo-args");
    env = Environment({{"DISPLAY", display.Name()},
                       {"CI", "1"},
                       // GTK's own allocations that live to the end
                       // of the process are not the launcher's leaks.
                       {"ASAN_OPTIONS", "detect_leaks=0"},
                       {"GDK_BACKEND", "x11"}});
    const pid_t pid = Spawn({(dir / "launcher").string()}, env, "/dev/null", (dir / "stderr").string());
    EXPECT_GT(pid, 0);
    if (pid <= 0) return -2;

    const std::string found = (dir / "window").string();
    const pid_t search = Spawn({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid),
                                "--name", "^Harrowmere Safe Mode$"},
                               env, found);
    const bool searched = search > 0 && WaitFor(search, kStartTimeoutMs);
    const unsigned long window = std::strtoul(ReadWholeFile(found).c_str(), nullptr, 10);
    EXPECT_TRUE(searched && window != 0) << "the launcher's window did not appear";
    if (searched && window != 0) act(window);
    int status = -1;
    EXPECT_TRUE(WaitFor(pid, kRunTimeoutMs, &status)) << "the launcher did not end";
    return status;
  }

  // Types the keys into the launcher's window, or closes the window when keys
  // is empty; returns the launcher's exit status.
  int Run(const Args& keys) {
    return Drive([&](unsigned long window) {
      if (keys.empty()) {
        display.RequestClose(window);
        return;
      }
      Xdo({"windowfocus", "--sync", std::to_string(window)});
      Args typed{"key", "--delay", "40"};
      typed.insert(typed.end(), keys.begin(), keys.end());
      Xdo(typed);
    });
  }

  // The argument vector the stand-in demo recorded (empty when it never ran).
  Args DemoArgs() const {
    Args args;
    const std::string raw = ReadWholeFile(dir / "demo-args");
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i)
      if (raw[i] == '\0') {
        args.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    return args;
  }

  Args Expected(const Args& options) const {
    Args args{(dir / "demo").string()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  static std::string Cfg(const Args& values, const std::string& extra = "") {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
      text += "gadget" + std::to_string(i) + "=\"" + values[i] + "\"\r\n";
    return text + extra;
  }

  PrivateDisplay display;
  fs::path dir;
  std::vector<std::string> env;
};

// From "Go" the Tab key walks: level, resolution, shadow, the four check
// boxes, and back to "Go"; arrows change a combo box, space a check box.

TEST_F(LauncherWindow, DefaultChoicesStartDemoWithTheDefaultOptions) {
  AddLevels({"level1.qmp", "Default.QMP", "level2.QMP"});
  EXPECT_EQ(Run({"space"}), 0) << "\"Go\" has the keyboard focus";
  EXPECT_EQ(DemoArgs(), Expected({"+map", "scenes\\level1.qmp", "+screenres", "800x600", "+shadowquality", "1",
                                  "+fullscreen", "0", "+godrays", "0", "+motionblur", "0",
                                  "+ambient_occlusion", "0"}));
  EXPECT_TRUE(fs::equivalent(ReadWholeFile(dir / "demo-cwd"), dir)) << "demo runs in the launcher's folder";
  EXPECT_EQ(ReadWholeFile(dir / "launcher.cfg"), Cfg({"0", "1", "1", "0", "0", "0", "0"}));
  EXPECT_FALSE(fs::exists(dir / "demo.cfg")) << "the demo's own settings are not the launcher's business";
}

TEST_F(LauncherWindow, ChangedChoicesReachDemoAndAreRememberedNextTime) {
  // Shell syntax in a level name must reach the demo as plain text.
  const std::string hostile = "b;touch pwned;$(touch pwned2) `touch pwned3` 'q\" *";
  AddLevels({"a.qmp", hostile + ".qmp", "c.qmp", "d\xFF\xFE.qmp"});
  const Args changed = Expected({"+map", "scenes\\" + hostile + ".qmp", "+screenres", "1152x864",
                                 "+shadowquality", "0", "+fullscreen", "1", "+godrays", "0", "+motionblur", "1",
                                 "+ambient_occlusion", "1"});
  EXPECT_EQ(Run({"Tab", "Down", "Tab", "Down", "Down", "Tab", "Up", "Tab", "space", "Tab", "Tab", "space", "Tab",
                 "space", "Tab", "Return"}),
            0);
  EXPECT_EQ(DemoArgs(), changed);
  for (const char* name : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_EQ(ReadWholeFile(dir / "launcher.cfg"), Cfg({"1", "3", "0", "1", "0", "1", "1"}));

  // The next start shows the same choices.
  EXPECT_EQ(Run({"Return"}), 0);
  EXPECT_EQ(DemoArgs(), changed);
  EXPECT_EQ(ReadWholeFile(dir / "launcher.cfg"), Cfg({"1", "3", "0", "1", "0", "1", "1"}));

  // A name that is not UTF-8 is passed byte for byte, not as the shown text.
  Args last = changed;
  last[2] = "scenes\\d\xFF\xFE.qmp";
  EXPECT_EQ(Run({"Tab", "Down", "Down", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"}), 0);
  EXPECT_EQ(DemoArgs(), last);
}

// The window keeps its fixed size whatever the level names, and the controls
// stand at their places: a click in the first and third check box rows and on
// the button below them gives exactly those two options.
TEST_F(LauncherWindow, FixedSizeWindowWithControlsAtTheirPlaces) {
  AddLevels({"level1.qmp", std::string(200, 'w') + ".qmp"});
  const int status = Drive([&](unsigned long window) {
    Display* d = XOpenDisplay(display.Name().c_str());
    ASSERT_NE(d, nullptr);
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, window, &attrs);
    XCloseDisplay(d);
    EXPECT_EQ(attrs.width, 280);
    EXPECT_EQ(attrs.height, 300);
    const std::string w = std::to_string(window);
    for (const char* y : {"149", "193", "245"})  // "Pelny ekran", "Rozmycie obrazu", "Go"
      Xdo({"mousemove", "--window", w, "--sync", "60", y, "click", "1"});
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(DemoArgs(), Expected({"+map", "scenes\\level1.qmp", "+screenres", "800x600", "+shadowquality", "1",
                                  "+fullscreen", "1", "+godrays", "0", "+motionblur", "1",
                                  "+ambient_occlusion", "0"}));
}

TEST_F(LauncherWindow, SavedIndicesOutOfRangeAndNoLevelsStillGiveAUsableCommandLine) {
  AddLevels({"Default.qmp"});
  WriteFile(dir / "launcher.cfg", Cfg({"4", "99", "-3", "1", "0", "0", "0"}, "a line that is no setting\r\n"));
  EXPECT_EQ(Run({"Return"}), 0);
  EXPECT_EQ(DemoArgs(), Expected({"+screenres", "1600x1200", "+shadowquality", "0", "+fullscreen", "1",
                                  "+godrays", "0", "+motionblur", "0", "+ambient_occlusion", "0"}));
  EXPECT_EQ(ReadWholeFile(dir / "launcher.cfg"), Cfg({"-1", "5", "0", "1", "0", "0", "0"}))
      << "a line that is no setting is not written back";
}

TEST_F(LauncherWindow, ClosingTheWindowSavesAndStartsNothing) {
  AddLevels({"a.qmp", "b.qmp"});
  WriteFile(dir / "launcher.cfg", Cfg({"1", "0", "3", "0", "1", "0", "1"}));
  EXPECT_EQ(Run({}), 0);
  EXPECT_FALSE(fs::exists(dir / "demo-args"));
  EXPECT_EQ(ReadWholeFile(dir / "launcher.cfg"), Cfg({"1", "0", "3", "0", "1", "0", "1"}));
}

TEST_F(LauncherWindow, MissingDemoIsAnErrorWithNonZeroExit) {
  fs::remove(dir / "demo");
  AddLevels({"level1.qmp"});
  EXPECT_NE(Run({"Tab", "Tab", "Tab", "Tab", "space", "Tab", "Tab", "Tab", "Tab", "Return"}), 0);
  const std::string err = ReadWholeFile(dir / "stderr");
  EXPECT_NE(err.find("Could not start " + (dir / "demo").string()), std::string::npos) << err;
  EXPECT_EQ(ReadWholeFile(dir / "launcher.cfg"), Cfg({"0", "1", "1", "1", "0", "0", "0"}))
      << "the choices are still remembered";
}

}  // namespace
