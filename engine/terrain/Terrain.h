#pragma once
#include "world/Entity.h"

// A height-map terrain. Its sectors, layers, drawing and collision are added
// by the terrain code.
class TTerrain : public TEntity {
public:
  // Joins the current world's terrain list.
  TTerrain();
  // Leaves the world's terrain list, then the entity's Free.
  int Free() override;
  // Needs the height map; not available yet.
  Ref<TEntity> Copy(int recursive) override;
  // The surface height at the world point (x, z); needs the height map.
  virtual float CalcHeight(float x, float z);
  // The world-space segment against the height field; needs the height map.
  int RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
              int closest) override;

  Ref<TLink<TEntity>> terrainlink;
};
