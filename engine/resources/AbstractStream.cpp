#include "resources/AbstractStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/AppLog.h"
#include "core/ConfinedOpen.h"
#include "core/FileStream.h"
#include "core/FileSystem.h"
#include "core/Incbin.h"
#include "core/Startup.h"
#include "resources/ZipReader.h"
#include "resources/ZipStream.h"
#include "resources/detail/UnzipIO.h"

namespace {
// An asset: where it lies (its value in the asset map). A loose file is the
// file the confinement layer was told the scan found (its root, location
// and spelling there, kept there once): opening it takes them as they are,
// with no second look-up by its location. An archive entry has its location
// only.
struct Asset {
  std::shared_ptr<const TConfinedFile> file;
  std::string entry;  // an archive entry's location
  const std::string& Location() const { return file ? file->location : entry; }
};

TMap<Asset>& Assets() {
  static TMap<Asset> assets;
  return assets;
}

// Counts the changes to the assets, so that AbstractFileMap knows when to
// make its copy again.
uint64_t& AssetChanges() {
  static uint64_t changes = 0;
  return changes;
}

// A registered folder: its lower-cased absolute path and its confinement root.
struct RegisteredRoot {
  std::string key;
  int id;
};

std::vector<RegisteredRoot>& Roots() {
  static std::vector<RegisteredRoot> roots;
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
    const std::string location = LowerAscii("zip::" + archiveKey + "//" + ForwardSlashes(stored));
    Assets()[LowerAscii(StripDir(stored))] = Asset{nullptr, location};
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

// A registered folder as the scan walks it: every folder and file below it
// is looked at and opened beneath fd, so no link, ".." or swap leads out.
struct ScanRoot {
  int id;  // its confinement root
  int fd;
  std::string location;  // where it really lies (ConfinedRootLocation)
  std::string folder;    // as the program named it, for the log
};

// The links a scan refused for leading out, each named in the log once (a
// folder registered again does not repeat them).
std::set<std::string>& NamedLinksOut() {
  static std::set<std::string> named;
  return named;
}

// Scans the folder open as dir (taken over), reached from the root by rel
// (exact spelling, "/" separated; "" for the root) and spelled base on disk.
void Scan(int dir, const std::string& base, const std::string& rel, const ScanRoot& root, std::set<DirId>& visited,
          int depth) {
  struct stat st;
  // A folder reached again through a link would make the scan endless.
  const bool fresh = depth <= kMaxDepth && ::fstat(dir, &st) == 0 && visited.insert({st.st_dev, st.st_ino}).second;
  // Sorted, so that which of two same-named assets is registered last (and
  // wins) is the same on every machine.
  const auto names = fresh ? ListFolder(dir) : std::nullopt;
  if (!names) {
    ::close(dir);
    return;
  }
  RememberRealPath(base);
  for (const auto& name : *names) {
    // A name is a name: one holding "\" would be read as a path by every
    // spelling of its location (which has "/" only), and so name another file.
    if (name.find('\\') != std::string::npos) continue;
    const std::string full = base + "/" + name;
    const std::string inner = rel.empty() ? name : rel + "/" + name;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int sub = -1;
    if (S_ISLNK(st.st_mode)) {
      // An unpacked download can carry links to anywhere, "/" included: one
      // is followed only beneath the registered folder, and else skipped.
      sub = OpenBeneath(root.fd, inner, O_PATH, false, TBeneathWay::Auto, root.location);
      // Refusing it is right, silence is not: a pak laid out as a link to
      // packaged data elsewhere would otherwise just be missing.
      if (sub < 0 && errno == EXDEV && NamedLinksOut().insert(full).second)
        AppLog("Link \"" + full + "\" leads outside the asset folder \"" + root.folder + "\"; it is not registered.",
               APPLOG_WARNING);
      if (sub < 0 || ::fstat(sub, &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (sub >= 0) ::close(sub);
        sub = -1;
      }
    } else if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link since it was looked at is
      // not entered.
      sub = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (S_ISREG(st.st_mode)) {
      // Stored with the spelling checked here: a lower-cased location names
      // this file, never a link beside it whose name differs only in case.
      const std::string location = LowerAscii(RealPath(full));
      RememberRealPath(full);
      Assets()[LowerAscii(name)] = Asset{RememberConfinedFile(root.id, location, inner), {}};
      if (LowerAscii(ExtractExt(name)) == "pak") RegisterArchive(full);
    } else if (sub >= 0) {
      Scan(sub, full, inner, root, visited, depth + 1);
    }
    // Anything else (a link out, a dangling link, a pipe, a vanished file) is
    // skipped; the rest of the folder is still scanned.
  }
  ::close(dir);
}
}  // namespace

int RegisterAbstractPath(const std::string& folder) {
  // The folder itself is named by the program and trusted, its own links
  // included; everything below it is judged beneath its descriptor.
  const auto real = ResolvePath(folder);
  if (!real) return 0;
  // One spelling for every spelling of the folder ("assets/.", "assets/"):
  // the files found, and the links out named, are named by it.
  const std::string base = RealPath(*real);
  const int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::string> spellings{base};
  if (const auto followed = FollowLinks(base)) spellings.push_back(*followed);
  // Registering a folder again scans it again into the root it has.
  const std::string key = LowerAscii(base);
  auto it = std::find_if(Roots().begin(), Roots().end(), [&](const RegisteredRoot& r) { return r.key == key; });
  if (it == Roots().end()) {
    Roots().push_back({key, AddConfinedRoot(::fcntl(fd, F_DUPFD_CLOEXEC, 0), spellings)});
    it = std::prev(Roots().end());
  }
  std::set<DirId> visited;
  Scan(fd, base, "", ScanRoot{it->id, fd, ConfinedRootLocation(it->id), base}, visited, 0);
  ++AssetChanges();
  return 0;
}

namespace {
// AbstractPath's canonical form of a URL ("" when it cannot be resolved).
std::string WorkOutLocation(const std::string& url) {
  const std::string proto = ExtractProtocol(url);
  if (url.find("::") == std::string::npos) {
    if (FileType(url) == FILETYPE_NONE) return "";
    return IsCanonicalPath(url) ? url : LowerAscii(RealPath(url));
  }
  if (proto == "abstract") {
    auto it = Assets().find(LowerAscii(StripProtocol(ForwardSlashes(url))));
    return it == Assets().end() ? std::string() : it->second.Location();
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
}  // namespace

std::string AbstractPath(const std::string& url) { return WorkOutLocation(url); }

TAssetLocation LocateAsset(const std::string& url) {
  return TAssetLocation::Canonical(WorkOutLocation(url));
}

int AbstractFileExists(const std::string& url) { return AbstractPath(url).empty() ? 0 : 1; }

void ClearAbstractPaths() {
  Assets().clear();
  ++AssetChanges();
  for (const RegisteredRoot& r : Roots()) RemoveConfinedRoot(r.id);
  Roots().clear();
  NamedLinksOut().clear();
  ForgetRealPaths();
  // The archives of the map are no longer in use: their kept handles let go
  // of their files.
  zipio::ForgetArchives();
}

void SyncFile() {}

const TMap<std::string>& AbstractFileMap() {
  static TMap<std::string> map;
  static uint64_t madeAt = ~uint64_t(0);
  if (madeAt != AssetChanges()) {
    map.clear();
    for (const auto& [name, asset] : Assets()) map.emplace_hint(map.end(), name, asset.Location());
    madeAt = AssetChanges();
  }
  return map;
}

std::vector<std::string> AbstractPathRoots() {
  std::vector<int> ids;
  for (const RegisteredRoot& r : Roots()) ids.push_back(r.id);
  return ConfinedRootSpellings(ids);
}

TStream* TAbstractStreamFactory::CreateStream(const std::string& url, const std::string& proto,
                                              const std::string&, bool, bool) {
  if (proto != "abstract") return nullptr;
  // Lower-casing keeps the "::" where it was: one copy of the name is made.
  const std::string key = LowerAscii(StripProtocol(url));
  if (key.empty()) return nullptr;
  auto it = Assets().find(key);
  if (it == Assets().end()) return nullptr;
  // Mapped assets are always opened for reading. A loose file opens as
  // ReadStream of its location would (as a file, where the location reads as
  // no URL), from what its entry carries.
  const Asset& asset = it->second;
  int64_t size = -1;
  if (asset.file && asset.file->location.find("::") == std::string::npos) {
    if (const std::optional<int> fd = OpenRememberedFile(*asset.file, O_RDONLY, &size))
      return *fd < 0 ? nullptr : new TFileStream(*fd, true, false, size);
  }
  return ReadStream(asset.Location());
}

void InitAbstractStream() {
  static bool done = false;
  if (!RunOnce(done)) return;
  InitZipEngine();
  InitZipStream();
  InitIncbin();
  RegisterStreamFactory(new TAbstractStreamFactory);
}
