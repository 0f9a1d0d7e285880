// The Bullet shape of an ellipsoid: a sphere of the library made with
// unequal radii, or a ball on a body scaled unevenly.
#pragma once

#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionShapes/btMultiSphereShape.h>

#include <memory>

namespace qphys {

// An ellipsoid of the given radii along its own axes, centred on its origin.
// It is held as Bullet holds a single ball scaled along its axes (one ball of
// radius 1 at the origin, the radii as its local scaling), so that whatever
// reads a multi-sphere shape (the exact ray test among them) reads it alike;
// but its support points are the ellipsoid's own. Bullet's scaled ball
// answers a direction d with r*d/|d|, which is a point of the surface but
// not the farthest along d (r^2 d/|r d|): GJK, and with it every contact and
// sweep, then meets a smaller shape in every direction off the axes.
//
// Bullet adds the margin round a core: here the core is the ellipsoid taken
// in by the margin along its normals, so core and margin make the ellipsoid
// itself, exactly. That holds while the margin is at most the ellipsoid's
// least radius of curvature (c^2/a for radii a >= b >= c); a larger margin
// asked for is cut down to it.
ATTRIBUTE_ALIGNED16(class) EllipsoidShape : public btMultiSphereShape {
public:
  BT_DECLARE_ALIGNED_ALLOCATOR();

  explicit EllipsoidShape(const btVector3& radii, btScalar margin);

  // The radii (the local scaling; negative components count as positive).
  void setLocalScaling(const btVector3& radii) override;
  void setMargin(btScalar margin) override;
  btVector3 localGetSupportingVertex(const btVector3& dir) const override;
  btVector3 localGetSupportingVertexWithoutMargin(const btVector3& dir) const override;
  void batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* dirs, btVector3* out,
                                                         int count) const override;
  // The tight box of the ellipsoid placed at t.
  void getAabb(const btTransform& t, btVector3& lo, btVector3& hi) const override;
  void calculateLocalInertia(btScalar mass, btVector3& inertia) const override;
  const char* getName() const override { return "Ellipsoid"; }

private:
  // The ellipsoid's point farthest along dir (of any length; none reads as
  // +x), and dir made a unit vector.
  btVector3 Farthest(const btVector3& dir, btVector3& unit) const;

  btVector3 radii_;
  btVector3 radii2_;
  btScalar wanted_;  // the margin asked for, before the cut
};

// Bullet's collision configuration, but pairs of an ellipsoid with a convex
// shape (also a triangle of a mesh or a height field, and a child of a
// compound) go to an algorithm of ours that finds their contacts exactly
// (see Ellipsoid.cpp); every other pair keeps Bullet's algorithm.
class CollisionConfiguration : public btDefaultCollisionConfiguration {
public:
  CollisionConfiguration();
  ~CollisionConfiguration() override;
  btCollisionAlgorithmCreateFunc* getCollisionAlgorithmCreateFunc(int type0, int type1) override;
  btCollisionAlgorithmCreateFunc* getClosestPointsAlgorithmCreateFunc(int type0, int type1) override;

private:
  std::unique_ptr<btCollisionAlgorithmCreateFunc> ellipsoid_;
};

}  // namespace qphys
