#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

// The one walk of a path, component by component, that every reader and
// writer of the file layer opens through. Every folder on the way is held
// open, every link is read and its text walked in its place, so what the
// walk judges is what it opens; a small policy says which links it may
// follow, which folders it stays beneath once it reaches them, and how it
// matches case.
namespace pathwalk {

// As many links as the kernel follows in one path.
inline constexpr int kMaxLinks = 40;

// A folder a walk stays beneath once it stands in it: its descriptor and
// identity (device and inode, as fstat gives them).
struct TRoot {
  int fd = -1;
  struct stat id {};
};

struct TPolicy {
  // The folders the walk stays beneath once it reaches one (the innermost,
  // where one lies in another): a path reaching one is judged there, however
  // it is spelled.
  std::vector<TRoot> roots;
  // The walk starts in roots[0], its text taken as that folder's own (as a
  // link there is): it leaves the folder only where location (where the
  // folder really lies) is known, and only to come back into it.
  bool beneath = false;
  std::string location;
  // A name missing as spelled is matched ignoring ASCII case (the smallest
  // such name when several are); never outside a folder the walk left
  // through a link of its own.
  bool foldCase = false;
  // A link is followed only when the running user or root owns it: a link
  // anywhere on the way leads a write as far as one at its last name.
  bool ownLinks = false;
  // The walk tells how the path's own names are spelled on disk (TWalked).
  bool spell = false;
};

// How a walk ended.
struct TWalked {
  int fd = -1;             // what was opened, or -1 with errno set
  int root = -1;           // the root it ended judged by (index in roots); -1 when none
  bool foreignLink = false;  // refused for another user's link (ownLinks)
  // With spell: the path as given, each of its own names as found on disk
  // (its case matched; a link kept as a name, whatever it leads to), up to
  // where the walk stopped; "." for an empty relative path.
  std::string spelled;
};

// Walks path (split at "/" only; a "\" is part of a name) from the folder
// from (AT_FDCWD for the working folder; ignored for an absolute path, or
// with beneath) and opens its last name with flags (open(2)'s; O_CLOEXEC
// and O_NOCTTY added). Beneath a root, ".." is the folder the walk came
// from, and the walk leaves a root by a link only to come back into it (or
// fails with EXDEV). Where the walk stands in no root at its end, the last
// name opens with O_PATH (and O_DIRECTORY where asked) only. links counts
// the links followed; past kMaxLinks the walk fails with ELOOP.
TWalked Walk(int from, const std::string& path, int flags, const TPolicy& policy, int* links = nullptr);

// The entry of the folder open as dir equal to name ignoring ASCII case;
// the smallest such name when several are, so that the choice does not
// depend on listing order.
std::optional<std::string> MatchIn(int dir, const std::string& name);

// Where what is open as fd really lies (absolute, no link in it, as the
// kernel names it); "" when that cannot be told.
std::string FdLocation(int fd);

}  // namespace pathwalk
