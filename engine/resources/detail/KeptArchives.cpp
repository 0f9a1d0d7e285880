#include "resources/detail/KeptArchives.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iterator>

#include "core/ConfinedOpen.h"
#include "core/FileStream.h"
#include "core/Text.h"

namespace zipio {
namespace {
int64_t TimeNs(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// How long a file must have stood unchanged, when it is looked at, for its
// stamp to tell every later change (SetSettleTime).
int64_t settleNs = 3000000000;

// A file is settled when its change and modification times lie at least
// settleNs before the clock when it is looked at: any later change then gives
// it a change time past them (the file system's clock moves on in ticks of
// at most 2 s), so its stamp and change time tell every change. A file
// changed more recently may change again within the same tick unseen, and
// what is read of it is checked again (or read again) at every open.
bool Settled(const struct stat& st) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
  return std::max(TimeNs(st.st_ctim), TimeNs(st.st_mtim)) < TimeNs(now) - settleNs;
}

// How the file a plain path opens stands now; false when it is no regular
// file. other is set to the path as the file layer resolves it when that is
// not url as given. An archive in an asset folder is judged (walked beneath
// that folder) once per open: the descriptor opened for the look is handed
// on in held, for OpenFresh to read, and is -1 otherwise.
bool StatFile(const std::string& url, std::string& other, FileState& state, int& held) {
  struct stat st;
  held = -1;
  if (url.find('\\') != std::string::npos) other = ForwardSlashes(url);
  const std::string& path = other.empty() ? url : other;
  if (std::optional<int> fd = OpenConfined(path, O_RDONLY)) {
    // Only a regular file is opened so (anything else is refused).
    if (*fd < 0) return false;
    if (::fstat(*fd, &st) != 0) {
      ::close(*fd);
      return false;
    }
    held = *fd;
  } else if (stat(path.c_str(), &st) != 0) {
    // Not spelled as on disk: the file layer resolves the case of each part.
    std::optional<std::string> resolved = ResolvePath(url);
    if (!resolved || stat(resolved->c_str(), &st) != 0) return false;
    other = std::move(*resolved);
  }
  if (!S_ISREG(st.st_mode)) {
    if (held >= 0) ::close(held);
    held = -1;
    return false;
  }
  state = StateOf(st);
  return true;
}
}  // namespace

FileState StateOf(const struct stat& st) {
  FileState state;
  state.stamp = TFileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), TimeNs(st.st_mtim)};
  state.changedNs = TimeNs(st.st_ctim);
  state.settled = Settled(st);
  return state;
}

void CloseAll(std::vector<Archive>& archives) {
  for (Archive& a : archives)
    if (a.zip) unzClose(a.zip);  // closes the archive's stream through the callbacks
  archives.clear();
}

void Kept::DropDirectory(Record& r) {
  if (r.dir) {
    entries -= r.dir->exact.size();
    if (r.dir->bytes) bytes -= r.dir->bytes->size;
  }
  r.dir.reset();
  // An idle handle holds no directory bytes but its record's.
  for (Archive& a : r.idle) FileOf(a)->Unpin();
}

void Kept::DropIdle(Record& r, std::vector<Archive>& closing) {
  idle -= r.idle.size();
  for (Archive& a : r.idle) closing.push_back(std::move(a));
  r.idle.clear();
}

void Kept::Erase(Iter it, std::vector<Archive>& closing) {
  DropDirectory(it->second);
  DropIdle(it->second, closing);
  byKey.erase(it);
}

void Kept::Forget(const std::string& key, std::vector<Archive>& closing) {
  if (Iter it = byKey.find(key); it != byKey.end()) Erase(it, closing);
}

void Kept::EraseFile(const std::string& path, std::vector<Archive>& closing) {
  const std::string gone = LowerAscii(RealPath(path));
  for (Iter it = byKey.begin(); it != byKey.end();) {
    const Iter next = std::next(it);
    if (it->first.find("::") == std::string::npos && LowerAscii(RealPath(it->first)) == gone) Erase(it, closing);
    it = next;
  }
}

Record& Kept::Slot(const Archive& a, std::vector<Archive>& closing) {
  Iter it = byKey.find(a.key);
  if (it != byKey.end() && !Serves(it->second.state, a.state)) {
    Erase(it, closing);
    it = byKey.end();
  }
  if (it == byKey.end()) {
    while (byKey.size() >= kMaxKeptArchives) Erase(Oldest(nullptr, [](const Record&) { return true; }), closing);
    it = byKey.emplace(a.key, Record{}).first;
    it->second.state = a.state;
  }
  it->second.lastUse = ++clock;
  return it->second;
}

bool Kept::KeepDirectory(Record& r, Directory dir) {
  const size_t need = dir.bytes ? dir.bytes->size : 0;
  const auto fits = [&] { return entries + dir.exact.size() <= kMaxKeptEntries && bytes + need <= kMaxKeptDirectoryBytes; };
  // Make room: the least recently used archives' directories go first.
  while (!fits()) {
    auto oldest = Oldest(&r, [](const Record& o) { return o.dir.has_value(); });
    if (oldest == byKey.end()) return false;
    DropDirectory(oldest->second);
  }
  entries += dir.exact.size();
  bytes += need;
  r.dir = std::move(dir);
  return true;
}

Kept& KeptArchives() {
  static Kept* kept = new Kept;
  return *kept;
}

Opened OpenFresh(const std::string& path, const std::string& key, const FileState& state, Archive& a, int held) {
  std::optional<int> confined;
  if (held >= 0) confined = held;
  else confined = OpenConfined(path, O_RDONLY);
  const int fd = confined ? *confined : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Opened::NoStream;
  auto* file = new ArchiveFile(fd);
  TFileStamp opened;
  int64_t changed = 0;
  const bool known = file->Stamp(opened, changed);
  if (!OpenArchive(file, a, "")) return Opened::NotZip;
  if (known && opened == state.stamp && changed == state.changedNs) {
    a.key = key;
    a.state = state;
    a.path = path;
  }
  return Opened::Open;
}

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
    a.state.stamp = *stamp;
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
  int held = -1;
  const bool there = StatFile(url, other, now, held);
  const std::string& path = other.empty() ? url : other;
  const std::string& key = !path.empty() && path[0] == '/' ? path : (real = RealPath(path));
  Kept& kept = KeptArchives();
  std::vector<Archive> closing;
  bool taken = false;
  // A handle kept for a file that is gone would keep its disk space taken
  // until something else pushed it out.
  if (!there) {
    kept.EraseFile(key, closing);
  } else if (auto it = kept.byKey.find(key); it != kept.byKey.end()) {
    if (!Serves(it->second.state, now)) {
      kept.Erase(it, closing);
    } else if (!it->second.idle.empty()) {
      a = std::move(it->second.idle.back());
      it->second.idle.pop_back();
      --kept.idle;
      it->second.lastUse = ++kept.clock;
      taken = true;
    }
  }
  CloseAll(closing);
  if (!there) return Opened::NoStream;
  if (!taken) return OpenFresh(path, key, now, a, held);
  if (held >= 0) ::close(held);
  // No byte read at one open serves another: the window may hold bytes of
  // the file as it stood before a change its stamp does not show (a rewrite
  // within one tick of its clock, a write through a shared mapping). A
  // settled handle keeps its pinned directory, which is checked against the
  // file where it is used (LocateEntry).
  a.state.settled = a.state.settled && now.settled;
  if (a.state.settled)
    FileOf(a)->Forget();
  else
    a.stream->Flush();
  a.reused = true;
  return Opened::Open;
}

void CloseArchive(Archive& a, bool reusable) {
  if (!a.zip) return;
  std::vector<Archive> closing;
  if (reusable && !a.path.empty() && !a.key.empty()) {
    Kept& kept = KeptArchives();
    Record& r = kept.Slot(a, closing);
    if (r.state.settled == a.state.settled && r.idle.size() < kMaxIdlePerArchive) {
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

int64_t SetSettleTime(int64_t ns) { return std::exchange(settleNs, ns); }

void ForgetArchives() {
  Kept& kept = KeptArchives();
  std::vector<Archive> closing;
  while (!kept.byKey.empty()) kept.Erase(kept.byKey.begin(), closing);
  CloseAll(closing);
}

}  // namespace zipio
