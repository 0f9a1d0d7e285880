#pragma once
#include <cstddef>
#include <cstdint>

class TPixmap;

// The engine's DXT compressor, the core of the DDS writer. Public only to the
// writer, its tests and its benchmark.
namespace dxt {

// Block bytes of DXT format 1 to 5.
inline int BlockBytes(int format) { return format == 1 ? 8 : 16; }

// Bytes of one compressed level of w x h pixels (whole 4 x 4 blocks).
inline size_t LevelBytes(int format, int w, int h) {
  return size_t((w + 3) / 4) * size_t((h + 3) / 4) * size_t(BlockBytes(format));
}

// Compresses one level. color is a PF_RGBA8888 pixel map; alpha (every
// format but DXT1) a PF_RGB888 map of the same size whose grey value is the
// alpha to encode. out receives LevelBytes(format, w, h) bytes, blocks row by
// row from the top; pixels beyond the image (padding up to whole blocks)
// count as black with alpha 0 and take fixed indices.
void CompressLevel(const TPixmap& color, const TPixmap* alpha, int format, uint8_t* out);

// The same on raw buffers: color is RGBA bytes with the given pitch; alpha
// (may be null for DXT1) has its own pitch and alphaStride bytes per pixel,
// its value being the largest of R, G and B (stride 3 or more) or the one
// byte (stride 1).
void CompressLevel(const uint8_t* color, size_t colorPitch, const uint8_t* alpha, size_t alphaPitch,
                   size_t alphaStride, int width, int height, int format, uint8_t* out);

}  // namespace dxt
