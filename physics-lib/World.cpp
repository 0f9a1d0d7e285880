// Worlds: the step with its force, contact and transform callbacks, the
// material-pair callbacks, the body list and the world casts.
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "physics-lib/detail/BigBall.h"
#include "physics-lib/detail/Cut.h"
#include "physics-lib/detail/Ellipsoid.h"
#include "physics-lib/detail/Internal.h"
#include "physics-lib/detail/Surface.h"

namespace qphys {

// Friction of a contact nobody edits; Bullet's own default (the product of the
// two bodies' values) would give 0.25 and is never used.
constexpr float kDefaultFriction = 0.6f;
// A convex sweep stops where the shapes' margins meet, up to about two
// margins short of the surface: its contacts are read out to this distance.
constexpr float kCastContactReach = 3 * kMargin;
// A contact that stopped a sweep pushes against it by at least this cosine;
// one that does not carries a normal the distance test could not settle (an
// edge of a cylinder level with a face), and takes the surface's own.
constexpr float kCastNormalFloor = 0.1f;
// Halvings that find where a sweep the caster missed first touches.
constexpr int kCastHalvings = 16;
// A sweep meets only what lies this far around the box it sweeps through:
// big shapes are cut down to that part (see ClipShape).
constexpr float kCastClipReach = 1.0f;
// Rounds that move a stopped sweep on by the gap its contacts still leave.
constexpr int kCastCloseRounds = 4;
// The cosine of the largest turn a contact normal takes from
// NewtonMaterialSetContactNormalDirection (60 degrees).
constexpr float kNormalTurnLimit = 0.5f;
// The largest turn of a platform in a step whose way its two poses tell
// whatever the rate bound: the way round the other side is then over twice
// as far.
constexpr float kSureTurn = float(2 * SIMD_PI / 3);

class Dispatcher : public btCollisionDispatcher {
public:
  Dispatcher(btCollisionConfiguration* c, World* w) : btCollisionDispatcher(c), owner(w) {}
  World* owner;
};

// The pair test of the broadphase. While fast bodies are swept through a
// step (Bullet's continuous collision), a pair the overlap callback vetoes
// does not stop the sweep either: those sweeps bypass the near callback.
class SweepFilter : public btOverlapFilterCallback {
public:
  explicit SweepFilter(World* w) : owner(w) {}
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override;
  World* owner;
  bool sweeping = false;
};

// Bullet's solver, handed each group's contacts with those made ahead of
// fast bodies first. The solver takes contacts one after another, and where
// two hold a body along the same normal the first takes the load: once a
// fast body touches down, the contact ahead of it (at its centre, see
// createPredictiveContacts) and the ground's own contact (at its lowest
// point) both stop its fall, and whichever came first also carried the
// friction, at the centre or about the point of touch. Which came first
// followed the order Bullet happened to keep its contacts in, which differs
// with the kind of ground: an upright capsule thrown onto a height field was
// spun up to 25 rad/s and thrown 5 m/s where on a box it slid. The rule: the
// contact ahead of a fast body is always taken first, on every ground.
class Solver : public btSequentialImpulseConstraintSolver {
public:
  // The contacts made ahead of fast bodies in this step.
  const btAlignedObjectArray<btPersistentManifold*>* ahead = nullptr;
  btScalar solveGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                      btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info,
                      btIDebugDraw* draw, btDispatcher* dispatcher) override {
    if (ahead && ahead->size() > 0)
      std::stable_partition(manifolds, manifolds + numManifolds, [this](btPersistentManifold* m) {
        return ahead->findLinearSearch(m) < ahead->size();
      });
    return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds, constraints,
                                                           numConstraints, info, draw, dispatcher);
  }

protected:
  // Bullet gives each contact one friction direction: the way its bodies
  // slide as the step starts, or any way along the contact when they do
  // not. A body carried by another on moving ground is held by friction
  // alone, and the pull it needs follows the ground's speeding up and
  // turning, across that way as often as not: a crate stacked on another on
  // moving ground slipped on it by up to 0.19 m in 3 s. The ground's own
  // contacts hold by their anchor, which pulls back what slipped (with
  // friction both ways there too, a crate on the middle of a table turning
  // at 30 rad/s strayed 0.72 m from it). So the contacts between two bodies
  // of an island standing on carried ground take friction both ways, along
  // two fixed directions across the contact: the solve settles them better
  // than two that turn with the sliding (the upper crate strayed 1.6 cm at
  // most against 2.6). Every other contact keeps Bullet's one direction.
  void convertContacts(btPersistentManifold** manifolds, int numManifolds, const btContactSolverInfo& info) override {
    // Carried ground is the only kinematic body (see World::CarryMoved).
    carriedIslands.clear();
    for (int i = 0; i < numManifolds; ++i) {
      const btCollisionObject* a = manifolds[i]->getBody0();
      const btCollisionObject* b = manifolds[i]->getBody1();
      const btCollisionObject* rider = a->isKinematicObject() ? b : b->isKinematicObject() ? a : nullptr;
      if (rider && !rider->isStaticOrKinematicObject()) carriedIslands.push_back(rider->getIslandTag());
    }
    twoWays.clear();
    if (carriedIslands.empty()) {
      btSequentialImpulseConstraintSolver::convertContacts(manifolds, numManifolds, info);
      return;
    }
    std::sort(carriedIslands.begin(), carriedIslands.end());
    btContactSolverInfo both = info;
    both.m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_DISABLE_VELOCITY_DEPENDENT_FRICTION_DIRECTION |
                         SOLVER_ENABLE_FRICTION_DIRECTION_CACHING;
    for (int i = 0; i < numManifolds; ++i) {
      btPersistentManifold* m = manifolds[i];
      const btCollisionObject* a = m->getBody0();
      const bool carried = !a->isStaticOrKinematicObject() && !m->getBody1()->isStaticOrKinematicObject() &&
                           std::binary_search(carriedIslands.begin(), carriedIslands.end(), a->getIslandTag());
      const int first = m_tmpSolverContactConstraintPool.size();
      convertContact(m, carried ? both : info);
      if (carried)
        for (int k = first; k < m_tmpSolverContactConstraintPool.size(); ++k) twoWays.push_back(k);
    }
  }
  // Bullet writes a contact's second friction impulse back (its share of
  // the contact's force) only when every contact has one.
  btScalar solveGroupCacheFriendlyFinish(btCollisionObject** bodies, int numBodies,
                                         const btContactSolverInfo& info) override {
    for (const int row : twoWays) {
      const btSolverConstraint& contact = m_tmpSolverContactConstraintPool[row];
      const btSolverConstraint& across = m_tmpSolverContactFrictionConstraintPool[contact.m_frictionIndex + 1];
      static_cast<btManifoldPoint*>(contact.m_originalContactPoint)->m_appliedImpulseLateral2 = across.m_appliedImpulse;
    }
    twoWays.clear();
    return btSequentialImpulseConstraintSolver::solveGroupCacheFriendlyFinish(bodies, numBodies, info);
  }

private:
  // The island tags of the bodies touching carried ground in the group, and
  // the contact rows given friction both ways.
  std::vector<int> carriedIslands;
  std::vector<int> twoWays;
};

class DynamicsWorld : public btDiscreteDynamicsWorld {
public:
  DynamicsWorld(btDispatcher* d, btBroadphaseInterface* b, btConstraintSolver* s, btCollisionConfiguration* c,
                World* w)
      : btDiscreteDynamicsWorld(d, b, s, c), owner(w), filter(w) {
    b->getOverlappingPairCache()->setOverlapFilterCallback(&filter);
    if (auto* ordered = dynamic_cast<Solver*>(s)) ordered->ahead = &m_predictiveManifolds;
  }
  World* owner;
  SweepFilter filter;

  // The contacts the last step's sweeps made ahead of fast bodies hold
  // those bodies until the next step drops them: a body leaving the world
  // leaves none behind.
  void ForgetSweepContacts() { releasePredictiveContacts(); }

protected:
  // The contact callback edits and removes contacts after the narrow phase
  // and before the solver sees them.
  void solveConstraints(btContactSolverInfo& info) override {
    owner->ProcessContacts();
    btDiscreteDynamicsWorld::solveConstraints(info);
  }
  // The two places where Bullet sweeps fast bodies, run as Bullet runs them
  // but for the sweep itself (see Sweep). A fast body is given a contact
  // where its sweep first meets something, which the solver keeps it from
  // passing...
  void createPredictiveContacts(btScalar dt) override {
    Sweeping on(filter);
    releasePredictiveContacts();
    thinnest = owner->Thinnest();
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
      btRigidBody* body = m_nonStaticRigidBodies[i];
      body->setHitFraction(1);
      btTransform to;
      btScalar upTo;
      if (!Fast(body, dt, to, upTo)) continue;
      SweepHit hit;
      if (!Sweep(body, to, dt, upTo, hit)) continue;
      // As Bullet puts it, between the body's centre where it starts and
      // where it would be had it gone as far as the ball that met it: the
      // solver lets the centre close no more than that ball may (a contact
      // at the ball would turn the body about its first point of touch).
      btPersistentManifold* manifold = m_dispatcher1->getNewManifold(body, hit.object);
      m_predictiveManifolds.push_back(manifold);
      const btVector3 onA = body->getWorldTransform().getOrigin(), onB = onA + hit.travel;
      btManifoldPoint point(btVector3(0, 0, 0), hit.object->getWorldTransform().invXform(onB), hit.normal,
                            hit.travel.dot(-hit.normal));
      btManifoldPoint& p = manifold->getContactPoint(manifold->addManifoldPoint(point, true));
      p.m_combinedRestitution = 0;
      p.m_combinedFriction = gCalculateCombinedFrictionCallback(body, hit.object);
      p.m_positionWorldOnA = onA;
      p.m_positionWorldOnB = onB;
    }
  }
  // ... and after the solver it moves no further along its way than that
  // sweep lets it. (Bullet's speculative restitution, which the library
  // never turns on, is left out.)
  void integrateTransforms(btScalar dt) override {
    Sweeping on(filter);
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
      btRigidBody* body = m_nonStaticRigidBodies[i];
      body->setHitFraction(1);
      if (!body->isActive() || body->isStaticOrKinematicObject()) continue;
      btTransform to;
      btScalar upTo;
      SweepHit hit;
      if (Fast(body, dt, to, upTo) && Sweep(body, to, dt, upTo, hit)) {
        body->setHitFraction(hit.fraction);
        if (hit.moving) {
          // Met by moving ground, the body goes with it for the rest of
          // the step from where it met it.
          const btTransform& from = body->getWorldTransform();
          const btTransform seenEnd = hit.seen * to;
          btTransform met(slerp(from.getRotation(), seenEnd.getRotation(), hit.fraction),
                          from.getOrigin().lerp(seenEnd.getOrigin(), hit.fraction));
          to = hit.seen.inverse() * met;
        } else {
          body->predictIntegratedTransform(dt * hit.fraction, to);
        }
        body->setHitFraction(0);
      }
      body->proceedToTransform(to);
    }
  }

private:
  struct Sweeping {
    explicit Sweeping(SweepFilter& f) : filter(f) { filter.sweeping = true; }
    ~Sweeping() { filter.sweeping = false; }
    SweepFilter& filter;
  };
  struct SweepHit {
    float fraction = 1;
    btVector3 normal{0, 1, 0};  // on what it met, towards the body
    const btCollisionObject* object = nullptr;
    btVector3 travel{0, 0, 0};  // how far the swept ball that met it went until it did
    // Moving ground (a platform carried through the step) is met where it
    // stands at the step's start, by the body's move as seen from it: `seen`
    // takes where the body goes to where it goes as the ground sees it.
    bool moving = false;
    btTransform seen = btTransform::getIdentity();
  };

  // Where the awake dynamic body would be after the step (in `to`), and
  // whether it moves far enough to be swept there: against everything
  // (`upTo` infinite), or, moving less than its own sweep asks, against the
  // floors thinner than `upTo` (see Body::thin) alone.
  bool Fast(btRigidBody* body, btScalar dt, btTransform& to, btScalar& upTo) const;

  bool Sweep(btRigidBody* body, const btTransform& to, btScalar dt, btScalar upTo, SweepHit& hit) const;

  // World::Thinnest, read once a step: the library's own functions are
  // called through its symbol table, and asked of every moving body twice a
  // step it cost 0.08% of a 1,000-box step.
  btScalar thinnest = BT_LARGE_FLOAT;
};

namespace {

Body* BodyOf(const btCollisionObject* o) { return o ? static_cast<Body*>(o->getUserPointer()) : nullptr; }

// Asks the overlap callback for every overlapping pair in every step; a
// vetoed pair also loses the contacts it kept from earlier steps.
void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& d, const btDispatcherInfo& info) {
  auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
  auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
  if (!d.needsCollision(o0, o1)) return;
  World* w = static_cast<Dispatcher&>(d).owner;
  Body* b0 = BodyOf(o0);
  Body* b1 = BodyOf(o1);
  bool veto = !b0 || !b1 || b0->destroyed || b1->destroyed;
  if (!veto && w->overlap)
    veto = !w->overlap(reinterpret_cast<NewtonMaterial*>(&w->overlapMaterial), reinterpret_cast<NewtonBody*>(b0),
                       reinterpret_cast<NewtonBody*>(b1), 0);
  if (veto) {
    if (pair.m_algorithm) {
      btManifoldArray manifolds;
      pair.m_algorithm->getAllContactManifolds(manifolds);
      for (int i = 0; i < manifolds.size(); ++i) manifolds[i]->clearManifold();
    }
    return;
  }
  // Bullet's own near callback, but for the test above, which it would
  // make again: a virtual call reading both bodies, for every pair in every
  // step.
  btCollisionObjectWrapper w0(nullptr, o0->getCollisionShape(), o0, o0->getWorldTransform(), -1, -1);
  btCollisionObjectWrapper w1(nullptr, o1->getCollisionShape(), o1, o1->getWorldTransform(), -1, -1);
  if (!pair.m_algorithm) pair.m_algorithm = d.findAlgorithm(&w0, &w1, nullptr, BT_CONTACT_POINT_ALGORITHMS);
  if (!pair.m_algorithm) return;
  btManifoldResult result(&w0, &w1);
  if (info.m_dispatchFunc == btDispatcherInfo::DISPATCH_DISCRETE) {
    pair.m_algorithm->processCollision(&w0, &w1, info, &result);
  } else {
    const btScalar toi = pair.m_algorithm->calculateTimeOfImpact(o0, o1, info, &result);
    if (info.m_timeOfImpact > toi) info.m_timeOfImpact = toi;
  }
}

}  // namespace

bool SweepFilter::needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const {
  // Bullet's own group and mask test.
  if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask) || !(p1->m_collisionFilterGroup & p0->m_collisionFilterMask))
    return false;
  if (!sweeping) return true;
  Body* b0 = BodyOf(static_cast<btCollisionObject*>(p0->m_clientObject));
  Body* b1 = BodyOf(static_cast<btCollisionObject*>(p1->m_clientObject));
  if (!b0 || !b1 || b0->destroyed || b1->destroyed) return false;
  if (!owner->overlap) return true;
  return owner->overlap(reinterpret_cast<NewtonMaterial*>(&owner->overlapMaterial), reinterpret_cast<NewtonBody*>(b0),
                        reinterpret_cast<NewtonBody*>(b1), 0) != 0;
}

namespace {

// The hits of a fast body's sweep that stop it, as Bullet takes them: the
// nearest that the body moves towards, by more than the sweep may sink into
// what it meets (`allowed`), on what the sweep met (`current`).
struct FastSweepResult : btCollisionWorld::ClosestConvexResultCallback {
  FastSweepResult(const btVector3& from, const btVector3& to) : ClosestConvexResultCallback(from, to) {}
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
    if (r.m_hitNormalLocal.dot(m_convexToWorld - m_convexFromWorld) >= -allowed) return 1;
    hit = current;
    return ClosestConvexResultCallback::addSingleResult(r, normalInWorldSpace);
  }
  btScalar allowed = 0;
  const btCollisionObject* current = nullptr;
  const btCollisionObject* hit = nullptr;
};

// Filled into room the thread keeps, so that a step allocates nothing.
struct SweepCandidates : btBroadphaseAabbCallback {
  explicit SweepCandidates(std::vector<btCollisionObject*>& room) : objects(room) { objects.clear(); }
  std::vector<btCollisionObject*>& objects;
  bool process(const btBroadphaseProxy* proxy) override {
    objects.push_back(static_cast<btCollisionObject*>(proxy->m_clientObject));
    return true;
  }
};

}  // namespace

bool DynamicsWorld::Fast(btRigidBody* body, btScalar dt, btTransform& to, btScalar& upTo) const {
  upTo = BT_LARGE_FLOAT;
  if (!body->isActive() || body->isStaticOrKinematicObject()) return false;
  body->predictIntegratedTransform(dt, to);
  if (!getDispatchInfo().m_useContinuous || !(body->getCcdSquareMotionThreshold() > 0)) return false;
  const btTransform& from = body->getWorldTransform();
  const btScalar threshold = body->getCcdSquareMotionThreshold();
  const btScalar move = (to.getOrigin() - from.getOrigin()).length();
  if (threshold < move * move) return true;
  // A part off the centre of mass moves with the body's turn as well, by
  // at most the turn times the shape's reach.
  const Body* owner = BodyOf(body);
  if (!owner) return false;
  const btScalar most = move + body->getAngularVelocity().length() * dt * owner->reach;
  if (threshold < most * most)
    for (const Body::SweptBall& ball : owner->swept)
      if (threshold < (to * ball.centre - from * ball.centre).length2()) return true;
  // Slower, it lands up to `most` deep: past the middle of a floor of less
  // than twice that, where its contacts would push it on out of the
  // floor's far side. It is swept against such floors alone, once it may
  // land within a fifth of a floor's middle (a turn, or a contact's
  // margin, takes it that much further).
  upTo = most * btScalar(1.25);
  if (upTo > thinnest) return true;
  upTo = BT_LARGE_FLOAT;
  return false;
}

// Bullet sweeps a fast convex body as a sphere inside it along its way,
// turned as it starts; every fast body is swept here, as the balls inside
// the convex parts of its shape (Body::swept, see ApplyContinuous), each
// from where it starts to where the body's move and turn take it, and stops
// where the first of them meets something.
// What the sweeps meet and which hits stop them are Bullet's; but a big
// shape is met through its part near the sweep (see ClipShape), as the
// world's convex casts meet it, so that a landing does not depend on how far
// the ground reaches beyond the body. A hit on a triangle tree or height
// field takes the surface's normal there (SurfaceNormal), as the contacts
// that follow do.
bool DynamicsWorld::Sweep(btRigidBody* body, const btTransform& to, btScalar dt, btScalar upTo,
                          SweepHit& hit) const {
  const Body* owner = BodyOf(body);
  if (!owner || owner->swept.empty()) return false;
  const btTransform& from = body->getWorldTransform();
  btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
  for (const Body::SweptBall& ball : owner->swept) {
    const btVector3 r(ball.radius, ball.radius, ball.radius);
    for (const btVector3& at : {from * ball.centre, to * ball.centre}) {
      lo.setMin(at - r);
      hi.setMax(at + r);
    }
  }
  thread_local std::vector<btCollisionObject*> room;
  SweepCandidates candidates(room);
  m_broadphasePairCache->aabbTest(lo, hi, candidates);
  FastSweepResult result(from.getOrigin(), to.getOrigin());
  const btVector3 reach(kCastClipReach, kCastClipReach, kCastClipReach);
  std::vector<std::unique_ptr<btCollisionShape>> clipped;
  btCollisionObject local;
  btBroadphaseProxy* self = body->getBroadphaseHandle();
  for (btCollisionObject* other : candidates.objects) {
    if (other == body || !other->hasContactResponse()) continue;
    if (upTo < BT_LARGE_FLOAT) {
      const Body* floor = BodyOf(other);
      if (!floor || !(floor->thin < upTo)) continue;
    }
    if (!filter.needBroadphaseCollision(other->getBroadphaseHandle(), self) ||
        !m_dispatcher1->needsCollision(body, other) || !m_dispatcher1->needsResponse(body, other))
      continue;
    btTransform seen = btTransform::getIdentity();
    const btRigidBody* ground = btRigidBody::upcast(other);
    const bool moving = ground && ground->isKinematicObject();
    btVector3 near = reach;
    if (moving) {
      btTransform groundTo;
      btTransformUtil::integrateTransform(ground->getWorldTransform(), ground->getLinearVelocity(),
                                          ground->getAngularVelocity(), dt, groundTo);
      seen = ground->getWorldTransform() * groundTo.inverse();
      for (const Body::SweptBall& ball : owner->swept) {
        const btVector3 at = to * ball.centre, slip = seen * at - at;
        near.setMax(reach + slip.absolute());
      }
    }
    btTransform cut;
    clipped.clear();
    const btCollisionShape* part =
        ClipShape(other->getCollisionShape(), other->getWorldTransform(), lo - near, hi + near, clipped, cut);
    if (!part) continue;
    local.setCollisionShape(const_cast<btCollisionShape*>(part));
    local.setWorldTransform(other->getWorldTransform() * cut);
    result.current = other;
    for (const Body::SweptBall& ball : owner->swept) {
      // Each ball goes straight from where it starts to where the body's
      // turn and move take it: a ball off the centre of mass swings with
      // the turn.
      const btTransform start(from.getBasis(), from * ball.centre), end(from.getBasis(), seen * (to * ball.centre));
      result.m_convexFromWorld = start.getOrigin();
      result.m_convexToWorld = end.getOrigin();
      // Bullet lets a sweep sink 4 cm into what it meets: through a thin
      // floor, and for a small body further than its size. A ball sinks at
      // most half its radius, so its centre stays above what it meets.
      result.allowed = std::min(getDispatchInfo().m_allowedCcdPenetration, 0.5f * ball.radius);
      btSphereShape sphere(ball.radius);
      const btScalar before = result.m_closestHitFraction;
      btCollisionWorld::objectQuerySingle(&sphere, start, end, &local, part, local.getWorldTransform(), result, 0);
      if (result.m_closestHitFraction < before) {
        if (part->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
          // A ball's normal where the swept ball met it runs through the
          // swept ball's centre then (the caster's is GJK's, within its stop).
          btVector3 onBall;
          btScalar gap;
          BallContact(local.getWorldTransform().getOrigin(), static_cast<const btSphereShape*>(part)->getRadius(),
                      start.getOrigin().lerp(end.getOrigin(), result.m_closestHitFraction), onBall,
                      result.m_hitNormalWorld, gap);
        } else if (!RoundNormal(part, local.getWorldTransform(), result.m_hitPointWorld, result.m_hitNormalWorld)) {
          SurfaceNormal(other->getCollisionShape(), other->getWorldTransform(), result.m_hitPointWorld,
                        start.getOrigin(), result.m_hitNormalWorld);
        }
        hit.travel = (end.getOrigin() - start.getOrigin()) * result.m_closestHitFraction;
        hit.moving = moving;
        hit.seen = seen;
      }
    }
  }
  if (!result.hit || !(result.m_closestHitFraction < 1)) return false;
  hit.fraction = result.m_closestHitFraction;
  hit.normal = result.m_hitNormalWorld;
  hit.object = result.hit;
  return true;
}

World::World() {
  config = new CollisionConfiguration();
  dispatcher = new Dispatcher(config, this);
  dispatcher->setNearCallback(NearCallback);
  // Big shapes are met through their part near the other shape.
  RegisterCutAlgorithms(dispatcher, config, createFuncs);
  // Flat triangle ground is met as a box.
  RegisterSurfaceAlgorithms(dispatcher, config, createFuncs);
  broadphase = new btDbvtBroadphase();
  solver = new Solver();
  dynamics = new DynamicsWorld(dispatcher, broadphase, solver, config, this);
  dynamics->setGravity(btVector3(0, 0, 0));
  dynamics->setForceUpdateAllAabbs(false);
}

World::~World() {
  for (Joint* j : joints) delete j;
  joints.clear();
  for (Joint* j : pendingJoints) delete j;
  while (first) {
    Body* b = first;
    Unlink(b);
    b->destroyed = true;
    pendingBodies.push_back(b);
  }
  for (Body* b : pendingBodies) {
    RemoveFromBullet(b);
    b->bshape.Clear();
    delete b->rb;
    if (b->collision) b->collision->Release();
    delete b;
  }
  delete dynamics;
  delete solver;
  delete broadphase;
  delete dispatcher;
  delete config;
}

void World::Link(Body* b) {
  b->prev = lastBody;
  b->next = nullptr;
  if (lastBody) lastBody->next = b; else first = b;
  lastBody = b;
}

void World::Unlink(Body* b) {
  if (b->prev) b->prev->next = b->next; else if (first == b) first = b->next;
  if (b->next) b->next->prev = b->prev; else if (lastBody == b) lastBody = b->prev;
  b->prev = b->next = nullptr;
}

void World::AddToBullet(Body* b) {
  if (!b->rb || b->inWorld) return;
  dynamics->addRigidBody(b->rb);
  b->inWorld = true;
  b->inWorldDynamic = b->Dynamic();
  thinnestKnown = false;
}

float World::Thinnest() {
  if (thinnestKnown) return thinnest;
  thinnest = std::numeric_limits<float>::infinity();
  for (const Body* b = first; b; b = b->next)
    if (b->inWorld) thinnest = std::min(thinnest, b->thin);
  thinnestKnown = true;
  return thinnest;
}

void World::Queue(Body* b) {
  b->queued = true;
  queued.push_back(b);
}

void World::FlushQueue() {
  std::vector<Body*> q;
  q.swap(queued);
  for (Body* b : q) {
    b->queued = false;
    b->enteredStep = steps;
    if (!b->destroyed) AddToBullet(b);
  }
}

void World::RemoveFromBullet(Body* b) {
  if (!b->rb || !b->inWorld) return;
  static_cast<DynamicsWorld*>(dynamics)->ForgetSweepContacts();
  dynamics->removeRigidBody(b->rb);
  b->inWorld = false;
  thinnestKnown = false;
}

void World::WakeTouching(const btCollisionObject* o) {
  int n = dispatcher->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
    if (m->getNumContacts() == 0) continue;
    const btCollisionObject* other = m->getBody0() == o ? m->getBody1() : m->getBody1() == o ? m->getBody0() : nullptr;
    if (other && !other->isStaticOrKinematicObject()) other->activate(true);
  }
  // Vehicles touch their ground through rays, not contacts.
  for (Joint* j : joints)
    if (btRigidBody* rb = j->StandsOn(o)) rb->activate(true);
}

void World::DestroyJoint(Joint* j) {
  auto it = std::find(joints.begin(), joints.end(), j);
  if (it == joints.end()) return;  // unknown or already destroyed
  joints.erase(it);
  j->Detach();
  if (inUpdate) pendingJoints.push_back(j);
  else delete j;
}

void World::DestroyBody(Body* b) {
  if (b->destroyed) return;
  b->destroyed = true;
  Unlink(b);
  // Bodies resting on this one must not stay asleep in mid-air.
  if (b->rb && b->inWorld) WakeTouching(b->rb);
  // Joints of the body stop acting; their handles stay valid until the
  // caller destroys them.
  std::vector<JointBase*> js = b->joints;
  for (JointBase* jb : js)
    if (jb->kind == JOINT_CONSTRAINT) static_cast<Joint*>(jb)->Detach();
  if (b->tireHost) b->tireHost->TireDestroyed(b->tireIndex);
  if (b->queued) {
    queued.erase(std::find(queued.begin(), queued.end(), b));
    b->queued = false;
  }
  if (b->moved) {
    moved.erase(std::find(moved.begin(), moved.end(), b));
    b->moved = false;
  }
  if (inUpdate) {
    pendingBodies.push_back(b);
    return;
  }
  RemoveFromBullet(b);
  b->bshape.Clear();
  delete b->rb;
  if (b->collision) b->collision->Release();
  delete b;
}

void World::CarryMoved(float dt) {
  carried.clear();
  for (Body* b : moved) {
    b->moved = false;
    if (b->destroyed || !b->inWorld || b->Dynamic()) continue;
    btRigidBody* rb = b->rb;
    const btTransform to = rb->getWorldTransform();
    const btVector3 v = (to.getOrigin() - b->movedFrom.getOrigin()) / dt;
    // The turn the shorter way round (Bullet's own reading of two poses may
    // take the longer one past a third of a turn).
    btQuaternion turn = to.getRotation() * b->movedFrom.getRotation().inverse();
    if (turn.getW() < 0) turn = -turn;
    const btVector3 half(turn.getX(), turn.getY(), turn.getZ());
    const btScalar angle = 2 * std::atan2(half.length(), turn.getW());
    const btVector3 w = angle > 0 ? half.normalized() * (angle / dt) : btVector3(0, 0, 0);
    if (v.fuzzyZero() && w.fuzzyZero()) continue;  // back where it stood
    // A teleport: it stays static where it was put (what it touched was
    // woken by the placement) and carries nothing. The speed is the body
    // origin's, as the caller placed it; Bullet's frame sits at the centre of
    // mass, which a turn alone moves too. A turn whose way round the other
    // side is within the rate bound and not twice as far cannot be told from
    // it (see the header).
    const btVector3 origin = (to * b->bshape.frameInverse).getOrigin();
    const btVector3 was = (b->movedFrom * b->bshape.frameInverse).getOrigin();
    const btScalar most = NEWTON_PLATFORM_MAX_TURN_RATE * dt;
    if ((origin - was).length() > NEWTON_PLATFORM_MAX_SPEED * dt || angle > most ||
        (angle > kSureTurn && 2 * SIMD_PI - angle <= most))
      continue;
    // What rests on it keeps its place on it: the solver gives a contact the
    // platform's velocity there, along the tangent of a turn, which takes a
    // resting body off its arc, outwards by a little more every step. An
    // anchored contact (Bullet's friction anchor) keeps where it first held
    // on both bodies while friction holds, and its friction pulls the two
    // points back together.
    rb->setCollisionFlags((rb->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
                          btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_HAS_FRICTION_ANCHOR);
    rb->setWorldTransform(b->movedFrom);
    rb->setInterpolationWorldTransform(b->movedFrom);
    // The solver takes a kinematic body's velocity as it finds it. The body
    // stays asleep, as static bodies are, so that Bullet does not work the
    // velocity out again from its transforms.
    rb->setLinearVelocity(v);
    rb->setAngularVelocity(w);
    dynamics->updateSingleAabb(rb);
    carried.emplace_back(b, to);
  }
  moved.clear();
}

void World::SettleCarried() {
  const btVector3 zero(0, 0, 0);
  for (auto& [b, to] : carried) {
    btRigidBody* rb = b->rb;
    const int carrying = btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_HAS_FRICTION_ANCHOR;
    rb->setCollisionFlags((rb->getCollisionFlags() & ~carrying) | btCollisionObject::CF_STATIC_OBJECT);
    rb->setWorldTransform(to);
    rb->setInterpolationWorldTransform(to);
    rb->setLinearVelocity(zero);
    rb->setAngularVelocity(zero);
    dynamics->updateSingleAabb(rb);
  }
  carried.clear();
}

void World::FlushPending() {
  std::vector<Body*> readd;
  readd.swap(pendingReadd);
  for (Body* b : readd)
    if (!b->destroyed) b->RebuildShape();
  std::vector<Body*> bodies;
  bodies.swap(pendingBodies);
  for (Body* b : bodies) {
    RemoveFromBullet(b);
    b->bshape.Clear();
    delete b->rb;
    if (b->collision) b->collision->Release();
    delete b;
  }
  std::vector<Joint*> js;
  js.swap(pendingJoints);
  for (Joint* j : js) delete j;
}

void World::Restore(Body* b) {
  btRigidBody* rb = b->rb;
  rb->setWorldTransform(b->last);
  rb->setInterpolationWorldTransform(b->last);
  const btVector3 zero(0, 0, 0);
  rb->setLinearVelocity(zero);
  rb->setAngularVelocity(zero);
  rb->setInterpolationLinearVelocity(zero);
  rb->setInterpolationAngularVelocity(zero);
  rb->clearForces();
  int n = dispatcher->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
    if (m->getBody0() == rb || m->getBody1() == rb) m->clearManifold();
  }
  rb->forceActivationState(ISLAND_SLEEPING);
  dynamics->updateSingleAabb(rb);
}

void World::ProcessContacts() {
  int n = dispatcher->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
    int np = m->getNumContacts();
    if (np == 0) continue;
    auto awake = [](const btCollisionObject* o) { return !o->isStaticOrKinematicObject() && o->isActive(); };
    if (!awake(m->getBody0()) && !awake(m->getBody1())) continue;  // a resting pair reports nothing
    Body* b0 = BodyOf(m->getBody0());
    Body* b1 = BodyOf(m->getBody1());
    // A contact nobody edits takes the defaults; the callback starts from
    // them and whatever it keeps is written back below.
    if (!process || !b0 || !b1 || b0->destroyed || b1->destroyed) {
      for (int k = 0; k < np; ++k) {
        btManifoldPoint& p = m->getContactPoint(k);
        p.m_combinedFriction = kDefaultFriction;
        p.m_combinedRestitution = 0;
      }
      continue;
    }
    ContactJoint& cj = scratchJoint;
    cj.kind = JOINT_CONTACT;
    cj.body0 = b0;
    cj.body1 = b1;
    cj.manifold = m;
    cj.timestep = timestep;
    cj.count = np;
    for (int k = 0; k < np; ++k) {
      Contact& c = cj.contacts[k];
      c = Contact();
      c.joint = &cj;
      c.index = k;
      c.friction[0] = c.friction[1] = kDefaultFriction;
      c.normal = m->getContactPoint(k).m_normalWorldOnB;
    }
    process(reinterpret_cast<NewtonJoint*>(&cj), timestep, 0);
    for (int k = 0; k < np; ++k) {
      const Contact& c = cj.contacts[k];
      if (c.removed) continue;
      btManifoldPoint& p = m->getContactPoint(k);
      p.m_combinedRestitution = c.restitution;
      p.m_combinedFriction = 0.5f * (c.friction[0] + c.friction[1]);
      if (c.normalSet) p.m_normalWorldOnB = c.normal;
    }
    // Remove from the back: removing a point moves the last one into its slot.
    for (int k = np - 1; k >= 0; --k)
      if (cj.contacts[k].removed) m->removeContactPoint(k);
  }
}

namespace {

// Whether a shape at `origin` reaching `reach` from it surely overlaps the
// box lo..hi (false when it may not): the box of a shape turned any way
// contains points within its reach of its origin, so it overlaps lo..hi
// along every axis where the origin stands that far inside. The padding
// covers the rounding of the shape's box.
inline bool WellInside(const btVector3& origin, float reach, const btVector3& lo, const btVector3& hi) {
  const FloatLanes o = Lanes(origin);
  constexpr int kNoSign = std::numeric_limits<int>::max();
  const IntLanes magnitude = reinterpret_cast<IntLanes>(o) & IntLanes{kNoSign, kNoSign, kNoSign, kNoSign};
  const FloatLanes size = reinterpret_cast<FloatLanes>(magnitude);  // |o| lane by lane
  const FloatLanes pad = Lanes(reach * 1.001f) + size * Lanes(1e-4f);
  const IntLanes in = (o - pad > Lanes(lo)) & (o + pad < Lanes(hi));
  return in[0] && in[1] && in[2];
}

}  // namespace

void World::Step(float dt) {
  FlushQueue();
  inUpdate = true;
  timestep = dt;
  btAlignedObjectArray<btRigidBody*>& arr = dynamics->getNonStaticRigidBodies();
  for (int i = 0; i < arr.size(); ++i) {
    btRigidBody* rb = arr[i];
    Body* b = BodyOf(rb);
    if (!b || b->destroyed || !rb->isActive()) continue;
    // A body woken by a touch after a freeze keeps auto-sleep off if it was.
    if (!b->autoSleep && rb->getActivationState() != DISABLE_DEACTIVATION)
      rb->forceActivationState(DISABLE_DEACTIVATION);
    // A step moves a body only by what its force callback adds: anything
    // added outside the callback is dropped here.
    b->force.setZero();
    b->torque.setZero();
    if (b->forceCallback) b->forceCallback(reinterpret_cast<NewtonBody*>(b), dt, 0);
    if (b->destroyed) continue;
    if (!b->force.isZero()) rb->applyCentralForce(b->force);
    // A torque turns the body's spin before the solver runs, not as Bullet's
    // applied torque: Bullet's contacts see applied forces but not an
    // applied torque, whose spin they then cancel only in the next step,
    // through friction below the centre of mass; a body resting on the
    // ground under a steady torque that its contacts should balance (a
    // weight standing off its middle) slid away at a steady speed, 0.3 m/s
    // for a 0.2 kg box.
    if (!b->torque.isZero() && dt > 0)
      rb->setAngularVelocity(rb->getAngularVelocity() +
                             rb->getInvInertiaTensorWorld() * (b->torque * rb->getAngularFactor()) * dt);
    b->force.setZero();
    b->torque.setZero();
  }
  if (dt > 0) {
    // The moving ground first: a vehicle's wheels meet it where the step
    // starts, at its velocity.
    CarryMoved(dt);
    for (size_t i = 0; i < joints.size(); ++i) joints[i]->PreStep(dt);
    dynamics->stepSimulation(dt, 0, dt);
    SettleCarried();
    ++steps;
  }
  for (int i = 0; i < arr.size(); ++i) {
    btRigidBody* rb = arr[i];
    Body* b = BodyOf(rb);
    if (!b || b->destroyed) continue;
    // Checked whatever the body's state. Bullet takes a body whose box
    // overflows (a NaN, or a speed no scene has) out of the simulation for
    // good; it goes back like a NaN one.
    const btTransform& pose = rb->getWorldTransform();
    if (rb->getActivationState() == DISABLE_SIMULATION ||
        !Finite(pose.getBasis()[0], pose.getBasis()[1], pose.getBasis()[2], pose.getOrigin(), rb->getLinearVelocity(),
                rb->getAngularVelocity()))
      Restore(b);
    bool active = rb->isActive();
    if (active || b->wasActive) {
      const btTransform& t = rb->getWorldTransform();
      if (!(t == b->last)) {
        b->last = t;
        if (b->transformCallback) {
          float m[16];
          TransformToMatrix(b->Matrix(), m);
          b->transformCallback(reinterpret_cast<NewtonBody*>(b), m, 0);
        }
      }
      if (active && !WellInside(t.getOrigin(), b->reach, worldMin, worldMax)) {
        // A body that leaves the world box stops there.
        btVector3 lo, hi;
        rb->getAabb(lo, hi);
        if (hi.x() < worldMin.x() || hi.y() < worldMin.y() || hi.z() < worldMin.z() || lo.x() > worldMax.x() ||
            lo.y() > worldMax.y() || lo.z() > worldMax.z()) {
          rb->setLinearVelocity(btVector3(0, 0, 0));
          rb->setAngularVelocity(btVector3(0, 0, 0));
          rb->forceActivationState(ISLAND_SLEEPING);
          active = false;
        }
      }
    }
    b->wasActive = active;
  }
  for (size_t i = 0; i < joints.size(); ++i) joints[i]->PostStep();
  inUpdate = false;
  FlushPending();
}

}  // namespace qphys

using namespace qphys;

namespace {

Contact* M(const NewtonMaterial* m) { return reinterpret_cast<Contact*>(const_cast<NewtonMaterial*>(m)); }

btManifoldPoint* PointOf(const Contact* c) {
  if (!c || !c->joint || !c->joint->manifold || c->index >= c->joint->manifold->getNumContacts()) return nullptr;
  return &c->joint->manifold->getContactPoint(c->index);
}

struct Hit {
  Body* body;
  float t;
  btVector3 normal;
  int id;
};

struct RayAll : btCollisionWorld::RayResultCallback {
  NewtonWorldRayPrefilterCallback prefilter = nullptr;
  void* user = nullptr;
  std::vector<Hit> hits;
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    Body* b = BodyOf(static_cast<btCollisionObject*>(proxy->m_clientObject));
    if (!b || b->destroyed) return false;
    if (prefilter && !prefilter(reinterpret_cast<NewtonBody*>(b), reinterpret_cast<NewtonCollision*>(b->collision), user))
      return false;
    return true;
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
    Body* b = BodyOf(r.m_collisionObject);
    btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                     : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    n.safeNormalize();
    int id = 0;
    if (b && b->collision && b->collision->kind == SERIALIZE_ID_TREE && r.m_localShapeInfo &&
        r.m_localShapeInfo->m_triangleIndex >= 0 &&
        size_t(r.m_localShapeInfo->m_triangleIndex) < b->collision->attributes.size())
      id = b->collision->attributes[size_t(r.m_localShapeInfo->m_triangleIndex)];
    hits.push_back(Hit{b, r.m_hitFraction, n, id});
    return m_closestHitFraction;  // keep looking: every hit goes to the filter
  }
};

struct CastCandidates : btBroadphaseAabbCallback {
  std::vector<btCollisionObject*> objects;
  bool process(const btBroadphaseProxy* proxy) override {
    objects.push_back(static_cast<btCollisionObject*>(proxy->m_clientObject));
    return true;
  }
};

struct Closest : btCollisionWorld::ConvexResultCallback {
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool) override {
    if (r.m_hitFraction < m_closestHitFraction) m_closestHitFraction = r.m_hitFraction;
    return m_closestHitFraction;
  }
};

struct ContactsAt : btCollisionWorld::ContactResultCallback {
  const btCollisionObject* probe = nullptr;
  float deepest = 0;  // most negative distance seen
  std::vector<std::pair<btVector3, btVector3>> points;  // point on the body, normal towards the probe
  std::vector<float> distances;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                           const btCollisionObjectWrapper*, int, int) override {
    bool probeIsA = w0->getCollisionObject() == probe;
    btVector3 n = probeIsA ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;
    btVector3 p = probeIsA ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA();
    points.emplace_back(p, n);
    distances.push_back(cp.getDistance());
    deepest = std::min(deepest, float(cp.getDistance()));
    return 0;
  }
};

// The contacts of the probe placed at `at` with obj, out to the cast's reach.
void CastContactsAt(btCollisionWorld* world, btCollisionObject& probe, const btTransform& at, btCollisionObject* obj,
                    ContactsAt& out) {
  probe.setWorldTransform(at);
  out.probe = &probe;
  out.m_closestDistanceThreshold = kCastContactReach;
  world->contactPairTest(&probe, obj, out);
}

// Where along the sweep (0 to 1) the probe first touches obj, for a sweep
// that Bullet's caster let through although it ends touching: the caster
// drops a hit whose normal it cannot settle. Halves the sweep; false when
// the end does not touch (the sweep passed nothing or tunnelled through).
bool FirstTouch(btCollisionWorld* world, btCollisionObject& probe, const btTransform& frame, const btTransform& from,
                const btTransform& to, btCollisionObject* obj, float& t) {
  auto touches = [&](float f) {
    btTransform at = from;
    at.setOrigin(from.getOrigin().lerp(to.getOrigin(), f));
    ContactsAt c;
    CastContactsAt(world, probe, at * frame, obj, c);
    return c.deepest < 0;
  };
  if (!touches(1)) return false;
  float lo = 0, hi = 1;
  for (int i = 0; i < kCastHalvings; ++i) {
    const float mid = 0.5f * (lo + hi);
    (touches(mid) ? hi : lo) = mid;
  }
  t = hi;
  return true;
}

// The normal of obj's surface at contact point p of a probe that swept
// `swept` along dir before it stopped there: n itself when it pushes against
// the sweep, else the surface's own normal, read by a ray along the path by
// which the probe's touching point came (where it met nothing), or n when
// that ray finds no surface.
btVector3 SweptNormal(btCollisionObject* obj, const btVector3& p, const btVector3& dir, float swept, const btVector3& n) {
  if (dir.isZero() || n.dot(-dir) >= kCastNormalFloor) return n;
  const btVector3 a = p - dir * (swept + kCastContactReach), b = p + dir * kCastContactReach;
  btCollisionWorld::ClosestRayResultCallback ray(a, b);
  RayTestShape(a, b, obj, obj->getCollisionShape(), obj->getWorldTransform(), ray);
  if (!ray.hasHit()) return n;
  btVector3 surface = ray.m_hitNormalWorld;
  surface.safeNormalize();
  return surface.dot(-dir) >= kCastNormalFloor ? surface : n;
}

// Moves a sweep that stopped at t (0 to 1 along dir, of the given length)
// on until the probe touches obj: by the gap each contact still leaves,
// divided by how fast the sweep closes it. Bullet's caster stops up to two
// margins short, and further on a slope.
float CloseGap(btCollisionWorld* world, btCollisionObject& probe, const btTransform& frame, const btTransform& from,
               const btVector3& dir, float length, btCollisionObject* obj, float t) {
  if (length <= 0) return t;
  for (int round = 0; round < kCastCloseRounds; ++round) {
    btTransform at = from;
    at.setOrigin(from.getOrigin() + dir * (t * length));
    ContactsAt c;
    CastContactsAt(world, probe, at * frame, obj, c);
    float move = BT_LARGE_FLOAT;
    for (size_t k = 0; k < c.points.size(); ++k) {
      btVector3 n = c.points[k].second;
      n.safeNormalize();
      const float closing = -n.dot(dir);
      if (closing < kCastNormalFloor) continue;
      move = std::min(move, c.distances[k] / closing);
    }
    if (move == BT_LARGE_FLOAT) break;
    const float next = std::clamp(t + move / length, 0.0f, 1.0f);
    if (std::fabs(next - t) * length < 1e-5f) {
      t = next;
      break;
    }
    t = next;
  }
  return t;
}

void ConvexLeaves(const Collision* c, const btTransform& parent, std::vector<std::pair<const Collision*, btTransform>>& out) {
  if (c->kind == SERIALIZE_ID_COMPOUND) {
    for (const Collision* ch : c->children) ConvexLeaves(ch, parent * c->offset, out);
    return;
  }
  if (c->IsConvex() && c->shape) out.emplace_back(c, parent * c->placement);
}

}  // namespace

extern "C" {

NewtonWorld* NewtonCreate(NewtonAllocMemory, NewtonFreeMemory) { return reinterpret_cast<NewtonWorld*>(new World()); }

void NewtonDestroy(const NewtonWorld* world) { delete W(world); }

void NewtonUpdate(const NewtonWorld* world, float timestep) {
  World* w = W(world);
  if (!w || w->inUpdate) return;  // a callback cannot step its own world
  w->Step(timestep);
}

void NewtonSetSolverModel(const NewtonWorld* world, int model) {
  // Model 0 is the exact solver; the engine's choice 1 and above trade
  // iterations for speed. At 10 a box 100 times heavier than the plate it
  // stood on sank through the plate; 20 holds it at no measurable cost.
  W(world)->dynamics->getSolverInfo().m_numIterations = model <= 0 ? 30 : 20;
}

void NewtonSetPlatformArchitecture(const NewtonWorld*, int) {}
void NewtonSetFrictionModel(const NewtonWorld*, int) {}
void NewtonSetThreadsCount(const NewtonWorld*, int) {}
int NewtonGetThreadsCount(const NewtonWorld*) { return 1; }

void NewtonWorldCriticalSectionLock(const NewtonWorld* world) { W(world)->lock.lock(); }
void NewtonWorldCriticalSectionUnlock(const NewtonWorld* world) { W(world)->lock.unlock(); }

void NewtonSetWorldSize(const NewtonWorld* world, const float* minPoint, const float* maxPoint) {
  World* w = W(world);
  if (minPoint) w->worldMin = V(minPoint);
  if (maxPoint) w->worldMax = V(maxPoint);
}

const NewtonBody* NewtonWorldGetFirstBody(const NewtonWorld* world) {
  return reinterpret_cast<const NewtonBody*>(W(world)->first);
}

const NewtonBody* NewtonWorldGetNextBody(const NewtonWorld*, const NewtonBody* cur) {
  return cur ? reinterpret_cast<const NewtonBody*>(B(cur)->next) : nullptr;
}

int NewtonMaterialGetDefaultGroupID(const NewtonWorld*) { return 0; }

void NewtonMaterialSetCollisionCallback(const NewtonWorld* world, int, int, void* userData,
                                        NewtonOnAABBOverlap aabbOverlap, NewtonContactsProcess process) {
  World* w = W(world);
  w->materialUserData = userData;
  w->overlap = aabbOverlap;
  w->process = process;
}

float NewtonMaterialGetContactNormalSpeed(const NewtonMaterial* material) {
  Contact* c = M(material);
  btManifoldPoint* p = PointOf(c);
  if (!p) return 0;
  auto* a = btRigidBody::upcast(const_cast<btCollisionObject*>(c->joint->manifold->getBody0()));
  auto* b = btRigidBody::upcast(const_cast<btCollisionObject*>(c->joint->manifold->getBody1()));
  btVector3 va(0, 0, 0), vb(0, 0, 0);
  if (a) va = a->getVelocityInLocalPoint(p->getPositionWorldOnA() - a->getCenterOfMassPosition());
  if (b) vb = b->getVelocityInLocalPoint(p->getPositionWorldOnB() - b->getCenterOfMassPosition());
  // Positive while the bodies approach each other.
  return -(va - vb).dot(p->m_normalWorldOnB);
}

void NewtonMaterialGetContactForce(const NewtonMaterial* material, float* force) {
  Contact* c = M(material);
  btManifoldPoint* p = PointOf(c);
  btVector3 f(0, 0, 0);
  if (p && c->joint->timestep > 0) {
    f = p->m_normalWorldOnB * p->m_appliedImpulse + p->m_lateralFrictionDir1 * p->m_appliedImpulseLateral1 +
        p->m_lateralFrictionDir2 * p->m_appliedImpulseLateral2;
    f /= c->joint->timestep;
  }
  Put(f, force);
}

void NewtonMaterialGetContactPositionAndNormal(const NewtonMaterial* material, float* position, float* normal) {
  Contact* c = M(material);
  btManifoldPoint* p = PointOf(c);
  if (!p) {
    if (position) Put(btVector3(0, 0, 0), position);
    if (normal) Put(btVector3(0, 1, 0), normal);
    return;
  }
  if (position) Put((p->getPositionWorldOnA() + p->getPositionWorldOnB()) * 0.5f, position);
  if (normal) Put(c->normal, normal);
}

void NewtonMaterialSetContactSoftness(const NewtonMaterial*, float) {}

void NewtonMaterialSetContactElasticity(const NewtonMaterial* material, float restitution) {
  if (Contact* c = M(material)) c->restitution = std::max(0.0f, restitution);
}

void NewtonMaterialSetContactFrictionCoef(const NewtonMaterial* material, float staticCoef, float kineticCoef,
                                          int index) {
  Contact* c = M(material);
  if (!c || index < 0 || index > 1) return;
  c->friction[index] = std::max(0.0f, std::max(staticCoef, kineticCoef));
}

void NewtonMaterialSetContactNormalDirection(const NewtonMaterial* material, const float* dir) {
  Contact* c = M(material);
  if (!c || !dir) return;
  btVector3 n = V(dir);
  if (n.length2() < 1e-12f) return;
  n.normalize();
  // A direction far from the contact's own normal is ignored: a wall met by
  // a body that wants its contacts upright would otherwise hold nothing
  // apart, and the body would pass through it. Ground, slopes and edges are
  // well within the limit.
  float along = n.dot(c->normal);
  if (std::fabs(along) < kNormalTurnLimit) return;
  // Keep the contact's sense: the normal still points towards body0.
  if (along < 0) n = -n;
  c->normal = n;
  c->normalSet = true;
}

void* NewtonContactJointGetFirstContact(const NewtonJoint* joint) {
  JointBase* j = J(joint);
  if (!j || j->kind != JOINT_CONTACT) return nullptr;
  auto* cj = static_cast<ContactJoint*>(j);
  for (int k = 0; k < cj->count; ++k)
    if (!cj->contacts[k].removed) return &cj->contacts[k];
  return nullptr;
}

void* NewtonContactJointGetNextContact(const NewtonJoint* joint, void* contact) {
  JointBase* j = J(joint);
  if (!j || j->kind != JOINT_CONTACT || !contact) return nullptr;
  auto* cj = static_cast<ContactJoint*>(j);
  for (int k = static_cast<Contact*>(contact)->index + 1; k < cj->count; ++k)
    if (!cj->contacts[k].removed) return &cj->contacts[k];
  return nullptr;
}

void NewtonContactJointRemoveContact(const NewtonJoint* joint, void* contact) {
  JointBase* j = J(joint);
  if (!j || j->kind != JOINT_CONTACT || !contact) return;
  static_cast<Contact*>(contact)->removed = true;
}

NewtonMaterial* NewtonContactGetMaterial(const void* contact) {
  return reinterpret_cast<NewtonMaterial*>(const_cast<void*>(contact));
}

void NewtonWorldRayCast(const NewtonWorld* world, const float* p0, const float* p1,
                        NewtonWorldRayFilterCallback filter, void* userData,
                        NewtonWorldRayPrefilterCallback prefilter) {
  World* w = W(world);
  if (!w || !p0 || !p1 || !filter) return;
  btVector3 from = V(p0), to = V(p1);
  if ((to - from).length2() < 1e-20f) return;
  if (!w->inUpdate) w->FlushQueue();
  RayAll all;
  all.prefilter = prefilter;
  all.user = userData;
  RayTestWorld(w->dynamics, from, to, all);
  std::stable_sort(all.hits.begin(), all.hits.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
  float clip = 1.0f;
  for (const Hit& h : all.hits) {
    if (h.t > clip || h.body->destroyed) continue;
    float n[3];
    Put(h.normal, n);
    float r = filter(reinterpret_cast<NewtonBody*>(h.body), n, h.id, userData, h.t);
    clip = std::min(clip, r);
  }
}

int NewtonWorldConvexCast(const NewtonWorld* world, const float* matrix, const float* target,
                          const NewtonCollision* shape, float* hitParam, void* userData,
                          NewtonWorldRayPrefilterCallback prefilter, NewtonWorldConvexCastReturnInfo* info,
                          int maxContactsCount) {
  if (hitParam) *hitParam = 1.2f;
  World* w = W(world);
  const Collision* cast = C(shape);
  if (!w || !matrix || !target || !cast || !info || maxContactsCount <= 0) return 0;
  if (!w->inUpdate) w->FlushQueue();
  btTransform from = MatrixToTransform(matrix);
  btTransform to = from;
  to.setOrigin(V(target));
  btVector3 direction = to.getOrigin() - from.getOrigin();
  const float length = direction.length();
  if (length > 0) direction /= length;
  std::vector<std::pair<const Collision*, btTransform>> leaves;
  ConvexLeaves(cast, btTransform::getIdentity(), leaves);
  if (leaves.empty()) return 0;

  // Candidates: bodies whose boxes meet the swept box of the shape.
  btVector3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
  for (auto& [leaf, place] : leaves)
    for (const btTransform* t : {&from, &to}) {
      btVector3 a, b;
      leaf->shape->getAabb(*t * place, a, b);
      lo.setMin(a);
      hi.setMax(b);
    }
  CastCandidates cand;
  w->broadphase->aabbTest(lo, hi, cand);

  BodyShape probeShape;
  BuildBodyShape(probeShape, cast, btVector3(0, 0, 0), btVector3(1, 1, 1), false);
  btCollisionObject probe;
  probe.setCollisionShape(probeShape.shape);

  struct Rec {
    float t;
    btVector3 p, n;
    float pen;
    Body* body;
  };
  std::vector<Rec> recs;
  // What the probe can meet lies within the swept box, and so does where
  // it looks for contacts.
  const btVector3 reach(kCastClipReach, kCastClipReach, kCastClipReach);
  std::vector<std::unique_ptr<btCollisionShape>> clipped;
  for (btCollisionObject* body : cand.objects) {
    Body* b = BodyOf(body);
    if (!b || b->destroyed || !b->rb) continue;
    if (prefilter && !prefilter(reinterpret_cast<NewtonBody*>(b), reinterpret_cast<NewtonCollision*>(b->collision),
                                userData))
      continue;
    btTransform cut;
    const btCollisionShape* part =
        ClipShape(body->getCollisionShape(), body->getWorldTransform(), lo - reach, hi + reach, clipped, cut);
    if (!part) continue;
    btCollisionObject local;
    local.setCollisionShape(const_cast<btCollisionShape*>(part));
    local.setWorldTransform(body->getWorldTransform() * cut);
    local.setUserPointer(b);
    btCollisionObject* obj = &local;
    // A body the shape already overlaps at the start gives nothing.
    ContactsAt start;
    CastContactsAt(w->dynamics, probe, from * probeShape.frame, obj, start);
    if (start.deepest < -2e-3f) continue;
    float tb = 1.0f;
    bool hit = false;
    for (auto& [leaf, place] : leaves) {
      Closest res;
      btCollisionWorld::objectQuerySingle(static_cast<const btConvexShape*>(leaf->shape), from * place, to * place, obj,
                                          obj->getCollisionShape(), obj->getWorldTransform(), res, 0);
      if (res.hasHit() && res.m_closestHitFraction <= tb) {
        tb = res.m_closestHitFraction;
        hit = true;
      }
    }
    if (!hit && !FirstTouch(w->dynamics, probe, probeShape.frame, from, to, obj, tb)) continue;
    tb = CloseGap(w->dynamics, probe, probeShape.frame, from, direction, length, obj, tb);
    btTransform at = from;
    at.setOrigin(from.getOrigin().lerp(to.getOrigin(), tb));
    ContactsAt contacts;
    CastContactsAt(w->dynamics, probe, at * probeShape.frame, obj, contacts);
    for (size_t k = 0; k < contacts.points.size(); ++k) {
      if (contacts.distances[k] > kCastContactReach) continue;
      btVector3 n = contacts.points[k].second;
      n.safeNormalize();
      n = SweptNormal(obj, contacts.points[k].first, direction, tb * length, n);
      RoundNormal(part, local.getWorldTransform(), contacts.points[k].first, n);
      recs.push_back(Rec{tb, contacts.points[k].first, n, std::max(0.0f, -contacts.distances[k]), b});
    }
  }
  probeShape.Clear();
  std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.t < b.t; });
  int count = std::min<int>(int(recs.size()), maxContactsCount);
  for (int i = 0; i < count; ++i) {
    const Rec& r = recs[size_t(i)];
    NewtonWorldConvexCastReturnInfo& o = info[i];
    o = NewtonWorldConvexCastReturnInfo{};
    o.point0 = r.p.x();
    o.point1 = r.p.y();
    o.point2 = r.p.z();
    o.normal0 = r.n.x();
    o.normal1 = r.n.y();
    o.normal2 = r.n.z();
    o.penetration = r.pen;
    o.m_intersectionParam = r.t;
    o.m_contactID = i;
    o.m_hitBody = reinterpret_cast<NewtonBody*>(r.body);
  }
  if (hitParam && count > 0) *hitParam = recs[0].t;
  return count;
}

}  // extern "C"
