// Joints between bodies: ball (with cone limits), hinge, slider, corkscrew,
// universal and up-vector constraints.
#include <algorithm>
#include <cmath>

#include "physics-lib/detail/Internal.h"

namespace qphys {

namespace {

// Solver iterations of every joint (the world's contacts take 20).
constexpr int kJointIterations = 100;

btRigidBody& RigidOf(Body* b) { return b && b->rb ? *b->rb : btTypedConstraint::getFixedBody(); }

// A frame at the pivot whose X axis is the pin.
btTransform PinFrame(const btVector3& pivot, const btVector3& pinIn) {
  btVector3 x = pinIn.length2() > 1e-12f ? pinIn.normalized() : btVector3(1, 0, 0);
  btVector3 y, z;
  btPlaneSpace1(x, y, z);
  btMatrix3x3 basis(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
  return btTransform(basis, pivot);
}

btTransform LocalFrame(Body* b, const btTransform& world) {
  return RigidOf(b).getWorldTransform().inverse() * world;
}

void Unhook(Body* b, JointBase* j) {
  if (!b) return;
  auto it = std::find(b->joints.begin(), b->joints.end(), j);
  if (it != b->joints.end()) b->joints.erase(it);
}

void RecomputeAngularFactor(Body* b) {
  if (!b) return;
  btVector3 f(1, 1, 1);
  for (JointBase* jb : b->joints) {
    auto* j = static_cast<Joint*>(jb);
    if (jb->kind != JOINT_CONSTRAINT || !j->upVector || !j->world) continue;
    // Rotation stays allowed only about the pin (axis-aligned pins exactly,
    // others approximately).
    btVector3 p = j->pin.absolute();
    f *= p;
  }
  b->angularFactor = f;
  if (b->rb) {
    b->rb->setAngularFactor(f);
    b->rb->setAngularVelocity(b->rb->getAngularVelocity() * f);
  }
}

Joint* Attach(World* w, Joint* j, btTypedConstraint* c, Body* child, Body* parent) {
  j->kind = JOINT_CONSTRAINT;
  j->world = w;
  j->constraint = c;
  j->body0 = child;
  j->body1 = parent;
  // Joints converge with iterations of their own: at the world's count a
  // chain of hinges carrying a body ten times as heavy as a link stretched
  // apart by 0.2 as it swung. Only the joints' rows pay for them.
  if (c) c->setOverrideNumSolverIterations(kJointIterations);
  if (c) w->dynamics->addConstraint(c, true);
  if (child) child->joints.push_back(j);
  if (parent) parent->joints.push_back(j);
  if (child && child->rb) child->rb->activate(true);
  if (parent && parent->rb) parent->rb->activate(true);
  w->joints.push_back(j);
  return j;
}

bool Usable(Body* b) { return b && b->rb && !b->destroyed; }

}  // namespace

namespace {

// A body a joint held must not stay asleep where the joint kept it.
void WakeJointBodies(JointBase* j) {
  for (Body* b : {j->body0, j->body1})
    if (b && b->rb && !b->destroyed) b->rb->activate(true);
}

}  // namespace

void Joint::Detach() {
  WakeJointBodies(this);
  if (constraint && world) world->dynamics->removeConstraint(constraint);
  delete constraint;
  constraint = nullptr;
  Body* a = body0;
  Body* b = body1;
  Unhook(a, this);
  Unhook(b, this);
  body0 = body1 = nullptr;
  if (upVector) {
    World* keep = world;
    world = nullptr;  // no longer counts in the angular factor
    RecomputeAngularFactor(a);
    world = keep;
  }
}

namespace {

// Hinges, cone twists, sliders and 6-dof joints hold a frame on each body.
template <class T>
void MoveFrames(btTypedConstraint* con, bool a, bool b, const btTransform& oldToNew) {
  auto* c = static_cast<T*>(con);
  btTransform fa = c->getFrameOffsetA(), fb = c->getFrameOffsetB();
  c->setFrames(a ? oldToNew * fa : fa, b ? oldToNew * fb : fb);
}

}  // namespace

void Joint::Rebase(const btRigidBody* rb, const btTransform& oldToNew) {
  if (!constraint) return;
  bool a = &constraint->getRigidBodyA() == rb;
  bool b = &constraint->getRigidBodyB() == rb;
  if (!a && !b) return;
  switch (constraint->getConstraintType()) {
    case POINT2POINT_CONSTRAINT_TYPE: {
      auto* c = static_cast<btPoint2PointConstraint*>(constraint);
      if (a) c->setPivotA(oldToNew * c->getPivotInA());
      if (b) c->setPivotB(oldToNew * c->getPivotInB());
      break;
    }
    case HINGE_CONSTRAINT_TYPE: MoveFrames<btHingeConstraint>(constraint, a, b, oldToNew); break;
    case CONETWIST_CONSTRAINT_TYPE: MoveFrames<btConeTwistConstraint>(constraint, a, b, oldToNew); break;
    case SLIDER_CONSTRAINT_TYPE: MoveFrames<btSliderConstraint>(constraint, a, b, oldToNew); break;
    case D6_CONSTRAINT_TYPE: MoveFrames<btGeneric6DofConstraint>(constraint, a, b, oldToNew); break;
    default: break;
  }
}

void RebaseJoints(Body* b, const btTransform& oldToNew) {
  if (!b->rb) return;
  for (JointBase* jb : b->joints)
    if (jb->kind == JOINT_CONSTRAINT) static_cast<Joint*>(jb)->Rebase(b->rb, oldToNew);
}

Joint::~Joint() {
  WakeJointBodies(this);
  if (constraint && world) world->dynamics->removeConstraint(constraint);
  delete constraint;
  constraint = nullptr;
  Unhook(body0, this);
  Unhook(body1, this);
}

}  // namespace qphys

using namespace qphys;

namespace {

NewtonJoint* Out(Joint* j) { return reinterpret_cast<NewtonJoint*>(static_cast<JointBase*>(j)); }

Joint* AsJoint(const NewtonJoint* joint) {
  JointBase* jb = J(joint);
  return jb && jb->kind == JOINT_CONSTRAINT ? static_cast<Joint*>(jb) : nullptr;
}

}  // namespace

extern "C" {

NewtonBody* NewtonJointGetBody0(const NewtonJoint* joint) {
  JointBase* j = J(joint);
  return j ? reinterpret_cast<NewtonBody*>(j->body0) : nullptr;
}

NewtonBody* NewtonJointGetBody1(const NewtonJoint* joint) {
  JointBase* j = J(joint);
  return j ? reinterpret_cast<NewtonBody*>(j->body1) : nullptr;
}

void NewtonJointSetStiffness(const NewtonJoint* joint, float state) {
  Joint* j = AsJoint(joint);
  if (!j) return;
  j->stiffness = std::clamp(state, 0.0f, 1.0f);
  // Stiffer joints correct their error faster.
  if (j->constraint && j->constraint->getConstraintType() == POINT2POINT_CONSTRAINT_TYPE)
    static_cast<btPoint2PointConstraint*>(j->constraint)->m_setting.m_tau = 0.3f + 0.5f * j->stiffness;
}

void NewtonDestroyJoint(const NewtonWorld* world, const NewtonJoint* joint) {
  World* w = W(world);
  Joint* j = AsJoint(joint);
  if (!w || !j) return;
  w->DestroyJoint(j);
}

NewtonJoint* NewtonConstraintCreateBall(const NewtonWorld* world, const float* pivot, const NewtonBody* child,
                                        const NewtonBody* parent) {
  World* w = W(world);
  Body* c = B(child);
  Body* p = parent ? B(parent) : nullptr;
  if (!w || !pivot || !Usable(c)) return nullptr;
  btVector3 pv = V(pivot);
  btRigidBody& ra = RigidOf(c);
  btRigidBody& rb = RigidOf(p);
  auto* con = new btPoint2PointConstraint(ra, rb, ra.getWorldTransform().inverse() * pv,
                                          rb.getWorldTransform().inverse() * pv);
  auto* j = new Joint();
  j->pin = pv;  // kept as the pivot for a later cone limit
  return Out(Attach(w, j, con, c, p));
}

void NewtonBallSetConeLimits(const NewtonJoint* ball, const float* pin, float maxConeAngle, float maxTwistAngle) {
  Joint* j = AsJoint(ball);
  if (!j || !j->world || !j->constraint || !pin) return;
  Body* c = j->body0;
  Body* p = j->body1;
  // A second call replaces the cone limit the first one made.
  btVector3 pivotInChild = j->constraint->getConstraintType() == CONETWIST_CONSTRAINT_TYPE
                               ? static_cast<btConeTwistConstraint*>(j->constraint)->getAFrame().getOrigin()
                               : static_cast<btPoint2PointConstraint*>(j->constraint)->getPivotInA();
  btVector3 pivot = RigidOf(c).getWorldTransform() * pivotInChild;
  btTransform frame = PinFrame(pivot, V(pin));
  auto* con = new btConeTwistConstraint(RigidOf(c), RigidOf(p), LocalFrame(c, frame), LocalFrame(p, frame));
  float cone = std::clamp(std::fabs(maxConeAngle), 0.0f, 3.1f);
  float twist = std::clamp(std::fabs(maxTwistAngle), 0.0f, 3.1f);
  con->setLimit(cone, cone, twist, 1.0f, 0.9f, 1.0f);
  // A limit is a hard stop: at the world's usual iteration count the solver
  // lets a swinging body overshoot the cone by half its angle. The limit's
  // rows converge within the step with more iterations of their own.
  con->setOverrideNumSolverIterations(60);
  j->world->dynamics->removeConstraint(j->constraint);
  delete j->constraint;
  j->constraint = con;
  j->world->dynamics->addConstraint(con, true);
}

NewtonJoint* NewtonConstraintCreateHinge(const NewtonWorld* world, const float* pivot, const float* pin,
                                         const NewtonBody* child, const NewtonBody* parent) {
  World* w = W(world);
  Body* c = B(child);
  Body* p = parent ? B(parent) : nullptr;
  if (!w || !pivot || !pin || !Usable(c)) return nullptr;
  // Bullet's hinge turns about the frames' Z axis.
  btTransform f = PinFrame(V(pivot), V(pin));
  btMatrix3x3 toZ(0, 0, 1, 1, 0, 0, 0, 1, 0);  // columns y, z, x: X axis becomes Z
  f.setBasis(f.getBasis() * toZ);
  auto* con = new btHingeConstraint(RigidOf(c), RigidOf(p), LocalFrame(c, f), LocalFrame(p, f));
  return Out(Attach(w, new Joint(), con, c, p));
}

static NewtonJoint* CreateSlider(const NewtonWorld* world, const float* pivot, const float* pin,
                                 const NewtonBody* child, const NewtonBody* parent, bool turns) {
  World* w = W(world);
  Body* c = B(child);
  Body* p = parent ? B(parent) : nullptr;
  if (!w || !pivot || !pin || !Usable(c)) return nullptr;
  btTransform f = PinFrame(V(pivot), V(pin));
  auto* con = new btSliderConstraint(RigidOf(c), RigidOf(p), LocalFrame(c, f), LocalFrame(p, f), true);
  con->setLowerLinLimit(1);
  con->setUpperLinLimit(-1);  // free along the pin
  if (turns) {
    con->setLowerAngLimit(1);
    con->setUpperAngLimit(-1);  // and free about it
  } else {
    con->setLowerAngLimit(0);
    con->setUpperAngLimit(0);
  }
  return Out(Attach(w, new Joint(), con, c, p));
}

NewtonJoint* NewtonConstraintCreateSlider(const NewtonWorld* world, const float* pivot, const float* pin,
                                          const NewtonBody* child, const NewtonBody* parent) {
  return CreateSlider(world, pivot, pin, child, parent, false);
}

NewtonJoint* NewtonConstraintCreateCorkscrew(const NewtonWorld* world, const float* pivot, const float* pin,
                                             const NewtonBody* child, const NewtonBody* parent) {
  return CreateSlider(world, pivot, pin, child, parent, true);
}

NewtonJoint* NewtonConstraintCreateUniversal(const NewtonWorld* world, const float* pivot, const float* pin0,
                                             const float* pin1, const NewtonBody* child, const NewtonBody* parent) {
  World* w = W(world);
  Body* c = B(child);
  Body* p = parent ? B(parent) : nullptr;
  if (!w || !pivot || !pin0 || !pin1 || !Usable(c)) return nullptr;
  btVector3 a0 = V(pin0);
  if (a0.length2() < 1e-12f) a0 = btVector3(1, 0, 0);
  a0.normalize();
  btVector3 a1 = V(pin1);
  a1 -= a0 * a0.dot(a1);  // Bullet needs the two axes square to each other
  if (a1.length2() < 1e-12f) {
    btVector3 z;
    btPlaneSpace1(a0, a1, z);
  }
  a1.normalize();
  btVector3 anchor = V(pivot);
  // btUniversalConstraint takes its second axis on the first body's side.
  auto* con = new btUniversalConstraint(RigidOf(p), RigidOf(c), anchor, a1, a0);
  con->setLowerLimit(-SIMD_HALF_PI + 0.01f, -SIMD_PI + 0.01f);
  con->setUpperLimit(SIMD_HALF_PI - 0.01f, SIMD_PI - 0.01f);
  return Out(Attach(w, new Joint(), con, c, p));
}

NewtonJoint* NewtonConstraintCreateUpVector(const NewtonWorld* world, const float* pin, const NewtonBody* body) {
  World* w = W(world);
  Body* b = B(body);
  if (!w || !pin || !Usable(b)) return nullptr;
  auto* j = new Joint();
  j->upVector = true;
  j->pin = V(pin).length2() > 1e-12f ? V(pin).normalized() : btVector3(0, 1, 0);
  Attach(w, j, nullptr, b, nullptr);
  RecomputeAngularFactor(b);
  return Out(j);
}

}  // extern "C"
