/*
 * Picks the decoder for an image held in memory, in a stream or at a url. The url overload opens a
 * stream for the stream overload, which reads the bytes and passes them to the memory overload, or
 * straight to the JPEG decoder while part of the file is still unread.
 */
#include "gfx/ImageCodecs.h"

#include <cstring>

#include "core/Stream.h"
#include "gfx/detail/ImageIO.h"

Ref<TPixmap> LoadPixmap(const uint8_t* data, size_t size, const TImageLimits& limits) {
  switch (imageio::KindOf(data, size)) {
    case imageio::ImageKind::PNG: return LoadPixmapPNG(data, size, limits);
    case imageio::ImageKind::JPEG: return LoadPixmapJPEG(data, size, limits);
    case imageio::ImageKind::BMP: return LoadPixmapBMP(data, size, limits);
    case imageio::ImageKind::TGA: return LoadPixmapTGA(data, size, limits);
    case imageio::ImageKind::None: break;
  }
  imageio::Warning("Failed to read image: not a PNG, JPEG, BMP or TGA file; it is not read");
  return nullptr;
}

Ref<TPixmap> LoadPixmap(TStream* stream, const TImageLimits& limits) {
  std::vector<uint8_t> bytes;
  uint64_t more = 0;
  if (!imageio::ReadImage(stream, bytes, limits, more)) return nullptr;
  if (more > 0) return imageio::LoadPixmapJPEG(bytes.data(), bytes.size(), stream, more, limits);
  return LoadPixmap(bytes.data(), bytes.size(), limits);
}

Ref<TPixmap> LoadPixmap(const std::string& url) {
  Ref<TStream> stream(ReadStream(url));
  if (!stream) {
    imageio::Warning("Failed to open image \"" + url + "\"");
    return nullptr;
  }
  Ref<TPixmap> pixmap = LoadPixmap(stream);
  // Closed only after decoding, because the JPEG decoder may still be pulling bytes from the
  // stream.
  stream->Close();
  return pixmap;
}
