#pragma once
#include <optional>
#include <vector>

#include "core/Mat4.h"
#include "core/Plane.h"
#include "core/Vec.h"
#include "world/Entity.h"

// A camera: renders the current world from its matrix. Projection, culling
// and the draw queues are added by the renderer.
class TCamera : public TEntity {
public:
  // Joins the current world's camera list.
  TCamera();
  // Leaves the world's camera list, then the entity's Free.
  int Free() override;
  // Needs the renderer's camera state; not available yet.
  Ref<TEntity> Copy(int recursive) override;

  int projMode = 1;  // 0: not drawn by the world render
  std::optional<TVec3> cullposition;
  float nearRange = 0.1f;
  float farRange = 1000.0f;
  float zoom = 1.0f;
  TMat4 glInverseMatrix = TMat4::Identity();
  std::vector<std::optional<TPlane>> clipPlane;
  Ref<TLink<TEntity>> cameralink;
};
