#pragma once
// A virtual X server of a test's own, and what a user does on it: typing and
// moving the pointer through xdotool, closing a window the way a window
// manager's close box does, and taking a picture of a window. Include this
// header last: Xlib defines macros (None, Bool, Status) that clash with other
// headers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Every wait is for an event; the deadline only stops a test that would hang
// and leaves room for a sanitized program on a machine loaded many times
// over.
constexpr int kDisplayStartTimeoutMs = 180000;

class PrivateDisplay {
public:
  explicit PrivateDisplay(const std::string& screen = "1024x768x24") {
    // Xvfb picks a free display number itself, but a server started beside
    // it (xvfb-run -a, another test program) can take that number between
    // its check and its start; a second try picks another.
    if (!Start(screen) && TakenByAnother()) {
      problem_ = "another server took the display; once more. First try: " + problem_ + "\n";
      const std::string first = problem_;
      if (!Start(screen)) problem_ = first + "Second try: " + problem_;
    }
  }
  ~PrivateDisplay() {
    Stop();
    if (errors_ >= 0) close(errors_);
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& Name() const { return name_; }
  // Why the server did not start, with what it wrote to its standard error;
  // empty when it started.
  const std::string& Problem() const { return problem_; }

  // Runs xdotool with args on this display; true when it ran and succeeded.
  bool Xdo(const std::vector<std::string>& args, const std::string& out = "/dev/null") const {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    int status = -1;
    const pid_t pid = Spawn(command, Environment({{"DISPLAY", name_}}), out);
    return pid > 0 && WaitFor(pid, kDisplayStartTimeoutMs, &status) && status == 0;
  }

  // Asks a window to close the way a window manager's close box does.
  bool RequestClose(unsigned long window) const {
    Display* d = XOpenDisplay(name_.c_str());
    if (!d) return false;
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
    return true;
  }

  // What a window shows, 8-bit red, green, blue per pixel, rows top down.
  struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool Empty() const { return rgb.empty(); }
    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
  };

  // The window's picture; empty when the window is gone or unmapped.
  Picture Grab(unsigned long window) const {
    Picture pic;
    Display* d = XOpenDisplay(name_.c_str());
    if (!d) return pic;
    // A window that vanishes between the two calls must not end the test
    // program through Xlib's default error handler.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, window, &attrs) && attrs.map_state == IsViewable) {
      if (XImage* image = XGetImage(d, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)) {
        pic.width = attrs.width;
        pic.height = attrs.height;
        pic.rgb.reserve(size_t(attrs.width) * size_t(attrs.height) * 3);
        struct Channel {
          unsigned long mask;
          int shift = 0;
          explicit Channel(unsigned long m) : mask(m) {
            while (mask && !(mask & 1)) {
              mask >>= 1;
              ++shift;
            }
          }
          uint8_t Of(unsigned long p) const { return uint8_t(mask ? ((p >> shift) & mask) * 255 / mask : 0); }
        };
        const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
        for (int y = 0; y < attrs.height; ++y)
          for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            pic.rgb.push_back(red.Of(p));
            pic.rgb.push_back(green.Of(p));
            pic.rgb.push_back(blue.Of(p));
          }
        XDestroyImage(image);
      }
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return pic;
  }

private:
  // Starts a server and reads the display number it writes when it is ready;
  // false, with the reason in problem_, when it gives none.
  bool Start(const std::string& screen) {
    problem_.clear();
    // Its standard error goes to an anonymous file in memory, which leaves
    // nothing behind however the test program ends.
    if (errors_ < 0) errors_ = memfd_create("xvfb-errors", MFD_CLOEXEC);
    // Emptied for each try; the server writes at the shared offset.
    if (errors_ < 0 || ftruncate(errors_, 0) != 0 || lseek(errors_, 0, SEEK_SET) != 0)
      return Fail("no file for its error output", errno);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Fail("no pipe", errno);
    // Only the writing end is the server's, as its display descriptor.
    const int writer = fcntl(fds[1], F_DUPFD, 3);
    close(fds[1]);
    if (writer < 0) {
      close(fds[0]);
      return Fail("no pipe", errno);
    }
    // -noreset: a server resets whenever its last client leaves, and the
    // tests look for the program's window with a client of their own that
    // comes and goes while the program connects; a program that connects
    // during such a reset is refused ("x11 not available").
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(writer), "-screen", "0", screen, "-nolisten", "tcp",
                  "-noreset"},
                 Environment({}), "/dev/null", ChildOutput(errors_));
    const int spawnError = errno;
    close(writer);
    if (pid_ <= 0) {
      close(fds[0]);
      return Fail("Xvfb did not start", spawnError);
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisplayStartTimeoutMs);
    pollfd p{fds[0], POLLIN, 0};
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      // A signal that reaches the test program (a child's end, a timer) is
      // no reason to give up the wait.
      const int ready = poll(&p, 1, int(std::min<long long>(left, 1 << 30)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char c;
      const ssize_t got = read(fds[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) {
      name_ = ":" + number;
      return true;
    }
    const bool ended = !Running();
    Stop();
    return Fail(ended ? "Xvfb ended without a display" : "Xvfb gave no display number in time", 0);
  }

  bool Fail(const std::string& what, int error) {
    problem_ = what;
    if (error) problem_ += " (error " + std::to_string(error) + ": " + std::strerror(error) + ")";
    problem_ += "; its error output:\n" + ErrorOutput();
    return false;
  }

  // The server's standard error so far (its last 4 kB).
  std::string ErrorOutput() const {
    if (errors_ < 0) return {};
    const off_t size = lseek(errors_, 0, SEEK_END);
    const off_t from = size > 4096 ? size - 4096 : 0;
    std::string text(size_t(size - from), '\0');
    const ssize_t got = text.empty() ? 0 : pread(errors_, text.data(), text.size(), from);
    text.resize(got > 0 ? size_t(got) : 0);
    return text;
  }

  // Whether the server stopped because another one holds its display.
  bool TakenByAnother() const {
    const std::string said = ErrorOutput();
    for (const char* mark : {"already active", "already running", "Address already in use"})
      if (said.find(mark) != std::string::npos) return true;
    return false;
  }

  // Whether the server still runs; one that has ended is reaped here.
  bool Running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;
    return pid_ > 0;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitFor(pid_, 10000);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int errors_ = -1;
  std::string name_;
  std::string problem_;
};
