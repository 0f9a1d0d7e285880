#include "core/ConfinedOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/FileSystem.h"
#include "core/Map.h"

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

int Openat2(int dir, const char* path, int flags) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = uint64_t(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    // EAGAIN: a rename raced the walk; the kernel asks to try again.
    if (fd >= 0 || errno != EAGAIN || attempt >= 8) return int(fd);
  }
#else
  (void)dir, (void)path, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// The entry of the folder dir equal to name ignoring ASCII case; the smallest
// such name when several are, so that the choice does not depend on listing
// order.
std::optional<std::string> MatchIn(int dir, const std::string& name) {
  const auto names = ListFolder(dir);
  if (!names) return std::nullopt;
  const std::string want = LowerAscii(name);
  for (const std::string& n : *names)
    if (LowerAscii(n) == want) return n;
  return std::nullopt;
}

void Split(const std::string& path, std::deque<std::string>& into, bool front) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (front)
    into.insert(into.begin(), parts.begin(), parts.end());
  else
    into.insert(into.end(), parts.begin(), parts.end());
}

// The target of the link name in dir (name "" for a descriptor of the link
// itself); false when it is no link.
bool ReadLink(int dir, const std::string& name, std::string& target) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
  if (n < 0 || size_t(n) >= sizeof buf) return false;
  target.assign(buf, size_t(n));
  return true;
}

// Whether a link may be followed where the walk stands outside the folder:
// not one on /proc, whose text need not name what it leads to.
bool Followable(int link) {
  struct statfs fs;
  return ::fstatfs(link, &fs) == 0 && fs.f_type != PROC_SUPER_MAGIC;
}

// The component walk: every folder on the way is held open, so ".." is the
// folder the walk came from, and every link is read here and its target
// walked in its place, beneath dir like the rest. Where the walk leaves dir
// (an absolute target, a ".." at dir) it goes on outside only to learn
// whether it comes back: there it passes through folders (O_PATH) and
// follows links, opens nothing else, and is back beneath dir where it stands
// in dir itself, known by its identity whatever names led there.
class ComponentWalk {
public:
  ComponentWalk(int root, int flags, bool foldCase, const std::string& location)
      : root_(root), flags_(flags), foldCase_(foldCase), location_(location) {}
  // Lets go of the folders still held; errno stays as the walk left it.
  ~ComponentWalk() {
    const int e = errno;
    LetGo();
    errno = e;
  }
  ComponentWalk(const ComponentWalk&) = delete;
  ComponentWalk& operator=(const ComponentWalk&) = delete;

  // Opens rel beneath root: the new descriptor, or -1 with errno set.
  int Open(const std::string& rel) {
    Split(rel, todo_, false);
    while (!todo_.empty()) {
      std::string name = std::move(todo_.front());
      todo_.pop_front();
      if (name.empty() || name == ".") continue;
      // Each step either walks on (nullopt) or ends the walk with its result.
      if (const std::optional<int> done = name == ".." ? Climb() : Step(std::move(name))) return *done;
    }
    return Finish();
  }

private:
  // The folder the walk stands in.
  int Here() const { return out_ >= 0 ? out_ : held_.empty() ? root_ : held_.back(); }

  static int Fail(int e) {
    errno = e;
    return -1;
  }

  // Closes the folders held below root and the one stood in outside it.
  void LetGo() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // "..": back to the folder the walk came from below root; from root
  // itself, or outside, up to the real parent.
  std::optional<int> Climb() {
    if (out_ < 0 && !held_.empty()) {
      ::close(held_.back());
      held_.pop_back();
      return std::nullopt;
    }
    if (location_.empty() || !Stand(::openat(Here(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC))) return Fail(EXDEV);
    return std::nullopt;
  }

  // The step over one name: beneath root into the folder it names, or for
  // the last name the open asked for (the walk's result); outside, through
  // a folder only. A link is read, not followed by the open.
  std::optional<int> Step(std::string name) {
    if (name.size() > NAME_MAX) return Fail(ENAMETOOLONG);
    const bool last = todo_.empty();
    const int fd = OpenName(name, last);
    if (fd < 0) {
      const int e = errno;
      std::string target;
      // A last name that is a link (O_NOFOLLOW refuses it) is walked on.
      if (out_ >= 0 || !last || !ReadLink(Here(), name, target)) return Fail(out_ >= 0 ? EXDEV : e);
      return Follow(target);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return Fail(e);
    }
    if (S_ISLNK(st.st_mode)) return FollowOpened(fd);
    if (out_ >= 0) return PassOutside(fd, S_ISDIR(st.st_mode));
    if (last) return fd;
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Fail(ENOTDIR);
    }
    held_.push_back(fd);
    return std::nullopt;
  }

  // Opens name where the walk stands, following no link: beneath root the
  // last name as asked, any other as a place to walk through; outside,
  // every name only to pass through. Beneath root a name missing as spelled
  // is matched ignoring case (name then takes the spelling found).
  int OpenName(std::string& name, bool last) {
    const int how = last && out_ < 0 ? flags_ | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY : O_PATH | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(Here(), name.c_str(), how);
    if (fd < 0 && errno == ENOENT && foldCase_ && out_ < 0) {
      if (auto match = MatchIn(Here(), name)) {
        name = *match;
        fd = ::openat(Here(), name.c_str(), how);
      }
    }
    return fd;
  }

  // A link opened where the walk stands (taken over): its text is walked in
  // its place, outside only where the link may be followed there.
  std::optional<int> FollowOpened(int link) {
    std::string target;
    // Only an O_PATH open of a link opens the link itself.
    const bool read = (out_ < 0 || Followable(link)) && ReadLink(link, "", target);
    ::close(link);
    if (!read) return Fail(out_ >= 0 ? EXDEV : EIO);
    return Follow(target);
  }

  // Outside, only a folder leads on (fd, taken over): a file there lies
  // outside.
  std::optional<int> PassOutside(int fd, bool folder) {
    if (!folder) ::close(fd);
    if (!folder || !Stand(fd)) return Fail(EXDEV);
    return std::nullopt;
  }

  // Walks a link's text in the link's place; an absolute one starts again
  // from "/".
  std::optional<int> Follow(const std::string& target) {
    if (++links_ > kMaxLinks) return Fail(ELOOP);
    if (target.empty()) return Fail(ENOENT);
    if (target[0] == '/' && (location_.empty() || !Stand(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))))
      return Fail(EXDEV);
    Split(target, todo_, true);
    return std::nullopt;
  }

  // Stands in the folder fd (taken over) outside the folders held, or back
  // beneath root when fd is root; false when fd is not open.
  bool Stand(int fd) {
    LetGo();
    out_ = fd;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    const std::optional<bool> home = IsRoot(st);
    if (!home) return false;
    if (*home) {
      ::close(fd);
      out_ = -1;
    }
    return true;
  }

  // Whether the folder st tells of is root, known by its device and inode
  // (taken when the walk first leaves root); nullopt when root's cannot be
  // read.
  std::optional<bool> IsRoot(const struct stat& st) {
    if (home_.st_ino == 0 && ::fstat(root_, &home_) != 0) return std::nullopt;
    return st.st_dev == home_.st_dev && st.st_ino == home_.st_ino;
  }

  // The path ended on a folder ("", ".", "..", or a link to a folder),
  // which opens as asked; one outside root names something outside it.
  int Finish() {
    if (out_ >= 0) return Fail(EXDEV);
    return ::openat(Here(), ".", flags_ | O_CLOEXEC | O_NOCTTY);
  }

  const int root_;
  const int flags_;
  const bool foldCase_;
  const std::string& location_;
  std::vector<int> held_;         // the folders walked into below root
  int out_ = -1;                  // the folder stood in outside root, -1 while beneath it
  struct stat home_ {};           // root's identity, once the walk has left it
  std::deque<std::string> todo_;  // the names still to walk
  int links_ = 0;                 // the links followed so far
};

int Walk(int root, const std::string& rel, int flags, bool foldCase, const std::string& location) {
  return ComponentWalk(root, flags, foldCase, location).Open(rel);
}

// A root's folder: its descriptor, closed when the last open that uses it
// is done (a root removed meanwhile does not close it under that open), and
// where it really lies.
struct Folder {
  Folder(int d, std::string where) : fd(d), location(std::move(where)) {}
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const int fd;
  const std::string location;  // as it was added
};

struct Root {
  int id = 0;
  TRootKind kind = TRootKind::AssetFolder;
  std::shared_ptr<const Folder> folder;
  std::vector<std::string> spellings;
};

// What an open beneath a root takes: the folder, the name beneath it, and
// whether a name missing as spelled is matched ignoring case.
struct Opening {
  std::shared_ptr<const Folder> folder;
  std::string rel;
  bool fold = true;
};

struct Remembered {
  int id = 0;
  std::string rel;
  // How the file opens while the roots are those of epoch; null when the
  // root that judges it is not the one it was remembered in.
  uint64_t epoch = 0;
  std::shared_ptr<const Opening> opening;
};

struct Registry {
  std::mutex mutex;
  std::vector<Root> roots;
  std::unordered_map<std::string, Remembered> files;
  uint64_t epoch = 1;  // counts the changes to roots
  int nextId = 1;
};

// The way Auto stands for; tests choose one to try each.
std::atomic<TBeneathWay>& ChosenWay() {
  static std::atomic<TBeneathWay> way{TBeneathWay::Auto};
  return way;
}

// Never destroyed: streams may still open while the program exits.
Registry& Reg() {
  static Registry* reg = new Registry;
  return *reg;
}

bool Holds(const std::string& folder, const std::string& path) {
  return path == folder || IsBelowFolder(path, folder);
}

// The root that judges a path (its lexical absolute form, lower-cased, as
// key): the innermost asset folder that holds it, whoever asks, so that no
// link out of it is let through by a wider folder; a file's own folder (the
// innermost) only where no asset folder holds the path. best gets the length
// of the spelling that holds it. Called under the registry's lock.
const Root* JudgeOf(const Registry& r, const std::string& key, size_t& best) {
  const Root* judge = nullptr;
  for (const Root& root : r.roots)
    for (const std::string& s : root.spellings)
      if (Holds(s, key) && (!judge || (root.kind == judge->kind ? s.size() > best
                                                                 : root.kind == TRootKind::AssetFolder))) {
        judge = &root;
        best = s.size();
      }
  return judge;
}

// How a remembered file opens: by the spelling checked in its root, when
// that root judges it; else null (it opens as any path there does). Which
// root judges a file changes only when a root is added or removed, so the
// answer is worked out once for the roots as they are and kept until then.
// Called under the registry's lock.
std::shared_ptr<const Opening> RememberedOpening(const Registry& r, const std::string& key, Remembered& file) {
  if (file.epoch != r.epoch) {
    size_t best = 0;
    const Root* judge = JudgeOf(r, key, best);
    file.opening = nullptr;
    if (judge && judge->id == file.id)
      file.opening = std::make_shared<const Opening>(Opening{judge->folder, file.rel, false});
    file.epoch = r.epoch;
  }
  return file.opening;
}

// How a path opens beneath the root that judges it; null when it lies in no
// root.
std::shared_ptr<const Opening> WorkOutOpening(Registry& r, const std::string& path) {
  // A canonical path (what the asset map holds) is its own absolute,
  // lower-cased form.
  const bool canonical = IsCanonicalPath(path);
  const std::string real = canonical ? path : RealPath(path);
  const std::string key = canonical ? real : LowerAscii(real);
  std::lock_guard<std::mutex> lock(r.mutex);
  size_t best = 0;
  const Root* judge = JudgeOf(r, key, best);
  if (!judge) return nullptr;
  // A file the scan checked there opens by the spelling it checked.
  if (auto it = r.files.find(key); it != r.files.end())
    if (auto opening = RememberedOpening(r, key, it->second)) return opening;
  return std::make_shared<const Opening>(
      Opening{judge->folder, real.size() > best ? real.substr(best == 1 ? 1 : best + 1) : std::string(), true});
}

// Opens rel beneath folder as OpenConfined does: a regular file (or a
// folder, with O_DIRECTORY) unless flags hold O_PATH.
int OpenIn(const Folder& folder, const std::string& rel, bool fold, int flags, int64_t* size) {
  // O_NONBLOCK: a FIFO put where a file was must not hang the open. It
  // changes nothing for the files and folders that are let through.
  const bool pathOnly = (flags & O_PATH) != 0;
  const int fd = OpenBeneath(folder.fd, rel, pathOnly ? flags : flags | O_NONBLOCK, fold, TBeneathWay::Auto,
                             folder.location);
  if (fd < 0 || pathOnly) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && (flags & O_DIRECTORY)))) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  if (size) *size = int64_t(st.st_size);
  return fd;
}

}  // namespace

std::optional<std::vector<std::string>> ListFolder(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool HaveOpenat2() {
  static const bool have = [] {
    // A sandbox that filters unknown calls may answer EPERM rather than
    // ENOSYS: only a call that works counts.
    const int fd = Openat2(AT_FDCWD, ".", O_PATH | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }();
  return have;
}

std::string FolderLocation(int dir) {
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
  if (n <= 0 || size_t(n) >= sizeof buf || buf[0] != '/') return "";
  return std::string(buf, size_t(n));
}

int OpenBeneath(int dir, const std::string& rel, int flags, bool foldCase, TBeneathWay way,
                const std::string& location) {
  if (way == TBeneathWay::Auto) way = ChosenWay().load();
  if (way != TBeneathWay::Walk) {
    if (way == TBeneathWay::Openat2 || HaveOpenat2()) {
      // openat2 takes the path whole: "" is the folder itself, and a leading
      // "/" would be refused rather than read as relative.
      size_t skip = 0;
      while (skip < rel.size() && rel[skip] == '/') ++skip;
      const char* path = skip == rel.size() ? "." : rel.c_str() + skip;
      // openat2 refuses flags that O_PATH ignores.
      const int fd = Openat2(dir, path, flags | O_CLOEXEC | (flags & O_PATH ? 0 : O_NOCTTY));
      if (fd >= 0) return fd;
      // A path longer than the kernel takes whole, a name to be matched
      // ignoring case, or a link whose text leaves the folder (which the
      // kernel refuses even where it lands back inside) is walked instead:
      // the walk is just as confined.
      if (!(errno == ENAMETOOLONG || (errno == ENOENT && foldCase) || (errno == EXDEV && !location.empty()) ||
            (errno == ENOSYS && way == TBeneathWay::Auto)))
        return -1;
    }
  }
  return Walk(dir, rel, flags, foldCase, location);
}

int AddConfinedRoot(int fd, const std::vector<std::string>& spellings, TRootKind kind) {
  Registry& r = Reg();
  Root root;
  root.kind = kind;
  root.folder = std::make_shared<const Folder>(fd, FolderLocation(fd));
  for (const std::string& s : spellings) {
    const std::string canonical = LowerAscii(RealPath(s));
    if (std::find(root.spellings.begin(), root.spellings.end(), canonical) == root.spellings.end())
      root.spellings.push_back(canonical);
  }
  std::lock_guard<std::mutex> lock(r.mutex);
  root.id = r.nextId++;
  r.roots.push_back(std::move(root));
  ++r.epoch;
  return r.roots.back().id;
}

void RemoveConfinedRoot(int id) {
  Registry& r = Reg();
  std::shared_ptr<const Folder> folder;  // closed after the lock is let go
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto it = r.roots.begin(); it != r.roots.end(); ++it)
    if (it->id == id) {
      folder = std::move(it->folder);
      r.roots.erase(it);
      ++r.epoch;
      break;
    }
  for (auto it = r.files.begin(); it != r.files.end();)
    it = it->second.id == id ? r.files.erase(it) : std::next(it);
}

void RememberConfinedFile(int id, const std::string& location, const std::string& rel) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Of two roots that hold the file, the inner one judges it: its spelling
  // there, the shorter, is kept.
  Remembered told;
  told.id = id;
  told.rel = rel;
  auto [it, added] = r.files.try_emplace(location, told);
  if (!added && (it->second.id == id || rel.size() <= it->second.rel.size())) it->second = told;
}

std::string ConfinedRootLocation(int id) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const Root& root : r.roots)
    if (root.id == id) return root.folder->location;
  return "";
}

std::vector<std::string> ConfinedRootSpellings(const std::vector<int>& ids) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> out;
  for (const Root& root : r.roots)
    if (std::find(ids.begin(), ids.end(), root.id) != ids.end())
      out.insert(out.end(), root.spellings.begin(), root.spellings.end());
  return out;
}

void SetBeneathWay(TBeneathWay way) { ChosenWay().store(way); }

std::optional<int> OpenConfined(const std::string& path, int flags, int64_t* size) {
  Registry& r = Reg();
  std::shared_ptr<const Opening> how;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.roots.empty()) return std::nullopt;
    // A remembered file's key is canonical, its own lexical absolute form
    // (an asset map value is one): a path equal to it needs no working out.
    if (auto it = r.files.find(path); it != r.files.end()) how = RememberedOpening(r, path, it->second);
  }
  if (!how) how = WorkOutOpening(r, path);
  if (!how) return std::nullopt;
  return OpenIn(*how->folder, how->rel, how->fold, flags, size);
}

std::optional<int> OpenRememberedFile(int id, const std::string& location, const std::string& rel, int flags,
                                      int64_t* size) {
  Registry& r = Reg();
  std::shared_ptr<const Folder> folder;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    size_t best = 0;
    const Root* judge = JudgeOf(r, location, best);
    if (judge && judge->id == id) folder = judge->folder;
  }
  if (!folder) return OpenConfined(location, flags, size);
  return OpenIn(*folder, rel, false, flags, size);
}
