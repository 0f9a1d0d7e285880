#pragma once
#include <vector>

#include "audio/Sound.h"
#include "core/Mat4.h"
#include "core/Vec.h"
#include "world/Entity.h"

struct NewtonBody;
struct NewtonCollision;

// A rigid body: an entity moved by the physics library. The body's shape,
// mass properties, callbacks and interpolation between physics steps are
// added by the physics code; this holds what the world reads and writes.
class TBody : public TEntity {
public:
  // Joins the current world's body list.
  TBody();
  // Leaves the world's body list, then the entity's Free (which destroys the physics body).
  int Free() override;
  // A body's copy needs its collision shape; not available yet.
  Ref<TEntity> Copy(int recursive) override;

  // Gives the body a physics body of shape (held by the library afterwards;
  // the caller releases its own reference) with the given mass, at the
  // entity's matrix, with the engine's force and transform callbacks.
  // Returns 0.
  virtual int CreatePhysicsBody(const NewtonCollision* shape, float bodymass);
  // Sets the render matrix between the previous and the current physics
  // state by the world's accumulatedPhysicsSteps (position linearly,
  // orientation by slerp), then runs the matrix follow-up and the children.
  virtual int Tween();
  // One of the impact sounds at random; Null when there is none.
  virtual TSound* GetImpactSound();
  // Clears the accumulated force and torque. Returns 0.
  virtual int Reset();
  // Wakes the physics body. Returns 0.
  virtual int Unfreeze();

  // The physics library's transform callback: records the body's new
  // physics state and appends it to its world's active row of the thread,
  // unless it is already there (isactive) or the row holds 100000 bodies.
  static int AddToActiveList(const NewtonBody* body, const float* matrix, int threadIndex);
  // The physics library's force callback: the world's gravity times the
  // mass (when usegravity is set) plus the accumulated force and torque.
  static int ApplyForceAndTorque(const NewtonBody* body, float timestep, int threadIndex);

  float elasticity = 1.0f;
  std::vector<Ref<TSound>> impactsound;
  TVec3 force{0, 0, 0};
  TVec3 torque{0, 0, 0};
  TVec3 velocity{0, 0, 0};
  TVec3 omega{0, 0, 0};  // degrees per second
  Ref<TLink<TEntity>> activelink;
  int isactive = 0;
  Ref<TLink<TEntity>> bodylink;
  // The physics states of the last two steps that moved the body.
  TMat4 previousPhysicsMatrix = TMat4::Identity();
  TMat4 physicsMatrix = TMat4::Identity();
};
