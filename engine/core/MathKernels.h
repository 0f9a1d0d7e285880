#pragma once

// Low-level numeric kernels on raw floats, written for speed. Matrices are 16
// contiguous floats in TMat4's order (columns i, j, k, t, each x, y, z, w);
// vectors are 3 contiguous floats x, y, z. The kernels write only into the
// output they are given.

// Approximate square root from the bit pattern (a shift and an add): within
// about -2.2% .. +4.5% for x > 0; FastSqrt(0) is about 8.0e-20, not 0.
float FastSqrt(float x);
// Approximate 1/sqrt(x): bit-pattern estimate plus one Newton step.
float FastInverseSqrt(float x);
// Writes src divided by its length into dst (src and dst may be the same)
// and returns the length; a zero vector gives NaN components.
float VectorNormalize(const float* src, float* dst);
// Blends the 3x3 parts and translations of two affine matrices entry by entry
// (no re-orthonormalisation) into out; out's w row becomes (0, 0, 0, 1).
void AffineMatrixLerp(const float* a, const float* b, float* out, float t);
// Affine product a*b (b applied first) into out, ignoring both w rows: out
// gets the 3x3 product, the translation a(3x3)*b.t + a.t and tw = 1; out's
// iw, jw, kw are left untouched. out may be a or b.
void AffineMatrixMultiply(const float* a, const float* b, float* out);
