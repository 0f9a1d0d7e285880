// The joint library's multi-body vehicle on Bullet: a chassis body with
// suspended tires. Bullet's raycast vehicle finds the ground under each wheel
// and poses the wheels; before each step the springs push the chassis
// (SpringSolve), the drive pushes it where the tires meet the ground, and
// the tires' side grip is a row of Bullet's solver (TireGrip). Each tire is
// reported as a body of its own (matrix, velocity, transform callback), as
// callers of a multi-body vehicle expect.
//
// What the vehicle models: springs and dampers per unit of the chassis's
// mass; side grip up to friction (2) times the wheel's load, less what the
// drive takes of it; a drive of torque / radius at the ground, within the
// same grip. Not modelled: the tires' own mass and spin inertia (a push from
// rest accelerates the chassis alone: torque / radius / chassis mass),
// rolling resistance and brakes, and the ground's reaction to the springs
// and the grip.
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#include <LinearMath/btTransformUtil.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "physics-lib/detail/Internal.h"
#include "physics-lib/joint/SpringSolve.h"

namespace qphys {
namespace {

// The tires' grip: friction times the wheel's load.
constexpr float kGripFriction = 2.0f;
// How high the side grip acts: at 1 where the tire meets the ground, at 0
// at the height of the chassis's centre of mass (see TireGrip).
constexpr float kRollInfluence = 0.1f;
// What a wheel in the air keeps of its spin from one step to the next.
constexpr float kAirSpinKept = 0.99f;
// The narrowest tire body: a cylinder needs some width.
constexpr float kThinnestTire = 0.01f;
// The softest spring, per unit of the chassis's mass.
constexpr float kSoftestSpring = 1.0f;
// Bullet's wheels count their travel in centimetres.
constexpr float kCentimetresPerMetre = 100.0f;
// Squared lengths below this are no direction.
constexpr float kNoDirection = 1e-12f;

// Wheel rays hit every body but the chassis and other tires.
class Raycaster : public btVehicleRaycaster {
public:
  Raycaster(btDynamicsWorld* w, btRigidBody* chassis) : world_(w), chassis_(chassis) {}
  // The body the last ray hit (Bullet's vehicle keeps only that it hit).
  btRigidBody* hit = nullptr;
  void* castRay(const btVector3& from, const btVector3& to, btVehicleRaycasterResult& result) override {
    hit = nullptr;
    struct Cb : btCollisionWorld::ClosestRayResultCallback {
      Cb(const btVector3& a, const btVector3& b, btRigidBody* skip)
          : ClosestRayResultCallback(a, b), skip(skip) {}
      btRigidBody* skip;
      bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<btCollisionObject*>(proxy->m_clientObject);
        if (o == skip) return false;
        auto* b = static_cast<Body*>(o->getUserPointer());
        return b && !b->destroyed && ClosestRayResultCallback::needsCollision(proxy);
      }
    } cb(from, to, chassis_);
    // Exact on a ground of any size: a wheel that reads a big floor's
    // normal tilted pushes the car sideways for as long as it stands.
    RayTestWorld(world_, from, to, cb);
    if (!cb.hasHit()) return nullptr;
    auto* body = btRigidBody::upcast(const_cast<btCollisionObject*>(cb.m_collisionObject));
    if (!body || !body->hasContactResponse()) return nullptr;
    hit = body;
    result.m_hitPointInWorld = cb.m_hitPointWorld;
    result.m_hitNormalInWorld = cb.m_hitNormalWorld.normalized();
    result.m_distFraction = cb.m_closestHitFraction;
    return body;
  }

private:
  btDynamicsWorld* world_;
  btRigidBody* chassis_;
};

// One wheel's spring and damper on the ground, for the step's suspension.
struct Support {
  btVector3 normal;   // of the ground, the direction the spring pushes the chassis
  btVector3 arm;      // from the chassis's centre of mass to the contact point
  btVector3 turn;     // arm x normal: how a push there turns the chassis
  float target = 0;   // the spring's pace: what the chassis point's speed along the normal aims at
  float softness = 0; // how much the point's speed gives per unit of push
  float speed = 0;    // the point's speed along the normal that the step brings without the springs
  btVector3 ground;   // the velocity the chassis's point there takes riding the ground (GroundVelocity)
};

// The velocity at `point` of a chassis whose centre of mass is at `centre`
// that rides `ground` through a step of dt as a rigid body would: the centre
// goes where the ground's motion (Bullet's own integration) takes that
// point of it, along its arc, not its tangent, and the chassis turns as the
// ground does. Zero for ground that stands still.
btVector3 GroundVelocity(const btRigidBody* ground, const btVector3& centre, const btVector3& point, float dt) {
  if (!ground || dt <= 0) return btVector3(0, 0, 0);
  const btVector3 v = ground->getLinearVelocity(), w = ground->getAngularVelocity();
  if (v.isZero() && w.isZero()) return btVector3(0, 0, 0);
  const btTransform& now = ground->getCenterOfMassTransform();
  btTransform next;
  btTransformUtil::integrateTransform(now, v, w, dt, next);
  return (next * (now.inverse() * centre) - centre) / dt + w.cross(point - centre);
}

// The tires' side grip: a row per wheel on the ground that Bullet's solver
// solves with the step's contacts and joints (against the fixed world: the
// ground takes no reaction). It holds the contact point sideways at the
// ground's pace there (still on still ground), up to friction times the
// wheel's load.
class TireGrip : public btTypedConstraint {
public:
  struct Row {
    btVector3 axis, arm;  // the chassis point's direction and its lever from the centre of mass
    float limit = 0;      // largest impulse either way
    float target = 0;     // the ground's speed along axis under the point
  };
  explicit TireGrip(btRigidBody& chassis) : btTypedConstraint(CONTACT_CONSTRAINT_TYPE, chassis, getFixedBody()) {}
  void getInfo1(btConstraintInfo1* info) override {
    info->m_numConstraintRows = int(rows.size());
    info->nub = 0;
  }
  void getInfo2(btConstraintInfo2* info) override {
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const int k = int(i) * info->rowskip;
      const btVector3 angular = r.arm.cross(r.axis);
      for (int c = 0; c < 3; ++c) {
        info->m_J1linearAxis[k + c] = r.axis[c];
        info->m_J1angularAxis[k + c] = angular[c];
      }
      info->m_constraintError[k] = r.target;
      info->m_lowerLimit[k] = -r.limit;
      info->m_upperLimit[k] = r.limit;
    }
  }
  void setParam(int, btScalar, int) override {}
  btScalar getParam(int, int) const override { return 0; }

  std::vector<Row> rows;
};

struct Vehicle : Joint, TireHost {
  Raycaster* caster = nullptr;
  btRaycastVehicle* vehicle = nullptr;
  TireGrip* grip = nullptr;
  btRaycastVehicle::btVehicleTuning tuning;
  std::vector<Body*> tires;
  std::vector<float> radii;
  // Each tire's orientation as it was placed, in the frame of its wheel
  // hanging unsteered and unrolled: a tire placed turned (a left one round
  // about its vertical, its rim out) is reported so, steered and rolling.
  std::vector<btMatrix3x3> turns;
  // The chassis's front and up in its own (the body's) space, square to
  // each other. Bullet's frame of the chassis may be turned within the body
  // (about the shape's centre, by the shape's own offset): the wheels hang,
  // turn and roll by the body's axes, never by Bullet's.
  btVector3 front{0, 0, 1}, up{0, 1, 0};
  bool wasActive = true;
  // The step's wheels on the ground and their springs' system, sized as
  // tires are added so that a step allocates nothing.
  std::vector<btWheelInfo*> onGround;
  // Each wheel's ground at its last cast (compared only, never followed:
  // it may have gone since), and the velocity of the ground's point under it.
  std::vector<const btRigidBody*> grounds;
  std::vector<btVector3> groundPace;
  std::vector<Support> supports;
  SpringSolve springs;

  // Makes room for every wheel on the ground at once.
  void ReserveWheels(size_t wheels) {
    onGround.reserve(wheels);
    grounds.resize(wheels, nullptr);
    groundPace.resize(wheels, btVector3(0, 0, 0));
    supports.reserve(wheels);
    springs.Reserve(wheels);
    grip->rows.reserve(wheels);
  }

  ~Vehicle() override {
    ReleaseVehicle();
    for (Body* t : tires)
      if (t) {
        t->tireHost = nullptr;  // the tire is no longer ours to report
        t->world->DestroyBody(t);
      }
  }
  void ReleaseVehicle() {
    if (grip && world) world->dynamics->removeConstraint(grip);
    delete grip;
    grip = nullptr;
    delete vehicle;
    vehicle = nullptr;
    delete caster;
    caster = nullptr;
  }
  void Detach() override {
    ReleaseVehicle();
    Joint::Detach();
  }
  // The wheels hang from points held in the chassis's Bullet frame.
  void Rebase(const btRigidBody* rb, const btTransform& oldToNew) override {
    if (!vehicle || rb != vehicle->getRigidBody()) return;
    for (int i = 0; i < vehicle->getNumWheels(); ++i) {
      btWheelInfo& w = vehicle->getWheelInfo(i);
      w.m_chassisConnectionPointCS = oldToNew * w.m_chassisConnectionPointCS;
      w.m_wheelDirectionCS = oldToNew.getBasis() * w.m_wheelDirectionCS;
      w.m_wheelAxleCS = oldToNew.getBasis() * w.m_wheelAxleCS;
    }
  }
  btRigidBody* Chassis() const override { return vehicle ? vehicle->getRigidBody() : nullptr; }
  btRigidBody* StandsOn(const btCollisionObject* o) const override {
    for (const btRigidBody* g : grounds)
      if (g && g == o) return Chassis();
    return nullptr;
  }
  btTransform TireMatrix(int index) const override {
    if (!vehicle || index < 0 || index >= vehicle->getNumWheels()) return btTransform::getIdentity();
    btTransform t = vehicle->getWheelInfo(index).m_worldTransform;
    if (size_t(index) < turns.size()) t.setBasis(t.getBasis() * turns[size_t(index)]);
    return t;
  }
  // The orientation is taken from the wheel hanging unsteered, and the
  // wheel's roll starts again from it, so the tire is reported as placed
  // (steered as the wheel is) and rolls on from there. A mirrored
  // orientation has no turn to keep (the caller's scale carries the mirror):
  // the tire keeps the one it had.
  void PlaceTire(int index, const btMatrix3x3& orientation) override {
    if (!vehicle || index < 0 || index >= vehicle->getNumWheels() || size_t(index) >= turns.size() ||
        !(orientation.determinant() > 0))
      return;
    btWheelInfo& wheel = vehicle->getWheelInfo(index);
    const btScalar steering = wheel.m_steering;
    wheel.m_steering = 0;
    wheel.m_rotation = 0;
    vehicle->updateWheelTransform(index, false);
    turns[size_t(index)] = wheel.m_worldTransform.getBasis().transpose() * orientation;
    wheel.m_steering = steering;
    vehicle->updateWheelTransform(index, false);
  }
  btVector3 TireVelocity(int index) const override {
    btRigidBody* rb = Chassis();
    if (!rb) return btVector3(0, 0, 0);
    return rb->getVelocityInLocalPoint(TireMatrix(index).getOrigin() - rb->getCenterOfMassPosition());
  }
  // A direction of the chassis's own space in the world.
  btVector3 Axis(const btVector3& v) const { return body0 ? body0->Matrix().getBasis() * v : v; }
  // A direction of the chassis's own space in Bullet's frame of the chassis.
  btVector3 InBulletFrame(const btVector3& v) const {
    return body0 ? body0->bshape.frame.getBasis().transpose() * v : v;
  }
  void TireDestroyed(int index) override {
    if (index >= 0 && size_t(index) < tires.size()) tires[size_t(index)] = nullptr;
  }
  // Finds the ground under every wheel, pushes the chassis by the springs
  // and the drive and sets up the tires' grip, before the solver.
  void PreStep(float dt) override {
    grip->rows.clear();
    btRigidBody* rb = Chassis();
    if (!rb || !rb->isActive() || rb->getInvMass() <= 0 || dt <= 0) return;
    onGround.clear();
    supports.clear();
    for (int i = 0; i < vehicle->getNumWheels(); ++i) {
      btWheelInfo& wheel = vehicle->getWheelInfo(i);
      vehicle->updateWheelTransform(i, false);
      vehicle->rayCast(wheel);
      grounds[size_t(i)] = wheel.m_raycastInfo.m_isInContact ? caster->hit : nullptr;
      groundPace[size_t(i)] =
          GroundVelocity(grounds[size_t(i)], rb->getCenterOfMassPosition(), wheel.m_raycastInfo.m_contactPointWS, dt);
      if (!wheel.m_raycastInfo.m_isInContact) continue;
      onGround.push_back(&wheel);
      supports.push_back(SupportOf(*rb, wheel, groundPace[size_t(i)], dt));
    }
    if (!springs.Begin(supports.size())) return;
    const btMatrix3x3& inertia = rb->getInvInertiaTensorWorld();
    for (size_t i = 0; i < supports.size(); ++i) {
      const Support& si = supports[i];
      for (size_t j = 0; j <= i; ++j) {
        const Support& sj = supports[j];
        springs.Entry(i, j) = rb->getInvMass() * si.normal.dot(sj.normal) + si.turn.dot(inertia * sj.turn) +
                              (i == j ? si.softness : 0.0f);
      }
      springs.Rhs(i) = si.target - si.speed;
    }
    springs.Solve();
    for (size_t k = 0; k < supports.size(); ++k) {
      rb->applyImpulse(supports[k].normal * springs.Push(k), supports[k].arm);
      Grip(*rb, *onGround[k], supports[k], springs.Push(k), dt);
    }
  }
  // A wheel's spring and damper on the ground, which moves at `ground`
  // under it. They act per unit of the chassis's mass (a wheel pushed in by
  // d pushes back with k d m), as Bullet's raycast vehicle has them, and on
  // the chassis's speed relative to the ground: a car stands on moving
  // ground as on still ground.
  Support SupportOf(const btRigidBody& rb, const btWheelInfo& wheel, const btVector3& ground, float dt) const {
    const btWheelInfo::RaycastInfo& ray = wheel.m_raycastInfo;
    const float mass = 1.0f / rb.getInvMass();
    Support s;
    s.normal = ray.m_contactNormalWS;
    s.arm = ray.m_contactPointWS - rb.getCenterOfMassPosition();
    s.turn = s.arm.cross(s.normal);
    // The suspension runs along the wheel's direction, the push along the
    // normal: on ground that slopes under the wheel, a move along the normal
    // changes the suspension's length `lean` times as much.
    const float lean = wheel.m_clippedInvContactDotSuspension;
    const float depth = std::max(0.0f, wheel.getSuspensionRestLength() - ray.m_suspensionLength) / lean;
    const float spring = wheel.m_suspensionStiffness * mass * lean * lean;
    const float damper = wheel.m_wheelsDampingRelaxation * mass * lean * lean;
    // Implicitly: push = dt (spring (depth - dt speed') - damper speed'),
    // speed' being the point's speed at the end of the step.
    const float stiff = damper + dt * spring;
    s.target = spring * depth / stiff;
    s.softness = 1.0f / (dt * stiff);
    // The point's speed with the step's forces (gravity) and no springs.
    const btVector3 v = rb.getLinearVelocity() + rb.getTotalForce() * (rb.getInvMass() * dt);
    const btVector3 w = rb.getAngularVelocity() + rb.getInvInertiaTensorWorld() * rb.getTotalTorque() * dt;
    s.ground = ground;
    s.speed = s.normal.dot(v + w.cross(s.arm) - ground);
    return s;
  }
  // The drive and the side grip of a wheel that its spring pushes with
  // `push` (an impulse) this step.
  void Grip(btRigidBody& rb, const btWheelInfo& wheel, const Support& s, float push, float dt) {
    const float most = wheel.m_frictionSlip * push / dt;  // the largest grip force
    // The tire's axle (steered) and its rolling direction on the ground.
    btVector3 side = wheel.m_worldTransform.getBasis().getColumn(0);
    side -= s.normal * s.normal.dot(side);
    if (side.length2() < kNoDirection) return;
    side.normalize();
    btVector3 forward = s.normal.cross(side);
    if (forward.dot(Axis(front)) < 0) forward = -forward;
    // The drive pushes along the ground at the contact point, within the grip.
    const float drive = std::clamp(wheel.m_engineForce, -most, most);
    if (drive != 0) rb.applyForce(forward * drive, s.arm);
    // Sideways the tire holds what the drive leaves of its grip. The hold
    // acts as if nearer the centre of mass's height (Bullet's roll
    // influence), so that cornering does not roll the chassis over at once.
    const btVector3 above = Axis(up);
    TireGrip::Row hold;
    hold.axis = side;
    hold.arm = s.arm - above * (above.dot(s.arm) * (1.0f - wheel.m_rollInfluence));
    hold.limit = std::sqrt(std::max(0.0f, most * most - drive * drive)) * dt;
    hold.target = side.dot(s.ground);
    grip->rows.push_back(hold);
  }
  // Turns the wheels by how far they rolled and reports the tires' poses.
  void PostStep() override {
    btRigidBody* rb = Chassis();
    if (!rb) return;
    bool active = rb->isActive();
    if (!active && !wasActive) return;
    wasActive = active;
    for (int i = 0; i < vehicle->getNumWheels(); ++i) {
      Roll(*rb, vehicle->getWheelInfo(i), size_t(i) < groundPace.size() ? groundPace[size_t(i)] : btVector3(0, 0, 0));
      vehicle->updateWheelTransform(i, false);
      Body* t = size_t(i) < tires.size() ? tires[size_t(i)] : nullptr;
      if (!t || t->destroyed || !t->transformCallback) continue;
      float m[16];
      TransformToMatrix(TireMatrix(i), m);
      t->transformCallback(reinterpret_cast<NewtonBody*>(t), m, 0);
    }
  }
  // A wheel on the ground turns with its pace over the ground under it; in
  // the air it spins on, slowing.
  void Roll(btRigidBody& rb, btWheelInfo& wheel, const btVector3& ground) {
    if (wheel.m_raycastInfo.m_isInContact) {
      const btVector3 n = wheel.m_raycastInfo.m_contactNormalWS;
      btVector3 forward = Axis(front);
      forward -= n * n.dot(forward);
      const btVector3 v =
          rb.getVelocityInLocalPoint(wheel.m_raycastInfo.m_hardPointWS - rb.getCenterOfMassPosition()) - ground;
      wheel.m_deltaRotation = forward.dot(v) * world->timestep / wheel.m_wheelsRadius;
    }
    wheel.m_rotation += wheel.m_deltaRotation;
    if (!wheel.m_raycastInfo.m_isInContact) wheel.m_deltaRotation *= kAirSpinKept;
  }
};

Vehicle* AsVehicle(NewtonJoint* j) {
  JointBase* jb = J(j);
  if (!jb || jb->kind != JOINT_CONSTRAINT) return nullptr;
  return dynamic_cast<Vehicle*>(static_cast<Joint*>(jb));
}

}  // namespace
}  // namespace qphys

using namespace qphys;

extern "C" {

NewtonJoint* CreateCustomMultiBodyVehicle(const float* frontDir, const float* upDir, const NewtonBody* carBody) {
  Body* chassis = B(carBody);
  if (!chassis || !chassis->rb || chassis->destroyed) return nullptr;
  // The chassis's front and up (its Z and Y unless the caller says else).
  btVector3 front(0, 0, 1), up(0, 1, 0);
  if (frontDir && upDir && Finite(frontDir, 3) && Finite(upDir, 3)) {
    btVector3 f = V(frontDir), u = V(upDir);
    if (u.length2() > kNoDirection) {
      u.normalize();
      f -= u * u.dot(f);
      if (f.length2() > kNoDirection) {
        front = f.normalized();
        up = u;
      }
    }
  }
  World* w = chassis->world;
  auto* v = new Vehicle();
  v->kind = JOINT_CONSTRAINT;
  v->world = w;
  v->body0 = chassis;
  v->front = front;
  v->up = up;
  v->caster = new Raycaster(w->dynamics, chassis->rb);
  v->vehicle = new btRaycastVehicle(v->tuning, chassis->rb, v->caster);
  v->vehicle->setCoordinateSystem(0, 1, 2);
  v->grip = new TireGrip(*chassis->rb);
  w->dynamics->addConstraint(v->grip, false);
  chassis->joints.push_back(v);
  w->joints.push_back(v);
  return reinterpret_cast<NewtonJoint*>(static_cast<JointBase*>(v));
}

int CustomMultiBodyVehicleAddTire(NewtonJoint* car, void* userData, const float* position, float mass, float radius,
                                  float width, float suspensionLength, float springConst, float springDamper) {
  Vehicle* v = AsVehicle(car);
  if (!v || !v->vehicle || !position || !Finite(position, 3) || !Finite(radius) || radius <= 0) return -1;
  (void)mass;  // Bullet's wheels carry no mass of their own
  btRigidBody* rb = v->vehicle->getRigidBody();
  btVector3 local = rb->getCenterOfMassTransform().inverse() * V(position);
  // Of Bullet's tuning the vehicle uses the stiffness, the damping, the
  // travel and the friction: its springs are solved here (SpringSolve), so
  // Bullet's compression damping and force limit play no part.
  btRaycastVehicle::btVehicleTuning t;
  // Per unit of the chassis's mass; the damper is at least what damps the
  // chassis bouncing on its springs critically.
  const float k = std::max(kSoftestSpring, Finite(springConst) ? springConst : 0.0f);
  const float damper = std::max(Finite(springDamper) ? springDamper : 0.0f, std::sqrt(k));
  t.m_suspensionStiffness = k;
  t.m_suspensionDamping = damper;
  // The wheel travels from hanging at the full length up to its mount.
  t.m_maxSuspensionTravelCm = std::max(0.0f, suspensionLength) * kCentimetresPerMetre;
  t.m_frictionSlip = kGripFriction;
  // The wheel hangs down the chassis's up and turns about its right-left
  // axis; Bullet draws it with right, up and front as the chassis's X, Y, Z.
  const btVector3 down = v->InBulletFrame(-v->up), axle = v->InBulletFrame(-v->up.cross(v->front));
  btWheelInfo& wheel = v->vehicle->addWheel(local, down, axle, std::max(0.0f, suspensionLength), radius, t,
                                            v->front.dot(v->body0->Matrix().inverse() * V(position)) > 0);
  wheel.m_rollInfluence = kRollInfluence;
  int index = v->vehicle->getNumWheels() - 1;
  // The tire's body: a cylinder about its axle (X), posed by the wheel.
  NewtonCollision* shape = NewtonCreateCylinder(nullptr, radius, std::max(width, kThinnestTire), nullptr);
  Body* tire = CreateBody(v->world, C(shape), v, index);
  NewtonReleaseCollision(nullptr, shape);
  tire->userData = userData;
  tire->mass = mass;
  if (size_t(index) >= v->tires.size()) v->tires.resize(size_t(index) + 1, nullptr);
  v->tires[size_t(index)] = tire;
  v->radii.resize(v->tires.size(), radius);
  v->radii[size_t(index)] = radius;
  v->turns.resize(v->tires.size(), btMatrix3x3::getIdentity());
  v->ReserveWheels(size_t(v->vehicle->getNumWheels()));
  v->vehicle->updateWheelTransform(index, false);
  rb->activate(true);
  return index;
}

NewtonBody* CustomMultiBodyVehicleGetTireBody(NewtonJoint* car, int tireIndex) {
  Vehicle* v = AsVehicle(car);
  if (!v || tireIndex < 0 || size_t(tireIndex) >= v->tires.size()) return nullptr;
  return reinterpret_cast<NewtonBody*>(v->tires[size_t(tireIndex)]);
}

void CustomMultiBodyVehicleApplyTorque(NewtonJoint* car, int tireIndex, float torque) {
  Vehicle* v = AsVehicle(car);
  if (!v || !v->vehicle || tireIndex < 0 || tireIndex >= v->vehicle->getNumWheels() || !Finite(torque)) return;
  // Torque on the axle becomes a push along the ground of torque / radius.
  v->vehicle->applyEngineForce(torque / v->radii[size_t(tireIndex)], tireIndex);
  v->vehicle->getRigidBody()->activate(true);
}

void CustomMultiBodyVehicleApplySteering(NewtonJoint* car, int tireIndex, float angle) {
  Vehicle* v = AsVehicle(car);
  if (!v || !v->vehicle || tireIndex < 0 || tireIndex >= v->vehicle->getNumWheels() || !Finite(angle)) return;
  // A positive angle turns the tire as a positive yaw turns a body: its
  // front towards -X (Bullet turns it the other way).
  v->vehicle->setSteeringValue(-angle, tireIndex);
  v->vehicle->getRigidBody()->activate(true);
}

}  // extern "C"
