#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Opening files only beneath a folder's descriptor. A check of where a path
// leads (realpath, then compare) and the open that follows each walk the
// path again: a link chain the check cannot follow (past PATH_MAX), a name
// holding "\" that the check reads as a separator, a name whose case the
// check resolves to another file, or a folder swapped between the two, and
// the open lands outside. Here the open itself is the check: it is made
// relative to a descriptor of the folder, and no link, ".." or swap can take
// it above that descriptor.

// How a path is opened beneath a folder.
enum class TBeneathWay {
  Auto,     // openat2 with RESOLVE_BENEATH where the kernel has it, else Walk
  Openat2,  // openat2 only (fails with ENOSYS where it is missing)
  Walk,     // one component at a time with O_NOFOLLOW, links resolved here
};

// The way that Auto stands for, in every open beneath a folder (Auto: openat2
// where the kernel has it); tests choose each way in turn.
void SetBeneathWay(TBeneathWay way);

// Whether the kernel offers openat2 (Linux 5.6 and later).
bool HaveOpenat2();

// Where the folder open as dir really lies (absolute, no link in it, as the
// kernel names it); "" when that cannot be told.
std::string FolderLocation(int dir);

// Opens rel beneath the folder open as dir. rel is split at "/" only (a "\"
// is part of a name); it is taken as relative even when it starts with "/".
// Links are followed only while they stay beneath dir. With location (where
// dir really lies, as FolderLocation gives it), a path or link that leaves
// dir (an absolute target, a ".." above dir) is followed outside, through
// folders and links (none on /proc), and goes on beneath dir where it comes
// back into dir itself, by whatever names (a link to dir or to a folder
// above it included); ending anywhere else, or leaving without location, it
// fails with EXDEV, and more than 40 links with ELOOP. With foldCase, a
// component missing as spelled is matched ignoring ASCII case (the smallest
// such name when several are). flags are open(2)'s; O_CLOEXEC and O_NOCTTY
// are added. The new descriptor, or -1 with errno set.
int OpenBeneath(int dir, const std::string& rel, int flags, bool foldCase = true,
                TBeneathWay way = TBeneathWay::Auto, const std::string& location = "");

// The names in the folder open as dir (a descriptor, O_PATH will do) in
// ordinal order, "." and ".." left out; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> ListFolder(int dir);

// Confinement roots: folders whose files are read only beneath them. A path
// is judged by its lexical absolute form (RealPath), lower-cased, against
// the roots' forms: one that lies in no root is not confined.

// What a root is: a registered asset folder, or the own folder of a file
// outside the asset folders (a material's or shader's), which judges only
// what no asset folder holds.
enum class TRootKind { AssetFolder, OwnFolder };

// Adds a root over the open folder descriptor fd (taken over), keeping where
// it really lies, whose path is spelled as in spellings (each made absolute and lower-cased; a folder
// named through a link may be given by both its names). Returns its id.
int AddConfinedRoot(int fd, const std::vector<std::string>& spellings, TRootKind kind = TRootKind::AssetFolder);
// Where the root id really lies, kept from when it was added (given to
// OpenBeneath, it lets a link whose text leaves the root come back in); ""
// when unknown.
std::string ConfinedRootLocation(int id);
// Removes a root and the files remembered beneath it; closes its descriptor.
void RemoveConfinedRoot(int id);
// A file checked beneath a root: the root's id, the file's canonical
// location (lower-cased absolute path, as IsCanonicalPath has it) and its
// spelling beneath the root, exactly as it was checked there. Told once
// (RememberConfinedFile) and kept by whoever needs it (the asset map).
struct TConfinedFile {
  int root = 0;
  std::string location;
  std::string rel;
};
// Remembers that the file at location lies at rel beneath the root id:
// opening location then takes that spelling, not another file whose name
// differs only in case. Of the calls for one location, the last one of the
// innermost root counts. Returns the file as told.
std::shared_ptr<const TConfinedFile> RememberConfinedFile(int id, const std::string& location, const std::string& rel);
// The lower-cased absolute forms of the roots (those of ids given), in the
// order they were added.
std::vector<std::string> ConfinedRootSpellings(const std::vector<int>& ids);

// Opens a path beneath the root that judges it: the innermost asset folder
// that holds it, whoever asks, else the innermost own folder that does (a
// file remembered there by its remembered spelling; else matching case where
// the exact name is missing); a path whose text lies in no root, by the
// asset folder it reaches (OpenWhereReached). nullopt when it lies in no
// root and reaches none (the caller opens it as usual); else the descriptor, or -1 with errno set
// (EXDEV when it would lead out). Unless flags hold O_PATH, only a
// regular file (or a folder, with O_DIRECTORY) is opened, and with O_NONBLOCK
// (which changes nothing for them): anything else is refused with EACCES.
// size (when given) gets the size of what was opened, from that check.
std::optional<int> OpenConfined(const std::string& path, int flags, int64_t* size = nullptr);

// Opens a path whose text lies in no root by the asset folder it reaches on
// disk: walked as the system would, with case matched where the exact name
// is missing, and beneath the innermost asset folder from where it stands in
// one (its links followed only while they stay inside it). nullopt when it
// reaches no asset folder; else as OpenConfined.
std::optional<int> OpenWhereReached(const std::string& path, int flags, int64_t* size = nullptr);

// OpenConfined(file.location, flags, size) for a file as RememberConfinedFile
// told it: while its root is the one that judges its location, its spelling
// there opens beneath it at once, with no look-up of the location.
std::optional<int> OpenRememberedFile(const TConfinedFile& file, int flags, int64_t* size = nullptr);
