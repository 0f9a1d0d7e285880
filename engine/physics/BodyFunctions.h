#pragma once
#include <vector>

#include "core/Vec.h"
#include "physics/Body.h"

class TEntity;

// The body functions: creators that make a shape and a body of it in the
// current world (a child of parent, at its origin, when parent is not Null),
// and thin wrappers of the TBody operations. `glob` 1 = world space, 0 = the
// body's own space. Each raises FatalError naming itself when handed a Null
// body, and the creators when no world is current. Bodies are held by their
// world, so the creators hand out plain pointers.

// A body of a shape without volume.
TBody* CreateBodyPivot(TEntity* parent = nullptr);
TBody* CreateBodyBox(float width = 1, float height = 1, float depth = 1, TEntity* parent = nullptr);
// Upright along Y, centred on the body's origin.
TBody* CreateBodyCylinder(float radius = 0.5f, float height = 1, TEntity* parent = nullptr);
TBody* CreateBodyCone(float radius = 0.5f, float height = 1, TEntity* parent = nullptr);
TBody* CreateBodySphere(float radius = 0.5f, TEntity* parent = nullptr);
// The creators' common step: a new body of shape (not Null) in the current
// world, a child of parent at its origin when parent is not Null.
TBody* CreateBodyOfShape(Ref<TShape> shape, TEntity* parent);

int SetBodyVelocity(TBody* body, const TVec3& velocity, int glob = 1);
// omega in degrees per second.
int SetBodyOmega(TBody* body, const TVec3& omega, int glob = 1);
TVec3 GetBodyVelocity(TBody* body, int glob = 1);
TVec3 GetBodyOmega(TBody* body, int glob = 1);
int SetBodyForce(TBody* body, const TVec3& force, int glob = 1);
int SetBodyTorque(TBody* body, const TVec3& torque, int glob = 1);
int AddBodyForce(TBody* body, const TVec3& force, int glob = 1);
int AddBodyTorque(TBody* body, const TVec3& torque, int glob = 1);
// force (world) acting at the world point position.
int AddBodyForceAtPoint(TBody* body, const TVec3& force, const TVec3& position);
int SetBodyMass(TBody* body, float mass);
float GetBodyMass(TBody* body);
int SetBodyMassCenter(TBody* body, const TVec3& centre);
int SweptCollision(TBody* body, int mode);
// 0 switches gravity off for the body, 1 is normal, other values scale it.
int SetBodyGravityMode(TBody* body, int usegravity);
// 0 makes character controllers ignore the body as ground.
int SetBodyStepMode(TBody* body, int mode);
// Contact elasticity factor (multiplied with the other body's); a NaN or
// infinite value is refused with a warning.
int SetBodyElasticity(TBody* body, float elasticity);
// Library linear damping, and angular damping on all three axes; refused with
// a warning when either value is NaN or infinite.
int SetBodyDamping(TBody* body, float linear, float angular);
