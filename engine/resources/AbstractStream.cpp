#include "resources/AbstractStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "core/FileSystem.h"
#include "core/Incbin.h"
#include "core/Startup.h"
#include "resources/ZipReader.h"
#include "resources/ZipStream.h"
#include "resources/detail/UnzipIO.h"

namespace {
TMap<std::string>& Map() {
  static TMap<std::string> map;
  return map;
}

std::vector<std::string>& Roots() {
  static std::vector<std::string> roots;
  return roots;
}

// Deep enough for any asset tree; guards against pathological nesting.
constexpr int kMaxDepth = 64;

using DirId = std::pair<dev_t, ino_t>;

void RegisterArchive(const std::string& archive) {
  Ref<ZipReader> zip = new ZipReader;
  if (!zip->OpenZip(archive)) return;
  // Values are stored in the canonical form that AbstractPath gives an
  // explicit zip URL (absolute archive path, "/" separators), so that both
  // spellings of an asset share one cache key and a relative folder does not
  // leave values that break when the working folder changes.
  const std::string archiveKey = RealPath(archive);
  for (int i = 0; i < zip->getFileCount(); ++i) {
    const std::string& stored = zip->getFileInfo(i)->zipFileName;
    if (ExtractExt(stored).empty()) continue;  // folders and names without an extension
    Map()[LowerAscii(StripDir(stored))] = LowerAscii("zip::" + archiveKey + "//" + ForwardSlashes(stored));
  }
  zip->CloseZip();
}

// Whether a zip URL is already what the "zip" branch of AbstractPath makes
// of it: lower case with "/" only, one "//", and an archive that is a
// canonical path or a URL of another protocol.
bool IsCanonicalZipUrl(const std::string& url) {
  if (url.compare(0, 5, "zip::") != 0 || !IsFoldedPath(url)) return false;
  const size_t split = url.find("//", 5);
  if (split == std::string::npos || url.find("//", split + 2) != std::string::npos) return false;
  const std::string_view archive = std::string_view(url).substr(5, split - 5);
  return archive.find("::") != std::string_view::npos || IsCanonicalPath(archive);
}

// What a listed entry (named by its spelling on disk) is to the scan. An
// unpacked download can carry links to anywhere, "/" included: a link is
// followed only while its real path stays inside the folder being
// registered, and is of unknown type otherwise. Only a link costs a
// realpath; anything else is one lstat.
int EntryType(const std::string& full, const std::string& rootReal) {
  struct stat st;
  if (lstat(full.c_str(), &st) != 0) return FILETYPE_NONE;
  if (S_ISLNK(st.st_mode)) {
    const auto real = FollowLinks(full);
    if (!real) return FILETYPE_NONE;  // dangling
    if (*real != rootReal && !IsBelowFolder(*real, rootReal)) return FILETYPE_NONE;
    if (stat(full.c_str(), &st) != 0) return FILETYPE_NONE;
  }
  if (S_ISREG(st.st_mode)) return FILETYPE_FILE;
  if (S_ISDIR(st.st_mode)) return FILETYPE_DIR;
  return FILETYPE_NONE;
}

void Scan(const std::string& folder, const std::string& rootReal, std::set<DirId>& visited, int depth) {
  if (depth > kMaxDepth) return;
  // Everything below is named by its spelling on disk, and each spelling is
  // remembered: neither the scan nor the later opens of the lower-cased
  // values then list a folder to match names ignoring case.
  auto real = ResolvePath(folder);
  struct stat st;
  if (!real || stat(real->c_str(), &st) != 0) return;
  // A folder reached again through a link would make the scan endless.
  if (!visited.insert({st.st_dev, st.st_ino}).second) return;
  // Sorted, so that which of two same-named assets is registered last (and
  // wins) is the same on every machine.
  const auto names = LoadDir(*real);
  if (!names) return;
  RememberRealPath(*real);
  std::string base = *real;
  if (!base.empty() && base.back() == '/') base.pop_back();
  for (const auto& name : *names) {
    const std::string full = base + "/" + name;
    switch (EntryType(full, rootReal)) {
      case FILETYPE_FILE:
        RememberRealPath(full);
        Map()[LowerAscii(name)] = LowerAscii(RealPath(full));
        if (LowerAscii(ExtractExt(full)) == "pak") RegisterArchive(full);
        break;
      case FILETYPE_DIR:
        Scan(full, rootReal, visited, depth + 1);
        break;
      default:
        // Unknown type or a link out: skipped, the rest of the folder is
        // still scanned.
        break;
    }
  }
}
}  // namespace

int RegisterAbstractPath(const std::string& folder) {
  // What the scan may reach is judged by real paths, links followed: a
  // registered folder named through a link of its own is still itself.
  const auto rootReal = LinkResolvedPath(folder);
  if (!rootReal || FileType(*rootReal) != FILETYPE_DIR) return 0;
  std::set<DirId> visited;
  Scan(folder, *rootReal, visited, 0);
  if (std::find(Roots().begin(), Roots().end(), *rootReal) == Roots().end()) Roots().push_back(*rootReal);
  return 0;
}

std::string AbstractPath(const std::string& url) {
  const std::string proto = ExtractProtocol(url);
  if (url.find("::") == std::string::npos) {
    if (FileType(url) == FILETYPE_NONE) return "";
    return IsCanonicalPath(url) ? url : LowerAscii(RealPath(url));
  }
  if (proto == "abstract") {
    auto it = Map().find(LowerAscii(StripProtocol(ForwardSlashes(url))));
    return it == Map().end() ? std::string() : it->second;
  }
  if (proto == "zip") {
    if (IsCanonicalZipUrl(url)) return url;
    const std::string rest = StripProtocol(ForwardSlashes(url));
    const size_t split = rest.find("//");
    if (split == std::string::npos) return "";
    std::string entry = rest.substr(split + 2);
    const size_t more = entry.find("//");
    if (more != std::string::npos) entry = entry.substr(0, more);
    // An archive reached through another protocol (zip::abstract::inner.pak//x)
    // is no path: made "absolute" it would name nothing, and loaders open
    // their assets by this key.
    const std::string archive = rest.substr(0, split);
    const bool viaProtocol = archive.find("::") != std::string::npos;
    return LowerAscii("zip::" + (viaProtocol ? archive : RealPath(archive)) + "//" + entry);
  }
  if (proto == "incbin" || IsFoldedPath(url)) return url;
  return LowerAscii(ForwardSlashes(url));
}

int AbstractFileExists(const std::string& url) { return AbstractPath(url).empty() ? 0 : 1; }

void ClearAbstractPaths() {
  Map().clear();
  Roots().clear();
  ForgetRealPaths();
  // The archives of the map are no longer in use: their kept handles let go
  // of their files.
  zipio::ForgetArchives();
}

void SyncFile() {}

const TMap<std::string>& AbstractFileMap() { return Map(); }

const std::vector<std::string>& AbstractPathRoots() { return Roots(); }

TStream* TAbstractStreamFactory::CreateStream(const std::string& url, const std::string& proto,
                                              const std::string&, bool, bool) {
  if (proto != "abstract") return nullptr;
  const std::string key = StripProtocol(LowerAscii(url));
  if (key.empty()) return nullptr;
  auto it = Map().find(key);
  if (it == Map().end()) return nullptr;
  // Mapped assets are always opened for reading.
  return ReadStream(it->second);
}

void InitAbstractStream() {
  static bool done = false;
  if (!RunOnce(done)) return;
  InitZipEngine();
  InitZipStream();
  InitIncbin();
  RegisterStreamFactory(new TAbstractStreamFactory);
}
