#include "core/ConfinedOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/FileSystem.h"
#include "core/Map.h"
#include "core/detail/PathWalk.h"

namespace {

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

// The component walk beneath root (see OpenBeneath), the one walk every
// reader and writer takes (core/detail/PathWalk.h).
int Walk(int root, const std::string& rel, int flags, bool foldCase, const std::string& location) {
  pathwalk::TPolicy policy;
  policy.roots.push_back({root, {}});
  if (::fstat(root, &policy.roots[0].id) != 0) return -1;
  policy.beneath = true;
  policy.location = location;
  policy.foldCase = foldCase;
  return pathwalk::Walk(root, rel, flags, policy).fd;
}

// A root's folder: its descriptor, closed when the last open that uses it
// is done (a root removed meanwhile does not close it under that open), and
// where it really lies.
struct Folder {
  Folder(int d, std::string where) : fd(d), location(std::move(where)) {
    if (::fstat(fd, &id) != 0) id = {};
  }
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const int fd;
  const std::string location;  // as it was added
  struct stat id {};           // its device and inode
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
  std::shared_ptr<const TConfinedFile> file;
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
    if (judge && judge->id == file.file->root)
      file.opening = std::make_shared<const Opening>(Opening{judge->folder, file.file->rel, false});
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

int Checked(int fd, int flags, int64_t* size);

// The flags an open beneath a root is made with: O_NONBLOCK added, so that
// a FIFO put where a file was does not hang the open (it changes nothing
// for the files and folders that are let through), unless only the path is
// opened.
int Asked(int flags) { return flags & O_PATH ? flags : flags | O_NONBLOCK; }

// Opens rel beneath folder as OpenConfined does: a regular file (or a
// folder, with O_DIRECTORY) unless flags hold O_PATH.
int OpenIn(const Folder& folder, const std::string& rel, bool fold, int flags, int64_t* size) {
  return Checked(OpenBeneath(folder.fd, rel, Asked(flags), fold, TBeneathWay::Auto, folder.location), flags, size);
}

// What an open beneath a root gives (fd, taken over): unless flags hold
// O_PATH, only a regular file (or a folder, with O_DIRECTORY); else closed
// and -1 with EACCES. size (when given) gets its size.
int Checked(int fd, int flags, int64_t* size) {
  if (fd < 0 || (flags & O_PATH)) return fd;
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

std::string FolderLocation(int dir) { return pathwalk::FdLocation(dir); }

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
    it = it->second.file->root == id ? r.files.erase(it) : std::next(it);
}

std::shared_ptr<const TConfinedFile> RememberConfinedFile(int id, const std::string& location, const std::string& rel) {
  Registry& r = Reg();
  Remembered told;
  told.file = std::make_shared<const TConfinedFile>(TConfinedFile{id, location, rel});
  std::lock_guard<std::mutex> lock(r.mutex);
  // Of two roots that hold the file, the inner one judges it: its spelling
  // there, the shorter, is kept.
  auto [it, added] = r.files.try_emplace(location, told);
  if (!added && (it->second.file->root == id || rel.size() <= it->second.file->rel.size())) it->second = told;
  return told.file;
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
  if (!how) return OpenWhereReached(path, flags, size);
  return OpenIn(*how->folder, how->rel, how->fold, flags, size);
}

std::optional<int> OpenWhereReached(const std::string& path, int flags, int64_t* size) {
  Registry& r = Reg();
  // The asset folders as they are now, kept open while the walk uses them.
  std::vector<std::shared_ptr<const Folder>> folders;
  pathwalk::TPolicy policy;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Root& root : r.roots)
      if (root.kind == TRootKind::AssetFolder) {
        folders.push_back(root.folder);
        policy.roots.push_back({root.folder->fd, root.folder->id});
      }
  }
  if (folders.empty()) return std::nullopt;
  // A path is judged by the asset folder it reaches on disk, however it is
  // spelled: the walk follows the path as the system would (links to the
  // folder, ".." after a link, case matched where the exact name is
  // missing), and from the folder on keeps beneath it as any open of a path
  // in it does. One that reaches no asset folder is not confined.
  policy.foldCase = true;
  const std::string slashed = path.find('\\') == std::string::npos ? path : ForwardSlashes(path);
  const pathwalk::TWalked walked = pathwalk::Walk(AT_FDCWD, slashed, Asked(flags), policy);
  if (walked.root < 0) {
    if (walked.fd >= 0) ::close(walked.fd);
    return std::nullopt;
  }
  return Checked(walked.fd, flags, size);
}

std::optional<int> OpenRememberedFile(const TConfinedFile& file, int flags, int64_t* size) {
  Registry& r = Reg();
  std::shared_ptr<const Folder> folder;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    size_t best = 0;
    const Root* judge = JudgeOf(r, file.location, best);
    if (judge && judge->id == file.root) folder = judge->folder;
  }
  if (!folder) return OpenConfined(file.location, flags, size);
  return OpenIn(*folder, file.rel, false, flags, size);
}
