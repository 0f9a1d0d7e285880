#include "gfx/detail/GfxFiles.h"

#include "core/FileSystem.h"
#include "core/Map.h"
#include "core/Stream.h"

std::string GfxResolvePath(const std::string& path) {
  if (path.empty()) return "";
  // Stream URLs other than plain files pass through as they are.
  if (!ExtractProtocol(path).empty()) return path;
  if (FileType(path) != FILETYPE_FILE) return "";
  return LowerAscii(RealPath(path));
}

bool GfxReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::vector<uint8_t> bytes;
  if (!GfxReadFile(path, bytes)) return false;
  // Lines end at LF; a CR before it is dropped; the last line needs no LF.
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = start;
    while (end < bytes.size() && bytes[end] != '\n') ++end;
    size_t stop = end;
    if (stop > start && bytes[stop - 1] == '\r') --stop;
    lines.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, stop - start);
    start = end + 1;
  }
  return true;
}

bool GfxReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  Ref<TStream> in(ReadStream(path));
  if (!in) return false;
  bytes.clear();
  uint8_t buf[65536];
  for (;;) {
    int64_t n = in->Read(buf, sizeof buf);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  in->Close();
  return true;
}

std::string GfxExtractDir(const std::string& path) { return ExtractDir(path); }

std::string GfxExtension(const std::string& path) { return LowerAscii(ExtractExt(path)); }

int32_t GfxFileTime(const std::string& path) { return int32_t(FileTime(path)); }
