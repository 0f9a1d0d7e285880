// Bodies: creation, copying, release, mass and shape queries, the transform
// and its interpolation, and the physics library's callbacks.
#include "physics/Body.h"

#include <cstdlib>

#include "core/Error.h"
#include "core/Maths.h"
#include "physics/BodyRef.h"
#include "physics/Joint.h"
#include "physics/NewtonBinding.h"
#include "physics/Vehicle.h"
#include "physics/detail/Finite.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

TBody::TBody() {
  bodylink = world->bodies.AddFirst(this);
  SetKey("class", "Body");
  // Bodies are not kept in the scene graph themselves.
  useSceneGraph = 0;
}

TBody::~TBody() {
  LeaveForceList();
  LeavePlatformList();
}

// --- Creation, copying and release ---------------------------------------------

TBody* TBody::Create(TShape* shape) {
  NotNull(shape, "TBody.Create");
  TBody* body = new TBody();
  body->CreateNewtonBody(shape);
  return body;
}

int TBody::CreateNewtonBody(TShape* newshape) {
  NotNull(newshape, "TBody.CreateNewtonBody");
  // Hold the shape: the body may be its last holder when it is replaced.
  Ref<TShape> held(newshape);
  FreeNewtonBody();
  LeavePlatformList();
  if (!world) return 0;  // a freed body gets no library body
  newtonBody = NewtonCreateBody(world->newtonWorld, newshape->newtonCollision);
  if (!newtonBody) return 0;
  newtonbodytick = world->updatePhysicsTicks;
  NewtonBodySetUserData(newtonBody, static_cast<Object*>(this));
  NewtonBodySetTransformCallback(newtonBody, &TBody::NewtonSetTransform);
  NewtonBodySetForceAndTorqueCallback(newtonBody, &TBody::NewtonApplyForceAndTorque);
  NewtonBodySetMaterialGroupID(newtonBody, world->NewtonDefaultGroupID);
  shape = newshape;
  SetMass(mass);
  SetNewtonBodyMatrix();
  float inertia[3], origin[3];
  NewtonConvexCollisionCalculateInertialMatrix(newshape->newtonCollision, inertia, origin);
  NewtonBodySetCentreOfMass(newtonBody, origin);
  UpdateAABB();
  return 0;
}

Ref<TEntity> TBody::Copy(int recursive) {
  Ref<TBody> copy(new TBody());
  CopyTo(copy, recursive);
  copy->path = path;
  return copy;
}

int TBody::CopyTo(TEntity* entity, int recursive) {
  TBody* target = NotNull(entity, "TBody.CopyTo")->AsBody();
  if (!target) return TEntity::CopyTo(entity, recursive);
  target->mass = mass;
  if (shape) {
    target->CreateNewtonBody(shape);
    if (target->newtonBody && newtonBody) {
      NewtonBodySetContinuousCollisionMode(target->newtonBody, unsigned(NewtonBodyGetContinuousCollisionMode(newtonBody)));
      float com[3];
      NewtonBodyGetCentreOfMass(newtonBody, com);
      NewtonBodySetCentreOfMass(target->newtonBody, com);
    }
  }
  TEntity::CopyTo(target, recursive);
  // The copy stands where the original stands, at rest, also in the library
  // (the entity part copies the transform without a matrix update).
  if (target->newtonBody) NewtonBodySetMatrix(target->newtonBody, target->mat.Pointer());
  target->prevquat = target->nextquat = target->mat.Rotation();
  target->Reset();
  target->UpdateAABB();
  return 0;
}

int TBody::Free() {
  Ref<TEntity> self(this);
  ClearJoints();
  FreeNewtonBody();
  if (bodylink) {
    bodylink->Remove();
    bodylink = nullptr;
  }
  ClearForces();
  LeavePlatformList();
  vehicle = nullptr;
  shape = nullptr;
  if (reference) {
    Ref<TBodyRef> ref = reference;
    reference = nullptr;
    ref->refcount -= 1;
    if (ref->refcount <= 0) ref->Free();
  }
  return TEntity::Free();
}

int TBody::ClearJoints() {
  // Each joint leaves this list (and the other body's) as it is freed.
  for (TJoint* joint : joints)
    if (joint) joint->Free();
  joints.Clear();
  return 0;
}

// --- Mass and shape --------------------------------------------------------------

int TBody::SetMass(float newmass) {
  if (physics_detail::RefusesNonFinite("TBody.SetMass", newmass)) return 0;
  mass = newmass;
  // Forces added while it had mass and not yet handed over go with it.
  if (!(mass > 0)) ClearForces();
  if (!newtonBody) return 0;
  float inertia[3] = {0, 0, 0}, origin[3];
  NewtonConvexCollisionCalculateInertialMatrix(NewtonBodyGetCollision(newtonBody), inertia, origin);
  NewtonBodySetMassMatrix(newtonBody, newmass, inertia[0] * newmass, inertia[1] * newmass, inertia[2] * newmass);
  return 0;
}

int TBody::SetMassCenter(const TVec3& centre) {
  if (physics_detail::RefusesNonFinite("TBody.SetMassCenter", centre)) return 0;
  if (newtonBody) NewtonBodySetCentreOfMass(newtonBody, centre.Pointer());
  return 0;
}

int TBody::UpdateLocalAABB() {
  if (!shape || !shape->newtonCollision) return 0;
  // The farthest points along -X, -Y, -Z, then +X, +Y, +Z.
  float corners[6];
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      float dir[3] = {0, 0, 0}, p[3];
      dir[axis] = side ? 1.0f : -1.0f;
      NewtonCollisionSupportVertex(shape->newtonCollision, dir, p);
      corners[side * 3 + axis] = p[axis];
    }
  localAABB = TAABB::FromCloud(2, corners);
  return 0;
}

int TBody::UpdateAABB() {
  if (!newtonBody) return TEntity::UpdateAABB();
  BoxChanged();
  float lo[3], hi[3];
  NewtonBodyGetAABB(newtonBody, lo, hi);
  // The box of the two corners (as TAABB::FromCloud would make it), written
  // in place: every body that moved takes this path in every update.
  aabb.x0 = hi[0] < lo[0] ? hi[0] : lo[0];
  aabb.y0 = hi[1] < lo[1] ? hi[1] : lo[1];
  aabb.z0 = hi[2] < lo[2] ? hi[2] : lo[2];
  aabb.x1 = hi[0] > lo[0] ? hi[0] : lo[0];
  aabb.y1 = hi[1] > lo[1] ? hi[1] : lo[1];
  aabb.z1 = hi[2] > lo[2] ? hi[2] : lo[2];
  aabb.Update();
  return 0;
}

int TBody::RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float, int) {
  if (!shape || !shape->newtonCollision) return 0;
  const TVec3 a = TFormPoint(p0, nullptr, this);
  const TVec3 b = TFormPoint(p1, nullptr, this);
  TVec3 n{0, 0, 0};
  const float t = NewtonCollisionRayCast(shape->newtonCollision, a.Pointer(), b.Pointer(), n.Pointer(), nullptr);
  if (!(t <= 1.0f)) return 0;
  position = Vec3(p0.x * (1 - t) + p1.x * t, p0.y * (1 - t) + p1.y * t, p0.z * (1 - t) + p1.z * t);
  normal = TFormNormal(n, this, nullptr);
  return 1;
}

// --- Transform --------------------------------------------------------------------

// A body placed by a NaN or infinite value would hand it to the physics
// library: each placement refuses one and changes nothing.
int TBody::SetPosition(const TVec3& p, int glob) {
  if (physics_detail::RefusesNonFinite("TBody.SetPosition", p)) return 0;
  return TEntity::SetPosition(p, glob);
}

int TBody::SetQuat(const TQuat& q, int glob) {
  if (physics_detail::RefusesNonFinite("TBody.SetQuat", q)) return 0;
  return TEntity::SetQuat(q, glob);
}

int TBody::SetRotation(const TVec3& r, int glob) {
  if (physics_detail::RefusesNonFinite("TBody.SetRotation", r)) return 0;
  return TEntity::SetRotation(r, glob);
}

int TBody::SetScale(const TVec3& s) {
  if (physics_detail::RefusesNonFinite("TBody.SetScale", s)) return 0;
  return TEntity::SetScale(s);
}

int TBody::Move(const TVec3& p) {
  if (physics_detail::RefusesNonFinite("TBody.Move", p)) return 0;
  return TEntity::Move(p);
}

int TBody::Turn(const TVec3& r, int glob) {
  if (physics_detail::RefusesNonFinite("TBody.Turn", r)) return 0;
  return TEntity::Turn(r, glob);
}

int TBody::Translate(const TVec3& p, int glob) {
  if (physics_detail::RefusesNonFinite("TBody.Translate", p)) return 0;
  return TEntity::Translate(p, glob);
}

int TBody::SetMatrix(const TMat4& m) {
  if (physics_detail::RefusesNonFinite("TBody.SetMatrix", m)) return 0;
  return TEntity::SetMatrix(m);
}

int TBody::FinishMatrixUpdate() {
  // Outside a world update the follow-up has just written it.
  if (TWorldBase::physicsUpdating && newtonBody) NewtonBodySetMatrix(newtonBody, mat.Pointer());
  Reset();
  return 0;
}

int TBody::DoUpdateMatrixStuff() {
  TEntity::DoUpdateMatrixStuff();
  for (TJoint* j : joints) {
    // The callback may free the joint.
    Ref<TJoint> joint(j);
    if (joint && joint->UpdateMatrixCallback) joint->UpdateMatrixCallback(joint);
  }
  return 0;
}

int TBody::SetNewtonBodyMatrix() {
  if (TWorldBase::physicsUpdating) return 0;
  // Where a platform stood before it moves (see SetPosition).
  JoinPlatforms();
  TEntity::SetNewtonBodyMatrix();
  // The drawn state starts where the body was put: until the next step the
  // interpolation stays there. The library reports world orientations, so
  // it starts from the body's world orientation: its own rotation turned by
  // its parent's, not read back from mat, where a mirroring scale (-1 on an
  // axis) leaves no rotation to read.
  prevmat = nextmat = mat;
  prevquat = nextquat = parent ? TFormQuat(quaternion, parent.Get(), nullptr) : quaternion;
  if (vehicle) vehicle->PlaceTires(this);
  return 0;
}

TMat4 TBody::LibraryRotation(const TMat4& m) const {
  // The library holds a mirrored body (a matrix of determinant -1) turned by
  // a proper rotation, its mirror folded into a negative scale along k: it
  // reports the body's turn times diag(sign of the scale) times that fold.
  // Undoing the signs of the scale's x and y leaves k to keep the turn
  // proper, whatever mirror the entity carries itself or through a parent:
  // the drawn turn is m times diag(sx, sy, sx * sy).
  const float sx = scale.x < 0 ? -1.0f : 1.0f, sy = scale.y < 0 ? -1.0f : 1.0f;
  const float sz = sx * sy;
  TMat4 r = m;
  r.ix *= sx, r.iy *= sx, r.iz *= sx;
  r.jx *= sy, r.jy *= sy, r.jz *= sy;
  r.kx *= sz, r.ky *= sz, r.kz *= sz;
  return r;
}

int TBody::Tween() {
  const float a = world ? world->accumulatedPhysicsSteps : 0.0f;
  prevquat.Slerp(nextquat, a, &quaternion);
  // The library's matrices carry no scale; the drawn one keeps the entity's.
  TVec3 s = scale;
  if (parent) {
    const TVec3 ps = parent->mat.Scale();
    s = Vec3(s.x * ps.x, s.y * ps.y, s.z * ps.z);
  }
  const TVec3 p{prevmat.tx * (1 - a) + nextmat.tx * a, prevmat.ty * (1 - a) + nextmat.ty * a,
                prevmat.tz * (1 - a) + nextmat.tz * a};
  mat.MakeTransRotScale(p, quaternion, s);
  if (drawcarried && world && drawcarried == world->updateTicks) {
    // Standing on moving ground: drawn where the ground is drawn (see
    // CarryDrawnRiders).
    drawcarried = 0;
    mat = drawcarry.Times(mat);
    UpdateLocalOrientation();
  } else if (parent) {
    UpdateLocalOrientation();
  } else {
    // Without a parent the local orientation is the one just drawn: the
    // same result as reading it back from mat, at a fraction of the cost.
    position = p;
    quaternion = quaternion.Normalize();
    RotationFollowsQuat();
  }
  DoUpdateMatrixStuff();
  UpdateChildren();
  return 0;
}

int TBody::Reset() {
  nextmat = mat;
  prevmat = mat;
  ClearForces();
  if (newtonBody) {
    const float zero[3] = {0, 0, 0};
    NewtonBodySetVelocity(newtonBody, zero);
    NewtonBodySetOmega(newtonBody, zero);
  }
  return 0;
}

// --- Impact sounds -------------------------------------------------------------------

int TBody::SetImpactSound(std::vector<ForwardRef<TSound>> sounds) {
  impactsound = std::move(sounds);
  return 0;
}

ForwardRef<TSound> TBody::GetImpactSound() {
  if (impactsound.empty()) return nullptr;
  return impactsound[size_t(std::rand()) % impactsound.size()];
}

// --- Library callbacks ----------------------------------------------------------------

int TBody::NewtonApplyForceAndTorque(const NewtonBody* nbody, float, int) {
  // Only bodies made by CreateNewtonBody carry this callback, with the body
  // itself as user data (cleared before the body goes).
  auto* body = static_cast<TBody*>(NewtonBodyGetUserData(nbody));
  if (!body || !body->world) return 0;
  TWorldBase* w = body->world.Get();
  NewtonWorldCriticalSectionLock(w->newtonWorld);
  if (body->hierarchalhidestate > 0) {
    NewtonWorldCriticalSectionUnlock(w->newtonWorld);
    return 0;
  }
  const float g = body->usegravity * body->mass;
  const float* s = body->stepforce;
  const float f[3] = {s[0] + body->fx + w->gravity.x * g, s[1] + body->fy + w->gravity.y * g,
                      s[2] + body->fz + w->gravity.z * g};
  NewtonBodyAddForce(nbody, f);
  // A torque of 0 adds nothing: most bodies are only falling.
  const float ts[3] = {s[3] + body->tx, s[4] + body->ty, s[5] + body->tz};
  if (ts[0] != 0 || ts[1] != 0 || ts[2] != 0) {
    const float t[3] = {Radians(ts[0]), Radians(ts[1]), Radians(ts[2])};
    NewtonBodyAddTorque(nbody, t);
  }
  // Forces added during the update (by controllers between the steps) act
  // in the next step only.
  if (body->fx != 0 || body->fy != 0 || body->fz != 0 || body->tx != 0 || body->ty != 0 || body->tz != 0) {
    body->fx = body->fy = body->fz = body->tx = body->ty = body->tz = 0;
    body->force = body->torque = TVec3{0, 0, 0};
  }
  body->forcehanded = 1;
  NewtonWorldCriticalSectionUnlock(w->newtonWorld);
  return 0;
}

int TBody::NewtonSetTransform(const NewtonBody* nbody, const float* matrix, int threadIndex) {
  auto* body = static_cast<TBody*>(NewtonBodyGetUserData(nbody));
  if (!body || !body->world) return 0;
  TWorldBase* w = body->world.Get();
  NewtonWorldCriticalSectionLock(w->newtonWorld);
  if (body->updateTicks != w->updatePhysicsTicks) {
    body->updateTicks = w->updatePhysicsTicks;
    body->prevmat = body->nextmat;
    body->prevquat = body->nextquat;
  }
  std::copy(matrix, matrix + 16, body->nextmat.Pointer());
  // Without a mirror along x or y the library's turn is the drawn one.
  if (body->scale.x < 0 || body->scale.y < 0)
    body->LibraryRotation(body->nextmat).Rotation2(&body->nextquat);
  else
    body->nextmat.Rotation2(&body->nextquat);
  body->AddToActiveList(threadIndex);
  NewtonWorldCriticalSectionUnlock(w->newtonWorld);
  return 0;
}

int TBody::AddToActiveList(int threadIndex) {
  TWorldBase* w = world.Get();
  if (!w || threadIndex < 0 || threadIndex >= TWorldBase::kThreadSlots) return 0;
  int& count = w->countActiveBodies[size_t(threadIndex)];
  if (isactive != 0 || count >= TWorldBase::kMaxActiveBodies) return 0;
  isactive = 1;
  std::vector<Ref<TEntity>>& row = w->activebodiesarray[size_t(threadIndex)];
  if (size_t(count) < row.size())
    row[size_t(count)] = this;
  else
    row.emplace_back(this);
  ++count;
  return 0;
}
