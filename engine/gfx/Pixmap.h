#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/Object.h"

// Pixel formats of a pixel map. The byte order is the memory order of one
// pixel: PF_RGB888 stores R, G, B; PF_BGRA8888 stores B, G, R, A.
enum PixelFormat : int {
  PF_I8 = 1,        // one intensity byte
  PF_A8 = 2,        // one alpha byte
  PF_BGR888 = 3,
  PF_RGB888 = 4,
  PF_BGRA8888 = 5,
  PF_RGBA8888 = 6,
};

// Bytes per pixel of a format; 0 for an unknown format.
int BytesPerPixel(int format);
// Whether a format carries an alpha channel.
bool FormatHasAlpha(int format);

// The largest side and pixel count the engine accepts for a pixel map; image
// readers refuse anything bigger before allocating.
constexpr int kMaxPixmapSide = 32768;
constexpr int64_t kMaxPixmapPixels = int64_t(1) << 28;

// A pixel map in memory: the input and output of the image codecs and
// writers, and what textures upload and download.
//
// Pixels are ARGB when read or written one at a time (alpha in the top
// byte). Intensity reads as an opaque grey; alpha-only reads as white with
// that alpha. Writing to PF_I8 stores (r + g + b) / 3.
class TPixmap : public Object {
public:
  // A cleared pixel map; rows are padded to a multiple of align bytes
  // (1, 2, 4 or 8). Raises FatalError for a bad format or size.
  TPixmap(int width, int height, int format, int align = 4);
  // For a reader that writes every pixel of every row itself: only the
  // padding after each row is cleared, the pixels are left unwritten
  // (clearing a large image costs a pass over memory the reader then
  // overwrites).
  struct PixelsUnwritten {};
  TPixmap(int width, int height, int format, int align, PixelsUnwritten);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Format() const { return format_; }
  // Bytes from one row to the next.
  int Pitch() const { return pitch_; }
  int BytesPerPixel() const { return bpp_; }

  uint8_t* Pixels() { return data_.data(); }
  const uint8_t* Pixels() const { return data_.data(); }
  uint8_t* PixelPtr(int x, int y) { return data_.data() + size_t(y) * pitch_ + size_t(x) * bpp_; }
  const uint8_t* PixelPtr(int x, int y) const {
    return data_.data() + size_t(y) * pitch_ + size_t(x) * bpp_;
  }

  // The ARGB value of a pixel; FatalError outside the map.
  uint32_t ReadPixel(int x, int y) const;
  // Stores an ARGB value; FatalError outside the map.
  void WritePixel(int x, int y, uint32_t argb);
  // Fills every pixel with an ARGB value.
  void ClearPixels(uint32_t argb);

  // A copy in another format (rows aligned to 4 bytes).
  Ref<TPixmap> Convert(int format) const;
  // A copy in the same format.
  Ref<TPixmap> Copy() const;
  // A bilinear resize to width x height (each at least 1), same format.
  //
  // Each destination pixel samples the source at the position of its centre:
  // sx = (x + 0.5) * srcWidth / width - 0.5, clamped to the edge pixels,
  // with weights in 1/256 steps and every channel rounded to nearest. It is
  // all integer arithmetic, so the result is the same byte for byte on every
  // machine; halving an even size averages each 2 x 2 square exactly. The
  // DDS writer's mip levels depend on it: do not change it.
  Ref<TPixmap> Resize(int width, int height) const;

private:
  // Value-initialises only what is asked (assign with a value, or resize
  // with one); a plain resize leaves the bytes unwritten.
  template <class T>
  struct UnwrittenAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
      using other = UnwrittenAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };

  void Init(int width, int height, int format, int align);

  int width_ = 0, height_ = 0, format_ = 0, pitch_ = 0, bpp_ = 0;
  std::vector<uint8_t, UnwrittenAllocator<uint8_t>> data_;
};

// Converts count pixels from one format to another (the buffers must not
// overlap unless the formats are equal).
void ConvertPixels(const uint8_t* src, int srcFormat, uint8_t* dst, int dstFormat, int count);

// Free-function layer over TPixmap.
Ref<TPixmap> CreatePixmap(int width, int height, int format, int align = 4);
Ref<TPixmap> ConvertPixmap(const TPixmap* pixmap, int format);
Ref<TPixmap> ResizePixmap(const TPixmap* pixmap, int width, int height);
Ref<TPixmap> CopyPixmap(const TPixmap* pixmap);
inline uint32_t ReadPixel(const TPixmap* pixmap, int x, int y) { return pixmap->ReadPixel(x, y); }
inline void WritePixel(TPixmap* pixmap, int x, int y, uint32_t argb) { pixmap->WritePixel(x, y, argb); }
inline int PixmapWidth(const TPixmap* pixmap) { return pixmap->Width(); }
inline int PixmapHeight(const TPixmap* pixmap) { return pixmap->Height(); }
inline int PixmapFormat(const TPixmap* pixmap) { return pixmap->Format(); }
inline int PixmapPitch(const TPixmap* pixmap) { return pixmap->Pitch(); }
