#pragma once
// The built demo as a user meets it: a copy of the program with the
// generated scene beside it, shown on a virtual X server of its own, driven
// by keys and pointer moves through xdotool and watched through pictures of
// its window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "demo/DemoProcess.h"
// Last: it brings in Xlib.
#include "support/PrivateDisplay.h"

// Every wait is for an event (the window, a new frame, the program's end);
// the deadlines only stop a test that would hang. A sanitized demo on a
// loaded machine takes minutes to load its scene and seconds for a frame.
constexpr int kDemoStartTimeoutMs = 900000;
constexpr int kDemoFrameTimeoutMs = 300000;
constexpr int kDemoEndTimeoutMs = 300000;

using Picture = PrivateDisplay::Picture;

// A part of a picture, from (x0, y0) up to but without (x1, y1).
struct Area {
  int x0, y0, x1, y1;
};

struct AreaColour {
  double r = 0, g = 0, b = 0;
  double luma = 0;    // mean brightness (Rec. 601 weights)
  double spread = 0;  // standard deviation of the brightness
};

inline double Luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

inline AreaColour Measure(const Picture& pic, Area a) {
  AreaColour c;
  double n = 0, sq = 0;
  for (int y = a.y0; y < a.y1; ++y)
    for (int x = a.x0; x < a.x1; ++x) {
      const uint8_t* p = pic.At(x, y);
      c.r += p[0];
      c.g += p[1];
      c.b += p[2];
      const double l = Luma(p);
      c.luma += l;
      sq += l * l;
      ++n;
    }
  if (n == 0) return c;
  c.r /= n;
  c.g /= n;
  c.b /= n;
  c.luma /= n;
  c.spread = std::sqrt(std::max(0.0, sq / n - c.luma * c.luma));
  return c;
}

// How many pixels of an area have a debug guide's colour: pure green or
// pure red, which nothing lit in the scene comes near.
inline int GuidePixels(const Picture& pic, Area r) {
  int n = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      const uint8_t* p = pic.At(x, y);
      const bool green = p[1] >= 200 && p[0] <= 100 && p[2] <= 100;
      const bool red = p[0] >= 200 && p[1] <= 80 && p[2] <= 80;
      if (green || red) ++n;
    }
  return n;
}

// The mean absolute difference of the two pictures' channels over an area.
inline double MeanDifference(const Picture& a, const Picture& b, Area r) {
  if (a.width != b.width || a.height != b.height) return 255;
  double sum = 0, n = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      for (int k = 0; k < 3; ++k) {
        sum += std::abs(int(a.At(x, y)[k]) - int(b.At(x, y)[k]));
        ++n;
      }
  return n ? sum / n : 0;
}

inline int CountPixels(const Picture& pic, Area a, const std::function<bool(int r, int g, int b)>& wanted) {
  int n = 0;
  for (int y = a.y0; y < a.y1; ++y)
    for (int x = a.x0; x < a.x1; ++x) {
      const uint8_t* p = pic.At(x, y);
      n += wanted(p[0], p[1], p[2]) ? 1 : 0;
    }
  return n;
}

// The statistics text in the top left corner: bright green on the sky.
inline Area StatsCorner() { return {0, 0, 200, 40}; }
inline int StatsTextPixels(const Picture& pic) {
  return CountPixels(pic, StatsCorner(), [](int r, int g, int b) { return g >= 180 && r <= 100 && b <= 100; });
}

// The log lines that report a warning or an error, less the ones a healthy
// run on Mesa's software renderer is known to give (none so far).
inline std::vector<std::string> Complaints(const std::string& log) {
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("Warning:") != std::string::npos || line.find("Error:") != std::string::npos)
      found.push_back(line);
  return found;
}

// The generated scene as the build left it.
inline std::string BuiltScene() { return ReadWholeFile(BuiltProgramDir() / "scenes" / "harrowmere.qmp"); }

// The scene text with every "model { ... }" block of a class left out.
inline std::string WithoutClass(const std::string& scene, const std::string& classname) {
  std::string out, block;
  std::istringstream in(scene);
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (!inBlock && line.rfind("model {", 0) == 0) inBlock = true;
    if (!inBlock) {
      out += line + "\n";
      continue;
    }
    block += line + "\n";
    if (line == "}") {
      if (block.find("\"classname\"=\"" + classname + "\"") == std::string::npos) out += block;
      block.clear();
      inBlock = false;
    }
  }
  return out + block;
}

class DemoSession {
public:
  // screen: the virtual display's size and depth, as Xvfb takes it.
  explicit DemoSession(const std::string& screen = "1024x768x24") : display_(screen) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "demo-session.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      const int error = errno;
      problem_ = "no folder " + pattern + " (error " + std::to_string(error) + ": " + std::strerror(error) + "); " +
                 FreeSpace(fs::temp_directory_path());
      return;
    }
    dir_ = pattern;
    try {
      CopyDemoInto(dir_, {"libnewton.so", "libJointLibrary.so"});
      // Copies, so that a test can also put a scene of its own in place of
      // one of them.
      CopyDemoContentInto(dir_, {"assets", "data", "scenes"});
    } catch (const fs::filesystem_error& e) {
      // A full disk or a missing build output: say which, and how much room
      // there was.
      problem_ = std::string("copying the demo failed: ") + e.what() + "; " + FreeSpace(dir_);
    }
  }
  ~DemoSession() {
    if (pid_ > 0) WaitFor(pid_, 0);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  const PrivateDisplay& Screen() const { return display_; }

  // Puts a scene of the test's own where the demo loads its scene from.
  void SetScene(const std::string& text) {
    std::filesystem::remove(dir_ / "scenes" / "harrowmere.qmp");
    std::ofstream(dir_ / "scenes" / "harrowmere.qmp", std::ios::binary) << text;
  }

  // Starts the demo with args (and env on top of this process's
  // environment), waits for its window and gives it the keyboard focus, then
  // waits for the first frame (the statistics text shows). False, with the
  // reason as a test failure, when any of that does not happen.
  bool Start(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    if (display_.Name().empty()) {
      ADD_FAILURE() << "no virtual display: " << display_.Problem();
      return false;
    }
    if (!problem_.empty()) {
      ADD_FAILURE() << problem_;
      return false;
    }
    // Nobody could answer a message box; fatal errors go to standard error.
    std::vector<std::pair<std::string, std::string>> all{
        {"DISPLAY", display_.Name()}, {"ENGINE_HEADLESS", "1"}, {"ALSOFT_DRIVERS", "null"}};
    for (const auto& given : env) {
      auto same = std::find_if(all.begin(), all.end(), [&](const auto& v) { return v.first == given.first; });
      if (same != all.end()) same->second = given.second;
      else all.push_back(given);
    }
    std::vector<std::string> command{(dir_ / "demo").string()};
    command.insert(command.end(), args.begin(), args.end());
    pid_ = Spawn(command, Environment(all), (dir_ / "stdout.txt").string(), (dir_ / "stderr.txt").string());
    if (pid_ <= 0) {
      const int error = errno;
      ADD_FAILURE() << "the demo did not start: error " << error << " (" << std::strerror(error) << ") running "
                    << command[0];
      return false;
    }
    // Looked for again and again rather than waited for with --sync, so that
    // a demo that ends during its start-up ends the wait too.
    const std::string found = (dir_ / "window-id").string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDemoStartTimeoutMs);
    while (window_ == 0 && Running() && std::chrono::steady_clock::now() < deadline) {
      if (display_.Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "^demo$"}, found))
        window_ = std::strtoul(ReadWholeFile(found).c_str(), nullptr, 10);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (window_ == 0) {
      ADD_FAILURE() << "the demo's window did not appear\n" << Said();
      return false;
    }
    display_.Xdo({"windowfocus", "--sync", std::to_string(window_)});
    // The scene loads after the window opens.
    const Picture first =
        WaitForPicture([](const Picture& p) { return StatsTextPixels(p) > 20; }, kDemoStartTimeoutMs);
    if (first.Empty()) {
      ADD_FAILURE() << "no frame with the statistics text\n" << Said();
      return false;
    }
    last_ = first;
    return true;
  }

  // Waits until the window's picture passes the test; empty when the deadline
  // passes or the demo ends first.
  Picture WaitForPicture(const std::function<bool(const Picture&)>& wanted, int timeoutMs = kDemoFrameTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && Running()) {
      Picture p = display_.Grab(window_);
      if (!p.Empty() && wanted(p)) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return {};
  }

  // The picture of a frame after the last one seen: the frame rate and the
  // triangle count in the corner change from frame to frame.
  Picture NextFrame() {
    const Picture previous = last_;
    Picture p = WaitForPicture([&](const Picture& now) {
      return previous.Empty() || MeanDifference(now, previous, StatsCorner()) > 0;
    });
    if (p.Empty()) ADD_FAILURE() << "no new frame";
    else last_ = p;
    return p;
  }
  Picture Frames(int n) {
    Picture p;
    for (int i = 0; i < n; ++i) p = NextFrame();
    return p;
  }

  // Input through the X server, as a user's keyboard and mouse give it.
  // A key goes to the window with the input focus; without a window manager
  // nothing gives it back should the demo's window lose it (the pointer
  // rests outside the window), so a press first makes sure the window has
  // it, as a user clicking into the window would. Not between a key's down
  // and up: a focus change lets go of held keys.
  void Key(const std::string& name) {
    Focus();
    EXPECT_TRUE(display_.Xdo({"key", name})) << name;
  }
  void KeyDown(const std::string& name) {
    Focus();
    EXPECT_TRUE(display_.Xdo({"keydown", name})) << name;
  }
  void KeyUp(const std::string& name) { EXPECT_TRUE(display_.Xdo({"keyup", name})) << name; }
  void MovePointer(int dx, int dy) {
    EXPECT_TRUE(display_.Xdo({"mousemove_relative", "--", std::to_string(dx), std::to_string(dy)}));
  }
  void CloseWindow() { EXPECT_TRUE(display_.RequestClose(window_)); }

  bool Running() const { return pid_ > 0 && kill(pid_, 0) == 0 && !Ended(); }
  pid_t Pid() const { return pid_; }

  // Waits for the demo to end; its exit status (-1 when it did not exit).
  int End() {
    int status = -1;
    if (!WaitFor(pid_, kDemoEndTimeoutMs, &status)) {
      std::string log = Log();
      if (log.size() > 4000) log = log.substr(log.size() - 4000);
      ADD_FAILURE() << "the demo did not end; the window " << (HasFocus() ? "had" : "did not have")
                    << " the input focus; the end of its log:\n"
                    << log << "\nits standard error:\n"
                    << Err();
    }
    pid_ = -1;
    return status;
  }

  std::string Log() const { return ReadWholeFile(dir_ / "demo.log"); }
  std::string Err() const { return ReadWholeFile(dir_ / "stderr.txt"); }

private:
  // The room left on the file system of path, for a report.
  static std::string FreeSpace(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::space_info room = std::filesystem::space(path, ec);
    if (ec) return "free space unknown (" + ec.message() + ")";
    return std::to_string(room.available / (1024 * 1024)) + " MB free of " +
           std::to_string(room.capacity / (1024 * 1024)) + " MB there";
  }

  // Whether the demo still runs, and what it wrote to its log and its
  // standard error (where a sanitizer's report goes).
  std::string Said() const {
    return std::string(Running() ? "the demo still runs" : "the demo has ended") + "; its log:\n" + Log() +
           "\nits standard error:\n" + Err();
  }
  void Focus() { display_.Xdo({"windowfocus", "--sync", std::to_string(window_)}); }
  bool HasFocus() const {
    const std::string found = (dir_ / "focus-id").string();
    return display_.Xdo({"getwindowfocus"}, found) &&
           std::strtoul(ReadWholeFile(found).c_str(), nullptr, 10) == window_;
  }

  // A child that has ended but not been waited for is a zombie: kill(0)
  // still succeeds for it.
  bool Ended() const {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid_) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
  }

  PrivateDisplay display_;
  std::filesystem::path dir_;
  std::string problem_;  // why the session cannot start, found while setting it up
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  Picture last_;
};
