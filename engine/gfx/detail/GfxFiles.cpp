#include "gfx/detail/GfxFiles.h"

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Map.h"
#include "core/Stream.h"

bool GfxReadFile(const std::string& url, std::vector<uint8_t>& bytes) {
  Ref<TStream> in(ReadStream(url));
  if (!in) return false;
  bytes.clear();
  uint8_t buf[65536];
  for (;;) {
    int64_t n = in->Read(buf, sizeof buf);
    if (n <= 0) break;
    if (int64_t(bytes.size()) + n > kMaxGfxFileBytes) {
      AppLog("File \"" + url + "\" is larger than " + std::to_string(kMaxGfxFileBytes >> 20) + " MB; not read.",
             APPLOG_WARNING);
      in->Close();
      bytes.clear();
      return false;
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  in->Close();
  return true;
}

bool GfxReadLines(const std::string& url, std::vector<std::string>& lines) {
  std::vector<uint8_t> bytes;
  if (!GfxReadFile(url, bytes)) return false;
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

std::string GfxExtension(const std::string& path) { return LowerAscii(ExtractExt(path)); }
