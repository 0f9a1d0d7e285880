#pragma once
#include <optional>
#include <vector>

#include "core/AABB.h"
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

  // Renders the current world through the camera; needs the renderer.
  virtual int Draw();
  // 1 when the sphere lies wholly outside one of the frustum or clip planes; needs the projection.
  virtual int CullsPoint(const TVec3& p, float radius);
  // 1 when the box lies outside the camera's view; needs the projection.
  virtual int CullsAABB(const TAABB& aabb);
  // The world point of the screen point p (pixels, z the distance ahead); needs the projection.
  virtual TVec3 ToWorld(const TVec3& p);

  int projMode = 1;  // 0: not drawn by the world render
  std::optional<TVec3> cullposition;
  float nearRange = 0.1f;
  float farRange = 1000.0f;
  float zoom = 1.0f;
  TMat4 glInverseMatrix = TMat4::Identity();
  std::vector<std::optional<TPlane>> clipPlane;
  Ref<TLink<TEntity>> cameralink;
};

// The camera being rendered; Null outside camera drawing.
extern Ref<TCamera> CurrentCamera;
// The render-pass number that every camera and light advances when it
// begins drawing; entities cache their cull result per value.
extern int CurrentCullTicks;
