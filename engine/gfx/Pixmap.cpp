/*
 * Stores images as rows of bytes in one of six formats and reads, writes, converts and resizes
 * them. Pixel access and format changes go through Decode and Encode, which meet at a 32-bit ARGB
 * value, so a new format needs one case in each and not one per pair. Rows may end in alignment
 * padding, so whole-image work steps row by row instead of treating the data as one run. Convert,
 * Copy and Resize leave their source alone and return a new pixmap.
 */
#include "gfx/Pixmap.h"

#include <algorithm>
#include <cstring>

#include "core/Error.h"

// The 0 for an unknown format doubles as the validity test in Init and ConvertPixels.
int BytesPerPixel(int format) {
  switch (format) {
    case PF_I8:
    case PF_A8: return 1;
    case PF_BGR888:
    case PF_RGB888: return 3;
    case PF_BGRA8888:
    case PF_RGBA8888: return 4;
    default: return 0;
  }
}

bool FormatHasAlpha(int format) {
  return format == PF_A8 || format == PF_BGRA8888 || format == PF_RGBA8888;
}

namespace {

// Alpha lands in the top byte. Formats without alpha read as opaque, PF_A8 reads as white with
// that alpha, and PF_I8 repeats its grey: 0x40 * 0x010101 = 0x404040. The casts to uint32_t come
// before the shifts because an int could not hold an alpha of 128 or more shifted by 24.
uint32_t Decode(const uint8_t* p, int format) {
  switch (format) {
    case PF_I8: return 0xFF000000u | uint32_t(p[0]) * 0x010101u;
    case PF_A8: return uint32_t(p[0]) << 24 | 0x00FFFFFFu;
    case PF_BGR888: return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case PF_RGB888: return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    case PF_BGRA8888:
      return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case PF_RGBA8888:
      return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    default: return 0;
  }
}

// Channels that the format lacks are dropped. PF_I8 stores the plain average, so pure red (255, 0,
// 0) becomes 85, while a grey decoded from PF_I8 comes back unchanged.
void Encode(uint8_t* p, int format, uint32_t argb) {
  const uint8_t a = argb >> 24, r = argb >> 16, g = argb >> 8, b = argb;
  switch (format) {
    case PF_I8: p[0] = uint8_t((r + g + b) / 3); break;
    case PF_A8: p[0] = a; break;
    case PF_BGR888: p[0] = b; p[1] = g; p[2] = r; break;
    case PF_RGB888: p[0] = r; p[1] = g; p[2] = b; break;
    case PF_BGRA8888: p[0] = b; p[1] = g; p[2] = r; p[3] = a; break;
    case PF_RGBA8888: p[0] = r; p[1] = g; p[2] = b; p[3] = a; break;
    default: break;
  }
}

}  // namespace

// count is in pixels and knows nothing of row padding, so callers convert one row at a time.
void ConvertPixels(const uint8_t* src, int srcFormat, uint8_t* dst, int dstFormat, int count) {
  const int sb = BytesPerPixel(srcFormat), db = BytesPerPixel(dstFormat);
  Assert(sb != 0 && db != 0, "Unknown pixel format");
  if (srcFormat == dstFormat) {
    std::memmove(dst, src, size_t(count) * sb);
    return;
  }
  // Each pixel is read before it is written, going upwards. Converting in place therefore works
  // only if the target pixel is no wider than the source pixel; 3 to 4 bytes would overwrite
  // pixels not yet read.
  for (int i = 0; i < count; ++i) Encode(dst + size_t(i) * db, dstFormat, Decode(src + size_t(i) * sb, srcFormat));
}

TPixmap::TPixmap(int width, int height, int format, int align) {
  Init(width, height, format, align);
  data_.assign(size_t(pitch_) * height, 0);
}

TPixmap::TPixmap(int width, int height, int format, int align, PixelsUnwritten) {
  Init(width, height, format, align);
  data_.resize(size_t(pitch_) * height);
  // Only the padding behind each row is explicitly cleared; the caller is expected to write the
  // pixels themselves before reading them.
  const size_t used = size_t(width) * size_t(bpp_);
  if (used < size_t(pitch_))
    for (int y = 0; y < height; ++y) std::memset(PixelPtr(0, y) + used, 0, size_t(pitch_) - used);
}

// Runs before the constructors allocate, so bad arguments throw before any pixel memory is
// requested. A width or height of 0 is accepted. The area is computed in 64 bits so that the
// product cannot overflow before it is compared.
void TPixmap::Init(int width, int height, int format, int align) {
  bpp_ = ::BytesPerPixel(format);
  if (bpp_ == 0) throw FatalError("Unknown pixel format");
  if (width < 0 || height < 0 || width > kMaxPixmapSide || height > kMaxPixmapSide ||
      int64_t(width) * height > kMaxPixmapPixels)
    throw FatalError("Pixmap size out of range");
  if (align != 1 && align != 2 && align != 4 && align != 8) throw FatalError("Bad pixmap row alignment");
  width_ = width;
  height_ = height;
  format_ = format;
  // Rounds the row up to a multiple of align: 5 pixels of 3 bytes at align 4 give (15 + 3) / 4 * 4
  // = 16, one byte of padding.
  pitch_ = (width * bpp_ + align - 1) / align * align;
}

uint32_t TPixmap::ReadPixel(int x, int y) const {
  Assert(x >= 0 && y >= 0 && x < width_ && y < height_, "Pixel position out of range");
  return Decode(PixelPtr(x, y), format_);
}

void TPixmap::WritePixel(int x, int y, uint32_t argb) {
  Assert(x >= 0 && y >= 0 && x < width_ && y < height_, "Pixel position out of range");
  Encode(PixelPtr(x, y), format_, argb);
}

void TPixmap::ClearPixels(uint32_t argb) {
  if (width_ == 0 || height_ == 0) return;
  // The colour is encoded once, and four bytes hold the widest format; the loops then copy bpp_
  // bytes per pixel and leave the padding alone.
  uint8_t px[4];
  Encode(px, format_, argb);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) std::memcpy(PixelPtr(x, y), px, bpp_);
}

// The result gets the default row alignment, not that of the source, so the pitches can differ. An
// unknown format throws in the constructor.
Ref<TPixmap> TPixmap::Convert(int format) const {
  Ref<TPixmap> out(new TPixmap(width_, height_, format));
  for (int y = 0; y < height_; ++y) ConvertPixels(PixelPtr(0, y), format_, out->PixelPtr(0, y), format, width_);
  return out;
}

Ref<TPixmap> TPixmap::Copy() const {
  Ref<TPixmap> out(new TPixmap(width_, height_, format_));
  for (int y = 0; y < height_; ++y) std::memcpy(out->PixelPtr(0, y), PixelPtr(0, y), size_t(width_) * bpp_);
  return out;
}

namespace {

// Sample positions along one axis, in 1/256 of a source pixel: the lower
// source index, the upper one and the weight of the upper one (0..255).
struct Tap {
  int i0, i1, w;
};

// For src 2 and dst 4 the positions are -64, 64, 192 and 320, clamped to 0, 64, 192 and 256: the
// outer pixels copy the source and the inner ones blend with weights 64 and 192.
std::vector<Tap> Taps(int src, int dst) {
  std::vector<Tap> taps(dst);
  for (int i = 0; i < dst; ++i) {
    // (i + 0.5) * src / dst - 0.5, in 1/256 units, floored.
    int64_t s = (int64_t(2 * i + 1) * src * 256) / (int64_t(2) * dst) - 128;
    // Positions before the first or past the last pixel centre stick to the edge; src must be at
    // least 1 or the clamp bounds would cross.
    s = std::clamp<int64_t>(s, 0, int64_t(src - 1) * 256);
    Tap& t = taps[i];
    t.i0 = int(s >> 8);
    t.w = int(s & 255);
    // At the last pixel the weight is 0, but the upper sample is still read, so its index must
    // stay inside.
    t.i1 = std::min(t.i0 + 1, src - 1);
  }
  return taps;
}

}  // namespace

// Blends the four nearest source pixels, byte by byte, so channel order does not matter and alpha
// is treated like any other channel. Positions are worked out once per axis and reused for every
// row and column.
Ref<TPixmap> TPixmap::Resize(int width, int height) const {
  Assert(width >= 1 && height >= 1 && width_ >= 1 && height_ >= 1, "Bad pixmap resize");
  Ref<TPixmap> out(new TPixmap(width, height, format_));
  const std::vector<Tap> tx = Taps(width_, width), ty = Taps(height_, height);
  for (int y = 0; y < height; ++y) {
    const Tap& v = ty[y];
    const uint8_t* row0 = data_.data() + size_t(v.i0) * pitch_;
    const uint8_t* row1 = data_.data() + size_t(v.i1) * pitch_;
    uint8_t* dst = out->PixelPtr(0, y);
    const uint32_t wy1 = v.w, wy0 = 256 - v.w;
    for (int x = 0; x < width; ++x) {
      const Tap& h = tx[x];
      const uint32_t wx1 = h.w, wx0 = 256 - h.w;
      const uint8_t* a = row0 + size_t(h.i0) * bpp_;
      const uint8_t* b = row0 + size_t(h.i1) * bpp_;
      const uint8_t* c = row1 + size_t(h.i0) * bpp_;
      const uint8_t* d = row1 + size_t(h.i1) * bpp_;
      for (int k = 0; k < bpp_; ++k) {
        // Each weight pair sums to 256, so the total weight is 65536 and the sum fits in 32 bits.
        // Adding 32768 rounds to nearest: 0 and 255 at weight 64, on equal rows, give 4177920,
        // which becomes 64.
        const uint32_t sum = (a[k] * wx0 + b[k] * wx1) * wy0 + (c[k] * wx0 + d[k] * wx1) * wy1;
        *dst++ = uint8_t((sum + 32768) >> 16);
      }
    }
  }
  return out;
}

Ref<TPixmap> CreatePixmap(int width, int height, int format, int align) {
  return Ref<TPixmap>(new TPixmap(width, height, format, align));
}

// This and the two functions below call straight through the pointer, so pixmap must not be Null.
Ref<TPixmap> ConvertPixmap(const TPixmap* pixmap, int format) { return pixmap->Convert(format); }

Ref<TPixmap> ResizePixmap(const TPixmap* pixmap, int width, int height) {
  return pixmap->Resize(width, height);
}

Ref<TPixmap> CopyPixmap(const TPixmap* pixmap) { return pixmap->Copy(); }
