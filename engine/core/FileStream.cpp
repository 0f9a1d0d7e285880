#include "core/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Whether a path that ResolvePath gave (spelled as on disk, so it needs no
// second resolution) names a regular file.
bool IsResolvedFile(const std::string& resolved) {
  struct stat st;
  return stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

TStream* OpenFile(const std::string& path, bool readable, bool writeable) {
  if (!readable && !writeable) return nullptr;
  std::optional<std::string> real;
  const char* mode;
  if (readable) {
    // A file in an asset folder is read only from beneath that folder.
    if (auto fd = OpenConfined(path, writeable ? O_RDWR : O_RDONLY)) {
      if (*fd < 0) return nullptr;
      std::FILE* f = ::fdopen(*fd, writeable ? "r+b" : "rb");
      if (!f) {
        ::close(*fd);
        return nullptr;
      }
      return new TFileStream(f, readable, writeable);
    }
    real = ResolvePath(path);
    if (!real || !IsResolvedFile(*real)) return nullptr;
    mode = writeable ? "r+be" : "rbe";
  } else {
    real = ResolvePathForWrite(path);
    if (!real || FileType(*real) == FILETYPE_DIR) return nullptr;
    mode = "wbe";
  }
  // "e": close-on-exec, so that open files (the log, an archive being read)
  // do not stay open in the programs the launcher starts.
  std::FILE* f = std::fopen(real->c_str(), mode);
  if (!f) return nullptr;
  return new TFileStream(f, readable, writeable);
}

TStream* ReadFile(const std::string& path) { return OpenFile(path, true, false); }
TStream* WriteFile(const std::string& path) { return OpenFile(path, false, true); }
