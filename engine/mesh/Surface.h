#pragma once
#include "core/Object.h"
#include "core/Vec.h"
#include "gfx/Material.h"

// A piece of a mesh with one material: its vertex and index data, GPU
// buffers and collision tree are added by the mesh code.
class TSurface : public Object {
public:
  // Binds the surface's vertex and index arrays.
  virtual void DrawBegin();
  // Draws the elements with the arrays bound, counting the indices drawn.
  virtual void DrawMid();
  // Unbinds the arrays.
  virtual void DrawEnd();
  // DrawBegin, DrawMid, DrawEnd.
  virtual void Draw();
  // The segment p0..p1 in the mesh's space against the surface's collision
  // tree; on a hit writes the point and normal and returns 1, else 0.
  virtual int RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
                      int closest);

  Ref<TMaterial> material;  // or Null
};
