#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Error.h"
#include "core/Plane.h"
#include "core/Quat.h"
#include "core/Vec.h"
#include "core/detail/Mat4Kernels.h"

// The engine's 4x4 float matrix: columns i, j, k (images of the X, Y and Z
// axes) and the translation t, each with a w component, in the column-major
// order OpenGL loads. A point maps to x*i + y*j + z*k + t; A.Times(B)
// applies B first, then A. Left-handed, Y up, +Z forward, degrees.
//
// A default matrix is all zeros, not the identity (Identity/LoadIdentity).
// A plain value: operations without a result parameter return a new matrix;
// those with a result pointer write into it, allocate nothing and return it;
// the Make... operations and LoadIdentity write into this matrix.
struct TMat4 {
  float ix = 0, iy = 0, iz = 0, iw = 0;
  float jx = 0, jy = 0, jz = 0, jw = 0;
  float kx = 0, ky = 0, kz = 0, kw = 0;
  float tx = 0, ty = 0, tz = 0, tw = 0;

  // "Mat4{", one line "x,y,z,w" per column i, j, k, t, then "}", each line
  // ended by a line break.
  std::string ToString() const;
  // The 3x3 part.
  TMat3 ToMat3() const { return TMat3{ix, iy, iz, jx, jy, jz, kx, ky, kz}; }
  TMat4 Copy() const { return *this; }
  // The 16 contiguous floats, ix first (for OpenGL and matrix uniforms).
  float* Pointer() { return &ix; }
  const float* Pointer() const { return &ix; }
  TVec3 Translation() const { return TVec3{tx, ty, tz}; }
  // The rotation with scale removed first (Normalize().Rotation2()).
  TQuat Rotation() const;
  // The quaternion of the 3x3 part (assumed a rotation).
  TQuat Rotation2() const {
    TQuat q;
    Rotation2(&q);
    return q;
  }
  // The same, written into *result; returns result.
  TQuat* Rotation2(TQuat* result) const;
  TQuat* Rotation2(std::nullptr_t) const = delete;  // use Rotation2() for a new quaternion
  // The lengths of i, j and k.
  TVec3 Scale() const;
  // This * m, all 16 entries (m applied first).
  TMat4 Times(const TMat4& m) const {
#if defined(__SSE2__)
    TMat4 r;
    mat4_detail::Product(Pointer(), m.Pointer(), r.Pointer());
    return r;
#else
    // Column c of the product is this matrix's columns weighted by m's
    // column c, summed in the order i, j, k, t: four rows per operation.
    using F4 = float __attribute__((vector_size(16)));
    F4 a0, a1, a2, a3;
    std::memcpy(&a0, &ix, sizeof a0);
    std::memcpy(&a1, &jx, sizeof a1);
    std::memcpy(&a2, &kx, sizeof a2);
    std::memcpy(&a3, &tx, sizeof a3);
    const float* b = m.Pointer();
    TMat4 r;
    for (int c = 0; c < 16; c += 4) {
      const F4 col = a0 * b[c] + a1 * b[c + 1] + a2 * b[c + 2] + a3 * b[c + 3];
      std::memcpy(r.Pointer() + c, &col, sizeof col);
    }
    return r;
#endif
  }
  // x*i + y*j + z*k + t; the w row is not evaluated (no division by w).
  TVec3 TimesPoint(const TVec3& v) const {
    return TVec3{v.x * ix + v.y * jx + v.z * kx + tx, v.x * iy + v.y * jy + v.z * ky + ty,
                 v.x * iz + v.y * jz + v.z * kz + tz};
  }
  // x*i + y*j + z*k.
  TVec3 TimesVector(const TVec3& v) const {
    return TVec3{v.x * ix + v.y * jx + v.z * kx, v.x * iy + v.y * jy + v.z * ky,
                 v.x * iz + v.y * jz + v.z * kz};
  }
  // The inverse transpose's 3x3 times v (not normalised); needs an affine matrix.
  TVec3 TimesNormal(const TVec3& v) const;
  // The plane carried by this matrix, normalised; needs an affine matrix.
  TPlane TimesPlane(const TPlane& plane) const;
  // The line through the two carried end points.
  TLine TimesLine(const TLine& line) const;
  // Determinant of the 3x3 part. The matrix must be affine (|iw|, |jw|, |kw|
  // <= 0.001 and tw >= 0.999); otherwise FatalError("Assert failed").
  float Determinant() const;
  TVec3 I() const { return TVec3{ix, iy, iz}; }
  TVec3 J() const { return TVec3{jx, jy, jz}; }
  TVec3 K() const { return TVec3{kx, ky, kz}; }
  // The cofactors of the 3x3 part; translation and w components 0.
  TMat4 Cofactor() const;
  // The affine inverse (tw = 1, w components 0); a singular matrix gives
  // non-finite entries; a non-affine one raises "Assert failed".
  TMat4 Inverse() const {
    TMat4 r;
    Inverse(&r);
    return r;
  }
  // The same, written into *result (which may be this matrix), whose iw, jw
  // and kw are left as they are; returns result.
  TMat4* Inverse(TMat4* result) const;
  TMat4* Inverse(std::nullptr_t) const = delete;  // use Inverse() for a new matrix
  // The inverse of a matrix whose 3x3 part is orthonormal (a transpose).
  TMat4 MyInverse() const;
  // The full 4x4 transpose.
  TMat4 Transpose() const;
  // A look-along matrix: k along dir, j toward up ((0, 1, 0) when Null).
  // A dir parallel to up gives zero i and j.
  static TMat4 FromDirection(const TVec3& dir, const TVec3* up = nullptr);
  static TMat4 FromTranslation(const TVec3& v);
  // The rotation matrix of q (not normalised first).
  static TMat4 FromRotation(const TQuat& q) {
    TMat4 r;
    FromRotation(q, &r);
    return r;
  }
  // Writes the 3x3 entries of q's rotation and tw = 1 into *result, keeping
  // its translation and other w components; returns result.
  static TMat4* FromRotation(const TQuat& q, TMat4* result);
  static TMat4* FromRotation(const TQuat&, std::nullptr_t) = delete;  // use the form without result
  static TMat4 FromScale(const TVec3& v);
  static TMat4 FromUniformScale(float s);
  // Writes q's rotation into this matrix with t = 0 and tw = 1; iw, jw, kw stay.
  void MakeRotation(const TQuat& q);
  // Writes a diagonal scale with t = 0 and tw = 1; iw, jw, kw stay.
  void MakeScale(const TVec3& v);
  // Writes the identity 3x3 with t = v and tw = 1; iw, jw, kw stay.
  void MakeTranslation(const TVec3& v);
  // Translation * rotation * scale: scaled first, then rotated, then moved.
  static TMat4 FromTransRotScale(const TVec3& trans, const TQuat& rot, const TVec3& scale);
  // The same written into this matrix; iw, jw, kw stay.
  void MakeTransRotScale(const TVec3& trans, const TQuat& rot, const TVec3& scale);
  // Rotations about Y, X and Z by a degrees.
  static TMat4 FromYaw(float a);
  static TMat4 FromPitch(float a);
  static TMat4 FromRoll(float a);
  // Yaw * Pitch * Roll (roll applied first), zero angles skipped; equals
  // FromRotation of the quaternion of the Euler angles (pitch, yaw, roll).
  static TMat4 FromYawPitchRoll(float yaw, float pitch, float roll);
  // Left-handed orthographic projection: z = n maps to -1, z = f to +1.
  static TMat4 FromOrtho(float l, float r, float b, float t, float n, float f);
  // Left-handed perspective projection: clip w is the eye-space z.
  static TMat4 FromFrustum(float near_left, float near_right, float near_bottom, float near_top,
                           float near_, float far_);
  // Writes the identity into all 16 entries.
  void LoadIdentity() { *this = Identity(); }
  // Perspective projection without a far plane: the near plane lands at
  // depth 0 and far points approach 0.999.
  static TMat4 FromInfiniteFrustum(float l, float r, float b, float t, float n);
  static TMat4 Identity() {
    TMat4 m;
    m.ix = m.jy = m.kz = m.tw = 1;
    return m;
  }
  // Normalised i, j and k (a zero vector stays zero), t copied, w row (0, 0, 0, 1).
  TMat4 Normalize() const;
  bool operator==(const TMat4&) const = default;
};

static_assert(sizeof(TMat4) == 16 * sizeof(float));

namespace detail {
// Raises "Assert failed" unless m's w row is affine within 0.001.
inline void AssertAffine(const TMat4& m) {
  // On the bit patterns with the sign cleared, |w| <= 0.001 is an unsigned
  // comparison (a NaN pattern lies above every finite one): the check sits in
  // every inlined inverse, so it costs two maxima and one branch. In a chain
  // of inverses its loads wait on the stores of the step before, but the
  // branch is predicted and nothing else waits on it: without the check the
  // chain runs no faster.
  auto magnitude = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u & 0x7FFFFFFFu;
  };
  const uint32_t largest = std::max(std::max(magnitude(m.iw), magnitude(m.jw)), magnitude(m.kw));
  Assert((largest <= 0x3A83126Fu) & (m.tw >= 0.999f));  // 0x3A83126F is 0.001f
}
}  // namespace detail

// Defined in the header so that the per-vertex and per-entity loops of the
// other libraries (point transforms, entities, physics) inline it instead of
// calling across the static library. The 3x3 adjugate over the determinant
// and the carried translation; everything is read before anything is written,
// so result may be this matrix.
inline TMat4* TMat4::Inverse(TMat4* result) const {
  detail::AssertAffine(*this);
#if defined(__SSE2__)
  mat4_detail::AffineInverse(Pointer(), result->Pointer());
#else
  const float c = 1 / (ix * (jy * kz - jz * ky) - iy * (jx * kz - jz * kx) + iz * (jx * ky - jy * kx));
  const float rix = c * (jy * kz - jz * ky);
  const float riy = -c * (iy * kz - iz * ky);
  const float riz = c * (iy * jz - iz * jy);
  const float rjx = -c * (jx * kz - jz * kx);
  const float rjy = c * (ix * kz - iz * kx);
  const float rjz = -c * (ix * jz - iz * jx);
  const float rkx = c * (jx * ky - jy * kx);
  const float rky = -c * (ix * ky - iy * kx);
  const float rkz = c * (ix * jy - iy * jx);
  const float rtx = -(tx * rix + ty * rjx + tz * rkx);
  const float rty = -(tx * riy + ty * rjy + tz * rky);
  const float rtz = -(tx * riz + ty * rjz + tz * rkz);
  TMat4& r = *result;
  r.ix = rix; r.iy = riy; r.iz = riz;
  r.jx = rjx; r.jy = rjy; r.jz = rjz;
  r.kx = rkx; r.ky = rky; r.kz = rkz;
  r.tx = rtx; r.ty = rty; r.tz = rtz;
  r.tw = 1;
#endif
  return result;
}
