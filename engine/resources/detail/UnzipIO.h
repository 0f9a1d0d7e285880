#pragma once
#include <minizip/unzip.h>

#include <string>
#include <utility>

#include "core/FileSystem.h"
#include "core/Stream.h"

// minizip reads archives through a table of file callbacks over one of our
// streams, so that an archive can itself come from any stream protocol.
namespace zipio {

// Fills table with callbacks that read stream (not owned here: the close
// callback closes it). No callback lets an exception escape into minizip.
void FillFuncs(zlib_filefunc64_def& table, TStream* stream);

// Opens an archive over stream; nullptr when its central directory cannot
// be read. minizip closes the stream itself when opening fails.
unzFile Open(TStream* stream, zlib_filefunc64_def& table);

// Same name ignoring ASCII case, with "\" and "/" taken as the same.
bool SameEntryName(const std::string& a, const std::string& b);

// Makes the entry of that name current, preferring an exact match and else
// the first one equal ignoring case; false when none matches.
bool LocateEntry(unzFile zip, const std::string& name, bool caseSensitive = false);

// How an archive's file stood when it was looked at.
struct FileState {
  TFileStamp stamp;
  // Its change time, which every change moves (a rewrite that sets the
  // modification time back included).
  int64_t changedNs = 0;
  // The file had stood unchanged a while (SetSettleTime) when it was looked
  // at: every later change through its name or a descriptor shows in its
  // stamp and change time.
  bool settled = false;
};

// An archive opened through minizip over a stream of its own.
struct Archive {
  Archive() = default;
  Archive(Archive&& o) noexcept { *this = std::move(o); }
  // The handle moves: the source no longer holds it.
  Archive& operator=(Archive&& o) noexcept {
    zip = std::exchange(o.zip, nullptr);
    stream = std::move(o.stream);
    funcs = o.funcs;
    key = std::move(o.key);
    state = o.state;
    path = std::move(o.path);
    reused = o.reused;
    return *this;
  }

  unzFile zip = nullptr;
  Ref<TStream> stream;  // what minizip reads (closed by unzClose)
  zlib_filefunc64_def funcs{};
  // Where the archive's directory (and, for a file path, its idle handle) is
  // kept between opens; "" when nothing is kept for it.
  std::string key;
  FileState state;      // how the file stood when the archive was opened
  std::string path;     // the file, when the URL was a plain path (its handle may then be kept)
  bool reused = false;  // the handle was kept from an earlier open
};

enum class Opened { NoStream, NotZip, Open };

// Opens the archive of a zip URL. A plain file path takes a handle kept from
// an earlier open when the file still stands as it did then (same device,
// inode, size, modification and change time), else opens the file afresh; any other
// URL opens through the stream layer, its directory kept when it reaches a
// file. NoStream when the URL does not open, NotZip when it opens but holds
// no readable archive (the stream is closed again).
Opened OpenArchive(const std::string& url, Archive& archive);
// Opens an archive over a stream (taken over: closed when the archive is
// closed, and at once when it holds no archive). When the stream is a file,
// the archive's directory is kept under key; its handle is never kept.
bool OpenArchive(TStream* stream, Archive& archive, const std::string& key);
// Makes the entry of that name (ignoring case) current, through the
// directory kept for the archive when it has one, and reads its info (from
// a settled archive's kept directory only what the entry streams use: flag,
// method, CRC, sizes and name length, once the file is seen to still hold
// that entry's central header). A kept handle of a file that is not settled
// that cannot find the name, and one whose kept directory the file no longer
// holds, is replaced by a fresh open of the file before the name is looked
// for again, so that a file rewritten within one tick of its clock, or
// through a shared mapping, is still read as it now stands.
bool LocateEntry(Archive& archive, const std::string& name, unz_file_info64& info);
// Closes the archive, or, when reusable (no entry open, no error met) and its
// file unchanged, keeps its handle for the next open of that file. Nothing
// is kept for an archive that is no file of its own.
void CloseArchive(Archive& archive, bool reusable);

// How long an archive's file must have stood unchanged (by its change and
// modification times) when it is opened for what was read of it to be
// trusted while its stamp and change time stay the same: 3 s, longer than
// any file system's clock tick. Tests set it below 0 to have every file
// taken as settled. Returns the time it replaces.
int64_t SetSettleTime(int64_t ns);

// Forgets every kept directory and closes every kept handle (the next open
// of each archive opens and walks it again).
void ForgetArchives();

// Whether an entry is encrypted (bit 0 of its general-purpose flag).
inline bool Encrypted(const unz_file_info64& info) { return (info.flag & 1) != 0; }

// Logs the warning "Zip entry \"<entry>\" in \"<archive>\" <problem>."
void WarnEntry(const std::string& archive, const std::string& entry, const std::string& problem);

// Ends the read of the current entry once delivered of its size bytes came
// out: closes it, which checks the CRC of a whole entry. "" when the entry
// was sound, else what is wrong with it (for WarnEntry): for an entry that
// ended early, pastEnd (from CheckExtent) when it is not "".
std::string FinishEntry(unzFile zip, int64_t delivered, int64_t size, const std::string& pastEnd = "");

// What is wrong with the current entry when minizip would not open it (err,
// the result of unzOpenCurrentFile): "" when it says nothing about the
// entry, else the problem (for WarnEntry). minizip refuses an entry whose
// local header disagrees with the central directory (sizes, CRC, method or
// name length) or is missing.
std::string OpenProblem(int err);

// Checks the current entry, just opened, against the size of its archive
// (-1: unknown, nothing is checked): pastEnd gets what is wrong with it when
// its stated compressed data runs past the archive's end, else "". A stored
// entry is then damaged at once, its bytes being all there is to it: the
// result is pastEnd. A deflated one fails where its read reaches past the
// end (FinishEntry then says pastEnd), and the result is "".
std::string CheckExtent(unzFile zip, int64_t archiveSize, const unz_file_info64& info, std::string& pastEnd);
// The size of an archive's file: as its stamp says when it has one (a kept
// handle is only taken up while the file still stands so), else its stream's.
int64_t ArchiveSize(Archive& archive);

}  // namespace zipio
