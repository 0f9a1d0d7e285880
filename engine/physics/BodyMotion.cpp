// Bodies in motion: velocities, forces and torques, and how the forces added
// between world updates reach the steps of the next update.
#include <cmath>
#include <vector>

#include "core/Maths.h"
#include "physics/Body.h"
#include "physics/NewtonBinding.h"
#include "physics/detail/Finite.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

namespace {
// Bodies with forces not yet handed to a step, of every world. A body leaves
// it in Free (or at the latest in its destructor), so the pointers never dangle.
std::vector<TBody*>& BodiesWithForces() {
  static auto* list = new std::vector<TBody*>();
  return *list;
}

bool IsZero(const TVec3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

using physics_detail::RefusesNonFinite;
}  // namespace

void TBody::ForcesChanged() {
  // A body without mass is not moved by forces: kept, what was added would
  // wait and launch it at once when it is given mass.
  if (!(mass > 0)) {
    ClearForces();
    return;
  }
  if (forceslot < 0 && world) {
    forceslot = int(BodiesWithForces().size());
    BodiesWithForces().push_back(this);
  }
  Unfreeze();
}

void TBody::LeaveForceList() {
  if (forceslot < 0) return;
  std::vector<TBody*>& list = BodiesWithForces();
  TBody* last = list.back();
  list[size_t(forceslot)] = last;
  last->forceslot = forceslot;
  list.pop_back();
  forceslot = -1;
}

void TBody::ClearForces() {
  force = torque = TVec3{0, 0, 0};
  fx = fy = fz = tx = ty = tz = 0;
  for (int i = 0; i < 6; ++i) pendingforce[i] = stepforce[i] = 0;
  forcehanded = 0;
  LeaveForceList();
}

void TBody::BeginForces(TWorldBase* w, float framelength, int steps) {
  if (!(framelength > 0)) framelength = 0;
  for (TBody* body : BodiesWithForces()) {
    // A hidden body keeps what was added until it is shown and stepped.
    if (body->world.Get() != w || body->hierarchalhidestate > 0) continue;
    const float added[6] = {body->fx, body->fy, body->fz, body->tx, body->ty, body->tz};
    body->fx = body->fy = body->fz = body->tx = body->ty = body->tz = 0;
    body->force = body->torque = TVec3{0, 0, 0};
    body->forcehanded = 0;
    for (int i = 0; i < 6; ++i) {
      body->pendingforce[i] += added[i] * framelength;
      body->stepforce[i] = steps > 0 ? body->pendingforce[i] / float(steps) : 0.0f;
    }
  }
}

void TBody::EndForces(TWorldBase* w, int steps) {
  if (steps <= 0) return;
  std::vector<TBody*>& list = BodiesWithForces();
  // Backwards, so that a body leaving the list (the last one takes its
  // place) does not hide one not yet visited.
  for (size_t i = list.size(); i-- > 0;) {
    TBody* body = list[i];
    // A hidden body got nothing: it keeps its forces until it is shown and stepped.
    if (body->world.Get() != w || !body->forcehanded) continue;
    for (int k = 0; k < 6; ++k) body->pendingforce[k] = body->stepforce[k] = 0;
    body->forcehanded = 0;
    const bool more =
        body->fx != 0 || body->fy != 0 || body->fz != 0 || body->tx != 0 || body->ty != 0 || body->tz != 0;
    if (!more) body->LeaveForceList();
  }
}

int TBody::SetVelocity(const TVec3& v, int glob) {
  if (RefusesNonFinite("TBody.SetVelocity", v)) return 0;
  const TVec3 w = glob ? v : TFormVector(v, this, nullptr);
  if (newtonBody) NewtonBodySetVelocity(newtonBody, w.Pointer());
  if (!IsZero(w)) Unfreeze();
  return 0;
}

int TBody::SetOmega(const TVec3& v, int glob) {
  if (RefusesNonFinite("TBody.SetOmega", v)) return 0;
  const TVec3 w = glob ? v : TFormVector(v, this, nullptr);
  const float r[3] = {Radians(w.x), Radians(w.y), Radians(w.z)};
  if (newtonBody) NewtonBodySetOmega(newtonBody, r);
  Unfreeze();
  return 0;
}

TVec3 TBody::GetVelocity(int glob) {
  if (newtonBody) NewtonBodyGetVelocity(newtonBody, velocity.Pointer());
  return glob ? velocity : TFormVector(velocity, nullptr, this);
}

TVec3 TBody::GetOmega(int glob) {
  float r[3] = {0, 0, 0};
  if (newtonBody) NewtonBodyGetOmega(newtonBody, r);
  const TVec3 w = Vec3(Degrees(r[0]), Degrees(r[1]), Degrees(r[2]));
  return glob ? w : TFormVector(w, nullptr, this);
}

int TBody::SetForce(const TVec3& v, int glob) {
  if (RefusesNonFinite("TBody.SetForce", v)) return 0;
  force = glob ? v : TFormVector(v, this, nullptr);
  fx = force.x;
  fy = force.y;
  fz = force.z;
  ForcesChanged();
  return 0;
}

int TBody::SetTorque(const TVec3& v, int glob) {
  if (RefusesNonFinite("TBody.SetTorque", v)) return 0;
  torque = glob ? v : TFormVector(v, this, nullptr);
  tx = torque.x;
  ty = torque.y;
  tz = torque.z;
  ForcesChanged();
  return 0;
}

int TBody::AddForce(const TVec3& v, int glob) {
  if (RefusesNonFinite("TBody.AddForce", v)) return 0;
  const TVec3 w = glob ? v : TFormVector(v, this, nullptr);
  force = force.Plus(w);
  fx += w.x;
  fy += w.y;
  fz += w.z;
  force = Vec3(fx, fy, fz);
  ForcesChanged();
  return 0;
}

int TBody::AddTorque(const TVec3& v, int glob) {
  if (RefusesNonFinite("TBody.AddTorque", v)) return 0;
  const TVec3 w = glob ? v : TFormVector(v, this, nullptr);
  torque = torque.Plus(w);
  tx = torque.x;
  ty = torque.y;
  tz = torque.z;
  ForcesChanged();
  return 0;
}

int TBody::AddForceAtPosition(const TVec3& f, const TVec3& position) {
  if (RefusesNonFinite("TBody.AddForceAtPosition", f, position)) return 0;
  // The lever arm runs from the centre of mass, about which the library
  // turns the body.
  TVec3 com{0, 0, 0};
  if (newtonBody) NewtonBodyGetCentreOfMass(newtonBody, com.Pointer());
  const TVec3 r = position.Minus(TFormPoint(com, this, nullptr));
  const TVec3 t = r.Cross(f);
  force = force.Plus(f);
  fx = force.x;
  fy = force.y;
  fz = force.z;
  torque = torque.Plus(Vec3(Degrees(t.x), Degrees(t.y), Degrees(t.z)));
  tx = torque.x;
  ty = torque.y;
  tz = torque.z;
  ForcesChanged();
  return 0;
}

int TBody::SetAutoSleepMode(int mode) {
  if (newtonBody) NewtonBodySetAutoSleep(newtonBody, mode);
  return 0;
}

int TBody::Freeze() {
  if (newtonBody) NewtonBodySetFreezeState(newtonBody, 1);
  return 0;
}

int TBody::Unfreeze() {
  if (newtonBody) NewtonBodySetFreezeState(newtonBody, 0);
  return 0;
}

int TBody::Frozen() { return newtonBody ? NewtonBodyGetFreezeState(newtonBody) : 0; }

int TBody::Active() { return newtonBody ? 1 - NewtonBodyGetSleepState(newtonBody) : 0; }

int TBody::SetSweptCollisionMode(int mode) {
  if (newtonBody) NewtonBodySetContinuousCollisionMode(newtonBody, unsigned(mode));
  return 0;
}

int TBody::GetSweptCollisionMode() { return newtonBody ? NewtonBodyGetContinuousCollisionMode(newtonBody) : 0; }
