#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/Stream.h"

// A stream over a file on disk, read and written through its descriptor
// with a buffer of its own: a small file is read whole by one read, and its
// end is known from that read coming short at the size the file had when it
// was opened, so opening and reading one costs the open, the check of its
// descriptor, one read and the close. Bytes written that do not all reach
// the file (a full disk at a write, at the flush or at the close) make
// Flush and Close raise the stream write exception (StreamError.h), and a
// file the stream made or emptied for its own writing is removed then,
// so that no cut file stays under its name.
class TFileStream : public TStream {
public:
  // Takes ownership of an open descriptor of a regular file whose size was
  // sizeHint when it was opened (the buffer is made no larger than needed).
  // made, when given, is where the file was made or emptied for this stream
  // to write: what a failed write leaves there is removed.
  TFileStream(int fd, bool readable, bool writeable, int64_t sizeHint = -1, TOwnPlace made = {});
  ~TFileStream() override;

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Pos() override;
  int64_t Seek(int64_t pos) override;
  int64_t Size() override;
  // Writes out what Write has kept; raises the stream write exception when
  // what was written has not all reached the file.
  void Flush() override;
  // Writes out what Write has kept and closes the file; raises the stream
  // write exception when what was written has not all reached it (after
  // removing a file the stream made or emptied).
  void Close() override;
  bool Eof() override;
  // The open file's stamp; nullopt after Close.
  std::optional<TFileStamp> Stamp() const;

private:
  // Writes out what Write has kept; false (and the stream failed) when a
  // write fails.
  bool WritePending();
  // Closes the file, removing it when it was made for a write that failed;
  // false when what was written has not all reached it.
  bool Finish();
  uint8_t* Buffer();

  int fd_;
  bool readable_, writeable_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> buf_;
  int64_t size_;           // the file's size at the open, -1 when not known
  TOwnPlace made_;         // where the file was made for this stream
  int64_t pos_ = 0;        // the stream's position in the file
  int64_t bufAt_ = 0;      // where in the file buf_[0] stands
  size_t filled_ = 0;      // bytes of the file read into buf_
  size_t pending_ = 0;     // bytes written into buf_, not yet to the file
  bool ended_ = false;     // the end was read, until a seek
  bool failed_ = false;    // bytes written did not all reach the file
};

// Opens a file: for reading (it must exist), writing (created or emptied) or
// both (it must exist). The path is resolved ignoring ASCII case where the
// exact one is missing. Only a regular file is kept open: what was opened
// (without blocking, so a FIFO cannot stall the open) is checked on its
// descriptor, which no swap can change. For writing, only a regular file is
// opened at all (a device can act on being opened), a link on the way is
// followed only when the running user or root owns it (FileSystem.h), and a dangling link does not
// make the file it names. A file inside a confinement root (an asset folder)
// is read only from beneath that folder's descriptor (ConfinedOpen.h). Null
// on failure.
TStream* OpenFile(const std::string& path, bool readable = true, bool writeable = true);
// Creates or empties, for writing, a file the program keeps for itself (its
// log) at exactly path: no case is matched, so a case twin beside a missing
// file is never taken for it, and a link on the way is followed only when the
// running user or root owns it (FileSystem.h), and only a file the running user
// owns, with no other name, is emptied. What it has written stays when a
// later write fails (a log keeps its lines). Null with why (when given) set
// to what stood at the path otherwise.
TStream* WriteOwnFile(const std::string& path, TOwnPath* why = nullptr);
// Opens an existing file for reading; Null on failure.
TStream* ReadFile(const std::string& path);
// Creates or empties a file for writing; Null on failure.
TStream* WriteFile(const std::string& path);
// Writes size bytes to url whole or not at all: a plain path is replaced
// (ReplaceFile, its folder and last name resolved as for any write), so
// the old file stays until the new one is complete; a URL with a protocol
// goes through its stream, every write, the flush and the close checked.
// False, with a plain path's old file left as it was, when not written.
bool WriteWholeFile(const std::string& url, const void* data, size_t size);
// The same for a file's bytes: 1 when written; 0, with the old file left as
// it was, otherwise (also for no bytes: no file is written empty).
int WriteWholeFile(const std::string& url, const std::vector<uint8_t>& bytes);
