#pragma once
// The 4x4 product and the affine inverse on SSE registers, for TMat4's
// inline Times and Inverse. Each lane does exactly the scalar arithmetic of
// the plain formulas (same products, same order of sums and differences, the
// same signs), so the results are the same to the bit, signed zeros
// included; only the work is spread over four lanes.
#if defined(__SSE2__)
#include <emmintrin.h>

namespace mat4_detail {

// a*b into out, all 16 entries: column c of the product is a's columns
// weighted by b's column c, summed in the order i, j, k, t. out may be a
// or b: a is read whole first, and each column of b before out's same
// column is written.
inline void Product(const float* a, const float* b, float* out) {
  const __m128 a0 = _mm_loadu_ps(a), a1 = _mm_loadu_ps(a + 4), a2 = _mm_loadu_ps(a + 8), a3 = _mm_loadu_ps(a + 12);
  for (int c = 0; c < 4; ++c) {
    // The column is loaded whole and its lanes broadcast in registers: four
    // scalar loads would each cost a load and a shuffle anyway.
    const __m128 bc = _mm_loadu_ps(b + 4 * c);
    __m128 sum = _mm_add_ps(_mm_mul_ps(a0, _mm_shuffle_ps(bc, bc, 0x00)), _mm_mul_ps(a1, _mm_shuffle_ps(bc, bc, 0x55)));
    sum = _mm_add_ps(sum, _mm_mul_ps(a2, _mm_shuffle_ps(bc, bc, 0xAA)));
    _mm_storeu_ps(out + 4 * c, _mm_add_ps(sum, _mm_mul_ps(a3, _mm_shuffle_ps(bc, bc, 0xFF))));
  }
}

// The affine inverse of m (16 floats) into out: the 3x3 adjugate times
// c = 1 / det and the translation carried through it, tw = 1; out's iw, jw
// and kw are kept. Everything is read before anything is written, so out
// may be m. The caller has checked that m is affine, so iw and jw are finite.
inline void AffineInverse(const float* m, float* out) {
  const __m128 i = _mm_loadu_ps(m), j = _mm_loadu_ps(m + 4), k = _mm_loadu_ps(m + 8), t = _mm_loadu_ps(m + 12);
  // Lanes x, y, z of the new columns i', j', k' are, before the factor,
  //   i': jy kz - jz ky, iy kz - iz ky, iy jz - iz jy
  //   j': jx kz - jz kx, ix kz - iz kx, ix jz - iz jx
  //   k': jx ky - jy kx, ix ky - iy kx, ix jy - iy jx
  // that is B*Kz - C*Ky, A*Kz - C*Kx and A*Ky - B*Kx with the lane vectors
  // below. Their w lanes hold iw and jw, so each difference's w lane is
  // iw jw - iw jw, exactly +0.
  const __m128 ji_lo = _mm_unpacklo_ps(j, i);                              // jx ix jy iy
  const __m128 ji_hi = _mm_unpackhi_ps(j, i);                              // jz iz jw iw
  const __m128 A = _mm_shuffle_ps(ji_lo, i, _MM_SHUFFLE(3, 0, 1, 0));      // jx ix ix iw
  const __m128 B = _mm_shuffle_ps(ji_lo, i, _MM_SHUFFLE(3, 1, 3, 2));      // jy iy iy iw
  const __m128 C = _mm_shuffle_ps(ji_hi, i, _MM_SHUFFLE(3, 2, 1, 0));      // jz iz iz iw
  const __m128 Kx = _mm_shuffle_ps(k, j, _MM_SHUFFLE(3, 0, 0, 0));         // kx kx jx jw
  const __m128 Ky = _mm_shuffle_ps(k, j, _MM_SHUFFLE(3, 1, 1, 1));         // ky ky jy jw
  const __m128 Kz = _mm_shuffle_ps(k, j, _MM_SHUFFLE(3, 2, 2, 2));         // kz kz jz jw
  const __m128 P = _mm_sub_ps(_mm_mul_ps(B, Kz), _mm_mul_ps(C, Ky));
  const __m128 Q = _mm_sub_ps(_mm_mul_ps(A, Kz), _mm_mul_ps(C, Kx));
  const __m128 R = _mm_sub_ps(_mm_mul_ps(A, Ky), _mm_mul_ps(B, Kx));
  // det = ix (jy kz - jz ky) - iy (jx kz - jz kx) + iz (jx ky - jy kx): the
  // x lanes of P, Q and R. In a chain of inverses (each inverting the last)
  // this is the path every entry waits on: two shuffles, the minors, the
  // determinant, the division and one shuffle to spread c. The shorter
  // paths cost more than they save: the minors worked out again in lane x
  // from operands one shuffle from the input take a cycle off the chain but
  // add a quarter to the instructions, and independent inverses run a fifth
  // slower; the determinant spread over every lane (with 1 in w, so that no
  // shuffle follows the division) adds two fifths.
  const __m128 iy = _mm_shuffle_ps(i, i, _MM_SHUFFLE(1, 1, 1, 1)), iz = _mm_movehl_ps(i, i);
  const __m128 det = _mm_add_ss(_mm_sub_ss(_mm_mul_ss(i, P), _mm_mul_ss(iy, Q)), _mm_mul_ss(iz, R));
  // The factors are c, -c, c for i' and k' and -c, c, -c for j': -c times a
  // difference, as the formulas have it, equals c times the negated
  // difference, and not c times the reversed one (that differs in the sign
  // of a zero). Out's w goes into the free w lane, so that the product by c
  // (whose w lane is 1) writes each column whole, w included, with no step
  // after it: 1 * w is w (a signalling NaN comes out quiet, and under
  // denormals-are-zero a denormal w comes out 0).
  const __m128 w = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  const __m128 sign_y = _mm_castsi128_ps(_mm_set_epi32(0, 0, int(0x80000000u), 0));
  const __m128 sign_xz = _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
  const __m128 Pw = _mm_or_ps(_mm_xor_ps(P, sign_y), _mm_and_ps(_mm_loadu_ps(out), w));
  const __m128 Qw = _mm_or_ps(_mm_xor_ps(Q, sign_xz), _mm_and_ps(_mm_loadu_ps(out + 4), w));
  const __m128 Rw = _mm_or_ps(_mm_xor_ps(R, sign_y), _mm_and_ps(_mm_loadu_ps(out + 8), w));
  const __m128 c1 = _mm_div_ss(_mm_set1_ps(1.0f), det);                   // c 1 1 1
  const __m128 c = _mm_shuffle_ps(c1, c1, _MM_SHUFFLE(1, 0, 0, 0));        // c c c 1
  const __m128 ni = _mm_mul_ps(c, Pw), nj = _mm_mul_ps(c, Qw), nk = _mm_mul_ps(c, Rw);
  // t' = -(tx i' + ty j' + tz k'), summed in that order; its w lane becomes 1.
  const __m128 tx = _mm_shuffle_ps(t, t, 0x00), ty = _mm_shuffle_ps(t, t, 0x55), tz = _mm_shuffle_ps(t, t, 0xAA);
  const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(tx, ni), _mm_mul_ps(ty, nj)), _mm_mul_ps(tz, nk));
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  const __m128 negate_one = _mm_castsi128_ps(
      _mm_set_epi32(0x3F800000, int(0x80000000u), int(0x80000000u), int(0x80000000u)));  // sign, sign, sign, 1.0
  _mm_storeu_ps(out, ni);
  _mm_storeu_ps(out + 4, nj);
  _mm_storeu_ps(out + 8, nk);
  _mm_storeu_ps(out + 12, _mm_xor_ps(_mm_and_ps(sum, xyz), negate_one));
}

}  // namespace mat4_detail
#endif
