#pragma once
#include <vector>

#include "audio/Sound.h"
#include "core/Vec.h"
#include "world/Entity.h"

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

  float elasticity = 1.0f;
  std::vector<Ref<TSound>> impactsound;
  TVec3 force{0, 0, 0};
  TVec3 torque{0, 0, 0};
  TVec3 velocity{0, 0, 0};
  TVec3 omega{0, 0, 0};  // degrees per second
  Ref<TLink<TEntity>> activelink;
  int isactive = 0;
  Ref<TLink<TEntity>> bodylink;
};
