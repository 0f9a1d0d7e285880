/*
 * Reads an archive with pread at a position the object tracks itself. Reads that memory cannot
 * serve whole come to ReadThrough, which moves that position and refills the window. ReadAt and
 * the checks of the pinned directory go around both, so they compare against the file's present
 * bytes without disturbing a sequential read.
 */
#include "resources/detail/ArchiveFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/ByteOrder.h"
#include "resources/detail/KeptArchives.h"

namespace zipio {

int64_t ArchiveFile::Size() {
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
}

void ArchiveFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  filled_ = 0;
  pin_.reset();
}

bool ArchiveFile::Stamp(TFileStamp& stamp, int64_t& changedNs) const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  const FileState state = StateOf(st);
  stamp = state.stamp;
  changedNs = state.changedNs;
  return true;
}

bool ArchiveFile::ReadAt(uint8_t* buf, size_t count, int64_t at) {
  while (count > 0) {
    const ssize_t n = Pread(buf, count, at);
    if (n <= 0) return false;
    buf += n;
    count -= size_t(n);
    at += n;
  }
  return true;
}

bool ArchiveFile::Holds(const uint8_t* bytes, size_t count, int64_t at) {
  uint8_t small[512];
  std::vector<uint8_t> large;
  uint8_t* buf = small;
  if (count > sizeof small) {
    large.resize(count);
    buf = large.data();
  }
  return ReadAt(buf, count, at) && std::memcmp(buf, bytes, count) == 0;
}

bool ArchiveFile::PinnedHeaderStands(int64_t at) {
  constexpr int64_t kFixed = 46;  // a central header's fixed part
  // The fixed part must lie inside the pinned bytes: with 100 of them, a header may start at most
  // 54 bytes in.
  if (!pin_ || at < pin_->at || at - pin_->at > int64_t(pin_->size) - kFixed) return false;
  const uint8_t* h = pin_->data.get() + (at - pin_->at);
  const int64_t length = kFixed + Le16(h + 28) + Le16(h + 30) + Le16(h + 32);
  // The three lengths come from the header itself, so they are checked before Holds compares that
  // many bytes from h.
  if (length > int64_t(pin_->size) - (at - pin_->at)) return false;
  return Holds(h, size_t(length), at);
}

bool ArchiveFile::PinnedStands() { return pin_ && Holds(pin_->data.get(), pin_->size, pin_->at); }

int64_t ArchiveFile::ReadThrough(uint8_t* out, int64_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  int64_t done = 0;
  while (done < count) {
    if (pos_ >= start_ && pos_ < start_ + int64_t(filled_)) {
      const int64_t n = std::min<int64_t>(count - done, start_ + int64_t(filled_) - pos_);
      std::memcpy(out + done, window_ + (pos_ - start_), size_t(n));
      done += n;
      pos_ += n;
      continue;
    }
    // With 96 bytes left in the window, a read of 5000 copies those, then reads the other 4904
    // straight into out.
    if (count - done >= int64_t(sizeof window_)) {  // large reads skip the window
      const ssize_t n = Pread(out + done, size_t(count - done), pos_);
      if (n <= 0) break;
      done += n;
      pos_ += n;
      continue;
    }
    const ssize_t n = Pread(window_, sizeof window_, pos_);
    // Set before the failure check, so that a failed read leaves the window empty instead of
    // passing old bytes off as those at pos_.
    filled_ = n > 0 ? size_t(n) : 0;
    start_ = pos_;
    if (n <= 0) break;
  }
  return done;
}

ssize_t ArchiveFile::Pread(void* buf, size_t count, int64_t at) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buf, count, off_t(at));
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace zipio
