#pragma once
#include <minizip/unzip.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "resources/detail/ArchiveFile.h"
#include "resources/detail/UnzipIO.h"

// What the zip layer keeps of an archive's file between opens: its central
// directory and handles that no stream uses now. One thread only, as every
// stream open (see OpenStream).
namespace zipio {

// How the file stands by st, and whether it has settled (SetSettleTime).
FileState StateOf(const struct stat& st);

// Where an entry sits in the central directory and what the entry streams
// need of its info.
struct KeptEntry {
  unz64_file_pos pos{};
  ZPOS64_T compressed = 0, uncompressed = 0;
  uint32_t crc = 0;
  uint16_t flag = 0, method = 0;
};

// Where each entry of an archive sits in its central directory, by its exact
// name and by its name folded as SameEntryName compares (indexes into
// entries); the first entry in directory order wins both, as in
// LocateEntry's walk.
struct Directory {
  ZPOS64_T count = 0;  // entries the end record claims
  std::vector<KeptEntry> entries;
  std::unordered_map<std::string, uint32_t> exact, folded;
  // The directory's bytes, kept for the handles of a settled archive.
  std::shared_ptr<const DirectoryBytes> bytes;
};

// What is kept of one archive between opens, all of it taken from the file
// as it stood then (state): its directory and handles that no stream uses
// now, all opened while the file was settled or all while not.
struct Record {
  FileState state;
  std::optional<Directory> dir;
  std::vector<Archive> idle;
  uint64_t lastUse = 0;
};

// The one rule of what is kept: what was read of a file as it stood at kept
// serves an open that finds it as now says only while the file stands the
// same (device, inode, size, modification and change time), and what was
// read before the file settled does not serve once it has (it is read again,
// to be trusted from then on).
inline bool Serves(const FileState& kept, const FileState& now) {
  return kept.stamp == now.stamp && kept.changedNs == now.changedNs && (kept.settled || !now.settled);
}

// A few archives' directories; an archive with a hostile number of entries
// must not make them take unbounded memory.
constexpr size_t kMaxKeptArchives = 64;
constexpr size_t kMaxKeptEntries = size_t(1) << 20;
// The directories kept in memory whole, all archives together.
constexpr size_t kMaxKeptDirectoryBytes = size_t(32) << 20;
// Each idle handle holds a file descriptor and a 4 KB window. A loader
// seldom holds more than a few entries of one archive open at once.
constexpr size_t kMaxIdlePerArchive = 4;
constexpr size_t kMaxIdleHandles = 16;

// The file of an archive opened over a file of its own (its path is set
// only then, by OpenFresh).
inline ArchiveFile* FileOf(const Archive& a) { return static_cast<ArchiveFile*>(a.stream.Get()); }

// Closes every archive in archives (through minizip, which closes its stream).
void CloseAll(std::vector<Archive>& archives);

// Every record and its counts. Handles taken out of a record belong to one
// stream until it gives them back. Handles leaving the records are gathered
// in closing and closed by the caller once the records are consistent again
// (closing runs stream code).
struct Kept {
  using Iter = std::map<std::string, Record>::iterator;
  std::map<std::string, Record> byKey;
  size_t entries = 0, idle = 0, bytes = 0;
  uint64_t clock = 0;

  void DropDirectory(Record& r);
  void DropIdle(Record& r, std::vector<Archive>& closing);
  void Erase(Iter it, std::vector<Archive>& closing);
  // Drops the record kept under key, if any.
  void Forget(const std::string& key, std::vector<Archive>& closing);
  // The least recently used record other than keep that satisfies has; end when none.
  template <class Has>
  Iter Oldest(const Record* keep, Has has) {
    Iter oldest = byKey.end();
    for (Iter i = byKey.begin(); i != byKey.end(); ++i)
      if (&i->second != keep && has(i->second) && (oldest == byKey.end() || i->second.lastUse < oldest->second.lastUse))
        oldest = i;
    return oldest;
  }
  // Drops the records of the file at path (absolute), whatever spelling of
  // its name they were kept under: a file name is resolved ignoring case.
  void EraseFile(const std::string& path, std::vector<Archive>& closing);
  // The record of the archive a's file as it now stands: one that no longer
  // Serves it is dropped; a new one may push the least recently used one out.
  Record& Slot(const Archive& a, std::vector<Archive>& closing);
  // Keeps dir for r, making room by dropping the least recently used
  // archives' directories; false (nothing kept) when it cannot fit.
  bool KeepDirectory(Record& r, Directory dir);
};

// Never destroyed: streams may still close while the program exits.
Kept& KeptArchives();

// Opens the file at path afresh; its directory is kept under key when the
// file still stands as state says (it did not change while being opened).
// held, when not -1, is the file already opened (and judged) for the look at
// it, and is taken over.
Opened OpenFresh(const std::string& path, const std::string& key, const FileState& state, Archive& a,
                 int held = -1);

}  // namespace zipio
