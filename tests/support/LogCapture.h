#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "core/AppLog.h"

// Collects the engine log's lines (with their prefixes) while it lives; the
// log goes back to its default mode afterwards.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    AppLogMode(1, [this](const std::string& line) {
      lines.push_back(line);
      return 0;
    });
  }
  ~LogCapture() { AppLogMode(1); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // How many times exactly this line was logged.
  int Count(const std::string& line) const { return int(std::count(lines.begin(), lines.end(), line)); }
  // Whether exactly this line was logged.
  bool Has(const std::string& line) const { return Count(line) > 0; }
  // Whether a line starting with prefix was logged.
  bool HasPrefix(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Every line, each followed by a newline.
  std::string Text() const {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }
};
