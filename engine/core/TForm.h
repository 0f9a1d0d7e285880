#pragma once
#include "core/Mat4.h"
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
TVec3* TFormPointm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result);
TVec3* TFormPointm(const TVec3&, const TMat4*, const TMat4*, std::nullptr_t) = delete;

// The direction p carried the same way, translations ignored.
TVec3 TFormVectorm(const TVec3& p, const TMat4* mat1, const TMat4* mat2);
TVec3* TFormVectorm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result);
TVec3* TFormVectorm(const TVec3&, const TMat4*, const TMat4*, std::nullptr_t) = delete;

// TFormVectorm, then normalised (a zero vector stays zero). Normals are
// carried like directions, so under non-uniform scale the result is not
// perpendicular to the carried surface.
TVec3 TFormNormalm(const TVec3& p, const TMat4* mat1, const TMat4* mat2);
TVec3* TFormNormalm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result);
TVec3* TFormNormalm(const TVec3&, const TMat4*, const TMat4*, std::nullptr_t) = delete;

// The rotation quat carried from mat1's space to mat2's space (scale drops out).
TQuat TFormQuatm(const TQuat& quat, const TMat4* mat1, const TMat4* mat2);
