// Finding an entry by name: minizip's walk of the central directory, and the
// directory kept for an archive between opens.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "core/FileSystem.h"
#include "resources/detail/KeptArchives.h"

namespace zipio {
namespace {
char Fold(char c) {
  if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
  if (c == '\\') return '/';
  return c;
}

std::string Folded(std::string s) {
  for (char& c : s) c = Fold(c);
  return s;
}
}  // namespace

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
// The name and info of the current entry; false when they cannot be read.
bool CurrentName(unzFile zip, std::vector<char>& buf, std::string& name, unz_file_info64& info) {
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
    KeptEntry e;
    unz_file_info64 info;
    if (!CurrentName(zip, buf, name, info) || unzGetFilePos64(zip, &e.pos) != UNZ_OK) return std::nullopt;
    e.compressed = info.compressed_size;
    e.uncompressed = info.uncompressed_size;
    e.crc = uint32_t(info.crc);
    e.flag = uint16_t(info.flag);
    e.method = uint16_t(info.compression_method);
    const auto index = uint32_t(d.entries.size());
    d.entries.push_back(e);
    d.exact.emplace(name, index);
    d.folded.emplace(Folded(name), index);
  }
  if (err != UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
  return d;
}

// Reads the central directory of the archive open as zip over file, whose
// size is size, whole in one read: from its first entry's header to its end
// record. Null when that is larger than max or cannot be read, or when what
// is read there is no central header (the archive does not start the file).
std::shared_ptr<const DirectoryBytes> ReadDirectory(unzFile zip, ArchiveFile& file, int64_t size, size_t max) {
  unz_global_info64 global;
  unz64_file_pos first;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || unzGoToFirstFile(zip) != UNZ_OK ||
      unzGetFilePos64(zip, &first) != UNZ_OK)
    return nullptr;
  // The end record (22 bytes and the comment) closes the file.
  const int64_t at = int64_t(first.pos_in_zip_directory), end = size - 22 - int64_t(global.size_comment);
  if (first.pos_in_zip_directory > ZPOS64_T(INT64_MAX) || end - at < 4 || uint64_t(end - at) > max) return nullptr;
  auto bytes = std::make_shared<DirectoryBytes>();
  bytes->at = at;
  bytes->size = size_t(end - at);
  bytes->data.reset(new uint8_t[bytes->size]);
  if (!file.ReadAt(bytes->data.get(), bytes->size, at) || Le32(bytes->data.get()) != 0x02014b50) return nullptr;
  return bytes;
}

// What the directory kept for an archive says of a name.
struct Lookup {
  std::optional<KeptEntry> entry;  // where the name is, when it is listed
  bool exact = true;               // listed under that very name (not only ignoring case)
  // A directory is kept, the archive was settled when opened and when its
  // record was made, and the directory's bytes are kept: the directory
  // answers from memory, once the file is seen to still hold the part that
  // answers.
  bool trusted = false;
};

// The directory kept for r, walked once for the file as it stands (and, for
// a trusted archive, its bytes read whole and pinned to the handle, so that
// the walk and later entries read them from memory); null when the
// directory cannot be walked to its end or kept.
Directory* KeptDirectory(Kept& kept, Record& r, const Archive& a, ZPOS64_T count, bool trusted) {
  unzFile zip = a.zip;
  ArchiveFile* file = trusted ? FileOf(a) : nullptr;
  if (r.dir && r.dir->count != count) kept.DropDirectory(r);
  if (r.dir) {
    if (file && r.dir->bytes && file->Pinned() != r.dir->bytes.get()) file->Pin(r.dir->bytes);
    return &*r.dir;
  }
  std::shared_ptr<const DirectoryBytes> bytes =
      file ? ReadDirectory(zip, *file, a.state.stamp.size, kMaxKeptDirectoryBytes) : nullptr;
  if (file) file->Pin(bytes);  // the walk reads it from memory
  if (std::optional<Directory> walked = Walk(zip)) {
    walked->bytes = std::move(bytes);
    if (kept.KeepDirectory(r, std::move(*walked))) return &*r.dir;
  }
  if (file) file->Unpin();
  return nullptr;
}

// Looks the name up in dir: by its exact spelling, else folded.
void Find(const Directory& dir, const std::string& name, Lookup& out) {
  if (auto e = dir.exact.find(name); e != dir.exact.end()) {
    out.entry = dir.entries[e->second];
    return;
  }
  // An entry name from a canonical URL is folded already.
  const std::string refolded = IsFoldedPath(name) ? std::string() : Folded(name);
  if (auto f = dir.folded.find(refolded.empty() ? name : refolded); f != dir.folded.end()) {
    out.entry = dir.entries[f->second];
    out.exact = false;
  }
}

// What the directory kept for a's key says of name (walked first when none
// is kept for the file as it stands).
Lookup LookUpKept(Archive& a, const std::string& name, ZPOS64_T count, std::vector<Archive>& closing) {
  Kept& kept = KeptArchives();
  Lookup out;
  Record& r = kept.Slot(a, closing);
  const bool settled = r.state.settled && a.state.settled;
  if (const Directory* dir = KeptDirectory(kept, r, a, count, settled)) {
    Find(*dir, name, out);
    out.trusted = settled && dir->bytes;
  }
  return out;
}

// Makes a trusted lookup's entry current, its info taken from the kept
// directory: only what the entry streams use.
bool EnterTrusted(const Archive& a, const std::string& name, const KeptEntry& e, unz_file_info64& info) {
  if (unzGoToFilePos64(a.zip, &e.pos) != UNZ_OK) return false;
  info = unz_file_info64{};
  info.flag = e.flag;
  info.compression_method = e.method;
  info.crc = e.crc;
  info.compressed_size = e.compressed;
  info.uncompressed_size = e.uncompressed;
  info.size_filename = uLong(name.size());
  return true;
}

// What LocateEntryKept found.
enum class Located { Yes, No, Stale };

// LocateEntry (ignoring case) through the directory kept for the archive's
// key, walked once for the file as it stands at its stamp (a directory kept
// under another stamp is walked again), reading the entry's info. An archive
// whose directory cannot be walked to its end is not kept.
// A kept directory is never taken on trust alone: a file's stamp misses a
// rewrite of the same size within one tick of its clock, and a write through
// a shared mapping, which may move no time at all. A settled archive's
// directory, read whole and kept in memory, answers once the file is seen to
// still hold the central header it answers from (for a name it lacks, the
// whole directory); when it no longer does the directory is dropped and the
// result is Stale, never a damaged entry. Any other's answer is checked by
// reading the entry's header from the file, and a name it lacks is still
// looked for by a walk.
Located LocateEntryKept(Archive& a, const std::string& name, unz_file_info64& info) {
  unzFile zip = a.zip;
  if (!zip || name.size() >= 65536) return Located::No;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return Located::No;
  std::vector<Archive> closing;
  const Lookup found = LookUpKept(a, name, global.number_entry, closing);
  const auto done = [&](Located result) {
    CloseAll(closing);
    return result;
  };
  bool there = false;
  if (found.trusted) {
    ArchiveFile* file = FileOf(a);
    const bool stands = found.entry ? file->PinnedHeaderStands(int64_t(found.entry->pos.pos_in_zip_directory))
                                    : file->PinnedStands();
    if (!stands) {
      file->Unpin();
      KeptArchives().Forget(a.key, closing);
      return done(Located::Stale);
    }
    if (!found.entry) return done(Located::No);
    if (EnterTrusted(a, name, *found.entry, info)) return done(Located::Yes);
    file->Unpin();  // the walk below reads the file
  } else {
    there = found.entry && unzGoToFilePos64(zip, &found.entry->pos) == UNZ_OK &&
            CurrentIs(zip, name, found.exact, info);
  }
  if (!there) {
    there = LocateEntry(zip, name) &&
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    if (there || found.entry) KeptArchives().Forget(a.key, closing);
  }
  return done(there ? Located::Yes : Located::No);
}
}  // namespace

bool LocateEntry(Archive& a, const std::string& name, unz_file_info64& info) {
  for (bool again = false;; again = true) {
    if (!a.zip) return false;
    if (a.key.empty())
      return LocateEntry(a.zip, name) &&
             unzGetCurrentFileInfo64(a.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    const Located located = LocateEntryKept(a, name, info);
    if (located == Located::Yes) return true;
    // A kept handle holds the directory's place and length from when it was
    // opened: a miss is asked again of the file as it stands now, unless the
    // file is settled and its directory was seen to stand as it did then. A
    // stale directory is read again, from a fresh open. Once: a fresh open
    // reads the file as it now stands.
    if (again || a.path.empty() || (located == Located::No && (!a.reused || a.state.settled))) return false;
    const std::string path = a.path, key = a.key;
    const FileState state = a.state;
    CloseArchive(a, false);
    if (OpenFresh(path, key, state, a) != Opened::Open) return false;
  }
}

}  // namespace zipio
