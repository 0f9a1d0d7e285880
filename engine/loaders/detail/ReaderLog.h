#pragma once
// The mesh readers' reports: one warning line for a file that is refused,
// and a tally for notices that would otherwise repeat once per line.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/Bank.h"

class TStream;

namespace reader_detail {

// Logs the warning "<format> file \"<file>\" refused at offset <offset>: <reason>."
void Refuse(const std::string& format, const std::string& file, int64_t offset, const std::string& reason);

// What follows "Failed to load <what> \"<path>\": " when the path did not
// resolve: a path naming neither a file nor a folder (a FIFO, a device, a
// socket) is no missing path, and reading it could block for good, so it is
// named for what it is, "It is a FIFO, not a file; it is not read.";
// anything else is "Path not found.".
std::string UnresolvedPath(const std::string& path);

// Counts notices of one kind while a file is read, and logs each kind once,
// with its count, when Flush is called (notices never block a load).
class NoticeTally {
public:
  void Add(const std::string& text) { ++counts_[text]; }
  int Count(const std::string& text) const {
    auto it = counts_.find(text);
    return it == counts_.end() ? 0 : it->second;
  }
  // One warning per kind: "<text> (<n> times) in \"<file>\"." in the order
  // the kinds sort; then the tally is empty.
  void Flush(const std::string& file);

private:
  std::map<std::string, int> counts_;
};

// The largest model file a reader takes in one piece.
constexpr int64_t kMaxModelFileBytes = int64_t(1) << 30;

// The rest of a stream as a bank; Null, with the reason, when it is larger
// than kMaxModelFileBytes or the stream fails.
Ref<TBank> ReadAll(TStream* stream, std::string& reason);

// The whole file at path as a bank. Null with opened false when it does not
// open (the caller reports that its own way); Null with the refusal logged
// (Refuse with the format, offset 0) when it cannot be read whole.
Ref<TBank> ReadFileBytes(const std::string& format, const std::string& path, bool& opened);

}  // namespace reader_detail
