/*
 * Carries values between entity spaces in two steps, out through the source's matrix and in
 * through the inverse of the destination's; a null entity skips its step.
 */
#include "world/EntitySpace.h"

#include "core/Mat4.h"
#include "core/TForm.h"
#include "world/Entity.h"

namespace {
const TMat4* MatOf(const TEntity* e) { return e ? &e->mat : nullptr; }

// The matrix is taken by value, so clearing its translation leaves the entity's own untouched.
TVec3 TimesWithoutTranslation(TMat4 m, const TVec3& p) {
  m.tx = m.ty = m.tz = 0;
  return m.TimesPoint(p);
}
}  // namespace

TVec3 TFormPoint(const TVec3& p, const TEntity* entity1, const TEntity* entity2) {
  return TFormPointm(p, MatOf(entity1), MatOf(entity2));
}

TVec3 TFormVector(const TVec3& p, const TEntity* entity1, const TEntity* entity2) {
  TVec3 v = p;
  if (entity1) v = TimesWithoutTranslation(entity1->mat, v);
  if (entity2) v = TimesWithoutTranslation(entity2->mat.Inverse(), v);
  return v;
}

TVec3 TFormNormal(const TVec3& p, const TEntity* entity1, const TEntity* entity2) {
  return TFormVector(p, entity1, entity2).Normalize();
}

TQuat TFormQuat(const TQuat& quat, const TEntity* entity1, const TEntity* entity2) {
  TQuat q = quat;
  if (entity1) {
    TMat4 m = entity1->mat;
    m.tx = m.ty = m.tz = 0;
    q = m.Times(TMat4::FromRotation(q)).Rotation();
  }
  if (entity2) {
    TMat4 m = entity2->mat.Inverse();
    m.tx = m.ty = m.tz = 0;
    q = m.Times(TMat4::FromRotation(q)).Rotation();
  }
  return q;
}

TPlane TFormPlane(TPlane& plane, const TEntity* src_ent, const TEntity* dest_ent) {
  const TVec3 p = TFormPoint(TVec3{0, 0, 0}, src_ent, dest_ent);
  const TVec3 n = TFormVector(plane.Normal(), src_ent, dest_ent);
  plane.nx = n.x;
  plane.ny = n.y;
  plane.nz = n.z;
  // The source origin lands on p, so d shifts by the carried normal's dot with p. With normal (0,
  // 1, 0), d = -2 and a source moved up 5, d becomes -7: the plane y = 2 is y = 7 in the world.
  plane.d = plane.d - n.Dot(p);
  return plane;
}
