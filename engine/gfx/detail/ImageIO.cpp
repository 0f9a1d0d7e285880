#include "gfx/detail/ImageIO.h"

#include "core/AppLog.h"
#include "core/Stream.h"
#include "core/StreamError.h"

namespace imageio {

void Warning(const std::string& text) { AppLog(text, APPLOG_WARNING); }

bool ReadAll(TStream* stream, std::vector<uint8_t>& bytes) {
  bytes.clear();
  try {
    const int64_t size = stream->Size(), pos = stream->Pos();
    if (size >= 0 && pos >= 0 && size - pos > kMaxImageFileBytes) {
      Warning("Image file too large to read");
      return false;
    }
    // The claimed size only refuses; memory grows with the bytes that
    // arrive, since an archive entry's header can claim far more than it
    // holds.
    uint8_t chunk[65536];
    for (;;) {
      const int64_t n = stream->Read(chunk, sizeof chunk);
      if (n <= 0) break;
      if (int64_t(bytes.size()) + n > kMaxImageFileBytes) {
        Warning("Image file too large to read");
        bytes.clear();
        return false;
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  } catch (const TStreamException& e) {
    // A damaged archive entry is a damaged image, not the end of the program.
    Warning(std::string("Failed to read image data: ") + e.what());
    bytes.clear();
    return false;
  }
  return true;
}

bool WriteAll(TStream* stream, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int64_t n = stream->Write(bytes.data() + done, int64_t(bytes.size() - done));
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

int SaveBytes(TStream* stream, const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && WriteAll(stream, bytes) ? 1 : 0;
}

int SaveBytes(const std::string& url, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return 0;
  Ref<TStream> stream(WriteStream(url));
  if (!stream) return 0;
  const int ok = SaveBytes(stream, bytes);
  stream->Close();
  return ok;
}

}  // namespace imageio
