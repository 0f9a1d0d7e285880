#pragma once
// A virtual X server of a test's own, and what a user does on it: typing and
// moving the pointer through xdotool, closing a window the way a window
// manager's close box does, and taking a picture of a window. Include this
// header last: Xlib defines macros (None, Bool, Status) that clash with other
// headers.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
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
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                 Environment({}));
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, kDisplayStartTimeoutMs) > 0) {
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
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& Name() const { return name_; }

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
  pid_t pid_ = -1;
  std::string name_;
};
