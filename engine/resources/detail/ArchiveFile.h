#pragma once
#include <minizip/unzip.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/FileSystem.h"
#include "core/Stream.h"

namespace zipio {

// An archive's central directory read whole into memory: the file's own
// bytes from at on.
struct DirectoryBytes {
  int64_t at = 0;
  size_t size = 0;
  std::unique_ptr<uint8_t[]> data;
};

// An archive file read with positioned reads through a window of its own: a
// kept archive jumps between its directory and its entries for every entry
// opened, and a C stream's seek costs a system call even when it lands in
// its buffer. A settled archive's handle may also hold its whole central
// directory (Pin), so that minizip's reads of an entry's central header come
// from memory. Flush empties the window and lets go of the directory, so
// that a handle taken up again reads the file as it now stands. minizip
// reads its headers a field (often a byte) at a time, hundreds of reads an
// entry: it calls the file's own callbacks (FillFileFuncs), which copy from
// memory without going through the stream layer.
class ArchiveFile final : public TStream {
public:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  ~ArchiveFile() override { Close(); }

  int64_t Read(void* buf, int64_t count) override {
    if (count > 0) {
      if (pos_ >= start_ && count <= start_ + int64_t(filled_) - pos_)
        return Take(buf, window_ + (pos_ - start_), count);
      if (pin_ && pos_ >= pin_->at && count <= pin_->at + int64_t(pin_->size) - pos_)
        return Take(buf, pin_->data.get() + (pos_ - pin_->at), count);
    }
    return ReadThrough(static_cast<uint8_t*>(buf), count);
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Pos() override { return fd_ < 0 ? -1 : pos_; }
  int64_t Seek(int64_t pos) override {
    if (fd_ < 0 || pos < 0) return -1;
    pos_ = pos;
    return pos_;
  }
  int64_t Size() override;
  void Flush() override {
    filled_ = 0;
    pin_.reset();
  }
  void Close() override;
  // The open file's stamp and change time; false after Close.
  bool Stamp(TFileStamp& stamp, int64_t& changedNs) const;
  // Serves the reads that fall within bytes from them.
  void Pin(std::shared_ptr<const DirectoryBytes> bytes) { pin_ = std::move(bytes); }
  void Unpin() { pin_.reset(); }
  const DirectoryBytes* Pinned() const { return pin_.get(); }
  // Empties the window, so that the next read reads the file.
  void Forget() { filled_ = 0; }
  // Whether the file still holds, at at, the central header that the pinned
  // directory holds there (its fixed part, name, extra field and comment):
  // a write through a shared mapping changes a file and may move none of
  // its times. False when no pinned header starts there.
  bool PinnedHeaderStands(int64_t at);
  // Whether the file still holds the whole pinned directory.
  bool PinnedStands();
  // Reads count bytes at at whole into buf; false when fewer are there.
  bool ReadAt(uint8_t* buf, size_t count, int64_t at);

private:
  int64_t Take(void* buf, const uint8_t* from, int64_t count) {
    if (count == 1)
      *static_cast<uint8_t*>(buf) = *from;
    else
      std::memcpy(buf, from, size_t(count));
    pos_ += count;
    return count;
  }
  // Read past what the window holds: copies what it has, then refills it,
  // or reads a large remainder straight into buf. Kept out of line, so that
  // the copies from memory in Read stay a few instructions.
  [[gnu::noinline]] int64_t ReadThrough(uint8_t* out, int64_t count);
  ssize_t Pread(void* buf, size_t count, int64_t at);
  // Whether the file holds count bytes at at equal to bytes.
  bool Holds(const uint8_t* bytes, size_t count, int64_t at);

  int fd_;
  int64_t pos_ = 0, start_ = 0;
  size_t filled_ = 0;
  std::shared_ptr<const DirectoryBytes> pin_;
  uint8_t window_[4096];
};

// The callbacks over an archive file (which raises nothing).
void FillFileFuncs(zlib_filefunc64_def& table, ArchiveFile* file);

}  // namespace zipio
