// A big ball met whole (see detail/BigBall.h).
#include "physics-lib/detail/BigBall.h"

#include <BulletCollision/CollisionDispatch/btBoxBoxCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionDispatch/btSphereBoxCollisionAlgorithm.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "physics-lib/detail/Cut.h"

namespace qphys {

namespace {

// The rule: a big ball is met whole, through Bullet's algorithm for the
// pair (a box, where the ball is as flat as its face under it, through the
// plane touching the ball there), and every contact on it follows
// BallContact.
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
// A box is met by Bullet's algorithm for a ball and a box (which Bullet's
// default configuration leaves to its general convex algorithm for a small
// ball, deep in which a box may sink; no box reaches a big ball's centre):
// the box's point nearest the ball's centre, exact, one a step. A box that
// slides or tumbles on leaves its points behind in every step (Bullet drops
// a point that has moved 2 cm along the ball) and stood on that one point:
// it rocked from corner to corner and sank 0.2 m into balls of 600-780 m
// while sliding on an edge. While it keeps fewer than the full set, the box
// is perturbed as Bullet perturbs a shape in its general convex algorithm
// (turned a little four ways about the normal, by the angle that moves its
// farthest point by Bullet's contact reach) instead of being met as it
// stands; the same query finds the nearest point of each turned box, and
// that point of the box where it stands is added with its own depth on the
// ball. A face so meets the ball at its corners, as on a plane: with the
// point under the face's middle beside them (Bullet's manifold keeps the
// deepest point), a box landing fast on its face was spun and thrown up.
//
// Where the ball is as flat under the box as a box's face, falling away
// from the plane touching it under the box's origin by no more than
// kFlatSag out to the box's reach, the box meets that plane instead, as it
// meets a plane: through Bullet's box pair against the top face of a box
// laid along it, which gives the face's corners as on a box, and each
// point then follows BallContact. Met through its nearest and perturbed
// points, a tall box (0.54 x 1.04 x 0.53 m) landing on its face at 16 m/s,
// as flat on a ball of 2,373 m, was tipped over its leading edge and thrown
// 2.1-3.2 m/s up where the box pair on a plane threw it 0.3-0.95: Bullet's
// solver takes a pair's points in the order they are held, and held first,
// the trailing corners took friction that stayed once the leading corner
// took all the load (in the step it landed, 155 N s of friction against
// 175 of load; on the plane 87 against 131). A box that has not moved by
// kStale keeps its points, which costs less than the box pair.
//
// The contacts: GJK's normal runs from the ball's centre towards the point
// it found only as far as its stop allows (a new point of an upright
// cylinder landing on a ball of 300 m took one 4e-4 off the ball's own
// there), a perturbed point carries the normal found with the body turned,
// and a kept point's two ends part while the body slides or rolls on: the
// ball's stays where the point was found, the body's goes with the body (up
// to Bullet's 2 cm before it drops the point), so that a normal taken at
// the ball's end was 2-3e-4 off the ball's under the body's end on balls of
// 30-34 m. Every point is met as BallContact says, from its end on the
// body: the ball's point under it, the normal there and the distance
// between them; in the step it is found, and all of them in every step
// that may perturb and whenever the body has moved by kStale of the radius
// since they last were: a body at rest costs little more than Bullet's own
// pair. Where each point lies on the ball is left as Bullet keeps it, so
// that it drops a point as it would (a point moved along with the body's
// end kept a rolling cylinder on points it had rolled off: it rode 2.2 cm
// deep against 1.4).
class BigBallAlgorithm final : public btCollisionAlgorithm {
public:
  BigBallAlgorithm(const btCollisionAlgorithmConstructionInfo& ci, btCollisionAlgorithm* inner, int perturbedBelow,
                   int ballSide, const btSphereShape* ball, const btCollisionShape* bodyShape)
      : btCollisionAlgorithm(ci), inner(inner), perturbedBelow(perturbedBelow), ballSide(bool(ballSide)),
        box(bodyShape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
    btVector3 centre;
    btScalar reach;
    bodyShape->getBoundingSphere(centre, reach);
    // A pair's shapes do not change while it lasts (see CuttableOf).
    most = kStale * ball->getRadius();
    turn = most / std::max(btScalar(1e-3), centre.length() + reach);
    // As flat under the box as a box's face (see the rule above).
    const btScalar out = centre.length() + reach;
    if (box && out * out <= 2 * kFlatSag * ball->getRadius())
      flat = new Flat(btVector3(out + 1, std::max(btScalar(1), out), out + 1));
  }
  ~BigBallAlgorithm() override {
    for (btCollisionAlgorithm* a : {inner, flat ? flat->faces : nullptr}) {
      if (!a) continue;
      a->~btCollisionAlgorithm();
      m_dispatcher->freeCollisionAlgorithm(a);
    }
    delete flat;
  }
  void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                        const btDispatcherInfo& info, btManifoldResult* out) override {
    const bool few = !manifold || manifold->getNumContacts() < perturbedBelow;
    const btCollisionObjectWrapper* ball = ballSide ? w1 : w0;
    const btCollisionObjectWrapper* bodyWrap = ballSide ? w0 : w1;
    const btTransform& body = bodyWrap->getWorldTransform();
    // Every point, or those found in this step (a point is refreshed once
    // in the step it is found).
    const bool all = few || Moved(body);
    if (flat ? all : box && few) {
      // The inner algorithm's manifold, made with it.
      if (!manifold) {
        btManifoldArray made;
        inner->getAllContactManifolds(made);
        if (made.size() == 0) return;
        manifold = made[0];
      }
      out->setPersistentManifold(manifold);
      if (flat) MeetFace(ball, bodyWrap, info, out);
      else PerturbBox(ball, bodyWrap, out);
      out->refreshContactPoints();
    } else if (flat) {
      // A box that has not moved by kStale since its points were found
      // keeps them, refreshed where it stands: they are as exact as that.
      out->setPersistentManifold(manifold);
      out->refreshContactPoints();
    } else {
      inner->processCollision(w0, w1, info, out);
      manifold = out->getPersistentManifold();
      if (!manifold) return;
    }
    if (all) fixedAt = body;
    const btVector3& centre = ball->getWorldTransform().getOrigin();
    const btScalar radius = static_cast<const btSphereShape*>(ball->getCollisionShape())->getRadius();
    // The normal on B points towards A.
    const bool ballIsB = manifold->getBody1() == ball->getCollisionObject();
    for (int i = 0; i < manifold->getNumContacts(); ++i) {
      btManifoldPoint& p = manifold->getContactPoint(i);
      if (!all && p.getLifeTime() > 1) continue;
      btVector3 onBall, normal;
      btScalar distance;
      if (!BallContact(centre, radius, ballIsB ? p.m_positionWorldOnA : p.m_positionWorldOnB, onBall, normal,
                       distance))
        continue;
      if (ballIsB) {
        p.m_positionWorldOnB = onBall;
        p.m_normalWorldOnB = normal;
      } else {
        p.m_positionWorldOnA = onBall;
        p.m_normalWorldOnB = -normal;
      }
      // A point Bullet's box pair found lies on the plane: it is kept on
      // the ball.
      if (flat) (ballIsB ? p.m_localPointB : p.m_localPointA) = ball->getWorldTransform().invXform(onBall);
      p.m_distance1 = distance;
    }
  }
  btScalar calculateTimeOfImpact(btCollisionObject* b0, btCollisionObject* b1, const btDispatcherInfo& info,
                                 btManifoldResult* out) override {
    return inner->calculateTimeOfImpact(b0, b1, info, out);
  }
  void getAllContactManifolds(btManifoldArray& manifolds) override { inner->getAllContactManifolds(manifolds); }

private:
  // Meets the box (wrapped by `body`) as Bullet's box pair meets it on the
  // plane touching the ball under its origin: the top face of flat->plane,
  // laid there (see the rule above).
  void MeetFace(const btCollisionObjectWrapper* ball, const btCollisionObjectWrapper* body,
                const btDispatcherInfo& info, btManifoldResult* out) {
    const btVector3& centre = ball->getWorldTransform().getOrigin();
    const btScalar radius = static_cast<const btSphereShape*>(ball->getCollisionShape())->getRadius();
    btVector3 up = body->getWorldTransform().getOrigin() - centre;
    if (!(up.length2() > 0)) return;
    up.normalize();
    const btTransform place(shortestArcQuat(btVector3(0, 1, 0), up),
                            centre + up * (radius - flat->plane.getHalfExtentsWithMargin().y()));
    const btCollisionObjectWrapper plane(ball->m_parent, &flat->plane, ball->getCollisionObject(), place,
                                         ball->m_partId, ball->m_index);
    // Bullet's algorithms report their points in the manifold's order.
    const bool ballFirst = manifold->getBody0() == ball->getCollisionObject();
    const btCollisionObjectWrapper* first = ballFirst ? &plane : body;
    const btCollisionObjectWrapper* second = ballFirst ? body : &plane;
    if (!flat->faces) {
      btCollisionAlgorithmConstructionInfo ci(m_dispatcher, 0);
      flat->faces = new (m_dispatcher->allocateCollisionAlgorithm(sizeof(btBoxBoxCollisionAlgorithm)))
          btBoxBoxCollisionAlgorithm(manifold, ci, first, second);
    }
    flat->faces->processCollision(first, second, info, out);
  }

  // Four ways, a quarter turn apart: each turn lowers the corner of a face
  // that lies its way, so a box lying on a face finds its four corners.
  static constexpr int kTurns = 4;
  // Adds the points of the box (wrapped by `body`) found with it turned
  // (see the rule above).
  void PerturbBox(const btCollisionObjectWrapper* ball, const btCollisionObjectWrapper* body, btManifoldResult* out) {
    auto* pair = static_cast<btSphereBoxCollisionAlgorithm*>(inner);  // see MakeBigBallAlgorithm
    const btVector3& centre = ball->getWorldTransform().getOrigin();
    const btScalar radius = static_cast<const btSphereShape*>(ball->getCollisionShape())->getRadius();
    const btTransform& at = body->getWorldTransform();
    btVector3 normal = at.getOrigin() - centre;
    if (!(normal.length2() > 0)) return;
    normal.normalize();
    btVector3 across, other;
    btPlaneSpace1(normal, across, other);
    const btScalar tilt = std::min(
        gContactBreakingThreshold / std::max(btScalar(1e-3), body->getCollisionShape()->getAngularMotionDisc()),
        btScalar(0.125) * SIMD_PI);
    const btQuaternion tilted(across, tilt);
    const btScalar reach = manifold->getContactBreakingThreshold();
    const bool ballIsB = manifold->getBody1() == ball->getCollisionObject();
    for (int i = 0; i < kTurns; ++i) {
      const btQuaternion about(normal, i * (SIMD_2_PI / kTurns));
      const btTransform turned(btMatrix3x3(about.inverse() * tilted * about) * at.getBasis(), at.getOrigin());
      const btCollisionObjectWrapper turnedBody(body->m_parent, body->getCollisionShape(), body->getCollisionObject(),
                                                turned, body->m_partId, body->m_index);
      btVector3 point, unused;
      btScalar depth;
      if (!pair->getSphereDistance(&turnedBody, point, unused, depth, centre, radius, reach)) continue;
      // The same point of the box where it stands, and its depth there.
      btVector3 onBall, unit;
      btScalar distance;
      if (!BallContact(centre, radius, at(turned.invXform(point)), onBall, unit, distance)) continue;
      if (ballIsB) out->addContactPoint(unit, onBall, distance);
      else out->addContactPoint(-unit, onBall + unit * distance, distance);
    }
  }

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
  // A box on a ball as flat as a box's face under it: the box whose top
  // face is laid along the plane touching the ball, and Bullet's box pair.
  struct Flat {
    explicit Flat(const btVector3& half) : plane(half) { plane.setMargin(kMargin); }
    btBoxShape plane;
    btCollisionAlgorithm* faces = nullptr;
  };
  Flat* flat = nullptr;  // null unless the body is such a box
  btTransform fixedAt = btTransform::getIdentity();  // where the body stood when its normals were last set
  btScalar most = 0;  // kStale of the ball's radius
  btScalar turn = 0;  // the turn that moves a point of the body's shape by that much
  btPersistentManifold* manifold = nullptr;  // the inner algorithm's, once it has one
  int perturbedBelow;
  bool ballSide;
  bool box;  // the body is a box, perturbed here
};

// Bullet takes algorithms from a pool whose blocks hold its own biggest ones.
static_assert(sizeof(BigBallAlgorithm) <= sizeof(btConvexConvexAlgorithm));

}  // namespace

bool BallContact(const btVector3& centre, btScalar radius, const btVector3& onBody, btVector3& onBall,
                 btVector3& normal, btScalar& distance) {
  const btVector3 away = onBody - centre;
  const btScalar length2 = away.length2();
  if (!(length2 > 0)) return false;
  const btScalar length = btSqrt(length2);
  normal = away / length;
  onBall = centre + normal * radius;
  distance = length - radius;
  return true;
}

btCollisionAlgorithm* MakeBigBallAlgorithm(btCollisionAlgorithmCreateFunc* bullet, int perturbedBelow,
                                           btCollisionAlgorithmConstructionInfo& ci,
                                           const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                                           int ballSide) {
  const btCollisionShape* body = (ballSide ? w0 : w1)->getCollisionShape();
  btCollisionAlgorithm* inner;
  if (body->getShapeType() == BOX_SHAPE_PROXYTYPE)
    inner = new (ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(btSphereBoxCollisionAlgorithm)))
        btSphereBoxCollisionAlgorithm(nullptr, ci, w0, w1, ballSide != 0);
  else
    inner = bullet->CreateCollisionAlgorithm(ci, w0, w1);
  if (!inner) return nullptr;
  void* mem = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BigBallAlgorithm));
  return new (mem) BigBallAlgorithm(ci, inner, perturbedBelow, ballSide,
                                    static_cast<const btSphereShape*>((ballSide ? w1 : w0)->getCollisionShape()),
                                    body);
}

}  // namespace qphys
