#include "core/AABB.h"

#include <cmath>
#include <limits>

#include "core/MathKernels.h"
#include "core/TForm.h"

namespace {
// The parameter interval in which a line, starting at p and moving by delta
// along one axis, lies between the planes lo and hi of that axis.
void Slab(float lo, float hi, float p, float delta, float& tmin, float& tmax) {
  const float dd = 1 / delta;
  if (std::isinf(dd)) {
    // Parallel to the slab (a zero or subnormal delta), and after the
    // end-point rejection within it. Computing 0 * infinity here would give
    // NaN bounds when p lies exactly on lo or hi, and NaN makes every later
    // comparison pass.
    tmin = -std::numeric_limits<float>::infinity();
    tmax = std::numeric_limits<float>::infinity();
    return;
  }
  if (dd >= 0) {
    tmin = (lo - p) * dd;
    tmax = (hi - p) * dd;
  } else {
    tmin = (hi - p) * dd;
    tmax = (lo - p) * dd;
  }
}
}  // namespace

std::string TAABB::ToString() const {
  auto three = [](float a, float b, float c) {
    return FloatToText(a) + ", " + FloatToText(b) + ", " + FloatToText(c);
  };
  return "Min: " + three(x0, y0, z0) + "\nMax: " + three(x1, y1, z1) + "\nCenter: " +
         three(cx, cy, cz) + "\nSize: " + three(w, h, d);
}

void TAABB::Reset() {
  const float r = radius;
  *this = TAABB{};
  radius = r;
}

TAABB* TAABB::TForm(const TMat4* src, const TMat4* dst, TAABB* result) const {
  // The corners are read up front, so result may be this box.
  const float a0 = x0, b0 = y0, c0 = z0, a1 = x1, b1 = y1, c1 = z1;
  const TVec3 corners[8] = {{a0, b0, c0}, {a0, b0, c1}, {a0, b1, c0}, {a1, b0, c0},
                            {a1, b1, c0}, {a0, b1, c1}, {a1, b0, c1}, {a1, b1, c1}};
  TVec3 p;
  TFormPointm(corners[0], src, dst, &p);
  result->x0 = result->x1 = p.x;
  result->y0 = result->y1 = p.y;
  result->z0 = result->z1 = p.z;
  for (int n = 1; n < 8; ++n) {
    TFormPointm(corners[n], src, dst, &p);
    if (p.x < result->x0) result->x0 = p.x;
    if (p.y < result->y0) result->y0 = p.y;
    if (p.z < result->z0) result->z0 = p.z;
    if (p.x > result->x1) result->x1 = p.x;
    if (p.y > result->y1) result->y1 = p.y;
    if (p.z > result->z1) result->z1 = p.z;
  }
  result->Update();
  return result;
}

TAABB TAABB::FromCloud(int vertex_count, const float* cloud) {
  TAABB b;
  for (int v = 0; v < vertex_count; ++v) {
    const float X = cloud[3 * v], Y = cloud[3 * v + 1], Z = cloud[3 * v + 2];
    if (v == 0 || X < b.x0) b.x0 = X;
    if (v == 0 || Y < b.y0) b.y0 = Y;
    if (v == 0 || Z < b.z0) b.z0 = Z;
    if (v == 0 || X > b.x1) b.x1 = X;
    if (v == 0 || Y > b.y1) b.y1 = Y;
    if (v == 0 || Z > b.z1) b.z1 = Z;
  }
  b.Update();
  return b;
}

void TAABB::UpdateRadius() {
  const float dx = w * 0.5f, dy = h * 0.5f, dz = d * 0.5f;
  radius = FastSqrt(dx * dx + dy * dy + dz * dz);
}

int TAABB::IntersectsPlane(const TPlane& plane) const {
  const TVec3 corners[8] = {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}, {x0, y0, z1},
                            {x1, y1, z1}, {x0, y1, z1}, {x1, y0, z1}, {x1, y1, z0}};
  bool front = false, behind = false;
  for (const TVec3& c : corners) {
    const float dist = plane.DistanceToPoint(c);
    if (dist > 0) front = true;
    if (dist < 0) behind = true;
    if (front && behind) return 0;
  }
  if (front) return 1;
  if (behind) return -1;
  return 0;
}

int TAABB::IntersectsRay(const TVec3& p0, const TVec3& p1) const {
  // A NaN or infinite coordinate turns the slab arithmetic into NaN, which
  // fails every rejecting comparison below and would read as a hit.
  if (!(std::isfinite(p0.x) && std::isfinite(p0.y) && std::isfinite(p0.z) && std::isfinite(p1.x) &&
        std::isfinite(p1.y) && std::isfinite(p1.z)))
    return 0;
  // Both ends beyond the same face: the segment stops short of the box. This
  // also bounds the slab test below, which works on the infinite line.
  if (p0.x > x1 && p1.x > x1) return 0;
  if (p0.y > y1 && p1.y > y1) return 0;
  if (p0.z > z1 && p1.z > z1) return 0;
  if (p0.x < x0 && p1.x < x0) return 0;
  if (p0.y < y0 && p1.y < y0) return 0;
  if (p0.z < z0 && p1.z < z0) return 0;

  // Slabs along p1 -> p0.
  float txmin, txmax, tymin, tymax, tzmin, tzmax;
  Slab(x0, x1, p0.x, p0.x - p1.x, txmin, txmax);
  Slab(y0, y1, p0.y, p0.y - p1.y, tymin, tymax);
  if (txmin > tymax || tymin > txmax) return 0;
  if (tymin > txmin) txmin = tymin;
  if (tymax < txmax) txmax = tymax;
  Slab(z0, z1, p0.z, p0.z - p1.z, tzmin, tzmax);
  if (txmin > tzmax || tzmin > txmax) return 0;
  return 1;
}
