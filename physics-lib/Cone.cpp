// The cone shape: exact support points of a round or elliptic cone.
#include "physics-lib/detail/Cone.h"

#include <cmath>

namespace qphys {

ConeShape::ConeShape(btScalar radius, btScalar height)
    : btConeShapeX(radius, height), radius0_(radius), height0_(height), height_(height), radii_(0, radius, radius) {}

void ConeShape::setLocalScaling(const btVector3& scaling) {
  // Bullet's own bookkeeping (its mean radius) is kept for whatever reads
  // it; the support points below read only these.
  btConeShapeX::setLocalScaling(scaling);
  const btVector3 s = scaling.absolute();
  height_ = height0_ * s.x();
  radii_ = btVector3(0, radius0_ * s.y(), radius0_ * s.z());
}

btVector3 ConeShape::localGetSupportingVertexWithoutMargin(const btVector3& dir) const {
  // The cone is the unit-radius cone with its Y and Z stretched by the
  // radii: its farthest point along dir is the stretch of that cone's
  // farthest point along the stretched dir. That is the apex, or the base's
  // rim where it leans most along dir (its centre when dir lies along the
  // axis, where the whole base is as far).
  const btScalar half = height_ / 2;
  const btVector3 across(0, radii_.y() * dir.y(), radii_.z() * dir.z());
  const btScalar lean = across.length();
  if (height_ * dir.x() >= lean) return btVector3(half, 0, 0);
  if (lean <= 0) return btVector3(-half, 0, 0);
  return btVector3(-half, radii_.y() * across.y() / lean, radii_.z() * across.z() / lean);
}

btVector3 ConeShape::localGetSupportingVertex(const btVector3& dir) const {
  btVector3 p = localGetSupportingVertexWithoutMargin(dir);
  btVector3 unit = dir;
  if (unit.length2() < SIMD_EPSILON * SIMD_EPSILON) unit.setValue(-1, -1, -1);  // as Bullet's shapes answer no direction
  unit.normalize();
  return p + unit * getMargin();
}

void ConeShape::batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* dirs, btVector3* out,
                                                                  int count) const {
  for (int i = 0; i < count; ++i) out[i] = localGetSupportingVertexWithoutMargin(dirs[i]);
}

}  // namespace qphys
