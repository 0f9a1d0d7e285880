/*
 * Builds bodies from ready-made shapes and forwards body settings to TBody or its fields. Each
 * creator checks for a current world, makes its shape and passes both shape and parent to one
 * common step. The other functions put the body through NotNull with their own name before they
 * touch it, so a Null body raises an error that names the function called. Vectors keep their
 * units and space on the way through; conversion happens in TBody.
 */
#include "physics/BodyFunctions.h"

#include "core/Error.h"
#include "physics/NewtonBinding.h"
#include "physics/detail/Finite.h"
#include "entity/WorldBase.h"

TBody* CreateBodyOfShape(Ref<TShape> shape, TEntity* parent) {
  TBody* body = TBody::Create(shape);
  if (parent) body->SetParent(parent, 0);
  return body;
}

TBody* CreateBodyPivot(TEntity* parent) {
  TWorldBase::Require("CreateBodyPivot");
  // The world check comes first, so without a world the error names this creator and no shape is
  // made.
  return CreateBodyOfShape(CreateShapeNull(), parent);
}

TBody* CreateBodyBox(float width, float height, float depth, TEntity* parent) {
  TWorldBase::Require("CreateBodyBox");
  return CreateBodyOfShape(CreateShapeBox(width, height, depth), parent);
}

TBody* CreateBodyCylinder(float radius, float height, TEntity* parent) {
  TWorldBase::Require("CreateBodyCylinder");
  return CreateBodyOfShape(CreateShapeCylinder(radius, height), parent);
}

TBody* CreateBodyCone(float radius, float height, TEntity* parent) {
  TWorldBase::Require("CreateBodyCone");
  return CreateBodyOfShape(CreateShapeCone(radius, height), parent);
}

TBody* CreateBodySphere(float radius, TEntity* parent) {
  TWorldBase::Require("CreateBodySphere");
  return CreateBodyOfShape(CreateShapeSphere(radius), parent);
}

int SetBodyVelocity(TBody* body, const TVec3& velocity, int glob) {
  return NotNull(body, "SetBodyVelocity")->SetVelocity(velocity, glob);
}

int SetBodyOmega(TBody* body, const TVec3& omega, int glob) {
  // Even a zero omega wakes the body, whereas a zero velocity does not.
  return NotNull(body, "SetBodyOmega")->SetOmega(omega, glob);
}

TVec3 GetBodyVelocity(TBody* body, int glob) { return NotNull(body, "GetBodyVelocity")->GetVelocity(glob); }
TVec3 GetBodyOmega(TBody* body, int glob) { return NotNull(body, "GetBodyOmega")->GetOmega(glob); }

int SetBodyForce(TBody* body, const TVec3& force, int glob) {
  // Replaces only what was added since the last BeginForces; a share still pending from an update
  // without steps stays. A body without mass drops both.
  return NotNull(body, "SetBodyForce")->SetForce(force, glob);
}

int SetBodyTorque(TBody* body, const TVec3& torque, int glob) {
  return NotNull(body, "SetBodyTorque")->SetTorque(torque, glob);
}

int AddBodyForce(TBody* body, const TVec3& force, int glob) {
  return NotNull(body, "AddBodyForce")->AddForce(force, glob);
}

int AddBodyTorque(TBody* body, const TVec3& torque, int glob) {
  return NotNull(body, "AddBodyTorque")->AddTorque(torque, glob);
}

int AddBodyForceAtPoint(TBody* body, const TVec3& force, const TVec3& position) {
  // A force (0, 10, 0) acting 2 units along x from the centre of mass adds a torque of 20 about z,
  // stored as about 1146 in degrees.
  return NotNull(body, "AddBodyForceAtPoint")->AddForceAtPosition(force, position);
}

int SetBodyMass(TBody* body, float mass) { return NotNull(body, "SetBodyMass")->SetMass(mass); }
float GetBodyMass(TBody* body) { return NotNull(body, "GetBodyMass")->mass; }

int SetBodyMassCenter(TBody* body, const TVec3& centre) {
  return NotNull(body, "SetBodyMassCenter")->SetMassCenter(centre);
}

int SweptCollision(TBody* body, int mode) { return NotNull(body, "SweptCollision")->SetSweptCollisionMode(mode); }


int SetBodyGravityMode(TBody* body, int usegravity) {
  // Read by the force callback, which runs for awake bodies; setting it does not wake a sleeping
  // one.
  NotNull(body, "SetBodyGravityMode")->usegravity = float(usegravity);
  return 0;
}

int SetBodyStepMode(TBody* body, int mode) {
  NotNull(body, "SetBodyStepMode")->stepmode = mode;
  return 0;
}

// A NaN or infinite elasticity would reach every contact of the body.
int SetBodyElasticity(TBody* body, float elasticity) {
  // Called just for its check, so a Null body raises before the number is looked at.
  NotNull(body, "SetBodyElasticity");
  if (physics_detail::RefusesNonFinite("SetBodyElasticity", elasticity)) return 0;
  body->elasticity = elasticity;
  return 0;
}

int SetBodyDamping(TBody* body, float linear, float angular) {
  NotNull(body, "SetBodyDamping");
  if (physics_detail::RefusesNonFinite("SetBodyDamping", linear, angular)) return 0;
  // Damping is kept in the library body alone, so without one the values are dropped, not saved
  // for later.
  if (!body->newtonBody) return 0;
  const float a[3] = {angular, angular, angular};
  NewtonBodySetLinearDamping(body->newtonBody, linear);
  NewtonBodySetAngularDamping(body->newtonBody, a);
  return 0;
}
