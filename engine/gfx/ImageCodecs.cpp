#include "gfx/ImageCodecs.h"

#include <cstring>

#include "core/Stream.h"
#include "gfx/detail/ImageIO.h"

Ref<TPixmap> LoadPixmap(const uint8_t* data, size_t size, const TImageLimits& limits) {
  switch (imageio::KindOf(data, size)) {
    case imageio::ImageKind::PNG: return LoadPixmapPNG(data, size, limits);
    case imageio::ImageKind::JPEG: return LoadPixmapJPEG(data, size, limits);
    case imageio::ImageKind::BMP: return LoadPixmapBMP(data, size, limits);
    case imageio::ImageKind::TGA: break;
  }
  return LoadPixmapTGA(data, size, limits);
}

Ref<TPixmap> LoadPixmap(TStream* stream, const TImageLimits& limits) {
  std::vector<uint8_t> bytes;
  if (!imageio::ReadImage(stream, bytes, limits)) return nullptr;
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
