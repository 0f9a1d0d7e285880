#pragma once
#include <minizip/unzip.h>

#include <string>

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

// LocateEntry (ignoring case) through the archive's directory kept from an
// earlier open: each archive's directory is walked once per stamp, not once
// per entry opened. key names the archive (its canonical path), stamp is how
// its file stands now; a directory kept under another stamp is walked again.
// An archive whose directory cannot be walked to its end is not kept, and a
// name the kept directory lacks is still looked for by a walk.
bool LocateEntryKept(unzFile zip, const std::string& name, const std::string& key, const TFileStamp& stamp);

// Forgets every kept directory (the next open of each archive walks it).
void ForgetDirectories();

// Whether an entry is encrypted (bit 0 of its general-purpose flag).
inline bool Encrypted(const unz_file_info64& info) { return (info.flag & 1) != 0; }

// Logs the warning "Zip entry \"<entry>\" in \"<archive>\" <problem>."
void WarnEntry(const std::string& archive, const std::string& entry, const std::string& problem);

// Ends the read of the current entry once delivered of its size bytes came
// out: closes it, which checks the CRC of a whole entry. "" when the entry
// was sound, else what is wrong with it (for WarnEntry).
std::string FinishEntry(unzFile zip, int64_t delivered, int64_t size);

}  // namespace zipio
