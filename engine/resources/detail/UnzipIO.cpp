#include "resources/detail/UnzipIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/AppLog.h"
#include "core/ByteOrder.h"
#include "core/ConfinedOpen.h"
#include "core/Error.h"
#include "core/FileStream.h"
#include "core/Text.h"

namespace zipio {
namespace {
TStream* S(voidpf opaque) { return static_cast<TStream*>(opaque); }

voidpf ZCALLBACK OpenFn(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK ReadFn(voidpf opaque, voidpf, void* buf, uLong size) {
  try {
    int64_t got = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (got < int64_t(size)) {
      const int64_t n = S(opaque)->Read(p + got, int64_t(size) - got);
      if (n <= 0) break;
      got += n;
    }
    return uLong(got);
  } catch (const std::exception&) {
    return 0;
  }
}

uLong ZCALLBACK WriteFn(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellFn(voidpf opaque, voidpf) {
  try {
    const int64_t p = S(opaque)->Pos();
    return p < 0 ? ZPOS64_T(-1) : ZPOS64_T(p);
  } catch (const std::exception&) {
    return ZPOS64_T(-1);
  }
}

// minizip's seek on a stream: 0 when it lands where asked, else -1.
template <class Stream>
long SeekIn(Stream* s, ZPOS64_T offset, int origin) {
  const int64_t off = int64_t(offset);
  int64_t target;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = off; break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = s->Pos() + off; break;
    case ZLIB_FILEFUNC_SEEK_END: target = s->Size() + off; break;
    default: return -1;  // an invalid origin
  }
  if (target < 0) return -1;
  return s->Seek(target) == target ? 0 : -1;
}

long ZCALLBACK SeekFn(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  try {
    return SeekIn(S(opaque), offset, origin);
  } catch (const std::exception&) {
    return -1;
  }
}

int ZCALLBACK CloseFn(voidpf opaque, voidpf) {
  try {
    S(opaque)->Close();
  } catch (const std::exception&) {
  }
  return 0;
}

int ZCALLBACK TestErrorFn(voidpf, voidpf) { return 0; }

char Fold(char c) {
  if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
  if (c == '\\') return '/';
  return c;
}

std::string Folded(std::string s) {
  for (char& c : s) c = Fold(c);
  return s;
}

int64_t TimeNs(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

TFileStamp StampOf(const struct stat& st) {
  return TFileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), TimeNs(st.st_mtim)};
}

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
// directory (Pin), so that an entry opened costs one read, of its local
// header with its data, or none when the window still holds them. Flush
// empties the window and lets go of the directory, so that a handle taken
// up again reads the file as it now stands. minizip reads its headers a
// field (often a byte) at a time, hundreds of reads an entry: it calls the
// file's own callbacks (FillFileFuncs), which copy from memory without going
// through the stream layer.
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
  int64_t Size() override {
    struct stat st;
    return fd_ >= 0 && fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
  }
  void Flush() override {
    filled_ = 0;
    pin_.reset();
  }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    filled_ = 0;
    pin_.reset();
  }
  // The open file's stamp and change time; false after Close.
  bool Stamp(TFileStamp& stamp, int64_t& changedNs) const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    stamp = StampOf(st);
    changedNs = TimeNs(st.st_ctim);
    return true;
  }
  // Serves the reads that fall within bytes from them.
  void Pin(std::shared_ptr<const DirectoryBytes> bytes) { pin_ = std::move(bytes); }
  void Unpin() { pin_.reset(); }
  const DirectoryBytes* Pinned() const { return pin_.get(); }
  // Reads count bytes at at whole into buf; false when fewer are there.
  bool ReadAt(uint8_t* buf, size_t count, int64_t at) {
    while (count > 0) {
      const ssize_t n = Pread(buf, count, at);
      if (n <= 0) return false;
      buf += n;
      count -= size_t(n);
      at += n;
    }
    return true;
  }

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
  [[gnu::noinline]] int64_t ReadThrough(uint8_t* out, int64_t count) {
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
      if (count - done >= int64_t(sizeof window_)) {  // large reads skip the window
        const ssize_t n = Pread(out + done, size_t(count - done), pos_);
        if (n <= 0) break;
        done += n;
        pos_ += n;
        continue;
      }
      const ssize_t n = Pread(window_, sizeof window_, pos_);
      filled_ = n > 0 ? size_t(n) : 0;
      start_ = pos_;
      if (n <= 0) break;
    }
    return done;
  }
  ssize_t Pread(void* buf, size_t count, int64_t at) {
    for (;;) {
      const ssize_t n = ::pread(fd_, buf, count, off_t(at));
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  int fd_;
  int64_t pos_ = 0, start_ = 0;
  size_t filled_ = 0;
  std::shared_ptr<const DirectoryBytes> pin_;
  uint8_t window_[4096];
};

// The file of an archive opened over a file of its own (its path is set
// only then, by OpenFresh).
ArchiveFile* FileOf(const Archive& a) { return static_cast<ArchiveFile*>(a.stream.Get()); }

ArchiveFile* ArchiveFileOf(voidpf opaque) { return static_cast<ArchiveFile*>(opaque); }

uLong ZCALLBACK FileReadFn(voidpf opaque, voidpf, void* buf, uLong size) {
  const int64_t n = ArchiveFileOf(opaque)->Read(buf, int64_t(size));
  return n > 0 ? uLong(n) : 0;
}

ZPOS64_T ZCALLBACK FileTellFn(voidpf opaque, voidpf) {
  const int64_t p = ArchiveFileOf(opaque)->Pos();
  return p < 0 ? ZPOS64_T(-1) : ZPOS64_T(p);
}

long ZCALLBACK FileSeekFn(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  return SeekIn(ArchiveFileOf(opaque), offset, origin);
}

int ZCALLBACK FileCloseFn(voidpf opaque, voidpf) {
  ArchiveFileOf(opaque)->Close();
  return 0;
}

// The callbacks over an archive file (which raises nothing).
void FillFileFuncs(zlib_filefunc64_def& t, ArchiveFile* file) {
  t.zopen64_file = OpenFn;
  t.zread_file = FileReadFn;
  t.zwrite_file = WriteFn;
  t.ztell64_file = FileTellFn;
  t.zseek64_file = FileSeekFn;
  t.zclose_file = FileCloseFn;
  t.zerror_file = TestErrorFn;
  t.opaque = file;
}

// Where an entry sits in the central directory and what the entry streams
// need of its info.
struct KeptEntry {
  unz64_file_pos pos{};
  ZPOS64_T compressed = 0, uncompressed = 0;
  uint32_t crc = 0;
  uint16_t flag = 0, method = 0;
};

// Where each entry of an archive sits in its central directory, by its exact
// name and by its name folded as SameEntryName compares (indexes into
// entries); the first entry in directory order wins both, as in
// LocateEntry's walk.
struct Directory {
  ZPOS64_T count = 0;  // entries the end record claims
  std::vector<KeptEntry> entries;
  std::unordered_map<std::string, uint32_t> exact, folded;
  // The directory's bytes, kept for the handles of a settled archive.
  std::shared_ptr<const DirectoryBytes> bytes;
};

// What is kept of one archive between opens, all of it taken from the file
// as it stood at stamp (and change time): its directory and handles that no
// stream uses now, all opened while the file was settled or all while not.
struct Record {
  TFileStamp stamp;
  int64_t changedNs = 0;
  bool settled = false;
  std::optional<Directory> dir;
  std::vector<Archive> idle;
  uint64_t lastUse = 0;
};

// A few archives' directories; an archive with a hostile number of entries
// must not make them take unbounded memory.
constexpr size_t kMaxKeptArchives = 64;
constexpr size_t kMaxKeptEntries = size_t(1) << 20;
// The directories kept in memory whole, all archives together.
constexpr size_t kMaxKeptDirectoryBytes = size_t(32) << 20;
// Each idle handle holds a file descriptor and a 4 KB window. A loader
// seldom holds more than a few entries of one archive open at once.
constexpr size_t kMaxIdlePerArchive = 4;
constexpr size_t kMaxIdleHandles = 16;

void CloseAll(std::vector<Archive>& archives) {
  for (Archive& a : archives)
    if (a.zip) unzClose(a.zip);  // closes the archive's stream through the callbacks
  archives.clear();
}

// Every record and its counts behind one lock: a stream may be opened or
// closed on any thread. Handles taken out of a record belong to one stream
// until it gives them back. Handles leaving the records are closed after the
// lock is let go (closing runs stream code).
struct Kept {
  using Iter = std::map<std::string, Record>::iterator;
  std::mutex mutex;
  std::map<std::string, Record> byKey;
  size_t entries = 0, idle = 0, bytes = 0;
  uint64_t clock = 0;

  void DropDirectory(Record& r) {
    if (r.dir) {
      entries -= r.dir->exact.size();
      if (r.dir->bytes) bytes -= r.dir->bytes->size;
    }
    r.dir.reset();
    // An idle handle holds no directory bytes but its record's.
    for (Archive& a : r.idle) FileOf(a)->Unpin();
  }
  void DropIdle(Record& r, std::vector<Archive>& closing) {
    idle -= r.idle.size();
    for (Archive& a : r.idle) closing.push_back(std::move(a));
    r.idle.clear();
  }
  void Erase(Iter it, std::vector<Archive>& closing) {
    DropDirectory(it->second);
    DropIdle(it->second, closing);
    byKey.erase(it);
  }
  // The least recently used record other than keep that satisfies has; end when none.
  template <class Has>
  Iter Oldest(const Record* keep, Has has) {
    Iter oldest = byKey.end();
    for (Iter i = byKey.begin(); i != byKey.end(); ++i)
      if (&i->second != keep && has(i->second) && (oldest == byKey.end() || i->second.lastUse < oldest->second.lastUse))
        oldest = i;
    return oldest;
  }
  // Drops the records of the file at path (absolute), whatever spelling of
  // its name they were kept under: a file name is resolved ignoring case.
  void EraseFile(const std::string& path, std::vector<Archive>& closing) {
    const std::string gone = LowerAscii(RealPath(path));
    for (Iter it = byKey.begin(); it != byKey.end();) {
      const Iter next = std::next(it);
      if (it->first.find("::") == std::string::npos && LowerAscii(RealPath(it->first)) == gone) Erase(it, closing);
      it = next;
    }
  }
  // The record of the archive a's file as it now stands: a record of another
  // stamp is dropped, and so is one read before the file settled when a was
  // opened after; a new one may push the least recently used one out.
  Record& Slot(const Archive& a, std::vector<Archive>& closing) {
    Iter it = byKey.find(a.key);
    if (it != byKey.end() && (!Same(it->second, a) || (a.settled && !it->second.settled))) {
      Erase(it, closing);
      it = byKey.end();
    }
    if (it == byKey.end()) {
      while (byKey.size() >= kMaxKeptArchives) Erase(Oldest(nullptr, [](const Record&) { return true; }), closing);
      it = byKey.emplace(a.key, Record{}).first;
      it->second.stamp = a.stamp;
      it->second.changedNs = a.changedNs;
      it->second.settled = a.settled;
    }
    it->second.lastUse = ++clock;
    return it->second;
  }
  static bool Same(const Record& r, const Archive& a) { return r.stamp == a.stamp && r.changedNs == a.changedNs; }
};

// Never destroyed: streams may still close while the program exits.
Kept& KeptArchives() {
  static Kept* kept = new Kept;
  return *kept;
}

// The name and info of the current entry; false when they cannot be read.
bool CurrentName(unzFile zip, std::vector<char>& buf, std::string& name, unz_file_info64& info) {
  if (unzGetCurrentFileInfo64(zip, &info, buf.data(), uLong(buf.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  name.assign(buf.data(), std::min<size_t>(info.size_filename, buf.size()));
  return true;
}

// Reads the current entry's info into info; true when its name is name,
// exactly or (unless exact) as SameEntryName compares.
bool CurrentIs(unzFile zip, const std::string& name, bool exact, unz_file_info64& info) {
  char small[512];
  std::vector<char> large;
  char* buf = small;
  if (name.size() + 1 > sizeof small) {
    large.resize(name.size() + 1);
    buf = large.data();
  }
  if (unzGetCurrentFileInfo64(zip, &info, buf, uLong(name.size() + 1), nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.size_filename != name.size())
    return false;
  if (std::char_traits<char>::compare(buf, name.data(), name.size()) == 0) return true;
  return !exact && SameEntryName(std::string(buf, name.size()), name);
}

// Walks the whole central directory; nullopt when it breaks off before the
// end or holds more entries than may be kept.
std::optional<Directory> Walk(unzFile zip) {
  Directory d;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry > kMaxKeptEntries) return std::nullopt;
  d.count = global.number_entry;
  std::vector<char> buf(65536);  // names are at most 65535 bytes
  std::string name;
  int err = unzGoToFirstFile(zip);
  for (; err == UNZ_OK; err = unzGoToNextFile(zip)) {
    KeptEntry e;
    unz_file_info64 info;
    if (!CurrentName(zip, buf, name, info) || unzGetFilePos64(zip, &e.pos) != UNZ_OK) return std::nullopt;
    e.compressed = info.compressed_size;
    e.uncompressed = info.uncompressed_size;
    e.crc = uint32_t(info.crc);
    e.flag = uint16_t(info.flag);
    e.method = uint16_t(info.compression_method);
    const auto index = uint32_t(d.entries.size());
    d.entries.push_back(e);
    d.exact.emplace(name, index);
    d.folded.emplace(Folded(name), index);
  }
  if (err != UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
  return d;
}

// Reads the central directory of the archive open as zip over file, whose
// size is size, whole in one read: from its first entry's header to its end
// record. Null when that is larger than max or cannot be read, or when what
// is read there is no central header (the archive does not start the file).
std::shared_ptr<const DirectoryBytes> ReadDirectory(unzFile zip, ArchiveFile& file, int64_t size, size_t max) {
  unz_global_info64 global;
  unz64_file_pos first;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || unzGoToFirstFile(zip) != UNZ_OK ||
      unzGetFilePos64(zip, &first) != UNZ_OK)
    return nullptr;
  // The end record (22 bytes and the comment) closes the file.
  const int64_t at = int64_t(first.pos_in_zip_directory), end = size - 22 - int64_t(global.size_comment);
  if (first.pos_in_zip_directory > ZPOS64_T(INT64_MAX) || end - at < 4 || uint64_t(end - at) > max) return nullptr;
  auto bytes = std::make_shared<DirectoryBytes>();
  bytes->at = at;
  bytes->size = size_t(end - at);
  bytes->data.reset(new uint8_t[bytes->size]);
  if (!file.ReadAt(bytes->data.get(), bytes->size, at) || Le32(bytes->data.get()) != 0x02014b50) return nullptr;
  return bytes;
}

// How long a file must have stood unchanged, when it is looked at, for its
// stamp to tell every later change (SetSettleTime).
std::atomic<int64_t>& SettleNs() {
  static std::atomic<int64_t> ns{3000000000};
  return ns;
}

// A file is settled when its change and modification times lie at least
// SettleNs before the clock when it is looked at: any later change then gives
// it a change time past them (the file system's clock moves on in ticks of
// at most 2 s), so its stamp and change time tell every change. A file
// changed more recently may change again within the same tick unseen, and
// what is read of it is checked again (or read again) at every open.
bool Settled(const struct stat& st) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
  return std::max(TimeNs(st.st_ctim), TimeNs(st.st_mtim)) < TimeNs(now) - SettleNs().load(std::memory_order_relaxed);
}

// How a file stood when it was looked at.
struct FileState {
  TFileStamp stamp;
  int64_t changedNs = 0;
  bool settled = false;
};

// How the file a plain path opens stands now; false when it is no regular
// file. other is set to the path as the file layer resolves it when that is
// not url as given.
bool StatFile(const std::string& url, std::string& other, FileState& state) {
  struct stat st;
  if (url.find('\\') != std::string::npos) other = ForwardSlashes(url);
  const std::string& path = other.empty() ? url : other;
  // An archive in an asset folder is looked at (and opened, below) only
  // beneath that folder.
  if (std::optional<int> fd = OpenConfined(path, O_PATH)) {
    if (*fd < 0) return false;
    const bool ok = ::fstat(*fd, &st) == 0;
    ::close(*fd);
    if (!ok) return false;
  } else if (stat(path.c_str(), &st) != 0) {
    // Not spelled as on disk: the file layer resolves the case of each part.
    std::optional<std::string> resolved = ResolvePath(url);
    if (!resolved || stat(resolved->c_str(), &st) != 0) return false;
    other = std::move(*resolved);
  }
  if (!S_ISREG(st.st_mode)) return false;
  state.stamp = StampOf(st);
  state.changedNs = TimeNs(st.st_ctim);
  state.settled = Settled(st);
  return true;
}

// Opens the file at path afresh; its directory is kept under key when the
// file still stands as state says (it did not change while being opened).
Opened OpenFresh(const std::string& path, const std::string& key, const FileState& state, Archive& a) {
  const std::optional<int> confined = OpenConfined(path, O_RDONLY);
  const int fd = confined ? *confined : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Opened::NoStream;
  auto* file = new ArchiveFile(fd);
  TFileStamp opened;
  int64_t changed = 0;
  const bool known = file->Stamp(opened, changed);
  if (!OpenArchive(file, a, "")) return Opened::NotZip;
  if (known && opened == state.stamp && changed == state.changedNs) {
    a.key = key;
    a.stamp = state.stamp;
    a.changedNs = state.changedNs;
    a.settled = state.settled;
    a.path = path;
  }
  return Opened::Open;
}
}  // namespace

void FillFuncs(zlib_filefunc64_def& t, TStream* stream) {
  if (auto* file = dynamic_cast<ArchiveFile*>(stream)) return FillFileFuncs(t, file);
  t.zopen64_file = OpenFn;
  t.zread_file = ReadFn;
  t.zwrite_file = WriteFn;
  t.ztell64_file = TellFn;
  t.zseek64_file = SeekFn;
  t.zclose_file = CloseFn;
  t.zerror_file = TestErrorFn;
  t.opaque = stream;
}

unzFile Open(TStream* stream, zlib_filefunc64_def& table) {
  if (!stream) return nullptr;
  FillFuncs(table, stream);
  return unzOpen2_64("", &table);
}

bool SameEntryName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool LocateEntry(unzFile zip, const std::string& name, bool caseSensitive) {
  if (!zip || name.size() >= 65536) return false;
  // minizip's own case-insensitive mode is case-sensitive on Unix builds, so
  // the names are compared here, in one pass like minizip's own search.
  char small[512];
  std::vector<char> large;
  char* buf = small;
  uLong bufSize = sizeof small;
  if (name.size() + 1 > sizeof small) {
    large.resize(name.size() + 1);
    buf = large.data();
    bufSize = uLong(large.size());
  }
  unz64_file_pos found{};
  bool have = false;
  for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, buf, bufSize, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    const size_t len = info.size_filename;
    if (len != name.size()) continue;
    if (std::char_traits<char>::compare(buf, name.data(), len) == 0) return true;
    if (!caseSensitive && !have && SameEntryName(std::string(buf, len), name)) {
      have = unzGetFilePos64(zip, &found) == UNZ_OK;
    }
  }
  return have && unzGoToFilePos64(zip, &found) == UNZ_OK;
}

namespace {
// LocateEntry (ignoring case) through the directory kept for the archive's
// key, walked once for the file as it stands at its stamp (a directory kept
// under another stamp is walked again), reading the entry's info. An archive
// whose directory cannot be walked to its end is not kept. A settled
// archive's kept directory answers alone: it is the file's own, read whole
// once and kept in memory, and it lists every entry there is. Any other's
// answer is checked against the file, and a name it lacks is still looked for
// by a walk.
bool LocateEntryKept(Archive& a, const std::string& name, unz_file_info64& info) {
  unzFile zip = a.zip;
  if (!zip || name.size() >= 65536) return false;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;
  Kept& kept = KeptArchives();
  std::vector<Archive> closing;
  std::optional<KeptEntry> found;
  bool exact = true, trusted = false, listed = false;
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    Record* r = &kept.Slot(a, closing);
    trusted = r->settled && a.settled;
    ArchiveFile* file = trusted ? FileOf(a) : nullptr;
    if (r->dir && r->dir->count != global.number_entry) kept.DropDirectory(*r);
    if (!r->dir) {
      std::shared_ptr<const DirectoryBytes> bytes =
          file ? ReadDirectory(zip, *file, a.stamp.size, kMaxKeptDirectoryBytes) : nullptr;
      if (file) file->Pin(bytes);  // the walk reads it from memory
      if (std::optional<Directory> walked = Walk(zip)) {
        const size_t need = bytes ? bytes->size : 0;
        // Make room: the least recently used archives' directories go first.
        while (kept.entries + walked->exact.size() > kMaxKeptEntries || kept.bytes + need > kMaxKeptDirectoryBytes) {
          auto oldest = kept.Oldest(r, [](const Record& o) { return o.dir.has_value(); });
          if (oldest == kept.byKey.end()) break;
          kept.DropDirectory(oldest->second);
        }
        if (kept.entries + walked->exact.size() <= kMaxKeptEntries && kept.bytes + need <= kMaxKeptDirectoryBytes) {
          kept.entries += walked->exact.size();
          kept.bytes += need;
          walked->bytes = std::move(bytes);
          r->dir = std::move(*walked);
        }
      }
      if (file && !r->dir) file->Unpin();
    } else if (file && r->dir->bytes && file->Pinned() != r->dir->bytes.get()) {
      file->Pin(r->dir->bytes);
    }
    if (r->dir) {
      listed = true;
      if (auto e = r->dir->exact.find(name); e != r->dir->exact.end()) {
        found = r->dir->entries[e->second];
      } else {
        // An entry name from a canonical URL is folded already.
        const std::string refolded = IsFoldedPath(name) ? std::string() : Folded(name);
        if (auto f = r->dir->folded.find(refolded.empty() ? name : refolded); f != r->dir->folded.end()) {
          found = r->dir->entries[f->second];
          exact = false;
        }
      }
    }
  }
  bool there = false;
  if (trusted && listed) {
    there = found && unzGoToFilePos64(zip, &found->pos) == UNZ_OK;
    if (there) {
      info = unz_file_info64{};
      info.flag = found->flag;
      info.compression_method = found->method;
      info.crc = found->crc;
      info.compressed_size = found->compressed;
      info.uncompressed_size = found->uncompressed;
      info.size_filename = uLong(name.size());
    }
    if (there || !found) {
      CloseAll(closing);
      return there;
    }
  } else {
    // The stamp can miss a rewrite of the same size within one tick of the
    // file system's clock: an entry found must still carry the name, and a
    // name not found is looked for the slow way, which costs no more than
    // before for the rare miss.
    there = found && unzGoToFilePos64(zip, &found->pos) == UNZ_OK && CurrentIs(zip, name, exact, info);
  }
  if (!there) {
    there = LocateEntry(zip, name) &&
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    if (there || found) {
      std::lock_guard<std::mutex> lock(kept.mutex);
      if (auto it = kept.byKey.find(a.key); it != kept.byKey.end()) kept.Erase(it, closing);
    }
  }
  CloseAll(closing);
  return there;
}
}  // namespace

bool OpenArchive(TStream* stream, Archive& a, const std::string& key) {
  Ref<TStream> keep(stream);
  a = Archive{};
  a.zip = Open(stream, a.funcs);
  if (!a.zip) {
    if (stream) stream->Close();
    return false;
  }
  a.stream = stream;
  const auto* file = dynamic_cast<const TFileStream*>(stream);
  if (const std::optional<TFileStamp> stamp = file ? file->Stamp() : std::nullopt; stamp && !key.empty()) {
    a.key = key;
    a.stamp = *stamp;
  }
  return true;
}

Opened OpenArchive(const std::string& url, Archive& a) {
  a = Archive{};
  if (url.find("::") != std::string::npos) {
    TStream* s = ReadStream(url);
    if (!s) return Opened::NoStream;
    const std::string key = IsFoldedPath(url) ? url : ForwardSlashes(LowerAscii(url));
    return OpenArchive(s, a, key) ? Opened::Open : Opened::NotZip;
  }
  std::string other, real;
  FileState now;
  const bool there = StatFile(url, other, now);
  const std::string& path = other.empty() ? url : other;
  const std::string& key = !path.empty() && path[0] == '/' ? path : (real = RealPath(path));
  Kept& kept = KeptArchives();
  std::vector<Archive> closing;
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    // A handle kept for a file that is gone would keep its disk space taken
    // until something else pushed it out.
    if (!there) {
      kept.EraseFile(key, closing);
    } else if (auto it = kept.byKey.find(key); it != kept.byKey.end()) {
      const Record& r = it->second;
      // A record read before its file settled is read again once it has.
      if (!(r.stamp == now.stamp && r.changedNs == now.changedNs) || (now.settled && !r.settled)) {
        kept.Erase(it, closing);
      } else if (!it->second.idle.empty()) {
        a = std::move(it->second.idle.back());
        it->second.idle.pop_back();
        --kept.idle;
        it->second.lastUse = ++kept.clock;
        taken = true;
      }
    }
  }
  CloseAll(closing);
  if (!there) return Opened::NoStream;
  if (!taken) return OpenFresh(path, key, now, a);
  // The window of a handle of a file that is not settled may hold bytes of
  // the file as it stood before a rewrite its stamp does not show.
  a.settled = a.settled && now.settled;
  if (!a.settled) a.stream->Flush();
  a.reused = true;
  return Opened::Open;
}

bool LocateEntry(Archive& a, const std::string& name, unz_file_info64& info) {
  if (!a.zip) return false;
  if (a.key.empty())
    return LocateEntry(a.zip, name) &&
           unzGetCurrentFileInfo64(a.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
  if (LocateEntryKept(a, name, info)) return true;
  // A kept handle holds the directory's place and length from when it was
  // opened: a miss is asked again of the file as it stands now, unless the
  // file is settled (it stands as it did then).
  if (!a.reused || a.settled) return false;
  const std::string path = a.path, key = a.key;
  const FileState state{a.stamp, a.changedNs, a.settled};
  CloseArchive(a, false);
  return OpenFresh(path, key, state, a) == Opened::Open && LocateEntry(a, name, info);  // a fresh open: not reused
}

void CloseArchive(Archive& a, bool reusable) {
  if (!a.zip) return;
  std::vector<Archive> closing;
  if (reusable && !a.path.empty() && !a.key.empty()) {
    Kept& kept = KeptArchives();
    std::lock_guard<std::mutex> lock(kept.mutex);
    Record& r = kept.Slot(a, closing);
    if (r.settled == a.settled && r.idle.size() < kMaxIdlePerArchive) {
      // Make room: the least recently used archives' handles go first.
      while (kept.idle >= kMaxIdleHandles) {
        auto oldest = kept.Oldest(&r, [](const Record& o) { return !o.idle.empty(); });
        if (oldest == kept.byKey.end()) break;
        kept.DropIdle(oldest->second, closing);
      }
      if (kept.idle < kMaxIdleHandles) {
        // An idle handle holds no directory bytes but its record's.
        ArchiveFile* file = FileOf(a);
        if (file->Pinned() && !(r.dir && r.dir->bytes.get() == file->Pinned())) file->Unpin();
        a.reused = false;
        r.idle.push_back(std::move(a));  // leaves a without its handle
        ++kept.idle;
      }
    }
  }
  if (a.zip) closing.push_back(std::move(a));
  CloseAll(closing);
  a = Archive{};
}

int64_t SetSettleTime(int64_t ns) { return SettleNs().exchange(ns); }

void ForgetArchives() {
  Kept& kept = KeptArchives();
  std::vector<Archive> closing;
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    while (!kept.byKey.empty()) kept.Erase(kept.byKey.begin(), closing);
  }
  CloseAll(closing);
}

void WarnEntry(const std::string& archive, const std::string& entry, const std::string& problem) {
  AppLog("Zip entry \"" + entry + "\" in \"" + archive + "\" " + problem + ".", APPLOG_WARNING);
}

namespace {
std::string EndsEarly(int64_t delivered, int64_t size) {
  return "is damaged: it ends after " + std::to_string(delivered) + " of its " + std::to_string(size) + " bytes";
}
}  // namespace

std::string FinishEntry(unzFile zip, int64_t delivered, int64_t size, const std::string& pastEnd) {
  const int closed = unzCloseCurrentFile(zip);
  if (delivered < size) return pastEnd.empty() ? EndsEarly(delivered, size) : pastEnd;
  if (closed == UNZ_CRCERROR) return "is damaged: its data does not match its CRC";
  return "";
}

std::string OpenProblem(int err) {
  return err == UNZ_BADZIPFILE ? "is damaged: its local header does not match the central directory" : "";
}

int64_t ArchiveSize(Archive& a) {
  if (!a.key.empty()) return a.stamp.size;
  try {
    return a.stream ? a.stream->Size() : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

std::string CheckExtent(unzFile zip, int64_t archive, const unz_file_info64& info, std::string& pastEnd) {
  pastEnd.clear();
  const ZPOS64_T start = unzGetCurrentFileZStreamPos64(zip);
  if (archive < 0 || start > ZPOS64_T(archive) || info.compressed_size <= ZPOS64_T(archive) - start) return "";
  // What is wrong is the stated size, whatever the archive holds of the
  // data: a stored entry whose bytes are all there but whose compressed size
  // runs on would otherwise read as ending after all of its bytes.
  pastEnd = "is damaged: its stated data size of " + std::to_string(info.compressed_size) +
            " bytes runs past the end of the archive";
  return info.compression_method == 0 ? pastEnd : "";
}

}  // namespace zipio
