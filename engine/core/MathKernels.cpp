#include "core/MathKernels.h"

#include <bit>
#include <cmath>
#include <cstdint>

float FastSqrt(float x) {
  // Halving the exponent approximates the root; the constant re-biases it.
  // The arithmetic shift of the signed pattern is well defined in C++20.
  const int32_t i = std::bit_cast<int32_t>(x);
  return std::bit_cast<float>((i >> 1) + 532488958);
}

float FastInverseSqrt(float x) {
  // Unsigned arithmetic: the subtraction overflows int for negative inputs.
  const uint32_t i = 0x5F3759DFu - uint32_t(std::bit_cast<int32_t>(x) >> 1);
  const float y = std::bit_cast<float>(i);
  return y * (1.5f - (0.5f * x) * y * y);
}

float VectorNormalize(const float* src, float* dst) {
  const float x = src[0], y = src[1], z = src[2];
  const float len = float(std::sqrt(double(x * x + y * y + z * z)));
  dst[0] = x / len;
  dst[1] = y / len;
  dst[2] = z / len;
  return len;
}

void AffineMatrixLerp(const float* a, const float* b, float* out, float t) {
  const float s = 1.0f - t;
  for (int c = 0; c < 16; c += 4) {
    out[c] = s * a[c] + t * b[c];
    out[c + 1] = s * a[c + 1] + t * b[c + 1];
    out[c + 2] = s * a[c + 2] + t * b[c + 2];
    out[c + 3] = 0.0f;
  }
  out[15] = 1.0f;
}

void AffineMatrixMultiply(const float* a, const float* b, float* out) {
  // Everything is read before anything is written, so out may alias a or b.
  float r[12];
  for (int c = 0; c < 3; ++c) {
    const float bx = b[c * 4], by = b[c * 4 + 1], bz = b[c * 4 + 2];
    for (int row = 0; row < 3; ++row)
      r[c * 3 + row] = a[row] * bx + a[4 + row] * by + a[8 + row] * bz;
  }
  const float tx = b[12], ty = b[13], tz = b[14];
  const float t0 = a[0] * tx + a[4] * ty + a[8] * tz + a[12];
  const float t1 = a[1] * tx + a[5] * ty + a[9] * tz + a[13];
  const float t2 = a[2] * tx + a[6] * ty + a[10] * tz + a[14];
  for (int c = 0; c < 3; ++c) {
    out[c * 4] = r[c * 3];
    out[c * 4 + 1] = r[c * 3 + 1];
    out[c * 4 + 2] = r[c * 3 + 2];
  }
  out[12] = t0;
  out[13] = t1;
  out[14] = t2;
  out[15] = 1.0f;
}
