// Bodies: creation, placement, mass, motion state, sleeping and callbacks.
#include <algorithm>
#include <cmath>

#include "physics-lib/detail/Internal.h"

namespace qphys {

namespace {

btVector3 InertiaInFrame(const btMatrix3x3& r, const btVector3& diag) {
  btVector3 out(0, 0, 0);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) out[k] += r[j][k] * r[j][k] * diag[j];
  return out;
}

// Continuous collision: a body that moves more than about half its size in
// one step is swept through the step, so that it meets what lies between its
// two poses instead of passing through thin floors and walls. Bullet sweeps
// a convex body as one ball about its centre; here every fast dynamic body
// is swept, whatever wraps its shape (a compound, a part placed off the
// centre of mass as every cone is, a scale), as balls inside each convex
// part of its shape, of 0.8 of the part's least half extent: one about the
// middle of a part, and along a part more than twice as long as it is thick
// a row of up to kSweptRow touching balls (a plate: a grid) that reaches to
// within that half extent of its ends, so that the ends of a long body meet
// what its middle would pass. Its size is that of its thinnest part: it is
// swept once it moves more than half that part's least extent in a step,
// and in its continuous mode from a quarter of it on.
constexpr int kSweptRow = 4;

void AddSweptBalls(const btCollisionShape* shape, const btTransform& place, std::vector<Body::SweptBall>& out,
                   float& least) {
  if (shape->isCompound()) {
    const auto* compound = static_cast<const btCompoundShape*>(shape);
    for (int i = 0; i < compound->getNumChildShapes(); ++i)
      AddSweptBalls(compound->getChildShape(i), place * compound->getChildTransform(i), out, least);
    return;
  }
  if (!shape->isConvex()) return;
  btVector3 lo, hi;
  shape->getAabb(btTransform::getIdentity(), lo, hi);
  const btVector3 ext = (hi - lo) * 0.5f, middle = (lo + hi) * 0.5f;
  const float r = std::max(0.005f, std::min(ext.x(), std::min(ext.y(), ext.z())));
  int count[3];
  btVector3 span;  // from the middle to the row's last ball
  for (int k = 0; k < 3; ++k) {
    span[k] = std::max(0.0f, ext[k] - r);
    count[k] = span[k] > r ? std::min(kSweptRow, 1 + int(std::ceil(2 * span[k] / (1.6f * r) - 1e-4f))) : 1;
  }
  auto at = [&](int k, int i) { return count[k] == 1 ? 0.0f : span[k] * (2.0f * float(i) / float(count[k] - 1) - 1); };
  for (int i = 0; i < count[0]; ++i)
    for (int j = 0; j < count[1]; ++j)
      for (int l = 0; l < count[2]; ++l)
        out.push_back(Body::SweptBall{place * (middle + btVector3(at(0, i), at(1, j), at(2, l))), r * 0.8f});
  least = std::min(least, r);
}

void ApplyContinuous(Body* b) {
  const btCollisionShape* shape = b->rb->getCollisionShape();
  b->swept.clear();
  float least = BT_LARGE_FLOAT;
  if (b->Dynamic()) AddSweptBalls(shape, btTransform::getIdentity(), b->swept, least);
  b->thin = std::numeric_limits<float>::infinity();
  if (!b->Dynamic()) {
    std::vector<Body::SweptBall> balls;
    float thin = BT_LARGE_FLOAT;
    AddSweptBalls(shape, btTransform::getIdentity(), balls, thin);
    if (!balls.empty()) b->thin = thin;
  }
  if (b->world) b->world->thinnestKnown = false;
  // A body with nothing to sweep (static, or of null shapes) is never
  // swept.
  if (b->swept.empty()) least = 0;
  b->rb->setCcdMotionThreshold(b->continuous ? least * 0.5f : least);
  b->rb->setCcdSweptSphereRadius(least * 0.8f);
  // The shape lies within its box, whose farthest corner bounds its reach.
  btVector3 lo, hi;
  shape->getAabb(btTransform::getIdentity(), lo, hi);
  b->reach = btVector3(std::max(-lo.x(), hi.x()), std::max(-lo.y(), hi.y()), std::max(-lo.z(), hi.z())).length();
}

// The inertia the caller gives is that of the body's collision at unit scale,
// as its centre of mass is; a scaled body turns as its scaled shape does.
// Each axis's second moment of mass grows with the square of that axis's
// scale, and the inertia about an axis is the sum of the other two moments.
btVector3 ScaledInertia(const btVector3& inertia, const btVector3& scale) {
  if ((scale - btVector3(1, 1, 1)).fuzzyZero()) return inertia;
  const float sum = inertia.x() + inertia.y() + inertia.z();
  btVector3 moment;
  for (int k = 0; k < 3; ++k) moment[k] = std::max(0.0f, sum * 0.5f - inertia[k]) * scale[k] * scale[k];
  return btVector3(moment.y() + moment.z(), moment.x() + moment.z(), moment.x() + moment.y());
}

void ApplyMass(Body* b) {
  btVector3 inertia = b->Dynamic()
                          ? InertiaInFrame(b->bshape.frame.getBasis(), ScaledInertia(b->inertia, b->scale))
                          : btVector3(0, 0, 0);
  // Bullet takes any mass above 0 as dynamic: a static body keeps 0.
  b->rb->setMassProps(b->Dynamic() ? b->mass : 0, inertia);
  b->rb->updateInertiaTensor();
  b->rb->setAngularFactor(b->angularFactor);
  ApplyContinuous(b);
}

}  // namespace

btTransform Body::Matrix() const {
  if (tireHost) return tireHost->TireMatrix(tireIndex);
  return bshape.frameIsBody ? rb->getWorldTransform() : rb->getWorldTransform() * bshape.frameInverse;
}

void Body::SetMatrix(const btTransform& m) {
  if (!rb) return;
  btTransform t = m * bshape.frame;
  // A static body that has stood through a step is moving, not being placed:
  // the next step gives it the velocity of the move (a body just made, or
  // made since the last step, is still being placed).
  if (inWorld && !moved && !Dynamic() && enteredStep < world->steps) {
    moved = true;
    movedFrom = rb->getWorldTransform();
    world->moved.push_back(this);
  }
  rb->setWorldTransform(t);
  rb->setInterpolationWorldTransform(t);
  last = t;
  if (inWorld) {
    if (Dynamic() && rb->getActivationState() == ISLAND_SLEEPING) rb->activate(true);
    // Casts and picks made before the next step find the body where it now is.
    world->dynamics->updateSingleAabb(rb);
    // What rested on the body or against it wakes to follow or fall.
    world->WakeTouching(rb);
  }
}

void Body::RebuildShape() {
  if (!rb) return;
  btTransform m = Matrix();
  bool wasIn = inWorld;
  if (wasIn) world->RemoveFromBullet(this);
  BodyShape fresh;
  BuildBodyShape(fresh, collision, com, scale, Dynamic());
  // Joints hold their anchors in the Bullet frame, which may have moved
  // within the body (mass switched on, new centre of mass or scale).
  if (!joints.empty()) RebaseJoints(this, fresh.frame.inverse() * bshape.frame);
  // A move waiting for the next step starts from the same pose of the body.
  if (moved) movedFrom = movedFrom * bshape.frame.inverse() * fresh.frame;
  rb->setCollisionShape(fresh.shape);
  bshape.Clear();
  bshape = std::move(fresh);
  ApplyMass(this);
  btTransform t = m * bshape.frame;
  rb->setWorldTransform(t);
  rb->setInterpolationWorldTransform(t);
  last = t;
  if (wasIn) world->AddToBullet(this);
  if (Dynamic()) rb->activate(true);
}

Body* CreateBody(World* w, Collision* c, TireHost* host, int tireIndex) {
  auto* b = new Body();
  b->world = w;
  b->collision = c;
  c->Retain();
  b->tireHost = host;
  b->tireIndex = tireIndex;
  if (!host) {
    float volume;
    btVector3 inertia, centre;
    c->MassProperties(volume, inertia, centre);
    b->com = centre;
    BuildBodyShape(b->bshape, c, b->com, b->scale, false);
    btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, b->bshape.shape, btVector3(0, 0, 0));
    ci.m_friction = 1;
    ci.m_restitution = 0;
    ci.m_linearDamping = 0;
    ci.m_angularDamping = 0.1f;
    // Between a rolling ball and a trembling stack (see kSleepSpeed).
    ci.m_linearSleepingThreshold = kSleepSpeed;
    ci.m_angularSleepingThreshold = kSleepTurnRate;
    b->rb = new btRigidBody(ci);
    b->rb->setUserPointer(b);
    b->rb->setFlags(b->rb->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    b->rb->setGravity(btVector3(0, 0, 0));
    b->rb->setWorldTransform(b->bshape.frame);
    b->last = b->bshape.frame;
    w->Queue(b);
  }
  w->Link(b);
  return b;
}

}  // namespace qphys

using namespace qphys;

extern "C" {

NewtonBody* NewtonCreateBody(const NewtonWorld* world, const NewtonCollision* collision) {
  if (!world || !collision) return nullptr;
  return reinterpret_cast<NewtonBody*>(CreateBody(W(world), C(collision)));
}

void NewtonDestroyBody(const NewtonWorld*, const NewtonBody* body) {
  if (!body) return;
  Body* b = B(body);
  b->world->DestroyBody(b);
}

// Non-finite values are ignored here and in every setter below: one NaN in
// the solver turns the body and all it touches NaN for good.
void NewtonBodyAddForce(const NewtonBody* body, const float* force) {
  if (Finite(force, 3)) B(body)->force += V(force);
}
void NewtonBodyAddTorque(const NewtonBody* body, const float* torque) {
  if (Finite(torque, 3)) B(body)->torque += V(torque);
}

void NewtonBodySetMatrix(const NewtonBody* body, const float* matrix) {
  Body* b = B(body);
  if (!Finite(matrix, 3) || !Finite(matrix + 4, 3) || !Finite(matrix + 8, 3) || !Finite(matrix + 12, 3)) return;
  btVector3 scale;
  btTransform m = MatrixToTransform(matrix, &scale);
  if (b->tireHost) {
    b->tireHost->PlaceTire(b->tireIndex, m.getBasis());
    return;
  }
  if (!b->rb) return;
  // Matrices rebuilt from rotations carry rounding in their axis lengths;
  // only a real change of scale rebuilds the body's shape.
  btVector3 d = (scale - b->scale).absolute();
  // A scale component is negative where the matrix mirrors (see
  // MatrixToTransform).
  const btVector3 size = scale.absolute();
  if (std::max(d.x(), std::max(d.y(), d.z())) > 1e-4f && size.x() > 1e-6f && size.y() > 1e-6f &&
      size.z() > 1e-6f) {
    b->scale = scale;
    b->SetMatrix(m);
    if (b->world->inUpdate) b->world->pendingReadd.push_back(b);
    else b->RebuildShape();
    return;
  }
  b->SetMatrix(m);
}

void NewtonBodyGetMatrix(const NewtonBody* body, float* matrix) { TransformToMatrix(B(body)->Matrix(), matrix); }

void NewtonBodySetMassMatrix(const NewtonBody* body, float mass, float Ixx, float Iyy, float Izz) {
  Body* b = B(body);
  if (!b->rb || !Finite(mass) || !Finite(Ixx) || !Finite(Iyy) || !Finite(Izz)) return;
  bool wasDynamic = b->Dynamic();
  b->mass = std::max(0.0f, mass);
  b->inertia = btVector3(std::fabs(Ixx), std::fabs(Iyy), std::fabs(Izz));
  if (wasDynamic != b->Dynamic()) {
    // Static and dynamic bodies sit in different broadphase groups: the body
    // goes out of Bullet and back in, so it keeps colliding with statics.
    if (b->world->inUpdate) {
      ApplyMass(b);
      b->world->pendingReadd.push_back(b);
    } else {
      b->RebuildShape();
    }
    return;
  }
  ApplyMass(b);
}

void NewtonBodySetMaterialGroupID(const NewtonBody* body, int id) { B(body)->group = id; }

void NewtonBodySetContinuousCollisionMode(const NewtonBody* body, unsigned state) {
  Body* b = B(body);
  b->continuous = state != 0;
  if (b->rb) ApplyContinuous(b);
}

int NewtonBodyGetContinuousCollisionMode(const NewtonBody* body) { return B(body)->continuous ? 1 : 0; }

void NewtonBodySetOmega(const NewtonBody* body, const float* omega) {
  if (Body* b = B(body); b->rb && Finite(omega, 3)) b->rb->setAngularVelocity(V(omega) * b->angularFactor);
}

void NewtonBodySetVelocity(const NewtonBody* body, const float* velocity) {
  if (Body* b = B(body); b->rb && Finite(velocity, 3)) b->rb->setLinearVelocity(V(velocity));
}

void NewtonBodyGetOmega(const NewtonBody* body, float* omega) {
  Body* b = B(body);
  btRigidBody* rb = b->rb ? b->rb : (b->tireHost ? b->tireHost->Chassis() : nullptr);
  Put(rb ? rb->getAngularVelocity() : btVector3(0, 0, 0), omega);
}

void NewtonBodyGetVelocity(const NewtonBody* body, float* velocity) {
  Body* b = B(body);
  if (b->tireHost) Put(b->tireHost->TireVelocity(b->tireIndex), velocity);
  else Put(b->rb->getLinearVelocity(), velocity);
}

void NewtonBodySetCentreOfMass(const NewtonBody* body, const float* com) {
  Body* b = B(body);
  if (!b->rb || !Finite(com, 3)) return;
  btVector3 c = V(com);
  if ((c - b->com).fuzzyZero()) return;
  b->com = c;
  if (b->world->inUpdate) b->world->pendingReadd.push_back(b);
  else b->RebuildShape();
}

void NewtonBodyGetCentreOfMass(const NewtonBody* body, float* com) { Put(B(body)->com, com); }

void NewtonBodySetLinearDamping(const NewtonBody* body, float linearDamp) {
  if (Body* b = B(body); b->rb && Finite(linearDamp))
    b->rb->setDamping(std::clamp(linearDamp, 0.0f, 1.0f), b->rb->getAngularDamping());
}

void NewtonBodySetAngularDamping(const NewtonBody* body, const float* angularDamp) {
  Body* b = B(body);
  if (!b->rb || !angularDamp || !Finite(angularDamp, 3)) return;
  float a = (angularDamp[0] + angularDamp[1] + angularDamp[2]) / 3.0f;
  b->rb->setDamping(b->rb->getLinearDamping(), std::clamp(a, 0.0f, 1.0f));
}

void NewtonBodySetUserData(const NewtonBody* body, void* userData) { B(body)->userData = userData; }
void* NewtonBodyGetUserData(const NewtonBody* body) { return body ? B(body)->userData : nullptr; }

int NewtonBodyGetSleepState(const NewtonBody* body) {
  Body* b = B(body);
  btRigidBody* rb = b->rb ? b->rb : (b->tireHost ? b->tireHost->Chassis() : nullptr);
  if (!rb || rb->isStaticOrKinematicObject()) return 1;
  return rb->isActive() ? 0 : 1;
}

void NewtonBodySetAutoSleep(const NewtonBody* body, int state) {
  Body* b = B(body);
  b->autoSleep = state != 0;
  if (!b->rb) return;
  if (!b->autoSleep) {
    b->rb->forceActivationState(DISABLE_DEACTIVATION);
  } else if (b->rb->getActivationState() == DISABLE_DEACTIVATION) {
    b->rb->forceActivationState(ACTIVE_TAG);
    b->rb->setDeactivationTime(0);
  }
}

int NewtonBodyGetFreezeState(const NewtonBody* body) {
  Body* b = B(body);
  btRigidBody* rb = b->rb ? b->rb : (b->tireHost ? b->tireHost->Chassis() : nullptr);
  if (!rb || rb->isStaticOrKinematicObject()) return 0;
  return rb->isActive() ? 0 : 1;
}

void NewtonBodySetFreezeState(const NewtonBody* body, int state) {
  Body* b = B(body);
  btRigidBody* rb = b->rb ? b->rb : (b->tireHost ? b->tireHost->Chassis() : nullptr);
  if (!rb || rb->isStaticOrKinematicObject()) return;
  if (state) {
    rb->setLinearVelocity(btVector3(0, 0, 0));
    rb->setAngularVelocity(btVector3(0, 0, 0));
    rb->forceActivationState(ISLAND_SLEEPING);
  } else {
    Body* owner = static_cast<Body*>(rb->getUserPointer());
    rb->forceActivationState(owner && !owner->autoSleep ? DISABLE_DEACTIVATION : ACTIVE_TAG);
    rb->setDeactivationTime(0);
  }
}

void NewtonBodySetTransformCallback(const NewtonBody* body, NewtonSetTransform callback) {
  B(body)->transformCallback = callback;
}

void NewtonBodySetForceAndTorqueCallback(const NewtonBody* body, NewtonApplyForceAndTorque callback) {
  B(body)->forceCallback = callback;
}

NewtonCollision* NewtonBodyGetCollision(const NewtonBody* body) {
  return reinterpret_cast<NewtonCollision*>(B(body)->collision);
}

void NewtonBodyGetAABB(const NewtonBody* body, float* p0, float* p1) {
  Body* b = B(body);
  btVector3 lo(0, 0, 0), hi(0, 0, 0);
  if (b->rb) {
    b->rb->getCollisionShape()->getAabb(b->rb->getWorldTransform(), lo, hi);
  } else if (b->collision && b->collision->shape) {
    b->collision->shape->getAabb(b->Matrix() * b->collision->placement, lo, hi);
  }
  Put(lo, p0);
  Put(hi, p1);
}

}  // extern "C"
