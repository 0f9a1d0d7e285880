#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "core/FileSystem.h"
#include "core/Stream.h"

// A stream over a file on disk, read and written through its descriptor
// with a buffer of its own: a small file is read whole by one read, and its
// end is known from that read coming short at the size the file had when it
// was opened, so opening and reading one costs the open, the check of its
// descriptor, one read and the close.
class TFileStream : public TStream {
public:
  // Takes ownership of an open descriptor of a regular file whose size was
  // sizeHint when it was opened (the buffer is made no larger than needed).
  TFileStream(int fd, bool readable, bool writeable, int64_t sizeHint = -1);
  ~TFileStream() override;

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Pos() override;
  int64_t Seek(int64_t pos) override;
  int64_t Size() override;
  void Flush() override;
  void Close() override;
  bool Eof() override;
  // The open file's stamp; nullopt after Close.
  std::optional<TFileStamp> Stamp() const;

private:
  // Writes out what Write has kept; false when a write fails.
  bool WritePending();
  uint8_t* Buffer();

  int fd_;
  bool readable_, writeable_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> buf_;
  int64_t size_;           // the file's size at the open, -1 when not known
  int64_t pos_ = 0;        // the stream's position in the file
  int64_t bufAt_ = 0;      // where in the file buf_[0] stands
  size_t filled_ = 0;      // bytes of the file read into buf_
  size_t pending_ = 0;     // bytes written into buf_, not yet to the file
  bool ended_ = false;     // the end was read, until a seek
};

// Opens a file: for reading (it must exist), writing (created or emptied) or
// both (it must exist). The path is resolved ignoring ASCII case where the
// exact one is missing. Only a regular file is kept open: what was opened
// (without blocking, so a FIFO cannot stall the open) is checked on its
// descriptor, which no swap can change. For writing, only a regular file is
// opened at all (a device can act on being opened), a link is followed only
// when the running user owns it (FileSystem.h), and a dangling link does not
// make the file it names. A file inside a confinement root (an asset folder)
// is read only from beneath that folder's descriptor (ConfinedOpen.h). Null
// on failure.
TStream* OpenFile(const std::string& path, bool readable = true, bool writeable = true);
// Creates or empties, for writing, a file the program keeps for itself (its
// log) at exactly path: no case is matched, so a case twin beside a missing
// file is never taken for it, and a link there is followed only when the
// running user owns it (FileSystem.h). Null with why (when given) set to
// what stood at the path otherwise.
TStream* WriteOwnFile(const std::string& path, TOwnPath* why = nullptr);
// Opens an existing file for reading; Null on failure.
TStream* ReadFile(const std::string& path);
// Creates or empties a file for writing; Null on failure.
TStream* WriteFile(const std::string& path);
