// The launcher as a user meets it: a copy of the program beside a stand-in
// demo that records its arguments, driven by key presses through xdotool.
// Each test runs its own virtual X server, so that no other window can take
// the keyboard focus while the keys are typed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xlib.h>

extern char** environ;

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// Every wait is for an event (a display number, a window, a program's end);
// the deadlines only stop a test that would hang, and leave room for a
// machine loaded many times over, where a sanitized GTK program can take tens
// of seconds to show its window.
constexpr int kStartTimeoutMs = 180000;
constexpr int kRunTimeoutMs = 300000;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The environment of this process with some variables replaced.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : set) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts a program (searched on PATH) with its output going to files; other
// descriptors without close-on-exec are inherited. -1 on failure.
pid_t Spawn(const Args& args, const std::vector<std::string>& env, const std::string& out = "/dev/null",
            const std::string& err = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto argv = CStrings(args);
  auto envp = CStrings(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for a child to end; a child still running after timeoutMs is killed
// and the wait fails. status gets the exit code, or -1 when it did not exit.
bool WaitFor(pid_t pid, int timeoutMs, int* status = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int raw = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return true;
}

// A virtual X server of our own for one test.
class PrivateDisplay {
public:
  PrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp"},
                 Environment({}));
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, kStartTimeoutMs) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitFor(pid_, 10000);
    }
  }
  const std::string& Name() const { return name_; }

private:
  pid_t pid_ = -1;
  std::string name_;
};

// Asks a window to close the way a window manager's close box does.
void RequestClose(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
}

class LauncherWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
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
    const unsigned long window = std::strtoul(ReadFile(found).c_str(), nullptr, 10);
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
        RequestClose(display.Name(), window);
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
    const std::string raw = ReadFile(dir / "demo-args");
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
  EXPECT_TRUE(fs::equivalent(ReadFile(dir / "demo-cwd"), dir)) << "demo runs in the launcher's folder";
  EXPECT_EQ(ReadFile(dir / "launcher.cfg"), Cfg({"0", "1", "1", "0", "0", "0", "0"}));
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
  EXPECT_EQ(ReadFile(dir / "launcher.cfg"), Cfg({"1", "3", "0", "1", "0", "1", "1"}));

  // The next start shows the same choices.
  EXPECT_EQ(Run({"Return"}), 0);
  EXPECT_EQ(DemoArgs(), changed);
  EXPECT_EQ(ReadFile(dir / "launcher.cfg"), Cfg({"1", "3", "0", "1", "0", "1", "1"}));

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
  WriteFile(dir / "launcher.cfg", Cfg({"4", "99", "-3", "1", "0", "0", "0"}, "a line kept as it is\r\n"));
  EXPECT_EQ(Run({"Return"}), 0);
  EXPECT_EQ(DemoArgs(), Expected({"+screenres", "1600x1200", "+shadowquality", "0", "+fullscreen", "1",
                                  "+godrays", "0", "+motionblur", "0", "+ambient_occlusion", "0"}));
  EXPECT_EQ(ReadFile(dir / "launcher.cfg"), Cfg({"-1", "5", "0", "1", "0", "0", "0"}, "a line kept as it is\r\n"));
}

TEST_F(LauncherWindow, ClosingTheWindowSavesAndStartsNothing) {
  AddLevels({"a.qmp", "b.qmp"});
  WriteFile(dir / "launcher.cfg", Cfg({"1", "0", "3", "0", "1", "0", "1"}));
  EXPECT_EQ(Run({}), 0);
  EXPECT_FALSE(fs::exists(dir / "demo-args"));
  EXPECT_EQ(ReadFile(dir / "launcher.cfg"), Cfg({"1", "0", "3", "0", "1", "0", "1"}));
}

TEST_F(LauncherWindow, MissingDemoIsAnErrorWithNonZeroExit) {
  fs::remove(dir / "demo");
  AddLevels({"level1.qmp"});
  EXPECT_NE(Run({"Tab", "Tab", "Tab", "Tab", "space", "Tab", "Tab", "Tab", "Tab", "Return"}), 0);
  const std::string err = ReadFile(dir / "stderr");
  EXPECT_NE(err.find("Could not start " + (dir / "demo").string()), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir / "launcher.cfg"), Cfg({"0", "1", "1", "1", "0", "0", "0"}))
      << "the choices are still remembered";
}

}  // namespace
