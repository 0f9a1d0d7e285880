#include "entity/EntitySpace.h"

#include "core/Mat4.h"
#include "core/TForm.h"
#include "entity/Entity.h"

// The entity-level face of the matrix-space transforms: each passes the two
// entities' global matrices (Null for world space) to its matrix form, so the
// two families cannot drift apart.
namespace {
const TMat4* MatOf(const TEntity* e) { return e ? &e->mat : nullptr; }
}  // namespace

TVec3 TFormPoint(const TVec3& p, const TEntity* entity1, const TEntity* entity2) {
  return TFormPointm(p, MatOf(entity1), MatOf(entity2));
}

TVec3 TFormVector(const TVec3& p, const TEntity* entity1, const TEntity* entity2) {
  return TFormVectorm(p, MatOf(entity1), MatOf(entity2));
}

TVec3 TFormNormal(const TVec3& p, const TEntity* entity1, const TEntity* entity2) {
  return TFormNormalm(p, MatOf(entity1), MatOf(entity2));
}

// Into entity2's space the result is normalised: under a non-uniformly scaled
// entity2 the product is sheared and its rotation is no unit quaternion, which
// would scale whatever matrix is built from it.
TQuat TFormQuat(const TQuat& quat, const TEntity* entity1, const TEntity* entity2) {
  return TFormQuatm(quat, MatOf(entity1), MatOf(entity2));
}

TPlane TFormPlane(TPlane& plane, const TEntity* src_ent, const TEntity* dest_ent) {
  plane = TFormPlanem(plane, MatOf(src_ent), MatOf(dest_ent));
  return plane;
}
