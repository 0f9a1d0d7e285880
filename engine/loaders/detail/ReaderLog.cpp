/*
 * Reads model files whole into memory and words the warnings that go with them. ReadFileBytes
 * opens a path, lets ReadAll collect the bytes and logs a refusal through Refuse when that fails.
 * NoticeTally gathers repeated notices, which Flush logs as one line per text.
 */
#include "loaders/detail/ReaderLog.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Stream.h"
#include "core/StreamError.h"

namespace reader_detail {

void Refuse(const std::string& format, const std::string& file, int64_t offset, const std::string& reason) {
  AppLog(format + " file \"" + file + "\" refused at offset " + std::to_string(offset) + ": " + reason + ".",
         APPLOG_WARNING);
}

// Looks at the file's type without opening it, as opening a FIFO can block. Names with "::" are
// not looked up on disk.
std::string UnresolvedPath(const std::string& path) {
  struct stat st;
  const auto real = path.find("::") == std::string::npos ? ResolvePath(path) : std::nullopt;
  if (!real || ::stat(real->c_str(), &st) != 0) return "Path not found.";
  const char* what = S_ISFIFO(st.st_mode)  ? "a FIFO"
                     : S_ISCHR(st.st_mode) ? "a character device"
                     : S_ISBLK(st.st_mode) ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : nullptr;
  if (!what) return "Path not found.";
  return std::string("It is ") + what + ", not a file; it is not read.";
}

void NoticeTally::Flush(const std::string& file) {
  for (const auto& [text, n] : counts_)
    AppLog(text + " (" + std::to_string(n) + (n == 1 ? " time" : " times") + ") in \"" + file + "\".",
           APPLOG_WARNING);
  counts_.clear();
}

Ref<TBank> ReadAll(TStream* stream, std::string& reason) {
  Ref<TBank> bank(new TBank());
  try {
    const int64_t size = stream->Size(), pos = stream->Pos();
    if (size >= 0 && pos >= 0 && size - pos > kMaxModelFileBytes) {
      reason = "the file is larger than 1 GiB";
      return nullptr;
    }
    // The claimed size only refuses and sizes the first block; the bank
    // grows with what arrives, since an archive entry can claim more than
    // it holds.
    size_t used = 0;
    // The extra byte leaves room after a correctly sized file, so the read that finds the end
    // needs no doubling: 1,000 bytes get a block of 1,001.
    size_t block = size > 0 && pos >= 0 ? size_t(std::min<int64_t>(size - pos, int64_t(1) << 26)) + 1 : 65536;
    for (;;) {
      if (used == bank->Size()) bank->Resize(used == 0 ? block : used * 2);
      const int64_t n = stream->Read(bank->Buf() + used, int64_t(bank->Size() - used));
      if (n <= 0) break;
      used += size_t(n);
      // Checked again on the bytes received, since a stream may report no size or a wrong one.
      if (int64_t(used) > kMaxModelFileBytes) {
        reason = "the file is larger than 1 GiB";
        return nullptr;
      }
    }
    bank->Resize(used);
  } catch (const TStreamException& e) {
    reason = e.what();
    return nullptr;
  }
  return bank;
}

// Null with opened false means the path did not open and nothing was logged here; null with opened
// true means the refusal is already in the log.
Ref<TBank> ReadFileBytes(const std::string& format, const std::string& path, bool& opened) {
  Ref<TStream> file(ReadStream(path));
  opened = bool(file);
  if (!file) return nullptr;
  std::string reason;
  Ref<TBank> bytes = ReadAll(file, reason);
  file->Close();
  if (!bytes) Refuse(format, path, 0, reason);
  return bytes;
}

}  // namespace reader_detail
