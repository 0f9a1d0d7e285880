// TGA reading (true colour and grey, raw or run-length encoded) and the
// 32-bit TGA writer.
#include <algorithm>

#include "core/ByteOrder.h"
#include "gfx/ImageCodecs.h"
#include "gfx/detail/ImageIO.h"

namespace {

Ref<TPixmap> Fail(const char* what) {
  imageio::Warning(std::string("Failed to read TGA image: ") + what);
  return nullptr;
}

}  // namespace

Ref<TPixmap> LoadPixmapTGA(const uint8_t* data, size_t size, const TImageLimits& limits) {
  if (size < 18) return Fail("file truncated");
  const int idLength = data[0], cmapType = data[1], type = data[2];
  const int cmapLength = Le16(data + 5), cmapDepth = data[7];
  const int width = Le16(data + 12), height = Le16(data + 14), bits = data[16], desc = data[17];
  const bool rle = type == 10 || type == 11;
  const bool grey = type == 3 || type == 11;
  if (!(type == 2 || type == 3 || type == 10 || type == 11)) return Fail("unsupported image type");
  if (cmapType > 1) return Fail("bad colour map type");
  if (grey ? bits != 8 : bits != 24 && bits != 32) return Fail("unsupported bit depth");
  if (width < 1 || height < 1) return Fail("width or height below 1");
  if (!limits.Fit(width, height)) return Fail("image too large");

  // A colour map of a true-colour image is skipped.
  size_t offset = 18 + size_t(idLength) + (cmapType ? size_t(cmapLength) * ((cmapDepth + 7) / 8) : 0);
  if (offset > size) return Fail("file truncated");
  const size_t bpp = size_t(bits / 8), pixels = size_t(width) * height, available = size - offset;
  if (!rle && pixels * bpp > available) return Fail("pixel data truncated");
  // A run packet of 1 + bpp bytes makes at most 128 pixels.
  if (rle && pixels > available / (1 + bpp) * 128 + 128) return Fail("pixel data truncated");

  // Pixels are decoded straight into the map, in file order: rows as stored
  // (bottom up unless the descriptor says top down), each row left to right
  // unless it says right to left.
  const bool topDown = desc & 0x20, rightToLeft = desc & 0x10;
  const int format = grey ? PF_I8 : bits == 32 ? PF_RGBA8888 : PF_RGB888;
  Ref<TPixmap> pixmap = CreatePixmap(width, height, format);
  int x = 0, y = 0;  // the next pixel in file order
  uint8_t* row = pixmap->PixelPtr(0, topDown ? 0 : height - 1);
  int firstAlpha = -1;
  bool alphaVaries = false;
  auto put = [&](const uint8_t* p) {
    uint8_t* q = row + size_t(rightToLeft ? width - 1 - x : x) * bpp;
    if (grey) {
      q[0] = p[0];
    } else {
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      if (bpp == 4) {
        q[3] = p[3];
        if (firstAlpha < 0) firstAlpha = p[3];
        alphaVaries |= p[3] != firstAlpha;
      }
    }
    if (++x == width && ++y < height) {
      x = 0;
      row = pixmap->PixelPtr(0, topDown ? y : height - 1 - y);
    }
  };
  const uint8_t* src = data + offset;
  if (!rle) {
    for (size_t i = 0; i < pixels; ++i) put(src + i * bpp);
  } else {
    size_t done = 0, pos = 0;
    while (done < pixels) {
      if (pos >= available) return Fail("pixel data truncated");
      const int head = src[pos++];
      const size_t count = std::min<size_t>(size_t(head & 127) + 1, pixels - done);
      const size_t bytes = head & 128 ? bpp : count * bpp;
      if (bytes > available - pos) return Fail("pixel data truncated");
      for (size_t i = 0; i < count; ++i) put(src + pos + (head & 128 ? 0 : i * bpp));
      pos += bytes;
      done += count;
    }
  }
  // Many writers leave the alpha bits of the header at 0 while the fourth
  // byte holds real alpha; others fill it with one value (often 0) that is
  // no alpha at all. Without declared alpha bits, one value everywhere
  // therefore reads as opaque.
  if (bpp == 4 && (desc & 15) == 0 && !alphaVaries && firstAlpha != 255)
    for (int j = 0; j < height; ++j) {
      uint8_t* p = pixmap->PixelPtr(0, j);
      for (int i = 0; i < width; ++i) p[size_t(i) * 4 + 3] = 255;
    }
  return pixmap;
}

std::vector<uint8_t> EncodeTGA(const TPixmap* pixmap) {
  const int w = pixmap->Width(), h = pixmap->Height();
  std::vector<uint8_t> out(18 + size_t(w) * h * 4, 0);
  out[2] = 2;
  Put16(&out[12], uint32_t(w));
  Put16(&out[14], uint32_t(h));
  out[16] = 32;
  out[17] = 8;  // eight alpha bits, origin bottom left
  uint8_t* p = out.data() + 18;
  for (int y = h - 1; y >= 0; --y) {
    // The pixel's own alpha; formats without alpha read as 255.
    ConvertPixels(pixmap->PixelPtr(0, y), pixmap->Format(), p, PF_BGRA8888, w);
    p += size_t(w) * 4;
  }
  return out;
}

int SavePixmapTGA(const TPixmap* pixmap, const std::string& Name) { return imageio::SaveBytes(Name, EncodeTGA(pixmap)); }
