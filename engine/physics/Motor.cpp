/*
 * Drives a child body towards a wanted spin by adding torque to it. Create makes a library hinge
 * and enters the motor in the motor list of the parent's world; SetSpeed only stores the target,
 * which Update reads each time it runs.
 */
#include "physics/Motor.h"

#include "core/AppLog.h"
#include "core/Error.h"
#include "physics/Body.h"
#include "physics/NewtonBinding.h"
#include "physics/detail/Finite.h"
#include "entity/WorldBase.h"

int TMotor::Free() {
  Ref<TMotor> self(this);
  if (_link) {
    _link->Remove();
    _link = nullptr;
  }
  return TJoint::Free();
}

int TMotor::Destroy() { return Free(); }

int TMotor::SetSpeed(const TVec3& a, float s, float limit) {
  // Its torque would carry a NaN to the child in every step.
  if (physics_detail::RefusesNonFinite("TMotor.SetSpeed", a, s, limit)) return 0;
  // A refused call returns before this, so the earlier target stays in force. A limit of 0 or less
  // leaves the torque uncapped.
  axis = a;
  speed = s;
  maxtorque = limit;
  return 0;
}

int TMotor::Update() {
  // Freeing itself may drop the last hold on the motor.
  Ref<TMotor> self(this);
  // A motor whose child is gone frees itself and so leaves the world's list.
  if (!child || !child->valid) {
    Free();
    return 0;
  }
  const TVec3 omega = child->GetOmega(1);
  const float m = child->mass;
  // Axis (0, 1, 0), speed 10, a spin of (0, 4, 0) and mass 2 give a torque of (0, 12, 0); a
  // maxtorque of 6 then scales it to (0, 6, 0). Spin about other directions is braked too, since
  // their target is 0.
  TVec3 torque{(axis.x * speed - omega.x) * m, (axis.y * speed - omega.y) * m, (axis.z * speed - omega.z) * m};
  if (torque.x == 0 && torque.y == 0 && torque.z == 0) return 0;
  if (maxtorque > 0) {
    const float l = torque.Length();
    if (l > maxtorque) torque = TVec3{torque.x / l * maxtorque, torque.y / l * maxtorque, torque.z / l * maxtorque};
  }
  child->AddTorque(torque, 1);
  return 0;
}

// The style and the second pin are ignored: a motor is built on a hinge about pin1.
Ref<TMotor> TMotor::Create(TBody* parent, TBody* child, const TVec3& pos, int, const TVec3& pin1, const TVec3&) {
  NotNull(parent, "TMotor.Create");
  NotNull(child, "TMotor.Create");
  if (!Joinable(parent, child)) return nullptr;
  Ref<TMotor> motor(new TMotor());
  motor->world = parent->world;
  motor->NewtonJoint = NewtonConstraintCreateHinge(parent->world->newtonWorld, pos.Pointer(), pin1.Pointer(),
                                                   child->newtonBody, parent->newtonBody);
  if (!motor->NewtonJoint) {
    AppLog("Failed to create joint.", APPLOG_WARNING);
    return nullptr;
  }
  // The world that steps the bodies runs the motor.
  motor->_link = parent->world->motors.AddFirst(motor.Get());
  motor->Attach(parent, child);
  return motor;
}

Ref<TMotor> CreateJointMotor(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin) {
  NotNull(parent, "CreateJointMotor");
  NotNull(child, "CreateJointMotor");
  return TMotor::Create(parent, child, pos, 0, pin, TVec3{0, 0, 0});
}

int SetMotorSpeed(TMotor* motor, const TVec3& axis, float speed, float maxtorque) {
  return NotNull(motor, "SetMotorSpeed")->SetSpeed(axis, speed, maxtorque);
}
