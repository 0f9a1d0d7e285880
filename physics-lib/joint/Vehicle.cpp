// The joint library's multi-body vehicle on Bullet's raycast vehicle: a
// chassis body with suspended tires. Each tire is reported as a body of its
// own (matrix, velocity, transform callback), as callers of a multi-body
// vehicle expect, while Bullet simulates it as a wheel of the chassis.
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>

#include <cmath>

#include "physics-lib/detail/Internal.h"

namespace qphys {
namespace {

// Wheel rays hit every body but the chassis and other tires.
class Raycaster : public btVehicleRaycaster {
public:
  Raycaster(btDynamicsWorld* w, btRigidBody* chassis) : world_(w), chassis_(chassis) {}
  void* castRay(const btVector3& from, const btVector3& to, btVehicleRaycasterResult& result) override {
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
    world_->rayTest(from, to, cb);
    if (!cb.hasHit()) return nullptr;
    auto* body = btRigidBody::upcast(const_cast<btCollisionObject*>(cb.m_collisionObject));
    if (!body || !body->hasContactResponse()) return nullptr;
    result.m_hitPointInWorld = cb.m_hitPointWorld;
    result.m_hitNormalInWorld = cb.m_hitNormalWorld.normalized();
    result.m_distFraction = cb.m_closestHitFraction;
    return body;
  }

private:
  btDynamicsWorld* world_;
  btRigidBody* chassis_;
};

struct Vehicle : Joint, TireHost {
  Raycaster* caster = nullptr;
  btRaycastVehicle* vehicle = nullptr;
  btRaycastVehicle::btVehicleTuning tuning;
  std::vector<Body*> tires;
  std::vector<float> radii;
  bool wasActive = true;

  ~Vehicle() override {
    ReleaseVehicle();
    for (Body* t : tires)
      if (t) {
        t->tireHost = nullptr;  // the tire is no longer ours to report
        t->world->DestroyBody(t);
      }
  }
  void ReleaseVehicle() {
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
  btTransform TireMatrix(int index) const override {
    if (!vehicle || index < 0 || index >= vehicle->getNumWheels()) return btTransform::getIdentity();
    return vehicle->getWheelInfo(index).m_worldTransform;
  }
  btVector3 TireVelocity(int index) const override {
    btRigidBody* rb = Chassis();
    if (!rb) return btVector3(0, 0, 0);
    return rb->getVelocityInLocalPoint(TireMatrix(index).getOrigin() - rb->getCenterOfMassPosition());
  }
  void TireDestroyed(int index) override {
    if (index >= 0 && size_t(index) < tires.size()) tires[size_t(index)] = nullptr;
  }
  // The suspension and the tires push the chassis before the solver, with
  // the step's forces: run as a Bullet action, after the step has moved the
  // bodies, their impulses would stay in the chassis's velocity between
  // steps, and a parked vehicle would report the next step's support
  // (about g times the step upward), never fall asleep and creep.
  void PreStep(float dt) override {
    btRigidBody* rb = Chassis();
    if (rb && rb->isActive()) vehicle->updateVehicle(dt);
  }
  void PostStep() override {
    btRigidBody* rb = Chassis();
    if (!rb) return;
    bool active = rb->isActive();
    if (!active && !wasActive) return;
    wasActive = active;
    for (int i = 0; i < vehicle->getNumWheels(); ++i) {
      vehicle->updateWheelTransform(i, false);
      Body* t = size_t(i) < tires.size() ? tires[size_t(i)] : nullptr;
      if (!t || t->destroyed || !t->transformCallback) continue;
      float m[16];
      TransformToMatrix(TireMatrix(i), m);
      t->transformCallback(reinterpret_cast<NewtonBody*>(t), m, 0);
    }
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
  (void)frontDir;
  (void)upDir;  // the chassis frame's Z is front and Y is up
  World* w = chassis->world;
  auto* v = new Vehicle();
  v->kind = JOINT_CONSTRAINT;
  v->world = w;
  v->body0 = chassis;
  v->caster = new Raycaster(w->dynamics, chassis->rb);
  v->tuning.m_maxSuspensionForce = 1e7f;
  v->vehicle = new btRaycastVehicle(v->tuning, chassis->rb, v->caster);
  v->vehicle->setCoordinateSystem(0, 1, 2);
  chassis->joints.push_back(v);
  w->joints.push_back(v);
  return reinterpret_cast<NewtonJoint*>(static_cast<JointBase*>(v));
}

int CustomMultiBodyVehicleAddTire(NewtonJoint* car, void* userData, const float* position, float mass, float radius,
                                  float width, float suspensionLength, float springConst, float springDamper) {
  Vehicle* v = AsVehicle(car);
  if (!v || !v->vehicle || !position || radius <= 0) return -1;
  (void)mass;  // Bullet's wheels carry no mass of their own
  btRigidBody* rb = v->vehicle->getRigidBody();
  btVector3 local = rb->getCenterOfMassTransform().inverse() * V(position);
  btRaycastVehicle::btVehicleTuning t;
  float k = std::max(1.0f, springConst);
  t.m_suspensionStiffness = k;
  float critical = 2.0f * std::sqrt(k);
  t.m_suspensionDamping = std::max(springDamper, 0.5f * critical);
  t.m_suspensionCompression = std::max(springDamper, 0.3f * critical);
  t.m_maxSuspensionTravelCm = std::max(1.0f, suspensionLength * 200.0f);
  t.m_maxSuspensionForce = 1e7f;
  t.m_frictionSlip = 2.0f;
  btWheelInfo& wheel = v->vehicle->addWheel(local, btVector3(0, -1, 0), btVector3(-1, 0, 0), std::max(0.0f, suspensionLength),
                                            radius, t, local.z() > 0);
  wheel.m_rollInfluence = 0.1f;
  int index = v->vehicle->getNumWheels() - 1;
  // The tire's body: a cylinder about its axle (X), posed by the wheel.
  NewtonCollision* shape = NewtonCreateCylinder(nullptr, radius, std::max(width, 0.01f), nullptr);
  Body* tire = CreateBody(v->world, C(shape), v, index);
  NewtonReleaseCollision(nullptr, shape);
  tire->userData = userData;
  tire->mass = mass;
  if (size_t(index) >= v->tires.size()) v->tires.resize(size_t(index) + 1, nullptr);
  v->tires[size_t(index)] = tire;
  v->radii.resize(v->tires.size(), radius);
  v->radii[size_t(index)] = radius;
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
  v->vehicle->setSteeringValue(angle, tireIndex);
  v->vehicle->getRigidBody()->activate(true);
}

}  // extern "C"
