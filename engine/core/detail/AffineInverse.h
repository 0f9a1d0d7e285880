#pragma once
// The affine inverse shared by TMat4::Inverse and the point transform, inline
// so that the per-vertex transform pays no call for it.
#include <cmath>

#include "core/Error.h"
#include "core/Mat4.h"

namespace detail {

// Raises "Assert failed" unless m's w row is affine within 0.001.
inline void AssertAffine(const TMat4& m) {
  Assert(std::fabs(m.iw) <= 0.001f && std::fabs(m.jw) <= 0.001f && std::fabs(m.kw) <= 0.001f &&
         m.tw >= 0.999f);
}

// Writes m's affine inverse (3x3 adjugate over the determinant, translation,
// tw = 1) into out, leaving out's iw, jw, kw alone. Reads everything before
// writing, so out may be m.
inline void AffineInverse(const TMat4& m, TMat4& out) {
  AssertAffine(m);
  const float c = 1 / (m.ix * (m.jy * m.kz - m.jz * m.ky) - m.iy * (m.jx * m.kz - m.jz * m.kx) +
                       m.iz * (m.jx * m.ky - m.jy * m.kx));
  const float ix = c * (m.jy * m.kz - m.jz * m.ky);
  const float iy = -c * (m.iy * m.kz - m.iz * m.ky);
  const float iz = c * (m.iy * m.jz - m.iz * m.jy);
  const float jx = -c * (m.jx * m.kz - m.jz * m.kx);
  const float jy = c * (m.ix * m.kz - m.iz * m.kx);
  const float jz = -c * (m.ix * m.jz - m.iz * m.jx);
  const float kx = c * (m.jx * m.ky - m.jy * m.kx);
  const float ky = -c * (m.ix * m.ky - m.iy * m.kx);
  const float kz = c * (m.ix * m.jy - m.iy * m.jx);
  const float tx = -(m.tx * ix + m.ty * jx + m.tz * kx);
  const float ty = -(m.tx * iy + m.ty * jy + m.tz * ky);
  const float tz = -(m.tx * iz + m.ty * jz + m.tz * kz);
  out.ix = ix; out.iy = iy; out.iz = iz;
  out.jx = jx; out.jy = jy; out.jz = jz;
  out.kx = kx; out.ky = ky; out.kz = kz;
  out.tx = tx; out.ty = ty; out.tz = tz;
  out.tw = 1;
}

}  // namespace detail
