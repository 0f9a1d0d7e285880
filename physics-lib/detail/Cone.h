// The Bullet shape of the library's cone, round or elliptic.
#pragma once

#include <BulletCollision/CollisionShapes/btConeShape.h>

namespace qphys {

// A cone along its own X axis, centred half-way up: its apex at x = h/2, its
// base at x = -h/2 an ellipse of radii ry along Y and rz along Z; a cone on
// a body scaled unevenly across its axis is such an elliptic cone. Bullet's
// own cone takes a scale across its axis as the mean of the two, so rays,
// sweeps and contacts would meet a round cone that is not the one drawn;
// this one answers every support point with the elliptic cone's own (and is
// still a Bullet cone to whatever reads its type). Its local scaling scales
// the height and radii it was made with along its own axes.
//
// As with Bullet's cone, the margin lies outside the outline: contacts and
// sweeps meet the cone grown by it, rays the outline itself.
ATTRIBUTE_ALIGNED16(class) ConeShape : public btConeShapeX {
public:
  BT_DECLARE_ALIGNED_ALLOCATOR();

  ConeShape(btScalar radius, btScalar height);

  // The height along X and, in y and z, the base's radii (x unused).
  btScalar Height() const { return height_; }
  const btVector3& Radii() const { return radii_; }

  void setLocalScaling(const btVector3& scaling) override;
  btVector3 localGetSupportingVertex(const btVector3& dir) const override;
  btVector3 localGetSupportingVertexWithoutMargin(const btVector3& dir) const override;
  void batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* dirs, btVector3* out,
                                                         int count) const override;
  const char* getName() const override { return "Cone"; }

private:
  btScalar radius0_, height0_;  // as made, before any scaling
  btScalar height_;
  btVector3 radii_;
};

}  // namespace qphys
