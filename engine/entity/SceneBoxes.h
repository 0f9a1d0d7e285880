#pragma once
// Box arithmetic shared by the scene graph's cells and grid, and by the
// world's line picks.
#include <algorithm>
#include <cmath>

#include "core/AABB.h"
#include "core/Vec.h"

namespace scene_boxes {

// Sets the corners only; centre, size and radius are left for a refit.
inline void SetCorners(TAABB& box, float x0, float y0, float z0, float x1, float y1, float z1) {
  box.x0 = x0;
  box.y0 = y0;
  box.z0 = z0;
  box.x1 = x1;
  box.y1 = y1;
  box.z1 = z1;
}

// Grows the corners to take in the extents.
inline void Grow(TAABB& box, float x0, float y0, float z0, float x1, float y1, float z1) {
  SetCorners(box, std::min(box.x0, x0), std::min(box.y0, y0), std::min(box.z0, z0), std::max(box.x1, x1),
             std::max(box.y1, y1), std::max(box.z1, z1));
}

// Whether no coordinate is NaN or infinite. A box or point that fails
// meets nothing: a NaN passes every comparison that should rule it out.
inline bool FinitePoint(const TVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool FiniteBox(const TAABB& b) {
  return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.z0) && std::isfinite(b.x1) &&
         std::isfinite(b.y1) && std::isfinite(b.z1);
}

}  // namespace scene_boxes
