// A big ball met whole (see detail/BigBall.h).
#include "physics-lib/detail/BigBall.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace qphys {

namespace {

// The rule: a big ball is met whole, through Bullet's algorithm for the
// pair, and every contact on it takes the ball's normal at its point.
//
// Why whole is exact: Bullet's GJK meets the ball as its centre, a point,
// grown by its radius, and reports the body's point nearest that centre
// with its distance from it; the depth is that distance less the radius,
// good to the float rounding of the centre's distance (0.06 mm at 1,000 m),
// and no support point of the ball lies far from the body (what makes GJK
// inexact on a big box, drum or triangle, see detail/Cut.h). Its stop
// (within a millionth of that distance) lets it take any point of a flat
// face resting on the ball as the nearest, where the sag under the face is
// less than that: the point is still on the body, at its own depth, as a
// face on a plane is met at any of its corners. A body resting on such a
// point alone tips over, so a cylinder or a cone (round rims, which give
// one point a step) is met by Bullet's algorithm with its perturbation
// iterations, which give its full set in the step it lands (see
// RegisterCutAlgorithms).
//
// The normals: GJK's normal runs from the ball's centre towards the point
// it found only as far as its stop allows (a new point of an upright
// cylinder landing on a ball of 300 m took one 4e-4 off the ball's own
// there), a perturbed point carries the normal found with the body turned,
// and a kept point keeps its normal while the body slides or rolls on to
// touch elsewhere (up to Bullet's 2 cm before the point is dropped: 8e-4 on
// a ball of 25 m). Every point takes the ball's normal at its point in the
// step it is found, and all of them in every step that may perturb and
// whenever the body has moved by kStale of the radius since they last did:
// a body at rest costs little more than Bullet's own pair.
class BigBallAlgorithm final : public btCollisionAlgorithm {
public:
  BigBallAlgorithm(const btCollisionAlgorithmConstructionInfo& ci, btCollisionAlgorithm* inner, int perturbedBelow,
                   int ballSide, const btSphereShape* ball, const btCollisionShape* bodyShape)
      : btCollisionAlgorithm(ci), inner(inner), perturbedBelow(perturbedBelow), ballSide(ballSide) {
    btVector3 centre;
    btScalar radius;
    bodyShape->getBoundingSphere(centre, radius);
    // A pair's shapes do not change while it lasts (see CuttableOf).
    most = kStale * ball->getRadius();
    turn = most / std::max(btScalar(1e-3), centre.length() + radius);
  }
  ~BigBallAlgorithm() override {
    inner->~btCollisionAlgorithm();
    m_dispatcher->freeCollisionAlgorithm(inner);
  }
  void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                        const btDispatcherInfo& info, btManifoldResult* out) override {
    const bool few = !manifold || manifold->getNumContacts() < perturbedBelow;
    inner->processCollision(w0, w1, info, out);
    manifold = out->getPersistentManifold();
    if (!manifold) return;
    const btCollisionObjectWrapper* ball = ballSide ? w1 : w0;
    const btTransform& body = (ballSide ? w0 : w1)->getWorldTransform();
    // Every point, or those found in this step (a point is refreshed once
    // in the step it is found).
    const bool all = few || Moved(body);
    if (all) fixedAt = body;
    const btVector3& centre = ball->getWorldTransform().getOrigin();
    // The normal on B points towards A.
    const bool ballIsB = manifold->getBody1() == ball->getCollisionObject();
    for (int i = 0; i < manifold->getNumContacts(); ++i) {
      btManifoldPoint& p = manifold->getContactPoint(i);
      if (!all && p.getLifeTime() > 1) continue;
      const btVector3 away = (ballIsB ? p.m_positionWorldOnB : p.m_positionWorldOnA) - centre;
      const btScalar length2 = away.length2();
      if (!(length2 > 0)) continue;
      const btVector3 normal = away / btSqrt(length2);
      p.m_normalWorldOnB = ballIsB ? normal : -normal;
    }
  }
  btScalar calculateTimeOfImpact(btCollisionObject* b0, btCollisionObject* b1, const btDispatcherInfo& info,
                                 btManifoldResult* out) override {
    return inner->calculateTimeOfImpact(b0, b1, info, out);
  }
  void getAllContactManifolds(btManifoldArray& manifolds) override { inner->getAllContactManifolds(manifolds); }

private:
  // A body moved by less than this part of the ball's radius since its
  // contacts last took the ball's normals leaves them as exact as that.
  static constexpr btScalar kStale = 1e-6f;
  // Whether the body, now at `body`, has moved by kStale of the ball's
  // radius at any point of its shape.
  bool Moved(const btTransform& body) const {
    bool moved = false;
    for (int k = 0; k < 3; ++k) {
      moved |= std::fabs(body.getOrigin()[k] - fixedAt.getOrigin()[k]) > most;
      for (int c = 0; c < 3; ++c) moved |= std::fabs(body.getBasis()[k][c] - fixedAt.getBasis()[k][c]) > turn;
    }
    return moved;
  }

  btCollisionAlgorithm* inner;
  btTransform fixedAt = btTransform::getIdentity();  // where the body stood when its normals were last set
  btScalar most = 0;  // kStale of the ball's radius
  btScalar turn = 0;  // the turn that moves a point of the body's shape by that much
  btPersistentManifold* manifold = nullptr;  // the inner algorithm's, once it has one
  int perturbedBelow;
  int ballSide;
};

// Bullet takes algorithms from a pool whose blocks hold its own biggest ones.
static_assert(sizeof(BigBallAlgorithm) <= sizeof(btConvexConvexAlgorithm));

}  // namespace

btCollisionAlgorithm* MakeBigBallAlgorithm(btCollisionAlgorithmCreateFunc* bullet, int perturbedBelow,
                                           btCollisionAlgorithmConstructionInfo& ci,
                                           const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                                           int ballSide) {
  btCollisionAlgorithm* inner = bullet->CreateCollisionAlgorithm(ci, w0, w1);
  if (!inner) return nullptr;
  void* mem = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BigBallAlgorithm));
  return new (mem) BigBallAlgorithm(ci, inner, perturbedBelow, ballSide,
                                    static_cast<const btSphereShape*>((ballSide ? w1 : w0)->getCollisionShape()),
                                    (ballSide ? w0 : w1)->getCollisionShape());
}

}  // namespace qphys
