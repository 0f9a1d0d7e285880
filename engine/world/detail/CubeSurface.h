#pragma once
#include "mesh/Surface.h"

// The renderer's unit cube (-0.5..0.5 on each axis), drawn from a client-side
// vertex array: 12 triangles, 36 indices counted per draw. It stands in for
// the mesh code's cube primitive, which the query and debug boxes need before
// meshes can draw.
class TCubeSurface : public TSurface {
public:
  void DrawBegin() override;
  void DrawMid() override;
  void DrawEnd() override;
  // The segment against the cube; the hit where it enters (or p0 inside).
  int RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
              int closest) override;
};
