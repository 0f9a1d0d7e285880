#pragma once
#include "core/AABB.h"

// A box from its two corners, with its centre, size and radius filled in.
inline TAABB Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  TAABB b;
  b.x0 = x0;
  b.y0 = y0;
  b.z0 = z0;
  b.x1 = x1;
  b.y1 = y1;
  b.z1 = z1;
  b.Update();
  return b;
}
