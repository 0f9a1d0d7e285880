// BMP reading (24 and 32-bit, either row order) and the 24-bit BMP writer.
#include <algorithm>

#include "core/ByteOrder.h"
#include "gfx/ImageCodecs.h"
#include "gfx/detail/ImageIO.h"

namespace {

Ref<TPixmap> Fail(const char* what) {
  imageio::Warning(std::string("Failed to read BMP image: ") + what);
  return nullptr;
}

// The byte a channel mask selects in a 32-bit pixel, or -1.
int MaskByte(uint32_t mask) {
  for (int b = 0; b < 4; ++b)
    if (mask == 0xFFu << (8 * b)) return b;
  return -1;
}

constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

}  // namespace

Ref<TPixmap> LoadPixmapBMP(const uint8_t* data, size_t size) {
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return Fail("not a BMP file");
  const uint32_t dataOffset = Le32(data + 10), infoSize = Le32(data + 14);
  if (infoSize < 40 || size < 14 + size_t(infoSize) || size < 54) return Fail("unsupported or truncated header");
  const int64_t width = int32_t(Le32(data + 18)), rawHeight = int32_t(Le32(data + 22));
  const int bits = Le16(data + 28);
  const uint32_t compression = Le32(data + 30);
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -rawHeight : rawHeight;
  if (width < 1 || height < 1) return Fail("width or height below 1");
  if (width > kMaxPixmapSide || height > kMaxPixmapSide || width * height > kMaxPixmapPixels)
    return Fail("image too large");
  if (bits != 24 && bits != 32) return Fail("unsupported bit depth");

  // Where R, G, B and A sit in a 32-bit pixel (A: -1 for none).
  int channel[4] = {2, 1, 0, 3};
  bool alphaMask = false;
  if (bits == 32 && (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS)) {
    const bool withAlpha = compression == BI_ALPHABITFIELDS || infoSize >= 56;
    if (size < size_t(withAlpha ? 70 : 66)) return Fail("header truncated");
    for (int c = 0; c < 3; ++c) channel[c] = MaskByte(Le32(data + 54 + 4 * c));
    channel[3] = withAlpha && Le32(data + 66) ? MaskByte(Le32(data + 66)) : -1;
    alphaMask = channel[3] >= 0;
    for (int c = 0; c < 3; ++c)
      if (channel[c] < 0) return Fail("unsupported channel masks");
    if (withAlpha && Le32(data + 66) && channel[3] < 0) return Fail("unsupported channel masks");
    const int a = channel[0], b = channel[1], c = channel[2], d = channel[3];
    if (a == b || a == c || b == c || (d >= 0 && (d == a || d == b || d == c)))
      return Fail("unsupported channel masks");
  } else if (compression != BI_RGB) {
    return Fail("compressed bitmaps are not supported");
  }

  const size_t bpp = size_t(bits / 8);
  const size_t rowSize = (size_t(width) * bits + 31) / 32 * 4;
  if (dataOffset > size || rowSize * size_t(height) > size - dataOffset) return Fail("pixel data truncated");

  const int format = bits == 32 ? PF_RGBA8888 : PF_RGB888;
  Ref<TPixmap> pixmap = CreatePixmap(int(width), int(height), format);
  bool anyAlpha = false;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* s = data + dataOffset + size_t(topDown ? y : height - 1 - y) * rowSize;
    uint8_t* d = pixmap->PixelPtr(0, int(y));
    for (int64_t x = 0; x < width; ++x, s += bpp, d += bpp) {
      if (bits == 24) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      } else {
        d[0] = s[channel[0]];
        d[1] = s[channel[1]];
        d[2] = s[channel[2]];
        d[3] = channel[3] >= 0 ? s[channel[3]] : 255;
        anyAlpha |= d[3] != 0;
      }
    }
  }
  // Plain 32-bit bitmaps usually leave the fourth byte 0: read them as opaque.
  if (bits == 32 && !alphaMask && !anyAlpha)
    for (int y = 0; y < pixmap->Height(); ++y)
      for (int x = 0; x < pixmap->Width(); ++x) pixmap->PixelPtr(x, y)[3] = 255;
  return pixmap;
}

std::vector<uint8_t> EncodeBMP(const TPixmap* pixmap) {
  const int w = pixmap->Width(), h = pixmap->Height();
  const size_t rowSize = (size_t(w) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> out(54 + rowSize * h, 0);
  uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, uint32_t(rowSize * h + 54));
  Put32(p + 10, 54);
  Put32(p + 14, 40);
  Put32(p + 18, uint32_t(w));
  Put32(p + 22, uint32_t(h));
  Put16(p + 26, 1);
  Put16(p + 28, 24);
  Put32(p + 34, uint32_t(rowSize * h));
  Put32(p + 38, 2834);
  Put32(p + 42, 2834);
  uint8_t* row = p + 54;
  for (int y = h - 1; y >= 0; --y, row += rowSize) ConvertPixels(pixmap->PixelPtr(0, y), pixmap->Format(), row, PF_BGR888, w);
  return out;
}

int SavePixmapBMP(const TPixmap* pixmap, TStream* stream) {
  return imageio::SaveBytes(stream, EncodeBMP(pixmap));
}

int SavePixmapBMP(const TPixmap* pixmap, const std::string& url) {
  return imageio::SaveBytes(url, EncodeBMP(pixmap));
}
