// The ellipsoid shape: exact support points, box and inertia.
#include "physics-lib/detail/Ellipsoid.h"

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btUniformScalingShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <algorithm>
#include <cmath>

namespace qphys {

namespace {
const btVector3 kCentre(0, 0, 0);
const btScalar kUnitRadius = 1;
}  // namespace

EllipsoidShape::EllipsoidShape(const btVector3& radii, btScalar margin)
    : btMultiSphereShape(&kCentre, &kUnitRadius, 1), wanted_(margin) {
  setLocalScaling(radii);
}

void EllipsoidShape::setLocalScaling(const btVector3& radii) {
  radii_ = radii.absolute();
  radii2_ = radii_ * radii_;
  m_localScaling = radii_;
  setMargin(wanted_);
}

void EllipsoidShape::setMargin(btScalar margin) {
  wanted_ = margin;
  const btScalar a = radii_[radii_.maxAxis()], c = radii_[radii_.minAxis()];
  const btScalar bend = a > 0 ? c * c / a : 0;  // the least radius of curvature
  m_collisionMargin = std::max(btScalar(0), std::min(margin, bend));
  recalcLocalAabb();
}

btVector3 EllipsoidShape::Farthest(const btVector3& dir, btVector3& unit) const {
  unit = dir;
  const btScalar len2 = unit.length2();
  if (len2 < SIMD_EPSILON * SIMD_EPSILON)
    unit.setValue(1, 0, 0);  // as Bullet's own round shapes answer no direction
  else
    unit /= btSqrt(len2);
  const btScalar l = (radii_ * unit).length();
  if (l <= 0) return btVector3(0, 0, 0);
  return radii2_ * unit / l;
}

btVector3 EllipsoidShape::localGetSupportingVertex(const btVector3& dir) const {
  btVector3 unit;
  return Farthest(dir, unit);
}

btVector3 EllipsoidShape::localGetSupportingVertexWithoutMargin(const btVector3& dir) const {
  btVector3 unit;
  const btVector3 p = Farthest(dir, unit);
  return p - unit * m_collisionMargin;
}

void EllipsoidShape::batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* dirs, btVector3* out,
                                                                       int count) const {
  for (int i = 0; i < count; ++i) out[i] = localGetSupportingVertexWithoutMargin(dirs[i]);
}

void EllipsoidShape::getAabb(const btTransform& t, btVector3& lo, btVector3& hi) const {
  // Along world axis k the ellipsoid reaches |r * (row k of the basis)|.
  const btMatrix3x3& b = t.getBasis();
  btVector3 half;
  for (int k = 0; k < 3; ++k) half[k] = (radii_ * b[k]).length();
  lo = t.getOrigin() - half;
  hi = t.getOrigin() + half;
}

void EllipsoidShape::calculateLocalInertia(btScalar mass, btVector3& inertia) const {
  const btVector3& s = radii2_;
  inertia = btVector3(s.y() + s.z(), s.x() + s.z(), s.x() + s.y()) * (mass / 5);
}

namespace {

// Bullet's GJK and its simplex solver judge a simplex degenerate, and
// support points the same, by tolerances in absolute units (a centimetre,
// and small volumes). On the curved core of an ellipsoid they stop it short
// of the closest points: contacts then tilt by degrees and lie millimetres
// off the surface (a ball on a 1 m ellipsoid: up to 11 degrees and 7 mm).
// The pair is therefore tested scaled up about its middle, the smaller shape
// to this size: which turns normals not at all, and leaves those
// tolerances a part in 10^5 of it (0.08 degrees at most).
constexpr btScalar kScaledSize = 1000;
// The larger shape scaled stays below this, well clear of the squared
// lengths Bullet takes for infinite (10^18).
constexpr btScalar kScaledReach = 1e5f;

// The contacts GJK finds in the scaled space, back in the world.
struct Unscaled : btDiscreteCollisionDetectorInterface::Result {
  Unscaled(btManifoldResult& out, btScalar scale, const btVector3& middle) : out(out), inv(1 / scale), middle(middle) {}
  void setShapeIdentifiersA(int part, int index) override { out.setShapeIdentifiersA(part, index); }
  void setShapeIdentifiersB(int part, int index) override { out.setShapeIdentifiersB(part, index); }
  void addContactPoint(const btVector3& normal, const btVector3& pointOnB, btScalar depth) override {
    out.addContactPoint(normal, pointOnB * inv + middle, depth * inv);
  }
  btManifoldResult& out;
  btScalar inv;
  btVector3 middle;
};

// The contacts of a convex pair, one of them an ellipsoid: Bullet's own
// convex-convex algorithm (GJK with its penetration solver, a persistent
// manifold) run on the pair scaled (above). Bullet's algorithm adds nothing
// else for such a pair: its clipping of polyhedra needs two polyhedra, and
// it adds no perturbed contacts in the default configuration.
class EllipsoidAlgorithm : public btActivatingCollisionAlgorithm {
public:
  EllipsoidAlgorithm(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* w0,
                     const btCollisionObjectWrapper* w1, btConvexPenetrationDepthSolver* depth)
      : btActivatingCollisionAlgorithm(ci, w0, w1), manifold_(ci.m_manifold), depth_(depth) {}
  ~EllipsoidAlgorithm() override {
    if (own_ && manifold_) m_dispatcher->releaseManifold(manifold_);
  }

  void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                        const btDispatcherInfo& info, btManifoldResult* out) override {
    if (!manifold_) {
      manifold_ = m_dispatcher->getNewManifold(w0->getCollisionObject(), w1->getCollisionObject());
      own_ = true;
    }
    out->setPersistentManifold(manifold_);
    auto* a = const_cast<btConvexShape*>(static_cast<const btConvexShape*>(w0->getCollisionShape()));
    auto* b = const_cast<btConvexShape*>(static_cast<const btConvexShape*>(w1->getCollisionShape()));
    const btTransform& xa = w0->getWorldTransform();
    const btTransform& xb = w1->getWorldTransform();
    btVector3 centre;
    btScalar ra, rb;
    a->getBoundingSphere(centre, ra);
    b->getBoundingSphere(centre, rb);
    const btScalar scale = std::min(kScaledSize / std::max(std::min(ra, rb), btScalar(1e-6f)),
                                    kScaledReach / std::max({ra, rb, btScalar(1e-6f)}));
    btUniformScalingShape sa(a, scale), sb(b, scale);
    const btVector3 middle = (xa.getOrigin() + xb.getOrigin()) * 0.5f;
    btGjkPairDetector::ClosestPointInput input;
    input.m_transformA = btTransform(xa.getBasis(), (xa.getOrigin() - middle) * scale);
    input.m_transformB = btTransform(xb.getBasis(), (xb.getOrigin() - middle) * scale);
    const btScalar reach = a->getMargin() + b->getMargin() + manifold_->getContactBreakingThreshold() +
                           out->m_closestPointDistanceThreshold;
    input.m_maximumDistanceSquared = (reach * scale) * (reach * scale);
    btVoronoiSimplexSolver simplex;
    btGjkPairDetector gjk(&sa, &sb, &simplex, depth_);
    Unscaled result(*out, scale, middle);
    gjk.getClosestPoints(input, result, info.m_debugDraw);
    if (own_) out->refreshContactPoints();
  }

  // Only asked for by a continuous dispatch, which the worlds never run
  // (their fast bodies are swept by the world itself).
  btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                 btManifoldResult*) override {
    return 1;
  }

  void getAllContactManifolds(btManifoldArray& manifolds) override {
    if (manifold_ && own_) manifolds.push_back(manifold_);
  }

  struct CreateFunc : btCollisionAlgorithmCreateFunc {
    explicit CreateFunc(btConvexPenetrationDepthSolver* depth) : depth(depth) {}
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* w0,
                                                   const btCollisionObjectWrapper* w1) override {
      void* mem = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(EllipsoidAlgorithm));
      return new (mem) EllipsoidAlgorithm(ci, w0, w1, depth);
    }
    btConvexPenetrationDepthSolver* depth;
  };

private:
  btPersistentManifold* manifold_;
  bool own_ = false;
  btConvexPenetrationDepthSolver* depth_;
};

// The dispatcher's algorithm pool holds blocks of the largest of Bullet's
// algorithms, the convex-convex one among them.
static_assert(sizeof(EllipsoidAlgorithm) <= sizeof(btConvexConvexAlgorithm));

// A pair of an ellipsoid (the one shape held as a multi-sphere) and a convex
// shape.
bool EllipsoidPair(int type0, int type1) {
  return (type0 == MULTI_SPHERE_SHAPE_PROXYTYPE && btBroadphaseProxy::isConvex(type1)) ||
         (type1 == MULTI_SPHERE_SHAPE_PROXYTYPE && btBroadphaseProxy::isConvex(type0));
}

}  // namespace

CollisionConfiguration::CollisionConfiguration()
    : ellipsoid_(std::make_unique<EllipsoidAlgorithm::CreateFunc>(m_pdSolver)) {}

CollisionConfiguration::~CollisionConfiguration() = default;

btCollisionAlgorithmCreateFunc* CollisionConfiguration::getCollisionAlgorithmCreateFunc(int type0, int type1) {
  if (EllipsoidPair(type0, type1)) return ellipsoid_.get();
  return btDefaultCollisionConfiguration::getCollisionAlgorithmCreateFunc(type0, type1);
}

btCollisionAlgorithmCreateFunc* CollisionConfiguration::getClosestPointsAlgorithmCreateFunc(int type0, int type1) {
  if (EllipsoidPair(type0, type1)) return ellipsoid_.get();
  return btDefaultCollisionConfiguration::getClosestPointsAlgorithmCreateFunc(type0, type1);
}

}  // namespace qphys
