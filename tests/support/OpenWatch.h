#pragma once
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// Sees which entries of one folder are opened while it lives, so that a test
// can show that a FIFO or device node there was never opened (opening a
// device can act on it). The kernel queues each event at the open itself, so
// what Opened() returns after a call is complete.
class OpenWatch {
public:
  explicit OpenWatch(const std::string& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool Valid() const { return fd_ >= 0; }

  // The names of the entries opened since the last call, in order ("" for
  // the folder itself).
  std::vector<std::string> Opened() {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
        inotify_event event;
        std::memcpy(&event, buf + at, sizeof event);
        const char* name = buf + at + sizeof event;
        names.emplace_back(event.len ? std::string(name, ::strnlen(name, event.len)) : std::string());
        at += ssize_t(sizeof event + event.len);
      }
    }
    return names;
  }

private:
  int fd_ = -1;
};
