#include "gfx/detail/GfxFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/AppLog.h"
#include "core/ConfinedOpen.h"
#include "core/FileSystem.h"
#include "core/Map.h"
#include "core/Stream.h"
#include "core/StreamError.h"
#include "resources/AbstractStream.h"

GfxRead GfxReadFileUpTo(const std::string& url, int64_t maxBytes, std::vector<uint8_t>& bytes) {
  bytes.clear();
  Ref<TStream> in(ReadStream(url));
  if (!in) return GfxRead::Missing;
  GfxRead result = GfxRead::Ok;
  try {
    uint8_t buf[65536];
    for (;;) {
      int64_t n = in->Read(buf, sizeof buf);
      if (n <= 0) break;
      if (int64_t(bytes.size()) + n > maxBytes) {
        result = GfxRead::TooLarge;
        break;
      }
      bytes.insert(bytes.end(), buf, buf + n);
    }
    in->Close();
  } catch (const TStreamException& e) {
    // A damaged archive entry is a file that does not load, not the end of
    // the program.
    AppLog("Failed to read \"" + url + "\": " + e.what(), APPLOG_WARNING);
    result = GfxRead::Damaged;
  }
  if (result != GfxRead::Ok) bytes.clear();
  return result;
}

bool GfxReadFile(const std::string& url, std::vector<uint8_t>& bytes) {
  const GfxRead r = GfxReadFileUpTo(url, kMaxGfxFileBytes, bytes);
  if (r == GfxRead::TooLarge)
    AppLog("File \"" + url + "\" is larger than " + std::to_string(kMaxGfxFileBytes >> 20) + " MB; not read.",
           APPLOG_WARNING);
  return r == GfxRead::Ok;
}

void GfxSplitLines(const std::vector<uint8_t>& bytes, std::vector<std::string>& lines) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = start;
    while (end < bytes.size() && bytes[end] != '\n') ++end;
    size_t stop = end;
    if (stop > start && bytes[stop - 1] == '\r') --stop;
    lines.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, stop - start);
    start = end + 1;
  }
}

bool GfxReadLines(const std::string& url, std::vector<std::string>& lines) {
  std::vector<uint8_t> bytes;
  if (!GfxReadFile(url, bytes)) return false;
  GfxSplitLines(bytes, lines);
  return true;
}

std::string GfxExtension(const std::string& path) { return LowerAscii(ExtractExt(path)); }

namespace {

// Splits "zip::<archive>//<entry>"; false for any other form.
bool SplitZip(const std::string& location, std::string& archive, std::string& entry) {
  if (location.rfind("zip::", 0) != 0) return false;
  const size_t split = location.find("//", 5);
  if (split == std::string::npos) return false;
  archive = location.substr(5, split - 5);
  entry = location.substr(split + 2);
  return true;
}

// An entry name with "." and ".." worked out; false when ".." climbs above
// the archive's top.
bool NormalEntry(const std::string& entry, std::string& out) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= entry.size()) {
    size_t j = entry.find('/', i);
    if (j == std::string::npos) j = entry.size();
    const std::string part = entry.substr(i, j - i);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  out.clear();
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return !out.empty();
}

}  // namespace

TAssetScope::TAssetScope(const TAssetLocation& location) {
  folders_ = AbstractPathRoots();
  // The owner's location is canonical, and so are its archive's path and its
  // folder: taken as they are.
  const std::string& owner = location.Url();
  std::string archive, entry;
  if (SplitZip(owner, archive, entry)) {
    if (archive.find("::") == std::string::npos) archive_ = archive;
  } else if (!owner.empty() && owner[0] == '/') {
    const std::string dir = ExtractDir(owner);
    const std::string& key = dir;
    const bool inAssets = std::any_of(folders_.begin(), folders_.end(), [&](const std::string& f) {
      return key == f || IsBelowFolder(key, f);
    });
    folders_.push_back(key);
    if (!inAssets) {
      // A file outside the asset folders keeps to its own folder: that
      // folder becomes a root beneath which its files are opened (never the
      // asset folders' files, which theirs judge). The owner's location is
      // lower-cased: the folder opens by the spelling it has on disk.
      const std::optional<int> confined = OpenConfined(dir, O_PATH | O_DIRECTORY);
      const std::optional<std::string> real = confined ? std::nullopt : ResolvePath(dir);
      const int fd = confined ? *confined : real ? ::open(real->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
      if (fd >= 0) root_ = AddConfinedRoot(fd, {dir}, TRootKind::OwnFolder);
    }
  }
}

TAssetScope::~TAssetScope() {
  if (root_) RemoveConfinedRoot(root_);
}

bool TAssetScope::Inside(const std::string& path) const {
  const std::string& key = path;
  // A path whose text lies in none of the folders is still inside where it
  // reaches an asset folder on disk (through a link to it): judged there.
  const bool named =
      std::any_of(folders_.begin(), folders_.end(), [&](const std::string& f) { return IsBelowFolder(key, f); });
  const std::optional<int> fd = named ? OpenConfined(path, O_PATH) : OpenWhereReached(path, O_PATH);
  if (!fd) return false;
  if (*fd < 0) return errno == ENOENT || errno == ENOTDIR;
  ::close(*fd);
  return true;
}

TAssetLocation TAssetScope::Confine(const TAssetLocation& location) const {
  const std::string& resolved = location.Url();
  if (resolved.rfind("incbin::", 0) == 0) return location;
  std::string archive, entry, normal;
  if (SplitZip(resolved, archive, entry)) {
    // An archive reached through another protocol is out of reach.
    if (archive.find("::") != std::string::npos || !NormalEntry(entry, normal)) return {};
    TAssetLocation inside = TAssetLocation::Canonical("zip::" + archive + "//" + normal);
    // An entry has no links of its own: where it lies is where its archive
    // lies.
    if (!archive_.empty() && archive == archive_) return inside;
    return Inside(archive) ? inside : TAssetLocation();
  }
  if (resolved.empty() || resolved[0] != '/') return {};
  return Inside(resolved) ? location : TAssetLocation();
}
