#include "physics/Body.h"

#include <cstdlib>

#include "core/Error.h"
#include "physics/Newton.h"
#include "world/World.h"

TBody::TBody() { bodylink = world->bodies.AddFirst(this); }

int TBody::Free() {
  Ref<TEntity> self(this);
  if (bodylink) {
    bodylink->Remove();
    bodylink = nullptr;
  }
  if (activelink) {
    activelink->Remove();
    activelink = nullptr;
  }
  return TEntity::Free();
}

Ref<TEntity> TBody::Copy(int) { NotBuiltYet("Copying a physics body"); }

int TBody::CreatePhysicsBody(const NewtonCollision* shape, float bodymass) {
  FreeNewtonBody();
  mass = bodymass;
  newtonBody = NewtonCreateBody(world->newtonWorld, shape);
  NewtonBodySetUserData(newtonBody, this);
  NewtonBodySetMassMatrix(newtonBody, bodymass, bodymass, bodymass, bodymass);
  NewtonBodySetMatrix(newtonBody, mat.Pointer());
  NewtonBodySetForceAndTorqueCallback(newtonBody, &TBody::ApplyForceAndTorque);
  NewtonBodySetTransformCallback(newtonBody, &TBody::AddToActiveList);
  previousPhysicsMatrix = physicsMatrix = mat;
  return 0;
}

int TBody::Tween() {
  const float a = world ? world->accumulatedPhysicsSteps : 1.0f;
  const TVec3 p0 = previousPhysicsMatrix.Translation(), p1 = physicsMatrix.Translation();
  const TQuat q = previousPhysicsMatrix.Rotation().Slerp(physicsMatrix.Rotation(), a);
  const TVec3 p{p0.x + (p1.x - p0.x) * a, p0.y + (p1.y - p0.y) * a, p0.z + (p1.z - p0.z) * a};
  mat = TMat4::FromTransRotScale(p, q, scale);
  UpdateLocalOrientation();
  DoUpdateMatrixStuff();
  UpdateChildren();
  return 0;
}

TSound* TBody::GetImpactSound() {
  if (impactsound.empty()) return nullptr;
  return impactsound[size_t(std::rand()) % impactsound.size()].Get();
}

int TBody::Reset() {
  fx = fy = fz = tx = ty = tz = 0;
  force = torque = TVec3{0, 0, 0};
  return 0;
}

int TBody::Unfreeze() {
  if (newtonBody) NewtonBodySetFreezeState(newtonBody, 0);
  return 0;
}

int TBody::AddToActiveList(const NewtonBody* nbody, const float* matrix, int threadIndex) {
  TBody* body = dynamic_cast<TBody*>(NewtonBodyGetUserData(nbody));
  if (!body || !body->world) return 0;
  TWorld* w = body->world.Get();
  if (threadIndex < 0 || threadIndex >= TWorld::kThreadSlots) return 0;
  NewtonWorldCriticalSectionLock(w->newtonWorld);
  body->previousPhysicsMatrix = body->physicsMatrix;
  std::copy(matrix, matrix + 16, body->physicsMatrix.Pointer());
  // A body moved by several steps of one update stands in the row once (the
  // update's interpolation clears isactive); a full row takes no more.
  int& count = w->countActiveBodies[size_t(threadIndex)];
  if (body->isactive == 0 && count < TWorld::kMaxActiveBodies) {
    body->isactive = 1;
    std::vector<Ref<TEntity>>& row = w->activebodiesarray[size_t(threadIndex)];
    if (size_t(count) < row.size())
      row[size_t(count)] = body;
    else
      row.emplace_back(body);
    ++count;
  }
  NewtonWorldCriticalSectionUnlock(w->newtonWorld);
  return 0;
}

int TBody::ApplyForceAndTorque(const NewtonBody* nbody, float, int) {
  TBody* body = dynamic_cast<TBody*>(NewtonBodyGetUserData(nbody));
  if (!body || !body->world) return 0;
  TWorld* w = body->world.Get();
  NewtonWorldCriticalSectionLock(w->newtonWorld);
  float f[3] = {body->force.x, body->force.y, body->force.z};
  if (body->usegravity != 0) {
    f[0] += w->gravity.x * body->mass;
    f[1] += w->gravity.y * body->mass;
    f[2] += w->gravity.z * body->mass;
  }
  const float t[3] = {body->torque.x, body->torque.y, body->torque.z};
  NewtonBodyAddForce(nbody, f);
  NewtonBodyAddTorque(nbody, t);
  NewtonWorldCriticalSectionUnlock(w->newtonWorld);
  return 0;
}
