/*
 * Saves a byte buffer, through ReplaceFile when the url names no protocol and through a write
 * stream otherwise.
 */
#include "terrain/detail/SafeWrite.h"

#include "core/FileSystem.h"
#include "core/Stream.h"

int WriteWholeFile(const std::string& url, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (ExtractProtocol(url).empty()) {
    const std::optional<std::string> path = ResolvePathForWrite(url);
    return path && ReplaceFile(*path, p, size) ? 1 : 0;
  }
  Ref<TStream> stream(WriteStream(url));
  if (!stream) return 0;
  while (size > 0) {
    const int64_t n = stream->Write(p, int64_t(size));
    // A short write goes on with the remaining bytes, but zero must end the loop, as size would
    // never shrink.
    if (n <= 0) return 0;
    p += n;
    size -= size_t(n);
  }
  stream->Flush();
  stream->Close();
  return 1;
}
