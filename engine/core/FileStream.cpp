#include "core/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ConfinedOpen.h"
#include "core/FileSystem.h"

TFileStream::TFileStream(std::FILE* file, bool readable, bool writeable)
    : file_(file), readable_(readable), writeable_(writeable) {}

TFileStream::~TFileStream() { Close(); }

int64_t TFileStream::Read(void* buf, int64_t count) {
  if (!file_ || !readable_ || count <= 0) return 0;
  if (last_ == Last::Write) std::fseek(file_, 0, SEEK_CUR);
  last_ = Last::Read;
  return int64_t(std::fread(buf, 1, size_t(count), file_));
}

int64_t TFileStream::Write(const void* buf, int64_t count) {
  if (!file_ || !writeable_ || count <= 0) return 0;
  if (last_ == Last::Read) std::fseek(file_, 0, SEEK_CUR);
  last_ = Last::Write;
  return int64_t(std::fwrite(buf, 1, size_t(count), file_));
}

int64_t TFileStream::Pos() { return file_ ? int64_t(ftello(file_)) : -1; }

int64_t TFileStream::Seek(int64_t pos) {
  if (!file_ || pos < 0) return -1;
  last_ = Last::None;
  if (fseeko(file_, off_t(pos), SEEK_SET) != 0) return -1;
  return Pos();
}

int64_t TFileStream::Size() {
  if (!file_) return -1;
  const off_t here = ftello(file_);
  if (fseeko(file_, 0, SEEK_END) != 0) return -1;
  const off_t size = ftello(file_);
  fseeko(file_, here, SEEK_SET);
  last_ = Last::None;
  return int64_t(size);
}

void TFileStream::Flush() {
  if (file_) std::fflush(file_);
}

void TFileStream::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

std::optional<TFileStamp> TFileStream::Stamp() const {
  struct stat st;
  if (!file_ || fstat(fileno(file_), &st) != 0) return std::nullopt;
  return TFileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {
// Opens a path that ResolvePath gave (spelled as on disk) for reading only
// where it names a regular file. What stands there is checked before it is
// opened, since opening a device can act on it, and again on the
// descriptor, since something else may stand there by then; O_NONBLOCK
// keeps a FIFO swapped in meanwhile from stalling the open. Close-on-exec,
// so that open files (an archive being read) do not stay open in the
// programs the launcher starts. -1 otherwise.
int OpenRegularFile(const std::string& real) {
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A stream over a descriptor opened for the access given; Null (the
// descriptor closed) when it cannot be made.
TStream* StreamOver(int fd, bool readable, bool writeable) {
  if (fd < 0) return nullptr;
  // Emptied only now that it is known to be a regular file.
  if (!readable && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, readable ? (writeable ? "r+b" : "rb") : "wb");
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  return new TFileStream(f, readable, writeable);
}
}  // namespace

TStream* OpenFile(const std::string& path, bool readable, bool writeable) {
  if (!readable && !writeable) return nullptr;
  if (readable) {
    // A file in an asset folder is read only from beneath that folder.
    if (auto fd = OpenConfined(path, writeable ? O_RDWR : O_RDONLY)) return StreamOver(*fd, readable, writeable);
  }
  const std::optional<std::string> real = readable ? ResolvePath(path) : ResolvePathForWrite(path);
  if (!real) return nullptr;
  if (!writeable) return StreamOver(OpenRegularFile(*real), true, false);
  // Written: reached through a link only when the link is the user's own.
  return StreamOver(OpenOwnFile(*real, readable ? O_RDWR : O_WRONLY, !readable), readable, writeable);
}

TStream* WriteOwnFile(const std::string& path, TOwnPath* why) {
  return StreamOver(OpenOwnFile(path, O_WRONLY, true, why), false, true);
}

TStream* ReadFile(const std::string& path) { return OpenFile(path, true, false); }
TStream* WriteFile(const std::string& path) { return OpenFile(path, false, true); }
