#pragma once
#include "physics/Joint.h"

// A hinge that drives its child body: at the start of every physics step it
// adds to the child the torque that pulls the child's angular velocity
// towards axis x speed (world space, degrees per second), scaled by the
// child's mass and limited to maxtorque when that is above 0. A motor whose
// child was freed frees itself at the next step.
class TMotor : public TJoint {
public:
  // Leaves the world's motor list, then the joint's Free. Returns 0.
  int Free() override;
  // The same as Free.
  virtual int Destroy();
  // One physics step of the motor (the world's step loop calls it). Returns 0.
  virtual int Update();
  // Copies axis and stores speed and maxtorque (0 or less: no limit). Returns 0.
  virtual int SetSpeed(const TVec3& axis, float speed, float maxtorque);
  // A motor: a hinge about pin1 (world space) at the world point pos, in the
  // parent's world's motor list. style and pin2 are not used; the anchor
  // stays at the parent's origin (relpos 0). Null, with a warning, when the
  // library refuses the bodies; FatalError for a Null body.
  static Ref<TMotor> Create(TBody* parent, TBody* child, const TVec3& pos, int style, const TVec3& pin1,
                            const TVec3& pin2);

  Ref<TLink<TMotor>> _link;  // the motor's link in its world's motor list
  TVec3 axis{0, 0, 0};
  float speed = 0;
  float maxtorque = 0;
};

// TMotor::Create (parent, child, pos, 0, pin, (0, 0, 0)); FatalError naming
// itself for a Null body.
Ref<TMotor> CreateJointMotor(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin);
int SetMotorSpeed(TMotor* motor, const TVec3& axis, float speed, float maxtorque);
