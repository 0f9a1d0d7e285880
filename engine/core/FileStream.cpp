#include "core/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/ConfinedOpen.h"
#include "core/FileSystem.h"
#include "core/StreamError.h"

namespace {
// The largest buffer a stream reading a file keeps; larger reads go straight
// to the caller.
constexpr size_t kMaxBuffer = size_t(64) << 10;
constexpr size_t kMinBuffer = 512;
// A written file's buffer: most writers (the log) write a line and flush.
constexpr size_t kWriteBuffer = size_t(16) << 10;
// The most one read or write asks of the system at once.
constexpr size_t kMaxTransfer = size_t(1) << 30;

ssize_t Pread(int fd, void* buf, size_t count, int64_t at) {
  for (;;) {
    const ssize_t n = ::pread(fd, buf, std::min(count, kMaxTransfer), off_t(at));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool PwriteAll(int fd, const uint8_t* p, size_t count, int64_t at) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, p, std::min(count, kMaxTransfer), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += n;
    count -= size_t(n);
  }
  return true;
}
}  // namespace

TFileStream::TFileStream(int fd, bool readable, bool writeable, int64_t sizeHint, TOwnPlace made)
    : fd_(fd),
      readable_(readable),
      writeable_(writeable),
      // A file read whole takes one byte more than it holds: the read that
      // fills the buffer then comes short, which tells its end.
      capacity_(readable && !writeable && sizeHint >= 0
                ? std::clamp(size_t(std::min<int64_t>(sizeHint, int64_t(kMaxBuffer))) + 1, kMinBuffer, kMaxBuffer)
                : writeable ? kWriteBuffer
                            : kMaxBuffer),
      size_(sizeHint),
      made_(std::move(made)) {}

TFileStream::~TFileStream() { Finish(); }

uint8_t* TFileStream::Buffer() {
  if (!buf_) buf_ = std::make_unique_for_overwrite<uint8_t[]>(capacity_);
  return buf_.get();
}

bool TFileStream::WritePending() {
  if (pending_ == 0) return !failed_;
  if (!PwriteAll(fd_, buf_.get(), pending_, bufAt_)) failed_ = true;
  pending_ = 0;
  return !failed_;
}

int64_t TFileStream::Read(void* out, int64_t count) {
  if (fd_ < 0 || !readable_ || count <= 0) return 0;
  if (!WritePending()) return 0;
  auto* dst = static_cast<uint8_t*>(out);
  int64_t done = 0;
  while (done < count) {
    if (pos_ >= bufAt_ && pos_ < bufAt_ + int64_t(filled_)) {
      const size_t at = size_t(pos_ - bufAt_);
      const size_t n = size_t(std::min<int64_t>(count - done, int64_t(filled_ - at)));
      std::memcpy(dst + done, buf_.get() + at, n);
      done += int64_t(n);
      pos_ += int64_t(n);
      continue;
    }
    if (ended_) break;
    const size_t want = size_t(count - done);
    const bool direct = want >= capacity_;
    const size_t ask = direct ? want : capacity_;
    const ssize_t n = Pread(fd_, direct ? dst + done : Buffer(), ask, pos_);
    if (n <= 0) {
      ended_ = n == 0;
      break;
    }
    // A read that comes short is the end only where it reaches the size the
    // file had at the open: /proc files (whose size is 0), FUSE and network
    // file systems give less than asked long before their end, and a file
    // that grew goes on. Elsewhere the end is the read that gives nothing.
    if (size_t(n) < std::min(ask, kMaxTransfer) && pos_ + n == size_) ended_ = true;
    if (direct) {
      done += n;
      pos_ += n;
    } else {
      bufAt_ = pos_;
      filled_ = size_t(n);
    }
  }
  return done;
}

int64_t TFileStream::Write(const void* in, int64_t count) {
  if (fd_ < 0 || !writeable_ || count <= 0 || failed_) return 0;
  const auto* src = static_cast<const uint8_t*>(in);
  // What was read no longer stands for the file once it is written.
  filled_ = 0;
  ended_ = false;
  if (pending_ > 0 && (pending_ + size_t(count) > capacity_ || bufAt_ + int64_t(pending_) != pos_) && !WritePending())
    return 0;
  if (size_t(count) >= capacity_) {
    if (!PwriteAll(fd_, src, size_t(count), pos_)) {
      failed_ = true;
      return 0;
    }
  } else {
    if (pending_ == 0) bufAt_ = pos_;
    std::memcpy(Buffer() + pending_, src, size_t(count));
    pending_ += size_t(count);
  }
  pos_ += count;
  return count;
}

int64_t TFileStream::Pos() { return fd_ < 0 ? -1 : pos_; }

int64_t TFileStream::Seek(int64_t pos) {
  if (fd_ < 0 || pos < 0 || !WritePending()) return -1;
  // The end is looked for again: the file may have grown.
  ended_ = false;
  pos_ = pos;
  return pos_;
}

int64_t TFileStream::Size() {
  struct stat st;
  if (fd_ < 0 || !WritePending() || ::fstat(fd_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool TFileStream::Eof() {
  if (fd_ >= 0 && pos_ >= bufAt_ && pos_ < bufAt_ + int64_t(filled_)) return false;
  if (fd_ >= 0 && ended_ && pos_ >= bufAt_ + int64_t(filled_)) return true;
  return TStream::Eof();
}

void TFileStream::Flush() {
  if (fd_ >= 0 && !WritePending()) throw TStreamWriteException();
}

void TFileStream::Close() {
  if (fd_ >= 0 && !Finish()) throw TStreamWriteException();
}

bool TFileStream::Finish() {
  if (fd_ < 0) return true;
  WritePending();
  struct stat written {};
  const bool known = made_.dir >= 0 && ::fstat(fd_, &written) == 0;
  // A close can fail too (a network file system writes back at the close).
  if (::close(fd_) != 0 && writeable_) failed_ = true;
  fd_ = -1;
  filled_ = 0;
  buf_.reset();
  // What a failed write left of a file made for it is a cut file: it goes,
  // as long as the name still holds that very file.
  struct stat now {};
  if (failed_ && known && ::fstatat(made_.dir, made_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == written.st_dev && now.st_ino == written.st_ino)
    ::unlinkat(made_.dir, made_.name.c_str(), 0);
  made_ = TOwnPlace();
  return !failed_;
}

std::optional<TFileStamp> TFileStream::Stamp() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return TFileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {
// Opens a regular file for reading: by the path as given first (most are
// spelled as on disk), else as the file layer resolves its case. The open
// does not block and the descriptor is checked, which no swap can change: a
// FIFO, device, socket or folder is closed again. Close-on-exec, so that
// open files (an archive being read) do not stay open in the programs the
// launcher starts. -1 otherwise; size gets the file's size.
int OpenForReading(const std::string& path, int64_t& size) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const std::string slashed = path.find('\\') == std::string::npos ? path : ForwardSlashes(path);
  int fd = ::open(slashed.c_str(), kFlags);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
    if (const std::optional<std::string> real = ResolvePath(path); real && *real != slashed)
      fd = ::open(real->c_str(), kFlags);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0) size = int64_t(st.st_size);
  return fd;
}

// A stream over fd (taken over); Null when there is none. A file opened for
// writing alone is emptied first, now that it is known to be a regular file;
// made (when given) is where it stands, removed again when a write fails.
TStream* StreamOver(int fd, bool readable, bool writeable, int64_t size, TOwnPlace made = {}) {
  if (fd < 0) return nullptr;
  if (!readable && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  return new TFileStream(fd, readable, writeable, size, std::move(made));
}
}  // namespace

TStream* OpenFile(const std::string& path, bool readable, bool writeable) {
  if (!readable && !writeable) return nullptr;
  int64_t size = -1;
  if (readable) {
    // A file in an asset folder is read only from beneath that folder.
    if (auto fd = OpenConfined(path, writeable ? O_RDWR : O_RDONLY, &size))
      return StreamOver(*fd, readable, writeable, size);
  }
  if (!writeable) {
    const int fd = OpenForReading(path, size);
    return StreamOver(fd, true, false, size);
  }
  const std::optional<std::string> real = readable ? ResolvePath(path) : ResolvePathForWrite(path);
  if (!real) return nullptr;
  // Written: reached through links only when each is the user's or root's. A
  // file made or emptied for writing alone is the stream's to remove.
  TOwnPlace made;
  const int fd = OpenOwnFile(*real, readable ? O_RDWR : O_WRONLY, !readable, nullptr, readable ? nullptr : &made);
  return StreamOver(fd, readable, writeable, -1, std::move(made));
}

TStream* WriteOwnFile(const std::string& path, TOwnPath* why) {
  int fd = OpenOwnFile(path, O_WRONLY, true, why);
  // A file the program keeps for itself is the running user's own: another
  // user's file is not its to empty, even one that anybody may write. Judged
  // on the descriptor, before it is emptied.
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
    ::close(fd);
    fd = -1;
    if (why) *why = TOwnPath::ForeignFile;
  }
  return StreamOver(fd, false, true, -1);
}

TStream* ReadFile(const std::string& path) { return OpenFile(path, true, false); }
TStream* WriteFile(const std::string& path) { return OpenFile(path, false, true); }

bool WriteWholeFile(const std::string& url, const void* data, size_t size) {
  if (ExtractProtocol(url).empty()) {
    const std::optional<std::string> path = ResolvePathForWrite(url);
    return path && ReplaceFile(*path, data, size);
  }
  Ref<TStream> stream(WriteStream(url));
  if (!stream) return false;
  try {
    stream->WriteBytes(data, int64_t(size));
    stream->Flush();
    stream->Close();
  } catch (const TStreamException&) {
    return false;
  }
  return true;
}

int WriteWholeFile(const std::string& url, const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && WriteWholeFile(url, bytes.data(), bytes.size()) ? 1 : 0;
}
