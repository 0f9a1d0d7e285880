#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The engine's file layer. "\" and "/" are both separators. Stored asset paths
// are lower-cased while Linux file systems are case-sensitive, so every open
// and query that does not find the exact path falls back to a component by
// component match that ignores ASCII case.

// What a path names.
enum : int { FILETYPE_NONE = 0, FILETYPE_FILE = 1, FILETYPE_DIR = 2 };

// The path as it exists on disk (exact first, then a remembered spelling,
// then ignoring ASCII case per component); nullopt when no such file or
// folder exists.
std::optional<std::string> ResolvePath(const std::string& path);
// The path to create or overwrite: its folder resolved like ResolvePath, its
// last component matched case-insensitively to an existing file or kept as
// given. nullopt when the folder does not exist.
std::optional<std::string> ResolvePathForWrite(const std::string& path);

// Which file a path named and how it stood: a file rewritten or replaced
// since gets another stamp (its size, modification time or identity differ).
struct TFileStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const TFileStamp&) const = default;
};

// 1 for a file, 2 for a folder, 0 when missing or neither (dangling link,
// FIFO, device).
int FileType(const std::string& path);
// The size of a file in bytes, 0 for a folder, -1 when missing.
int64_t FileSize(const std::string& path);
// The modification time in seconds since 1970, 0 when missing.
int64_t FileTime(const std::string& path);

// The names in a folder in ordinal (byte-wise) order, "." and ".." left out,
// so that every machine lists a folder alike; nullopt when the folder cannot
// be listed.
std::optional<std::vector<std::string>> LoadDir(const std::string& path);
// Remembers how an existing path is spelled on disk, so that its lower-cased
// (or otherwise case-changed) form resolves without listing folders. Where two
// spellings differ only in case, the one that the folder-by-folder match would
// reach is kept. A remembered path that has gone is resolved afresh.
void RememberRealPath(const std::string& realPath);
// Forgets every remembered spelling.
void ForgetRealPaths();

// Creates a folder (and its parents with recurse); true when it exists after.
bool CreateDir(const std::string& path, bool recurse = false);
// Deletes a file; true on success.
bool DeleteFile(const std::string& path);
// Files the programs write (the log, the settings, saved images and maps)
// are reached through links only when every link on the way, in the path as
// given or reached (at the last name, in the folders before it and in what
// links lead to), belongs to the running user or root (the rule the kernel's
// protected-symlinks setting applies in shared folders): anyone else's link
// could point the program's file at one of the user's own files, while a
// home reached through root's link (/home -> /var/home) is the system's own. What they write over is
// the user's own regular file, checked on the descriptor that is written:
// another user's file only outside a folder that others may write to under
// the sticky bit (there anyone may leave a file at the name the program
// writes), and a file written in place (not replaced) only when it has no
// other name (a hard link), which would change with it.

// What stands at a path that the program writes, the links at its last name
// followed.
enum class TOwnPath {
  File,          // a regular file
  Nothing,       // no entry: a file may be made there by its exact name
  NotRegular,    // a device, FIFO, socket or folder, or a chain of over 40 links
  DanglingLink,  // a link (the running user's own) that leads to nothing
  ForeignLink,   // a link on the way that another user owns: not followed
  Failed,        // the folder cannot be opened, or the entry looked at
  ForeignFile,   // a file that another user owns in a folder others share
                 // (or anywhere, for a file the program keeps for itself)
  LinkedFile,    // a file with another name (a hard link): not written in place
};

// Where a path that the program writes leads: the folder that holds what it
// names, open, and the name there. Every link on the way is followed only
// when the running user or root owns it; the folders are walked one at a
// time and held, so the folder found is the one the links named when they
// were followed. Closes what it holds when it goes.
class TOwnPlace {
public:
  TOwnPlace() = default;
  ~TOwnPlace();
  TOwnPlace(TOwnPlace&& other) noexcept;
  TOwnPlace& operator=(TOwnPlace&& other) noexcept;
  TOwnPlace(const TOwnPlace&) = delete;
  TOwnPlace& operator=(const TOwnPlace&) = delete;

  TOwnPath what = TOwnPath::Failed;
  int dir = -1;           // the holding folder (O_PATH), -1 when Failed
  std::string name;       // the entry's name in it
  bool followed = false;  // reached through a link
  int entry = -1;         // the regular file itself (O_PATH) when File
};
// Looks where path leads by the rule above.
TOwnPlace FindOwnPlace(const std::string& path);
// Opens the regular file that place found (File only) for access (open(2)'s
// O_RDONLY, O_WRONLY or O_RDWR), reopening the very file looked at, so that
// nothing swapped in meanwhile is opened; close-on-exec, not blocking; for
// writing, only a file the rule above lets the program write in place. The
// descriptor, or -1 with why (when given) set to what stood there.
int OpenOwnPlace(const TOwnPlace& place, int access, TOwnPath* why = nullptr);
// Opens the file that the program writes at path (exactly as given) by the
// rule above for access, making it by its exact name where nothing is when
// create is set (never through a link). The descriptor, or -1 with why (when
// given) set to what stood there (Failed when the open itself failed); where
// (when given) gets the place of the file opened.
int OpenOwnFile(const std::string& path, int access, bool create, TOwnPath* why = nullptr,
                TOwnPlace* where = nullptr);

// Replaces the regular file at path (exactly as given; a link is followed by
// the rule above and the file it names replaced, a dangling link replaced
// itself), or makes one where nothing is, with size bytes, whole or not at
// all: they go to a temporary file beside it, which is synced, closed and
// renamed over it only when every step succeeded, keeping the old file's
// permissions (and its owner and group, where the process may give them).
// Another user's file in a shared sticky folder is never replaced; one with
// a second name is (the other name keeps the old file). A device, FIFO,
// socket or folder, at the path or at the end of its link, is never
// replaced, also when swapped in after the check: the rename exchanges
// the two files and checks what came out, putting it back where it may not
// be replaced, and the folder a link led to is opened without following
// links again. False, with what was there as it was and no temporary file
// left, otherwise; why (when given) tells what stood at the path.
bool ReplaceFile(const std::string& path, const void* data, size_t size, TOwnPath* why = nullptr);
// The moments at which another process could change what a written path
// names: a link at the name has been followed and the folder it leads into
// is held, its entry still to be looked at; (ReplaceFile) what stands at the name has been checked and the
// rename is still to come.
enum class TReplaceStep { LinkFollowed, BeforeRename };
// Runs hook at each of those moments (none: nothing runs). Only tests set it,
// to make such a change at a known moment.
void SetReplaceFileHook(std::function<void(TReplaceStep)> hook);

// The current working folder with "/" separators.
std::string CurrentDir();
// The absolute form of a path, computed from the text alone: "\" read as "/",
// empty and "." segments dropped, ".." removing the segment before it. Links
// are not followed.
std::string RealPath(const std::string& path);

// The path as the system's realpath makes it: absolute, with every link,
// "." and ".." resolved, spelled exactly as given (no case is looked for).
// nullopt when it names nothing (a dangling link included).
std::optional<std::string> FollowLinks(const std::string& path);
// Whether a path lies below a folder, both spelled alike (absolute, "/"
// separators, no trailing "/" but for the root); a folder is not below itself.
bool IsBelowFolder(std::string_view path, std::string_view folder);

// The path with every "\" turned into "/".
std::string ForwardSlashes(std::string path);
// Whether a path (or URL) holds no "\" and no ASCII upper-case letter, so
// that neither ForwardSlashes nor LowerAscii would change it.
bool IsFoldedPath(std::string_view path);
// Whether a path is canonical: absolute, "/" separators, no empty, "." or
// ".." segment, no trailing "/" (but for the root itself) and no ASCII
// upper case, i.e. LowerAscii(RealPath(path)) gives it back unchanged. The
// file layer takes such a path as the key of its remembered spellings
// without working it out again.
bool IsCanonicalPath(std::string_view path);
// The folder part of a path ("" when it has none); "/" stays "/".
std::string ExtractDir(const std::string& path);
// The last component of a path.
std::string StripDir(const std::string& path);
// The extension of the last component without its ".", "" when none.
std::string ExtractExt(const std::string& path);
// The path without the extension of its last component.
std::string StripExt(const std::string& path);
// The last component without its extension.
std::string StripAll(const std::string& path);

// The running executable's full path (from /proc/self/exe).
std::string AppFile();
// The folder that holds the running executable.
std::string AppDir();
