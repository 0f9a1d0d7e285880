#include "gfx/detail/Dxt.h"

#include <algorithm>
#include <cstdlib>

#include "gfx/DdsWriter.h"
#include "gfx/Pixmap.h"

namespace dxt {
namespace {

// For each of 16 values, the index of the nearest of N levels, ties to the
// lowest index. Written level by level over all 16 values so that the
// compiler can vectorise it.
template <int N>
void NearestLevels(const int* value, const int* level, int* idx) {
  int best[16];
  for (int i = 0; i < 16; ++i) {
    best[i] = std::abs(value[i] - level[0]);
    idx[i] = 0;
  }
  for (int k = 1; k < N; ++k)
    for (int i = 0; i < 16; ++i) {
      const int d = std::abs(value[i] - level[k]);
      idx[i] = d < best[i] ? k : idx[i];
      best[i] = d < best[i] ? d : best[i];
    }
}

// Colour block: end points are the brightest and darkest pixels by
// ColorTotal; every pixel takes the nearest of four brightness levels. The
// end points are then stored in the order that makes a decoder pick the
// palette the indices were chosen for.
void ColorBlock(const uint32_t* argb, const int* total, const bool* inside, uint8_t* out) {
  uint32_t c0 = 0, c1 = 0xFFFFFFFFu;
  int t0 = 0, t1 = 765;
  for (int i = 0; i < 16; ++i) {
    if (!inside[i]) continue;
    if (total[i] > t0) { c0 = argb[i]; t0 = total[i]; }
    if (total[i] < t1) { c1 = argb[i]; t1 = total[i]; }
  }
  // Here t0 >= t1, and t0 == t1 only when both end points have the same
  // RGB, so the indices below are chosen for the four-colour palette
  // whenever the end points differ (the three-colour levels serve only equal
  // end points, whose indices all become 0 below). Alpha plays no part in
  // the order: DXT1 does not store it and DXT2 to DXT5 store it apart.
  uint16_t e0 = uint16_t(Color565(c0)), e1 = uint16_t(Color565(c1));

  int t[4] = {t0, t1, 0, 0};
  if (t0 > t1) {
    t[2] = (2 * t0 + t1) / 3;
    t[3] = (t0 + 2 * t1) / 3;
  } else {
    t[2] = (t0 + t1) / 2;
    t[3] = 48;
  }
  const bool merge = t0 > t1 && std::abs(t[2] - t[3]) < 8;
  const int padIndex = t0 < t1 ? 0 : 1;
  int idx[16];
  NearestLevels<4>(total, t, idx);
  for (int i = 0; i < 16; ++i) {
    if (merge && idx[i] == 3) idx[i] = 2;
    if (!inside[i]) idx[i] = padIndex;
  }

  // A decoder takes the four-colour palette only when colour0 > colour1 as
  // 16-bit numbers (DXT1; DXT2 to DXT5 always take it). Brightness and
  // 5:6:5 order can disagree (bright green against dark red): then the end
  // points trade places and every index follows its colour (0 <-> 1 and
  // 2 <-> 3). Equal end points make a block of one colour: every index
  // becomes 0, since DXT1 decodes them with three colours and index 3 would
  // turn transparent black.
  int flip = 0;
  if (e0 < e1) {
    std::swap(e0, e1);
    flip = 1;
  }
  out[0] = uint8_t(e0); out[1] = uint8_t(e0 >> 8);
  out[2] = uint8_t(e1); out[3] = uint8_t(e1 >> 8);
  for (int r = 0; r < 4; ++r) {
    uint8_t bits = 0;
    if (e0 != e1)
      for (int c = 0; c < 4; ++c) bits |= uint8_t((idx[r * 4 + c] ^ flip) << (2 * c));
    out[4 + r] = bits;
  }
}

// Explicit 4-bit alpha.
void ExplicitAlphaBlock(const int* alpha, uint8_t* out) {
  for (int r = 0; r < 4; ++r) {
    uint32_t word = 0;
    for (int c = 0; c < 4; ++c) {
      // trunc(a / 17 + 0.5) in exact integer form.
      const uint32_t v = std::min<uint32_t>(15, uint32_t(alpha[r * 4 + c] * 2 + 17) / 34);
      word |= v << (4 * c);
    }
    out[2 * r] = uint8_t(word);
    out[2 * r + 1] = uint8_t(word >> 8);
  }
}

// Interpolated alpha between the highest and the lowest alpha of the block.
void InterpolatedAlphaBlock(const int* alpha, const bool* inside, uint8_t* out) {
  int a0 = -1, a1 = 256;
  for (int i = 0; i < 16; ++i) {
    if (!inside[i]) continue;
    a0 = std::max(a0, alpha[i]);
    a1 = std::min(a1, alpha[i]);
  }
  out[0] = uint8_t(a0);
  out[1] = uint8_t(a1);
  int level[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
  if (a0 > a1) {
    for (int k = 2; k < 8; ++k) level[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
  } else {
    for (int k = 2; k < 6; ++k) level[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
    level[6] = 0;
    level[7] = 255;
  }
  int v[16], idx[16];
  for (int i = 0; i < 16; ++i) v[i] = inside[i] ? alpha[i] : 0;
  NearestLevels<8>(v, level, idx);
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= uint64_t(idx[i]) << (3 * i);
  for (int b = 0; b < 6; ++b) out[2 + b] = uint8_t(bits >> (8 * b));
}

}  // namespace

void CompressLevel(const uint8_t* color, size_t colorPitch, const uint8_t* alpha, size_t alphaPitch,
                   size_t alphaStride, int width, int height, int format, uint8_t* out) {
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  const size_t blockBytes = size_t(BlockBytes(format));
  uint32_t argb[16];
  int total[16], a[16];
  bool inside[16];
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      for (int y = 0; y < 4; ++y) {
        const int py = by * 4 + y;
        for (int x = 0; x < 4; ++x) {
          const int px = bx * 4 + x, i = y * 4 + x;
          inside[i] = px < width && py < height;
          if (!inside[i]) {
            argb[i] = 0;
            total[i] = 0;
            a[i] = 0;
            continue;
          }
          const uint8_t* p = color + size_t(py) * colorPitch + size_t(px) * 4;
          argb[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
          total[i] = p[0] + p[1] + p[2];
          if (alpha) {
            const uint8_t* q = alpha + size_t(py) * alphaPitch + size_t(px) * alphaStride;
            a[i] = alphaStride >= 3 ? std::max({q[0], q[1], q[2]}) : q[0];
          } else {
            a[i] = 0;
          }
        }
      }
      uint8_t* block = out + (size_t(by) * bw + bx) * blockBytes;
      if (format == 1) {
        ColorBlock(argb, total, inside, block);
      } else if (format == 2 || format == 3) {
        ExplicitAlphaBlock(a, block);
        ColorBlock(argb, total, inside, block + 8);
      } else {
        InterpolatedAlphaBlock(a, inside, block);
        ColorBlock(argb, total, inside, block + 8);
      }
    }
  }
}

void CompressLevel(const TPixmap& color, const TPixmap* alpha, int format, uint8_t* out) {
  CompressLevel(color.Pixels(), size_t(color.Pitch()), alpha ? alpha->Pixels() : nullptr,
                alpha ? size_t(alpha->Pitch()) : 0, alpha ? size_t(alpha->BytesPerPixel()) : 0,
                color.Width(), color.Height(), format, out);
}

}  // namespace dxt
