#include "resources/detail/UnzipIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/AppLog.h"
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

long ZCALLBACK SeekFn(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  try {
    TStream* s = S(opaque);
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

// Where each entry of an archive sits in its central directory, by its exact
// name and by its name folded as SameEntryName compares; the first entry in
// directory order wins both, as in LocateEntry's walk.
struct Directory {
  ZPOS64_T count = 0;  // entries the end record claims
  std::unordered_map<std::string, unz64_file_pos> exact, folded;
};

// What is kept of one archive between opens, all of it taken from the file
// as it stood at stamp: its directory and handles that no stream uses now.
struct Record {
  TFileStamp stamp;
  std::optional<Directory> dir;
  std::vector<Archive> idle;
  uint64_t lastUse = 0;
};

// A few archives' directories; an archive with a hostile number of entries
// must not make them take unbounded memory.
constexpr size_t kMaxKeptArchives = 64;
constexpr size_t kMaxKeptEntries = size_t(1) << 20;
// Each idle handle holds a file descriptor and a stdio buffer. A loader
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
  size_t entries = 0, idle = 0;
  uint64_t clock = 0;

  void DropDirectory(Record& r) {
    if (r.dir) entries -= r.dir->exact.size();
    r.dir.reset();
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
  // The record of key for the file as it stands at stamp: a record of another
  // stamp is dropped, a new one may push the least recently used one out.
  Record& Slot(const std::string& key, const TFileStamp& stamp, std::vector<Archive>& closing) {
    Iter it = byKey.find(key);
    if (it != byKey.end() && !(it->second.stamp == stamp)) {
      Erase(it, closing);
      it = byKey.end();
    }
    if (it == byKey.end()) {
      while (byKey.size() >= kMaxKeptArchives) Erase(Oldest(nullptr, [](const Record&) { return true; }), closing);
      it = byKey.emplace(key, Record{}).first;
      it->second.stamp = stamp;
    }
    it->second.lastUse = ++clock;
    return it->second;
  }
};

// Never destroyed: streams may still close while the program exits.
Kept& KeptArchives() {
  static Kept* kept = new Kept;
  return *kept;
}

// The name of the current entry; false when it cannot be read.
bool CurrentName(unzFile zip, std::vector<char>& buf, std::string& name) {
  unz_file_info64 info;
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
    unz64_file_pos pos;
    if (!CurrentName(zip, buf, name) || unzGetFilePos64(zip, &pos) != UNZ_OK) return std::nullopt;
    d.exact.emplace(name, pos);
    d.folded.emplace(Folded(name), pos);
  }
  if (err != UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
  return d;
}

TFileStamp StampOf(const struct stat& st) {
  return TFileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// An archive file read with positioned reads through a window of its own: a
// kept archive jumps between its directory and its entries for every entry
// opened, and a C stream's seek costs a system call even when it lands in
// its buffer. Flush empties the window, so that a handle taken up again
// reads the file as it now stands. minizip reads its headers a field (often
// a byte) at a time, hundreds of reads an entry: it calls the file's own
// callbacks (FillFileFuncs), which copy from the window without going
// through the stream layer.
class ArchiveFile final : public TStream {
public:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  ~ArchiveFile() override { Close(); }

  int64_t Read(void* buf, int64_t count) override {
    if (count > 0 && pos_ >= start_ && count <= start_ + int64_t(filled_) - pos_) {
      std::memcpy(buf, window_ + (pos_ - start_), size_t(count));
      pos_ += count;
      return count;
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
  void Flush() override { filled_ = 0; }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    filled_ = 0;
  }
  std::optional<TFileStamp> Stamp() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
    return StampOf(st);
  }

private:
  // Read past what the window holds: copies what it has, then refills it,
  // or reads a large remainder straight into buf.
  int64_t ReadThrough(uint8_t* out, int64_t count) {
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
  uint8_t window_[4096];
};

ArchiveFile* F(voidpf opaque) { return static_cast<ArchiveFile*>(opaque); }

uLong ZCALLBACK FileReadFn(voidpf opaque, voidpf, void* buf, uLong size) {
  const int64_t n = F(opaque)->Read(buf, int64_t(size));
  return n > 0 ? uLong(n) : 0;
}

ZPOS64_T ZCALLBACK FileTellFn(voidpf opaque, voidpf) {
  const int64_t p = F(opaque)->Pos();
  return p < 0 ? ZPOS64_T(-1) : ZPOS64_T(p);
}

long ZCALLBACK FileSeekFn(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  ArchiveFile* f = F(opaque);
  const int64_t off = int64_t(offset);
  int64_t target;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = off; break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = f->Pos() + off; break;
    case ZLIB_FILEFUNC_SEEK_END: target = f->Size() + off; break;
    default: return -1;  // an invalid origin
  }
  if (target < 0) return -1;
  return f->Seek(target) == target ? 0 : -1;
}

int ZCALLBACK FileCloseFn(voidpf opaque, voidpf) {
  F(opaque)->Close();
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

// The file a plain path opens (as the file layer resolves it) and how it
// stands now; false when it is no regular file.
bool StatFile(const std::string& url, std::string& path, TFileStamp& stamp) {
  struct stat st;
  path = url.find('\\') == std::string::npos ? url : ForwardSlashes(url);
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
    path = std::move(*resolved);
  }
  if (!S_ISREG(st.st_mode)) return false;
  stamp = StampOf(st);
  return true;
}

// Opens the file at path afresh; its directory is kept under key when the
// file still stands as stamp says (it did not change while being opened).
Opened OpenFresh(const std::string& path, const std::string& key, const TFileStamp& stamp, Archive& a) {
  const std::optional<int> confined = OpenConfined(path, O_RDONLY);
  const int fd = confined ? *confined : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Opened::NoStream;
  auto* file = new ArchiveFile(fd);
  const std::optional<TFileStamp> opened = file->Stamp();
  if (!OpenArchive(file, a, "")) return Opened::NotZip;
  if (opened && *opened == stamp) {
    a.key = key;
    a.stamp = stamp;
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
// LocateEntry (ignoring case) through the directory kept under key, walked
// once for the file as it stands at stamp (a directory kept under another
// stamp is walked again). An archive whose directory cannot be walked to its
// end is not kept, and a name the kept directory lacks is still looked for
// by a walk.
bool LocateEntryKept(unzFile zip, const std::string& name, const std::string& key, const TFileStamp& stamp,
                     unz_file_info64& info) {
  if (!zip || name.size() >= 65536) return false;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;
  Kept& kept = KeptArchives();
  std::vector<Archive> closing;
  std::optional<unz64_file_pos> pos;
  bool exact = true;
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    Record* r = &kept.Slot(key, stamp, closing);
    if (r->dir && r->dir->count != global.number_entry) kept.DropDirectory(*r);
    if (!r->dir) {
      if (std::optional<Directory> walked = Walk(zip)) {
        // Make room: the least recently used archives' directories go first.
        while (kept.entries + walked->exact.size() > kMaxKeptEntries) {
          auto oldest = kept.Oldest(r, [](const Record& o) { return o.dir.has_value(); });
          if (oldest == kept.byKey.end()) break;
          kept.DropDirectory(oldest->second);
        }
        if (kept.entries + walked->exact.size() <= kMaxKeptEntries) {
          kept.entries += walked->exact.size();
          r->dir = std::move(*walked);
        }
      }
    }
    if (r->dir) {
      if (auto e = r->dir->exact.find(name); e != r->dir->exact.end()) {
        pos = e->second;
      } else {
        // An entry name from a canonical URL is folded already.
        const std::string refolded = IsFoldedPath(name) ? std::string() : Folded(name);
        if (auto f = r->dir->folded.find(refolded.empty() ? name : refolded); f != r->dir->folded.end()) {
          pos = f->second;
          exact = false;
        }
      }
    }
  }
  // The stamp can miss a rewrite of the same size within one tick of the
  // file system's clock: an entry found must still carry the name, and a
  // name not found is looked for the slow way, which costs no more than
  // before for the rare miss.
  bool there = pos && unzGoToFilePos64(zip, &*pos) == UNZ_OK && CurrentIs(zip, name, exact, info);
  if (!there) {
    there = LocateEntry(zip, name) &&
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    if (there || pos) {
      std::lock_guard<std::mutex> lock(kept.mutex);
      if (auto it = kept.byKey.find(key); it != kept.byKey.end()) kept.Erase(it, closing);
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
  std::string path;
  TFileStamp now;
  const bool there = StatFile(url, path, now);
  const std::string key = !path.empty() && path[0] == '/' ? path : RealPath(path);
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
      if (!(it->second.stamp == now)) {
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
  // The kept stdio buffer may hold bytes of the file as it stood before a
  // rewrite its stamp does not show.
  a.stream->Flush();
  a.reused = true;
  return Opened::Open;
}

bool LocateEntry(Archive& a, const std::string& name, unz_file_info64& info) {
  if (!a.zip) return false;
  if (a.key.empty())
    return LocateEntry(a.zip, name) &&
           unzGetCurrentFileInfo64(a.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
  if (LocateEntryKept(a.zip, name, a.key, a.stamp, info)) return true;
  if (!a.reused) return false;
  // A kept handle holds the directory's place and length from when it was
  // opened: a miss is asked again of the file as it stands now.
  const std::string path = a.path, key = a.key;
  const TFileStamp stamp = a.stamp;
  CloseArchive(a, false);
  return OpenFresh(path, key, stamp, a) == Opened::Open && LocateEntry(a, name, info);  // a fresh open: not reused
}

void CloseArchive(Archive& a, bool reusable) {
  if (!a.zip) return;
  std::vector<Archive> closing;
  if (reusable && !a.path.empty() && !a.key.empty()) {
    Kept& kept = KeptArchives();
    std::lock_guard<std::mutex> lock(kept.mutex);
    Record& r = kept.Slot(a.key, a.stamp, closing);
    if (r.idle.size() < kMaxIdlePerArchive) {
      // Make room: the least recently used archives' handles go first.
      while (kept.idle >= kMaxIdleHandles) {
        auto oldest = kept.Oldest(&r, [](const Record& o) { return !o.idle.empty(); });
        if (oldest == kept.byKey.end()) break;
        kept.DropIdle(oldest->second, closing);
      }
      if (kept.idle < kMaxIdleHandles) {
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
