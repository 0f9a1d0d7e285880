#include "core/Notify.h"

#include <cstdio>

#include "core/AppLog.h"

namespace {
std::function<void(const std::string&, bool)>& Handler() {
  static std::function<void(const std::string&, bool)> handler;
  return handler;
}
}  // namespace

void Notify(const std::string& text, bool serious) {
  // Notices also reach the log, so that a run without a display keeps them.
  AppLogFileLine(serious ? "Error: " + text : text);
  if (auto& h = Handler()) {
    h(text, serious);
    return;
  }
  NotifyToStandardError(text, serious);
}

void NotifyToStandardError(const std::string& text, bool serious) {
  std::fprintf(stderr, "%s%s\n", serious ? "Error: " : "", text.c_str());
  std::fflush(stderr);
}

void SetNotifyHandler(std::function<void(const std::string&, bool)> handler) {
  Handler() = std::move(handler);
}
