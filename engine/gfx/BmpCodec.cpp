// BMP reading (1, 4 and 8-bit palettised, 16, 24 and 32-bit, either row
// order) and the 24-bit BMP writer.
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

// Stores a B, G, R triple as R, G, B.
void PutBgr(uint8_t* d, const uint8_t* bgr) {
  d[0] = bgr[2];
  d[1] = bgr[1];
  d[2] = bgr[0];
}

// A 5 or 6-bit channel widened to 0..255, rounded to nearest.
uint8_t Widen(unsigned v, unsigned max) { return uint8_t((v * 255 + max / 2) / max); }

constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

}  // namespace

Ref<TPixmap> LoadPixmapBMP(const uint8_t* data, size_t size, const TImageLimits& limits) {
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return Fail("not a BMP file");
  const uint32_t dataOffset = Le32(data + 10), infoSize = Le32(data + 14);
  if (infoSize < 40 || size < 14 + size_t(infoSize) || size < 54) return Fail("unsupported or truncated header");
  const int64_t width = int32_t(Le32(data + 18)), rawHeight = int32_t(Le32(data + 22));
  const int bits = Le16(data + 28);
  const uint32_t compression = Le32(data + 30);
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -rawHeight : rawHeight;
  if (width < 1 || height < 1) return Fail("width or height below 1");
  if (!limits.Fit(width, height)) return Fail("image too large");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Fail("unsupported bit depth");
  const bool masked = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  if (compression != BI_RGB && !(masked && (bits == 16 || bits == 32)))
    return Fail("compressed bitmaps are not supported");
  // Channel masks follow a 40-byte header and sit inside the longer ones, at
  // the same place; the alpha mask only in the longer headers.
  const bool alphaMasked = compression == BI_ALPHABITFIELDS || infoSize >= 56;
  if (masked && size < size_t(alphaMasked ? 70 : 66)) return Fail("header truncated");
  const uint32_t alphaMask = masked && alphaMasked ? Le32(data + 66) : 0;

  // Where R, G and B (and A, -1 for none) sit in a 32-bit pixel.
  int channel[4] = {2, 1, 0, 3};
  if (bits == 32 && masked) {
    for (int c = 0; c < 3; ++c) channel[c] = MaskByte(Le32(data + 54 + 4 * c));
    channel[3] = alphaMask ? MaskByte(alphaMask) : -1;
    for (int c = 0; c < 3; ++c)
      if (channel[c] < 0) return Fail("unsupported channel masks");
    if (alphaMask && channel[3] < 0) return Fail("unsupported channel masks");
    const int a = channel[0], b = channel[1], c = channel[2], d = channel[3];
    if (a == b || a == c || b == c || (d >= 0 && (d == a || d == b || d == c)))
      return Fail("unsupported channel masks");
  }
  // 16-bit pixels: 5-5-5 unless the masks say 5-6-5; no alpha.
  bool green6 = false;
  if (bits == 16 && masked) {
    const uint32_t r = Le32(data + 54), g = Le32(data + 58), b = Le32(data + 62);
    green6 = r == 0xF800 && g == 0x07E0 && b == 0x001F;
    if (!green6 && !(r == 0x7C00 && g == 0x03E0 && b == 0x001F)) return Fail("unsupported channel masks");
    if (alphaMask) return Fail("unsupported channel masks");
  }
  // The palette follows the header: B, G, R and a spare byte per colour.
  // Its size is the colours-used field, or all the depth allows when that
  // field is 0 or larger; pixels may only name colours that are there.
  const uint8_t* palette = nullptr;
  uint32_t colours = 0;
  if (bits <= 8) {
    const uint32_t used = Le32(data + 46);
    colours = used == 0 || used > (1u << bits) ? 1u << bits : used;
    if (size_t(colours) * 4 > size - 14 - infoSize) return Fail("palette truncated");
    palette = data + 14 + infoSize;
  }

  const size_t rowSize = (size_t(width) * bits + 31) / 32 * 4;
  if (dataOffset > size || rowSize * size_t(height) > size - dataOffset) return Fail("pixel data truncated");

  Ref<TPixmap> pixmap = CreatePixmap(int(width), int(height), bits == 32 ? PF_RGBA8888 : PF_RGB888);
  bool anyAlpha = false;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* s = data + dataOffset + size_t(topDown ? y : height - 1 - y) * rowSize;
    uint8_t* d = pixmap->PixelPtr(0, int(y));
    for (int64_t x = 0; x < width; ++x) {
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          // Pixels fill each byte from its top bits.
          const size_t bit = size_t(x) * bits;
          const unsigned index = s[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
          if (index >= colours) return Fail("palette index beyond the palette");
          PutBgr(d, palette + 4 * index);
          d += 3;
          break;
        }
        case 16: {
          const unsigned v = Le16(s + 2 * x);
          d[0] = green6 ? Widen(v >> 11 & 31, 31) : Widen(v >> 10 & 31, 31);
          d[1] = green6 ? Widen(v >> 5 & 63, 63) : Widen(v >> 5 & 31, 31);
          d[2] = Widen(v & 31, 31);
          d += 3;
          break;
        }
        case 24:
          PutBgr(d, s + 3 * x);
          d += 3;
          break;
        default: {
          const uint8_t* p = s + 4 * x;
          d[0] = p[channel[0]];
          d[1] = p[channel[1]];
          d[2] = p[channel[2]];
          d[3] = channel[3] >= 0 ? p[channel[3]] : 255;
          anyAlpha |= d[3] != 0;
          d += 4;
          break;
        }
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
