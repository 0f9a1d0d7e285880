#pragma once
#include "core/Plane.h"
#include "core/Quat.h"
#include "core/Vec.h"

class TEntity;

// Transforms between entity spaces. An entity's space is the one its global
// matrix maps to the world; Null stands for world space. Each returns a new
// value; the inputs are not changed (except TFormPlane's plane, see below).

// The point p of entity1's space in entity2's space.
TVec3 TFormPoint(const TVec3& p, const TEntity* entity1, const TEntity* entity2);
// The direction p carried the same way: translations ignored, scale applied
// (the length follows the entities' scales).
TVec3 TFormVector(const TVec3& p, const TEntity* entity1, const TEntity* entity2);
// The normal p carried the same way, normalised. It goes through the inverse
// transpose, so it stays perpendicular to the carried surface under
// non-uniform scale; under rotation and uniform scale it equals TFormVector
// normalised. A direction that should follow the scale goes through
// TFormVector.
TVec3 TFormNormal(const TVec3& p, const TEntity* entity1, const TEntity* entity2);
// The rotation quat relative to entity1's space, relative to entity2's space.
TQuat TFormQuat(const TQuat& quat, const TEntity* entity1, const TEntity* entity2);
// The plane of src_ent's space in dest_ent's space; plane is overwritten with
// the result and a copy is returned. Every point of the plane lands on the
// result under any scale (a plane y = 5 of an entity scaled by 2 is y = 10 in
// the world); its normal goes through the inverse transpose and is not
// normalised, so texture-coordinate planes give the same value at a carried
// point as at the original one.
TPlane TFormPlane(TPlane& plane, const TEntity* src_ent, const TEntity* dest_ent);
