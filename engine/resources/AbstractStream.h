#pragma once
#include <string>
#include <vector>

#include "core/Map.h"
#include "core/Stream.h"

// Assets are named by bare file names ("abstract::wall.dds"). The asset map
// takes each lower-cased bare name to the lower-cased location of a loose file
// (an absolute path) or an archive entry ("zip::<archive>//<entry>") found
// below a registered folder; the last one registered wins.

// Scans a folder tree (loose files and the entries of every ".pak" archive)
// into the asset map, each folder in ordinal name order, depth first, so that
// which of two same-named assets wins is the same on every machine. The file
// layer remembers the spelling of every file found, so opening a mapped
// lower-case location lists no folder. A folder that cannot be listed
// registers nothing; an entry of unknown type (dangling link, pipe, vanished
// file) is skipped; a folder reached twice through links is scanned once.
// Returns 0.
int RegisterAbstractPath(const std::string& folder);

// The canonical location of a resource URL, the cache key of every loader:
// lower case, "/" separators, absolute paths, archive entries as
// "zip::<archive>//<entry>"; "incbin::" URLs unchanged. "" when the URL cannot
// be resolved (unknown abstract name, missing plain path, zip URL without
// "//").
std::string AbstractPath(const std::string& url);
// 1 when AbstractPath of the name or URL is not "", else 0.
int AbstractFileExists(const std::string& url);
// Empties the asset map (and forgets the remembered spellings and the
// registered folders).
void ClearAbstractPaths();
// The folders registered so far, lower-cased absolute paths with "/"
// separators: what a text asset may name besides its own folder.
const std::vector<std::string>& AbstractPathRoots();
// Does nothing; kept for programs that call it.
void SyncFile();
// The asset map itself (read-only use).
const TMap<std::string>& AbstractFileMap();

// Opens "abstract::<name>" URLs, always for reading, by looking the
// lower-cased name up in the asset map.
class TAbstractStreamFactory : public TStreamFactory {
public:
  TStream* CreateStream(const std::string& url, const std::string& proto, const std::string& path,
                        bool readable, bool writeable) override;
};

// Unit start-up (run once): starts the zip reader, the "zip", "zip?", "buf"
// and "incbin" protocols, and registers "abstract". Bind it into the imports
// start-up as BindImportStartup("AbstractStream", InitAbstractStream).
void InitAbstractStream();
