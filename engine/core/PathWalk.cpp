#include "core/detail/PathWalk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <utility>

#include "core/ConfinedOpen.h"
#include "core/Map.h"

namespace pathwalk {
namespace {

void Split(const std::string& path, std::deque<std::string>& into) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  into.insert(into.begin(), parts.begin(), parts.end());
}

// The text of the link open as fd (O_PATH, not followed); false when it
// cannot be read.
bool ReadLink(int fd, std::string& target) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(fd, "", buf, sizeof buf);
  if (n < 0 || size_t(n) >= sizeof buf) return false;
  target.assign(buf, size_t(n));
  return true;
}

bool OnProc(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC;
}

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The walk. It stands either beneath a root (in the root or a folder held
// below it), or outside every root: free while the path's own text led it
// there, bound while a link of a root's led it out (then it only passes
// through folders and links, opens nothing else, and is back beneath that
// root where it stands in the root itself, known by its identity whatever
// names led there).
class Walker {
public:
  Walker(const TPolicy& policy, int flags, int links) : p_(policy), flags_(flags), links_(links) {}
  ~Walker() {
    const int e = errno;
    LetGo();
    errno = e;
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  TWalked Open(int from, const std::string& path) {
    if (p_.beneath) {
      boundTo_ = 0;
      bound_ = true;
    } else {
      const bool absolute = !path.empty() && path[0] == '/';
      const int start = absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                 : ::openat(from, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (!Stand(start)) return Done(-1);
    }
    Split(path, todo_);
    own_ = todo_.size();
    if (p_.spell && !path.empty() && path[0] == '/') spelled_ = "/";
    while (!todo_.empty()) {
      // The path's own names are the last in the list: a link's text goes
      // in front of them.
      const bool own = todo_.size() <= own_;
      if (own) --own_;
      std::string name = std::move(todo_.front());
      todo_.pop_front();
      if (name.empty()) continue;
      if (own && p_.spell) Spell(name);
      if (name == ".") continue;
      // Each step either walks on (nullopt) or ends the walk with its result.
      if (const std::optional<int> done = name == ".." ? Climb() : Step(std::move(name), own)) return Done(*done);
    }
    return Done(Finish());
  }

  int Links() const { return links_; }

private:
  struct Held {
    int fd;
    int judge;  // the root the walk stood beneath in it
  };

  bool Beneath() const { return out_ < 0; }
  bool Free() const { return out_ >= 0 && !bound_; }
  int Here() const { return out_ >= 0 ? out_ : held_.empty() ? p_.roots[size_t(base_)].fd : held_.back().fd; }
  int Judge() const { return held_.empty() ? base_ : held_.back().judge; }

  TWalked Done(int fd) {
    TWalked w;
    w.fd = fd;
    // A walk that lost its place (a folder that would not open) stands
    // nowhere: judged by the root it was bound to, if any.
    w.root = lost_ || !Beneath() ? (bound_ ? boundTo_ : -1) : Judge();
    w.foreignLink = foreign_;
    if (p_.spell) w.spelled = spelled_.empty() ? "." : spelled_;
    return w;
  }

  static std::optional<int> Fail(int e) {
    errno = e;
    return -1;
  }

  void LetGo() {
    for (const Held& h : held_) ::close(h.fd);
    held_.clear();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // The root a folder is; -1 when none.
  int RootOf(const struct stat& st) const {
    for (size_t i = 0; i < p_.roots.size(); ++i)
      if (Same(st, p_.roots[i].id)) return int(i);
    return -1;
  }

  // Stands in the folder fd (taken over) outside the folders held: back
  // beneath the root it is bound to where fd is that root, beneath any root
  // where the walk is free and fd is one. False when fd is not open.
  bool Stand(int fd) {
    LetGo();
    out_ = fd;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      lost_ = true;
      return false;
    }
    const int root = RootOf(st);
    if (root >= 0 && (!bound_ || root == boundTo_)) {
      ::close(fd);
      out_ = -1;
      base_ = root;
    }
    return true;
  }

  // "..": back to the folder the walk came from beneath a root; from the
  // root itself, or outside, up to the real parent. A walk leaves its root
  // by the path's own text freely; as a link's, only where it may come back.
  std::optional<int> Climb() {
    if (Beneath() && !held_.empty()) {
      ::close(held_.back().fd);
      held_.pop_back();
      return std::nullopt;
    }
    if (Beneath() && bound_ && !MayLeave()) return Fail(EXDEV);
    if (!Stand(::openat(Here(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC))) return Fail(Beneath() ? EXDEV : errno);
    return std::nullopt;
  }

  // Adds one of the path's own names to its spelling.
  void Spell(const std::string& name) {
    if (!spelled_.empty() && spelled_.back() != '/') spelled_ += '/';
    spelledAt_ = spelled_.size();
    spelled_ += name;
  }

  bool MayLeave() const { return !p_.beneath || !p_.location.empty(); }

  // The step over one name: into the folder it names, or for the last name
  // the open asked for (the walk's result). A link is read, not followed by
  // the open.
  std::optional<int> Step(std::string name, bool own) {
    if (name.size() > NAME_MAX) return Fail(ENAMETOOLONG);
    const bool last = todo_.empty();
    const int fd = OpenName(name, last);
    // The path's own name as found (its case matched), whatever it leads to.
    if (own && p_.spell) {
      spelled_.resize(spelledAt_);
      Spell(name);
    }
    struct stat st;
    if (fd < 0) {
      const int e = errno;
      // A last name that is a link (O_NOFOLLOW refuses it as asked) is
      // walked on.
      const int link = e == ENOENT ? -1 : ::openat(Here(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (link >= 0 && ::fstat(link, &st) == 0 && S_ISLNK(st.st_mode)) return FollowOpened(link, st, name, last);
      if (link >= 0) ::close(link);
      return Fail(out_ >= 0 && bound_ ? EXDEV : e);
    }
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return Fail(e);
    }
    if (S_ISLNK(st.st_mode)) return FollowOpened(fd, st, name, last);
    return Reached(fd, st, last);
  }

  // What a step reached (fd, taken over), not a link.
  std::optional<int> Reached(int fd, const struct stat& st, bool last) {
    if (out_ >= 0) {
      // Outside, a folder leads on; a last name is the walk's end where the
      // walk is free, and lies outside where it is bound.
      if (S_ISDIR(st.st_mode) && !last) {
        if (!Stand(fd)) return Fail(EXDEV);
        return std::nullopt;
      }
      if (last && S_ISDIR(st.st_mode)) {
        if (!Stand(fd)) return Fail(EXDEV);
        return Finish();
      }
      if (last && !bound_) return fd;
      ::close(fd);
      return Fail(bound_ ? EXDEV : ENOTDIR);
    }
    if (last) return fd;
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Fail(ENOTDIR);
    }
    // A root within the root: the inner one judges what lies in it.
    const int inner = RootOf(st);
    held_.push_back({fd, inner >= 0 ? inner : Judge()});
    return std::nullopt;
  }

  // Opens name where the walk stands, following no link: beneath a root the
  // last name as asked, any other as a place to walk through; outside a
  // root, every name only as a place (a free walk's end is named, not
  // opened for use). A name missing as spelled is matched ignoring case
  // (name then takes the spelling found) where the policy says so, but never
  // where a link of a root's led the walk outside it.
  int OpenName(std::string& name, bool last) {
    const int place = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    const int how = !last ? place : Beneath() ? flags_ | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY
                                              : place | (flags_ & O_DIRECTORY);
    int fd = ::openat(Here(), name.c_str(), how);
    if (fd < 0 && errno == ENOENT && p_.foldCase && !(out_ >= 0 && bound_)) {
      if (auto match = MatchIn(Here(), name)) {
        name = *match;
        fd = ::openat(Here(), name.c_str(), how);
      }
    }
    return fd;
  }

  // A link opened where the walk stands (taken over; st its own): its text
  // is walked in its place. Only a link the policy lets the walk follow:
  // with ownLinks, the running user's or root's. A link on /proc may name
  // in its text what it does not lead to: one the path's own text reached
  // is followed by the kernel to what it opens; one a root's link led to is
  // not followed.
  std::optional<int> FollowOpened(int link, const struct stat& st, const std::string& name, bool last) {
    if (p_.ownLinks && st.st_uid != ::geteuid() && st.st_uid != 0) {
      ::close(link);
      foreign_ = true;
      return Fail(EACCES);
    }
    if (++links_ > kMaxLinks) {
      ::close(link);
      return Fail(ELOOP);
    }
    if (OnProc(link)) {
      ::close(link);
      if (!Free()) return Fail(EXDEV);
      const int fd = ::openat(Here(), name.c_str(), O_PATH | O_CLOEXEC | (last ? flags_ & O_DIRECTORY : 0));
      struct stat to;
      if (fd < 0 || ::fstat(fd, &to) != 0) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        return Fail(e);
      }
      return Reached(fd, to, last);
    }
    std::string target;
    const bool read = ReadLink(link, target);
    ::close(link);
    if (!read) return Fail(out_ >= 0 && bound_ ? EXDEV : EIO);
    // A root's own link binds the walk to that root.
    if (Beneath()) {
      bound_ = true;
      boundTo_ = Judge();
    }
    if (target.empty()) return Fail(ENOENT);
    if (target[0] == '/') {
      if (bound_ && !MayLeave()) return Fail(EXDEV);
      if (!Stand(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))) return Fail(EXDEV);
    }
    Split(target, todo_);
    return std::nullopt;
  }

  // The path ended on a folder ("", ".", "..", or a link to a folder),
  // which opens as asked beneath a root; outside one it is the free walk's
  // end, or lies outside the root the walk is bound to.
  int Finish() {
    if (out_ >= 0 && bound_) return *Fail(EXDEV);
    if (out_ >= 0) return ::openat(out_, ".", O_PATH | O_CLOEXEC | (flags_ & O_DIRECTORY));
    return ::openat(Here(), ".", flags_ | O_CLOEXEC | O_NOCTTY);
  }

  const TPolicy& p_;
  const int flags_;
  std::vector<Held> held_;        // the folders walked into below the base root
  int base_ = 0;                  // the root the walk last entered (beneath)
  int boundTo_ = -1;              // the root whose link led the walk, while bound
  bool bound_ = false;            // a root's link led the walk: it may not end outside that root
  int out_ = -1;                  // the folder stood in outside every root, -1 while beneath one
  bool foreign_ = false;          // refused for another user's link
  bool lost_ = false;             // a folder to stand in would not open
  std::deque<std::string> todo_;  // the names still to walk
  size_t own_ = 0;                // how many of them are the path's own
  std::string spelled_;           // the path's own names as found (spell)
  size_t spelledAt_ = 0;          // where the last of them starts in spelled_
  int links_ = 0;                 // the links followed so far
};

}  // namespace

TWalked Walk(int from, const std::string& path, int flags, const TPolicy& policy, int* links) {
  Walker walker(policy, flags, links ? *links : 0);
  TWalked walked = walker.Open(from, path);
  if (links) *links = walker.Links();
  return walked;
}

std::optional<std::string> MatchIn(int dir, const std::string& name) {
  const auto names = ListFolder(dir);
  if (!names) return std::nullopt;
  const std::string want = LowerAscii(name);
  for (const std::string& n : *names)
    if (LowerAscii(n) == want) return n;
  return std::nullopt;
}

std::string FdLocation(int fd) {
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
  if (n <= 0 || size_t(n) >= sizeof buf || buf[0] != '/') return "";
  return std::string(buf, size_t(n));
}

}  // namespace pathwalk
