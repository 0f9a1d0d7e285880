#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Object.h"
#include "gfx/Pixmap.h"

class TStream;

// The largest image a reader accepts: its sides and its pixel count. A reader
// refuses a larger image from its header, before it allocates any pixels.
struct TImageLimits {
  int maxSide = kMaxPixmapSide;
  int64_t maxPixels = kMaxPixmapPixels;
  // Whether an image of width x height fits (both at least 1).
  bool Fit(int64_t width, int64_t height) const {
    return width >= 1 && height >= 1 && width <= maxSide && height <= maxSide && width * height <= maxPixels;
  }
};

// Image file readers. Each returns a new pixel map or Null with a warning
// for a damaged, truncated or unsupported file, and for a size beyond the
// limits given (by default kMaxPixmapSide / kMaxPixmapPixels) or beyond what
// its image data could hold. Formats of the result:
//   PNG:  PF_I8 (grey), PF_RGB888, PF_RGBA8888 (alpha or transparency);
//         palettes are expanded, 16-bit channels reduced to 8, interlacing undone.
//         Only IHDR, PLTE, tRNS and the image data are read: other chunks are
//         skipped, and reading stops after the image's last row.
//   JPEG: PF_I8 (grey) or PF_RGB888. Each scan is a pass over the blocks
//         of its components: a file whose scans would ask for more than a
//         few dozen passes over its whole image (a small image may have a
//         thousand scans) is refused at the scan that goes past the bound.
//         A CMYK (or YCCK) file is refused as such.
//   TGA:  true colour 24/32-bit and grey 8-bit, raw or RLE, any origin:
//         PF_RGB888, PF_RGBA8888 or PF_I8. The fourth byte of 32-bit pixels
//         is alpha (also where the header declares no alpha bits, as many
//         writers do), unless it is the same in every pixel: then opaque.
//   BMP:  bottom-up or top-down, uncompressed: 1, 4 and 8-bit palettised,
//         16-bit 5-5-5 or 5-6-5 and 24-bit as PF_RGB888; 32-bit as
//         PF_RGBA8888 (pixels whose alpha bytes are all 0 read as opaque).
//         A palette index beyond the file's palette fails the read.

// Reads any of the formats above, chosen by the file's signature (a file
// without one is read as TGA when its colour map and image types are TGA's;
// any other is refused as of no format read here). Only the image is read
// from the stream: its header first, which may refuse it at once, then no
// more than the header says the image needs (run-length TGA packets and
// JPEG scans as far as their decoding goes; a JPEG's scans are decoded as
// they are read, never held whole); chunks, segments and gaps the readers
// have no use for are skipped, and whatever follows the image is left unread.
Ref<TPixmap> LoadPixmap(TStream* stream, const TImageLimits& limits = {});
// Opens url, reads it with LoadPixmap(stream) and closes it; Null when the
// url cannot be opened.
Ref<TPixmap> LoadPixmap(const std::string& url);

// Decoders of one format from bytes in memory; Null and a warning when the
// bytes are not a readable image of that format.
Ref<TPixmap> LoadPixmapPNG(const uint8_t* data, size_t size, const TImageLimits& limits = {});
Ref<TPixmap> LoadPixmapJPEG(const uint8_t* data, size_t size, const TImageLimits& limits = {});
Ref<TPixmap> LoadPixmapTGA(const uint8_t* data, size_t size, const TImageLimits& limits = {});
Ref<TPixmap> LoadPixmapBMP(const uint8_t* data, size_t size, const TImageLimits& limits = {});
// Reads bytes in memory of any of the formats above.
Ref<TPixmap> LoadPixmap(const uint8_t* data, size_t size, const TImageLimits& limits = {});

// Image file writers. Each returns 1 when written, 0 when the file cannot be
// written whole at the url (nothing is made then, and an old file stays as it
// was) or the stream takes fewer bytes.

// PNG at a zlib compression level 0..9: grey for PF_I8, RGBA for formats with
// alpha, RGB otherwise.
int SavePixmapPNG(const TPixmap* pixmap, const std::string& url, int compression = 5);
int SavePixmapPNG(const TPixmap* pixmap, TStream* stream, int compression = 5);
std::vector<uint8_t> EncodePNG(const TPixmap* pixmap, int compression = 5);

// JPEG at a quality 1..100: grey for PF_I8, colour otherwise (alpha dropped).
int SavePixmapJPEG(const TPixmap* pixmap, const std::string& url, int quality = 75);
int SavePixmapJPEG(const TPixmap* pixmap, TStream* stream, int quality = 75);
std::vector<uint8_t> EncodeJPEG(const TPixmap* pixmap, int quality = 75);

// Uncompressed 32-bit TGA, bottom row first, pixels B, G, R, A with the
// pixel's own alpha (255 for formats without alpha). Name is a file path.
int SavePixmapTGA(const TPixmap* pixmap, const std::string& Name);
std::vector<uint8_t> EncodeTGA(const TPixmap* pixmap);

// Uncompressed 24-bit BMP, bottom row first, rows padded to 4 bytes with
// zeros; alpha is dropped.
int SavePixmapBMP(const TPixmap* pixmap, const std::string& url);
int SavePixmapBMP(const TPixmap* pixmap, TStream* stream);
std::vector<uint8_t> EncodeBMP(const TPixmap* pixmap);
