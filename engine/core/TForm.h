#pragma once
#include <cstring>

#include "core/Mat4.h"
#include "core/Plane.h"
#include "core/Quat.h"
#include "core/Vec.h"

// Transforms between matrix spaces. A space is given by the matrix that maps
// its local coordinates to world coordinates (an entity's global matrix);
// Null stands for world space. The destination matrix, when given, must be
// affine: its inverse raises "Assert failed" otherwise, and a singular one
// gives non-finite results.

// The point p, given in mat1's space, expressed in mat2's space.
TVec3 TFormPointm(const TVec3& p, const TMat4* mat1, const TMat4* mat2);
// The same, written into *result (which may be &p); allocates nothing and
// returns result.
// Inline: the transform sits in per-vertex and per-corner loops of every library.
inline TVec3* TFormPointm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result) {
  TVec3 v = p;
  // Only the affine parts take part: the w rows of both matrices are ignored.
  if (mat1) {
    // x*i + y*j + z*k + t a column at a time (the same sums as TimesPoint);
    // mat1 is the caller's matrix in memory, so the four-lane loads are
    // cheap. The inverse below is built in registers and stays scalar.
    using F4 = float __attribute__((vector_size(16)));
    F4 i4, j4, k4, t4;
    std::memcpy(&i4, &mat1->ix, sizeof i4);
    std::memcpy(&j4, &mat1->jx, sizeof j4);
    std::memcpy(&k4, &mat1->kx, sizeof k4);
    std::memcpy(&t4, &mat1->tx, sizeof t4);
    const F4 r = i4 * v.x + j4 * v.y + k4 * v.z + t4;
    v = TVec3{r[0], r[1], r[2]};
  }
  if (mat2) {
    TMat4 inverse;
    v = mat2->Inverse(&inverse)->TimesPoint(v);
  }
  *result = v;
  return result;
}
TVec3* TFormPointm(const TVec3&, const TMat4*, const TMat4*, std::nullptr_t) = delete;

// The direction p carried the same way, translations ignored.
TVec3 TFormVectorm(const TVec3& p, const TMat4* mat1, const TMat4* mat2);
TVec3* TFormVectorm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result);
TVec3* TFormVectorm(const TVec3&, const TMat4*, const TMat4*, std::nullptr_t) = delete;

// The normal p carried the same way and normalised (a zero vector stays
// zero). It goes through the inverse transpose, so it stays perpendicular to
// the carried surface under non-uniform scale, where TFormVectorm would tilt
// it; a direction that should follow the scale goes through TFormVectorm.
TVec3 TFormNormalm(const TVec3& p, const TMat4* mat1, const TMat4* mat2);
TVec3* TFormNormalm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result);
TVec3* TFormNormalm(const TVec3&, const TMat4*, const TMat4*, std::nullptr_t) = delete;

// The plane of mat1's space in mat2's space: every point of it lands on the
// result, and the result's n.p + d at a carried point equals the plane's at
// the original one (so texture-coordinate planes keep their scale). Its
// normal is therefore not normalised. A singular mat1 gives non-finite values.
TPlane TFormPlanem(const TPlane& plane, const TMat4* mat1, const TMat4* mat2);

// The rotation quat carried from mat1's space to mat2's space (scale drops out).
TQuat TFormQuatm(const TQuat& quat, const TMat4* mat1, const TMat4* mat2);
