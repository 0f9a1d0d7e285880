#include "core/FileSystem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <unordered_map>

#include "core/ConfinedOpen.h"
#include "core/Map.h"
#include "core/detail/PathWalk.h"

namespace {
bool IsSep(char c) { return c == '/' || c == '\\'; }

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Splits on either separator, keeping empty components out.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (IsSep(c)) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Spellings on disk of paths met while scanning folders, by their
// lower-cased absolute form. Listing a folder for every case-changed open
// made opening N assets of one folder cost N listings of it.
std::unordered_map<std::string, std::vector<std::string>>& SpellingsOnDisk() {
  static std::unordered_map<std::string, std::vector<std::string>> spellings;
  return spellings;
}

// Whether spelling a is reached before b (both spell the same lower-cased
// path) when want is matched folder by folder: at the first component where
// they differ, the one spelled as wanted, else the ordinal smaller one.
bool ReachedFirst(const std::string& a, const std::string& b, const std::string& want) {
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (i == a.size()) return false;
  const size_t slash = a.rfind('/', i);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t end = std::min(a.find('/', i), a.size());
  const auto part = [&](const std::string& s) { return std::string_view(s).substr(start, end - start); };
  const bool wantA = want.size() == a.size() && part(a) == part(want);
  const bool wantB = want.size() == b.size() && part(b) == part(want);
  if (wantA != wantB) return wantA;
  return part(a) < part(b);
}

// The remembered spelling of path that still exists; nullopt when none. A
// canonical path is its own key (and its own absolute form).
std::optional<std::string> RememberedSpelling(const std::string& path, bool canonical) {
  if (SpellingsOnDisk().empty()) return std::nullopt;
  const std::string absolute = canonical ? std::string() : RealPath(path);
  const std::string& want = canonical ? path : absolute;
  auto it = SpellingsOnDisk().find(canonical ? path : LowerAscii(want));
  if (it == SpellingsOnDisk().end()) return std::nullopt;
  std::optional<std::string> best;
  for (const std::string& spelling : it->second)
    if ((!best || ReachedFirst(spelling, *best, want)) && Exists(spelling)) best = spelling;
  return best;
}

// Resolves every component case-insensitively where the exact one is
// missing; the last component only when resolveLast is set (else it is kept
// as given where nothing matches).
std::optional<std::string> Resolve(const std::string& path, bool resolveLast) {
  if (path.empty()) return std::nullopt;
  // Canonical paths (what AbstractPath gives) hold no "\\" to turn.
  const bool canonical = IsCanonicalPath(path);
  const std::string turned = canonical ? std::string() : ForwardSlashes(path);
  const std::string& slashed = canonical ? path : turned;
  if (Exists(slashed)) {
    if (resolveLast) return slashed;
  } else if (auto known = RememberedSpelling(slashed, canonical)) {
    return known;
  }
  const auto parts = Components(slashed);
  const bool absolute = slashed[0] == '/';
  if (parts.empty()) return std::string(absolute ? "/" : ".");
  // The folders by the file layer's one walk, each name matched ignoring
  // case where the exact one is missing; then the last name in the folder
  // found, as it stands (a link not followed).
  std::string folder = absolute ? "/" : "";
  for (size_t i = 0; i + 1 < parts.size(); ++i) folder += (i ? "/" : "") + parts[i];
  pathwalk::TPolicy policy;
  policy.foldCase = true;
  policy.spell = true;
  const pathwalk::TWalked walked = pathwalk::Walk(AT_FDCWD, folder, O_PATH | O_DIRECTORY, policy);
  if (walked.fd < 0) return std::nullopt;
  const std::string found = folder.empty() ? std::string() : walked.spelled;
  const std::string& last = parts.back();
  struct stat st;
  std::optional<std::string> name;
  if (last == "." || last == ".." || ::fstatat(walked.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) name = last;
  else name = pathwalk::MatchIn(walked.fd, last);
  ::close(walked.fd);
  if (!name && !resolveLast) name = last;
  if (!name) return std::nullopt;
  return Join(found, *name);
}

bool StatResolved(const std::string& path, struct stat& st) {
  auto p = ResolvePath(path);
  return p && stat(p->c_str(), &st) == 0;
}

size_t LastSep(const std::string& p) { return p.find_last_of("/\\"); }
}  // namespace

std::optional<std::string> ResolvePath(const std::string& path) { return Resolve(path, true); }

std::optional<std::string> ResolvePathForWrite(const std::string& path) {
  auto p = Resolve(path, false);
  if (!p) return std::nullopt;
  const std::string dir = ExtractDir(*p);
  if (!dir.empty() && FileType(dir) != FILETYPE_DIR) return std::nullopt;
  return p;
}

int FileType(const std::string& path) {
  struct stat st;
  if (!StatResolved(path, st)) return FILETYPE_NONE;
  if (S_ISREG(st.st_mode)) return FILETYPE_FILE;
  if (S_ISDIR(st.st_mode)) return FILETYPE_DIR;
  return FILETYPE_NONE;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (!StatResolved(path, st)) return -1;
  return S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

int64_t FileTime(const std::string& path) {
  struct stat st;
  if (!StatResolved(path, st)) return 0;
  return int64_t(st.st_mtime);
}

std::optional<std::vector<std::string>> LoadDir(const std::string& path) {
  auto p = ResolvePath(path);
  if (!p) return std::nullopt;
  const int fd = ::open(p->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::string>> names = ListFolder(fd);
  ::close(fd);
  return names;
}

void RememberRealPath(const std::string& realPath) {
  const std::string spelling = RealPath(realPath);
  auto& spellings = SpellingsOnDisk()[LowerAscii(spelling)];
  if (std::find(spellings.begin(), spellings.end(), spelling) == spellings.end()) spellings.push_back(spelling);
}

void ForgetRealPaths() { SpellingsOnDisk().clear(); }

bool CreateDir(const std::string& path, bool recurse) {
  if (FileType(path) == FILETYPE_DIR) return true;
  if (recurse) {
    const std::string parent = ExtractDir(path);
    if (!parent.empty() && parent != path && !CreateDir(parent, true)) return false;
  }
  auto p = ResolvePathForWrite(path);
  if (!p) return false;
  return mkdir(p->c_str(), 0777) == 0 || errno == EEXIST;
}

bool DeleteFile(const std::string& path) {
  auto p = ResolvePath(path);
  return p && FileType(*p) == FILETYPE_FILE && unlink(p->c_str()) == 0;
}

std::string CurrentDir() {
  std::string buf(4096, '\0');
  if (!getcwd(buf.data(), buf.size())) return "/";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string RealPath(const std::string& path) {
  std::string full = ForwardSlashes(path);
  if (full.empty() || full[0] != '/') full = CurrentDir() + "/" + full;
  std::vector<std::string> out;
  for (const auto& part : Components(full)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string r;
  for (const auto& part : out) r += "/" + part;
  return r.empty() ? "/" : r;
}

std::optional<std::string> FollowLinks(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

bool IsBelowFolder(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

std::string ExtractDir(const std::string& path) {
  const size_t i = LastSep(path);
  if (i == std::string::npos) return "";
  if (i == 0) return path.substr(0, 1);
  return path.substr(0, i);
}

std::string StripDir(const std::string& path) {
  const size_t i = LastSep(path);
  return i == std::string::npos ? path : path.substr(i + 1);
}

std::string ExtractExt(const std::string& path) {
  const std::string name = StripDir(path);
  const size_t i = name.rfind('.');
  return i == std::string::npos ? std::string() : name.substr(i + 1);
}

std::string StripExt(const std::string& path) {
  const size_t sep = LastSep(path);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path;
  return path.substr(0, dot);
}

std::string StripAll(const std::string& path) { return StripExt(StripDir(path)); }

std::string AppFile() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  buf.resize(size_t(n));
  return buf;
}

std::string AppDir() { return ExtractDir(AppFile()); }

std::string ForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool IsFoldedPath(std::string_view path) {
  for (char c : path)
    if (c == '\\' || (c >= 'A' && c <= 'Z')) return false;
  return true;
}

bool IsCanonicalPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (!IsFoldedPath(path)) return false;
  size_t start = 1;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string_view segment = path.substr(start, i - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = i + 1;
  }
  return true;
}

namespace {
std::function<void(TReplaceStep)>& ReplaceHook() {
  static std::function<void(TReplaceStep)> hook;
  return hook;
}

void AtReplaceStep(TReplaceStep step) {
  if (ReplaceHook()) ReplaceHook()(step);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// A new file beside name in the folder dir, made by this call alone (no link
// followed, no file taken over); its name goes to temp. -1 when none can be
// made.
int MakeTempFile(int dir, const std::string& name, std::string& temp) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Names nobody can guess, so that nobody can take them all beforehand.
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed))
    seed = uint64_t(::getpid()) << 32 ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937_64 random(seed);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = name + ".";
    for (int i = 0; i < 6; ++i) temp += kChars[random() % (sizeof kChars - 1)];
    const int fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The rule for what the program writes over (FileSystem.h): a regular file
// of the running user's own; another user's only outside a folder that
// others may write to under the sticky bit, where anyone may leave a file at
// the name the program writes for it to fill (the kernel's protected_regular
// refuses that to an open with O_CREAT, but not to root, nor to an open
// without O_CREAT); and, written in place, one with no other name, since a
// hard link at the log's name had the file it shares emptied and written.
TOwnPath WritableFile(const struct stat& file, const struct stat& folder, bool inPlace) {
  if (!S_ISREG(file.st_mode)) return TOwnPath::NotRegular;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWGRP | S_IWOTH));
  if (shared && file.st_uid != ::geteuid()) return TOwnPath::ForeignFile;
  if (inPlace && file.st_nlink != 1) return TOwnPath::LinkedFile;
  return TOwnPath::File;
}

// Whether an entry (its link not followed) of a folder may be replaced: a
// regular file that WritableFile allows, or, where no link was followed to
// reach the name, a link (replaced itself; a rename never follows it). A
// device, FIFO, socket or folder never: renaming over it would destroy it,
// and run as root a link to /dev/null would turn the system's own /dev/null
// into a text file. A link where a followed link named a file means the
// folder changed meanwhile.
bool Replaceable(const struct stat& st, const struct stat& folder, bool resolved) {
  if (S_ISLNK(st.st_mode)) return !resolved;
  return WritableFile(st, folder, false) == TOwnPath::File;
}

enum class Renamed { Done, Refused, Failed };

// Renames temp over name, both in the folder dir, checking what the rename
// replaces on the very entry it replaced, so that nothing swapped in at the
// name after an earlier check is destroyed: the two are exchanged, what came
// out (now at temp) is looked at and removed, or exchanged back when it may
// not be replaced. Where nothing stands at the name, the rename does not
// replace what may be made there meanwhile. Refused leaves temp holding the
// new file again; Failed leaves it holding whatever is there (the caller
// removes it only when the exchange never happened).
Renamed RenameChecked(int dir, const struct stat& folder, const std::string& temp, const std::string& name,
                      bool resolved) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
      struct stat out {};
      if (::fstatat(dir, temp.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && Replaceable(out, folder, resolved)) {
        ::unlinkat(dir, temp.c_str(), 0);
        return Renamed::Done;
      }
      // If this fails, what came out stays under the temporary name rather
      // than being removed.
      return ::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0 ? Renamed::Refused
                                                                                       : Renamed::Failed;
    }
    if (errno == ENOENT) {
      if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return Renamed::Done;
      if (errno == EEXIST) continue;  // made meanwhile: exchange with it
    }
    if (errno != EINVAL) return Renamed::Refused;
    // A file system that cannot exchange: the check is made once more just
    // before a plain rename.
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 ? !Replaceable(now, folder, resolved)
                                                                     : errno != ENOENT)
      return Renamed::Refused;
    return ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0 ? Renamed::Done : Renamed::Refused;
  }
  return Renamed::Refused;
}

// Replaces the entry name of the folder dir by a regular file of size
// bytes, written to a temporary file beside it first. Only what Replaceable
// allows (or nothing) is replaced, checked first and again by the rename;
// why (when given) gets why a file there was not.
bool ReplaceInFolder(int dir, const std::string& name, bool resolved, const void* data, size_t size,
                     TOwnPath* why) {
  struct stat old {}, folder {};
  if (::fstat(dir, &folder) != 0) return false;
  const bool exists = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return false;
  const bool regular = exists && S_ISREG(old.st_mode);
  if (exists && !Replaceable(old, folder, resolved)) {
    if (why && regular) *why = WritableFile(old, folder, false);
    return false;
  }
  std::string temp;
  const int fd = MakeTempFile(dir, name, temp);
  if (fd < 0) return false;
  mode_t mode;
  if (regular) {
    mode = old.st_mode & 07777;
    // The new file takes the old one's owner where we may give it (a save
    // run as root must not hand a user's file to root); before the mode,
    // since a change of owner clears the set-id bits.
    struct stat made {};
    if (::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, uid_t(-1), old.st_gid);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, static_cast<const uint8_t*>(data), size) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  Renamed renamed = Renamed::Refused;
  if (ok) {
    AtReplaceStep(TReplaceStep::BeforeRename);
    renamed = RenameChecked(dir, folder, temp, name, resolved);
  }
  if (renamed == Renamed::Refused) ::unlinkat(dir, temp.c_str(), 0);
  return renamed == Renamed::Done;
}

// Splits a path into its folder ("." when it has none) and last name; false
// when the last name names no file ("", ".", "..").
bool SplitLast(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !(name.empty() || name == "." || name == "..");
}

// Whether the link at a written file's name may be followed: by the rule of
// the walk to its folder (OpenOwnFolder), the running user's or root's.
bool OwnLink(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

// Opens the folder that path names (absolute, or relative to the folder
// from) by the one walk of the file layer, each link on the way followed
// only when the running user or root owns it (a link anywhere on the way
// leads the write as far as one at the file's name; a home reached through
// root's link stays reachable): the folder the walk stood in, so nothing
// swapped on the way meanwhile leads elsewhere. links counts the links
// followed, pathwalk::kMaxLinks at most in all. The descriptor (O_PATH),
// or -1 with why: ForeignLink, DanglingLink (a part missing, or no
// folder), NotRegular (too many links) or Failed.
int OpenOwnFolder(int from, const std::string& path, int& links, TOwnPath& why) {
  pathwalk::TPolicy policy;
  policy.ownLinks = true;
  const pathwalk::TWalked walked = pathwalk::Walk(from, path, O_PATH | O_DIRECTORY, policy, &links);
  if (walked.fd >= 0) return walked.fd;
  why = walked.foreignLink                   ? TOwnPath::ForeignLink
        : errno == ENOENT || errno == ENOTDIR ? TOwnPath::DanglingLink
        : errno == ELOOP                      ? TOwnPath::NotRegular
                                              : TOwnPath::Failed;
  return -1;
}
}  // namespace

void SetReplaceFileHook(std::function<void(TReplaceStep)> hook) { ReplaceHook() = std::move(hook); }

TOwnPlace::~TOwnPlace() {
  if (dir >= 0) ::close(dir);
  if (entry >= 0) ::close(entry);
}

TOwnPlace::TOwnPlace(TOwnPlace&& other) noexcept { *this = std::move(other); }

TOwnPlace& TOwnPlace::operator=(TOwnPlace&& other) noexcept {
  if (this != &other) {
    std::swap(what, other.what);
    std::swap(dir, other.dir);
    std::swap(name, other.name);
    std::swap(followed, other.followed);
    std::swap(entry, other.entry);
  }
  return *this;
}

TOwnPlace FindOwnPlace(const std::string& path) {
  TOwnPlace place;
  std::string folder;
  if (path.empty()) return place;
  if (!SplitLast(path, folder, place.name)) {
    place.what = TOwnPath::NotRegular;
    return place;
  }
  // The folders of the path as given are judged as those a link leads to.
  int links = 0;
  TOwnPath why = TOwnPath::Failed;
  place.dir = OpenOwnFolder(AT_FDCWD, folder, links, why);
  if (place.dir < 0) {
    place.what = why == TOwnPath::ForeignLink ? why : TOwnPath::Failed;
    return place;
  }
  for (;;) {
    // The entry itself, a link not followed: what is checked below is what
    // is followed or reopened, whatever stands at the name by then.
    const int fd = ::openat(place.dir, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      place.what = errno != ENOENT ? TOwnPath::Failed : place.followed ? TOwnPath::DanglingLink : TOwnPath::Nothing;
      return place;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return place;
    }
    if (!S_ISLNK(st.st_mode)) {
      place.what = S_ISREG(st.st_mode) ? TOwnPath::File : TOwnPath::NotRegular;
      if (place.what == TOwnPath::File) place.entry = fd;
      else ::close(fd);
      return place;
    }
    char buf[PATH_MAX];
    const bool own = OwnLink(st);
    const bool under = ++links <= pathwalk::kMaxLinks;
    const ssize_t n = own && under ? ::readlinkat(fd, "", buf, sizeof buf) : -1;
    ::close(fd);
    if (!own || !under) {
      place.what = !own ? TOwnPath::ForeignLink : TOwnPath::NotRegular;
      return place;
    }
    if (n <= 0 || size_t(n) >= sizeof buf) return place;
    const std::string target(buf, size_t(n));
    // The folder the link leads into, walked from where the link stands by
    // the same rule.
    std::string next, name;
    if (!SplitLast(target, next, name)) {
      place.what = TOwnPath::NotRegular;
      return place;
    }
    const int into = OpenOwnFolder(place.dir, next, links, why);
    if (into < 0) {
      place.what = why;
      return place;
    }
    AtReplaceStep(TReplaceStep::LinkFollowed);
    ::close(place.dir);
    place.dir = into;
    place.name = std::move(name);
    place.followed = true;
  }
}

int OpenOwnPlace(const TOwnPlace& place, int access, TOwnPath* why) {
  if (why) *why = place.what;
  if (place.what != TOwnPath::File || place.entry < 0) return -1;
  const int flags = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // The file looked at, by its descriptor: a name may point elsewhere by now.
  const std::string self = "/proc/self/fd/" + std::to_string(place.entry);
  int fd = ::open(self.c_str(), flags);
  // Without /proc, by its name, no link followed, and checked below.
  if (fd < 0 && errno == ENOENT) fd = ::openat(place.dir, place.name.c_str(), flags | O_NOFOLLOW);
  // What is written is judged on the descriptor written.
  struct stat st {}, folder {};
  TOwnPath judged = TOwnPath::Failed;
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    if (!S_ISREG(st.st_mode)) judged = TOwnPath::NotRegular;
    else if ((access & O_ACCMODE) == O_RDONLY) judged = TOwnPath::File;
    else if (::fstat(place.dir, &folder) == 0) judged = WritableFile(st, folder, true);
  }
  if (why) *why = judged;
  if (fd >= 0 && judged != TOwnPath::File) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

int OpenOwnFile(const std::string& path, int access, bool create, TOwnPath* why, TOwnPlace* where) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    TOwnPlace place = FindOwnPlace(path);
    if (why) *why = place.what;
    int fd = -1;
    if (place.what == TOwnPath::File) {
      fd = OpenOwnPlace(place, access, why);
    } else if (place.what == TOwnPath::Nothing && create) {
      fd = ::openat(place.dir, place.name.c_str(),
                    access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
      // Made by someone else meanwhile: look at it again.
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0 && why) *why = TOwnPath::Failed;
    } else {
      return -1;
    }
    if (fd >= 0 && where) *where = std::move(place);
    return fd;
  }
  return -1;
}

bool ReplaceFile(const std::string& requested, const void* data, size_t size, TOwnPath* why) {
  // Every step below works in the one open folder found, so a folder on the
  // way swapped for a link meanwhile cannot send the file somewhere else.
  const TOwnPlace place = FindOwnPlace(requested);
  if (why) *why = place.what;
  if (place.what == TOwnPath::File || place.what == TOwnPath::Nothing)
    return ReplaceInFolder(place.dir, place.name, place.followed, data, size, why);
  if (place.what != TOwnPath::DanglingLink) return false;
  // A dangling link (the user's own) is replaced itself: creating the file
  // it names would let a link plant a file anywhere.
  std::string folder, name;
  SplitLast(requested, folder, name);
  int links = 0;
  TOwnPath walked = TOwnPath::Failed;
  const int dir = OpenOwnFolder(AT_FDCWD, folder, links, walked);
  if (dir < 0) return false;
  const bool ok = ReplaceInFolder(dir, name, false, data, size, why);
  ::close(dir);
  return ok;
}
