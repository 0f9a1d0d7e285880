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
// TFormVector, normalised. Normals are carried with the forward matrix like
// directions, not with the inverse transpose, so under non-uniform scale the
// result is no longer perpendicular to the carried surface; callers (the
// light pass among them) rely on this form, so it is kept.
TVec3 TFormNormal(const TVec3& p, const TEntity* entity1, const TEntity* entity2);
// The rotation quat relative to entity1's space, relative to entity2's space.
TQuat TFormQuat(const TQuat& quat, const TEntity* entity1, const TEntity* entity2);
// The plane of src_ent's space in dest_ent's space; plane is overwritten with
// the result and a copy is returned. Its normal goes through TFormVector and
// is not normalised (texture-coordinate planes keep their scale); like
// TFormNormal this is exact only without non-uniform scale.
TPlane TFormPlane(TPlane& plane, const TEntity* src_ent, const TEntity* dest_ent);
