#pragma once
#include <string>

#include "core/Mat4.h"
#include "core/Plane.h"
#include "core/Vec.h"

// The engine's axis-aligned bounding box. Besides its corners it caches the
// centre, size and an approximate radius so that culling reads them without
// arithmetic; code that writes the corners calls Update afterwards. A
// default box has all fields 0. The tests return 1 or 0 (IntersectsPlane
// also -1) and allocate nothing.
struct TAABB {
  float x0 = 0, y0 = 0, z0 = 0;  // minimum corner
  float x1 = 0, y1 = 0, z1 = 0;  // maximum corner
  float cx = 0, cy = 0, cz = 0;  // centre
  float w = 0, h = 0, d = 0;     // size along X, Y and Z
  float radius = 0;              // about half the diagonal (FastSqrt)

  // "Min: x0, y0, z0", "Max: ...", "Center: ...", "Size: w, h, d" on four
  // lines, no line break at the end.
  std::string ToString() const;
  // Sets corners, centre and size to 0; radius keeps its value.
  void Reset();
  // The box enclosing this box carried from the space of matrix src into that
  // of dst (Null: world space); dst must be affine.
  TAABB TForm(const TMat4* src, const TMat4* dst) const {
    TAABB r;
    TForm(src, dst, &r);
    return r;
  }
  // The same, written into *result (which may be this box); returns result.
  TAABB* TForm(const TMat4* src, const TMat4* dst, TAABB* result) const;
  TAABB* TForm(const TMat4*, const TMat4*, std::nullptr_t) const = delete;  // use the form without result
  // Recomputes size, centre and radius from the corners.
  void Update() {
    w = x1 - x0;
    h = y1 - y0;
    d = z1 - z0;
    cx = x0 + w * 0.5f;
    cy = y0 + h * 0.5f;
    cz = z0 + d * 0.5f;
    UpdateRadius();
  }
  // 1 when p lies in the box grown by radius (inclusive; NaN gives 0).
  int IntersectsPoint(const TVec3& p, float radius) const {
    return (p.x >= x0 - radius && p.x <= x1 + radius && p.y >= y0 - radius &&
            p.y <= y1 + radius && p.z >= z0 - radius && p.z <= z1 + radius)
               ? 1
               : 0;
  }
  // 1 when aabb overlaps this box grown by extra on every side (touching counts).
  int IntersectsAABB(const TAABB& aabb, float extra) const {
    return (aabb.x0 <= x1 + extra && aabb.y0 <= y1 + extra && aabb.z0 <= z1 + extra &&
            aabb.x1 >= x0 - extra && aabb.y1 >= y0 - extra && aabb.z1 >= z0 - extra)
               ? 1
               : 0;
  }
  // The box around vertex_count points stored as consecutive x, y, z floats
  // (the caller guarantees 3 * vertex_count floats); 0 points give a zero box.
  static TAABB FromCloud(int vertex_count, const float* vertex_cloud);
  // radius = FastSqrt of the squared half diagonal (about 8.0e-20 for a zero box).
  void UpdateRadius();
  TVec3 MinExtent() const { return TVec3{x0, y0, z0}; }
  TVec3 MaxExtent() const { return TVec3{x1, y1, z1}; }
  TVec3 Center() const { return TVec3{cx, cy, cz}; }
  TAABB Copy() const { return *this; }
  // 1 when the box lies wholly in front of the plane, -1 wholly behind, 0
  // when it straddles it or lies in it (corners on the plane count for neither side).
  int IntersectsPlane(const TPlane& plane) const;
  // 1 when the boxes overlap by at least bias on every axis.
  int Intersects(const TAABB& aabb, float bias) const {
    return (x0 <= aabb.x1 - bias && y0 <= aabb.y1 - bias && z0 <= aabb.z1 - bias &&
            aabb.x0 <= x1 - bias && aabb.y0 <= y1 - bias && aabb.z0 <= z1 - bias)
               ? 1
               : 0;
  }
  // 1 when the segment from p0 to p1 meets the box (an end inside counts);
  // 0 for an end with a NaN or infinite coordinate.
  int IntersectsRay(const TVec3& p0, const TVec3& p1) const;
  bool operator==(const TAABB&) const = default;
};
