#pragma once
#include <string>
#include <utility>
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
// lower-case location lists no folder. Everything below the folder is looked
// at and later opened beneath a descriptor of it, with the spelling the scan
// checked (a location names that file, not a link beside it whose name
// differs only in case). A folder that cannot be listed registers nothing; an
// entry of unknown type (dangling link, pipe, vanished file) is skipped, and
// so is a name holding "\" (every spelling of its location would read it as
// a separator); a folder reached twice through links is scanned once. A link
// is followed wherever it lands inside the folder, its text absolute or
// climbing above the folder included, whatever names (links among them) its
// text takes to reach the folder; a link that leads outside it is skipped
// with a warning naming it, once per link. The folder is named by one
// spelling (its lexical absolute form), whichever registers it. Returns 0.
int RegisterAbstractPath(const std::string& folder);

// The canonical location of a resource URL, the cache key of every loader;
// "" when the URL cannot be resolved (unknown abstract name, missing plain
// path, zip URL without "//"). A path is made canonical here, once, where it
// enters the engine, and what this gives is taken as is below: the loaders
// key their caches with it and pick their reader by its extension, and the
// stream layer opens it without working it out again. The result:
// - has no ASCII upper case and no "\" (but for "incbin::" URLs, which name
//   embedded files by their exact spelling and come back unchanged);
// - for a file or folder: its absolute path, "/" separated, without empty,
//   "." or ".." segments (IsCanonicalPath);
// - for an archive entry: "zip::" + the canonical path of the archive (or an
//   archive URL of another protocol, such as "abstract::inner.pak") + "//" +
//   the entry's name within it, whatever spelling named it ("abstract::"
//   name, explicit zip URL, either separator, any case);
// - is one spelling for every spelling of the same file or entry (links
//   aside: paths are made absolute from their text alone), and a
//   fixed point: AbstractPath of it gives it back (for a file, while it
//   exists), at the cost of one look at the text. The exception is an entry
//   whose stored name holds "//", which a zip URL cannot name.
// Opening the result finds mixed-case files and entries on a case-sensitive
// disk; callers that open paths in their own spelling keep that fallback too.
std::string AbstractPath(const std::string& url);

// A resource's location once worked out (AbstractPath's canonical form),
// passed on as one value: whatever takes it (a scope, a loader, a stream)
// takes it as it is and never works it out again from its text. Empty when
// the URL could not be resolved.
class TAssetLocation {
public:
  TAssetLocation() = default;
  // A location already in the canonical form (AbstractPath's result, or a
  // narrower spelling of one that a scope has checked).
  static TAssetLocation Canonical(std::string url) {
    TAssetLocation location;
    location.url_ = std::move(url);
    return location;
  }
  const std::string& Url() const { return url_; }
  explicit operator bool() const { return !url_.empty(); }

private:
  std::string url_;
};
// The location of a resource URL, as AbstractPath gives it.
TAssetLocation LocateAsset(const std::string& url);
// 1 when AbstractPath of the name or URL is not "", else 0.
int AbstractFileExists(const std::string& url);
// Empties the asset map (and forgets the remembered spellings, the
// registered folders and the links out already named).
void ClearAbstractPaths();
// The lower-cased absolute paths of the folders registered so far (one named
// through a link by both its names): what a text asset may name besides its
// own folder.
std::vector<std::string> AbstractPathRoots();
// Does nothing; kept for programs that call it.
void SyncFile();
// The asset map (read-only use): every name and its location, as they stand
// at this call (the map is kept with more per asset, and this copy is made
// again after a change).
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
