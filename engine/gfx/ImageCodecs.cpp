#include "gfx/ImageCodecs.h"

#include <cstring>

#include "core/Stream.h"
#include "gfx/detail/ImageIO.h"

Ref<TPixmap> LoadPixmap(const uint8_t* data, size_t size, const TImageLimits& limits) {
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(data, png, 8) == 0) return LoadPixmapPNG(data, size, limits);
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return LoadPixmapJPEG(data, size, limits);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return LoadPixmapBMP(data, size, limits);
  // TGA has no signature: it is what is left.
  return LoadPixmapTGA(data, size, limits);
}

Ref<TPixmap> LoadPixmap(TStream* stream, const TImageLimits& limits) {
  std::vector<uint8_t> bytes;
  if (!imageio::ReadAll(stream, bytes)) return nullptr;
  return LoadPixmap(bytes.data(), bytes.size(), limits);
}

Ref<TPixmap> LoadPixmap(const std::string& url) {
  Ref<TStream> stream(ReadStream(url));
  if (!stream) {
    imageio::Warning("Failed to open image \"" + url + "\"");
    return nullptr;
  }
  Ref<TPixmap> pixmap = LoadPixmap(stream);
  stream->Close();
  return pixmap;
}
