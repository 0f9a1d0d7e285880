/*
 * Solves plane, line and triangle geometry in float arithmetic and formats the values as text. The
 * line-to-line queries share one helper that finds the closest approach, and then read either the
 * gap or the point from its result. Plane and line queries divide without testing for zero, so
 * degenerate input comes out as non-finite numbers; the ray test instead rejects it and reports a
 * miss.
 */
#include "core/Plane.h"

#include <cmath>

std::string TPlane::ToString() const {
  return "Plane(" + FloatToText(nx) + "," + FloatToText(ny) + "," + FloatToText(nz) + "," +
         FloatToText(d) + ")";
}

// Both comparisons are strict, which settles ties: (2, 2, 1) gives 1 and (0, 3, 3) gives 2.
int TPlane::MajorAxis() const {
  const float ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
  if (ax > ay && ax > az) return 0;
  return ay > az ? 1 : 2;
}

// d is scaled with the normal so the plane stays where it is: (0, 2, 0, -4) becomes (0, 1, 0, -2),
// both y = 2.
TPlane TPlane::Normalize() const {
  const float k = float(1.0 / std::sqrt(double(nx * nx + ny * ny + nz * nz)));
  return TPlane{nx * k, ny * k, nz * k, d * k};
}

float TPlane::t_IntersectLine(const TLine& t) const {
  return -DistanceToPoint(t.Origin()) / Normal().Dot(t.Delta());
}

TVec3 TPlane::IntersectsLine(const TLine& l) const {
  // u is the negated line parameter, hence the subtraction below. For the plane y = 2, origin y 0
  // and delta y 4, u is -2 / 4 = -0.5 and y becomes 0 + 4 * 0.5 = 2.
  const float u = (nx * l.x + ny * l.y + nz * l.z + d) / (nx * l.dx + ny * l.dy + nz * l.dz);
  return TVec3{l.x - l.dx * u, l.y - l.dy * u, l.z - l.dz * u};
}

TPlane TPlane::FromTriangle(const TVec3& v0, const TVec3& v1, const TVec3& v2) {
  const TVec3 va = v2.Minus(v1), vb = v0.Minus(v1);
  return FromPointNormal(v1, va.Cross(vb).Normalize());
}

std::string TLine::ToString() const {
  return "Line(" + FloatToText(x) + "," + FloatToText(y) + "," + FloatToText(z) + "," +
         FloatToText(dx) + "," + FloatToText(dy) + "," + FloatToText(dz) + ")";
}

namespace {
// Closest approach of two infinite lines: w = o1 - o2, the parameters st/q on
// the first line and tt/q on the second, and the gap vector r between the
// two closest points.
struct Approach {
  float wx, wy, wz, st, tt, q, rx, ry, rz;
};

Approach ClosestApproach(const TLine& l1, const TLine& l2) {
  Approach p;
  p.wx = l1.x - l2.x;
  p.wy = l1.y - l2.y;
  p.wz = l1.z - l2.z;
  const float a = l1.dx * l1.dx + l1.dy * l1.dy + l1.dz * l1.dz;
  const float b = l1.dx * l2.dx + l1.dy * l2.dy + l1.dz * l2.dz;
  const float c = l2.dx * l2.dx + l2.dy * l2.dy + l2.dz * l2.dz;
  const float d = l1.dx * p.wx + l1.dy * p.wy + l1.dz * p.wz;
  const float e = l2.dx * p.wx + l2.dy * p.wy + l2.dz * p.wz;
  // q is 0 for parallel lines. With l1 from (0, 0, 0) along (1, 0, 0) and l2 from (3, 4, 5) along
  // (0, 2, 0), q = 4, st = 12 and tt = -8: parameters 3 and -2, gap (0, 0, -5).
  p.q = a * c - b * b;
  p.st = b * e - c * d;
  p.tt = a * e - b * d;
  p.rx = p.wx + (p.st * l1.dx - p.tt * l2.dx) / p.q;
  p.ry = p.wy + (p.st * l1.dy - p.tt * l2.dy) / p.q;
  p.rz = p.wz + (p.st * l1.dz - p.tt * l2.dz) / p.q;
  return p;
}
}  // namespace

float TLine::DistanceTo(const TLine& t) const {
  const Approach p = ClosestApproach(*this, t);
  return float(std::sqrt(double(p.rx * p.rx + p.ry * p.ry + p.rz * p.rz)));
}

std::optional<TVec3> TLine::Intersects(const TLine& t, float tolerance) const {
  const Approach p = ClosestApproach(*this, t);
  // Squared lengths avoid a root. A gap equal to tolerance counts as a miss, so tolerance 0
  // rejects even lines that meet.
  if (tolerance != -1 && p.rx * p.rx + p.ry * p.ry + p.rz * p.rz >= tolerance * tolerance)
    return std::nullopt;
  // w + t's origin is this line's own origin, so the sum is the point at parameter st / q.
  return TVec3{p.wx + p.st * dx / p.q + t.x, p.wy + p.st * dy / p.q + t.y,
               p.wz + p.st * dz / p.q + t.z};
}

std::string TMat3::ToString() const {
  auto row = [](float a, float b, float c) {
    return FloatToText(a) + "," + FloatToText(b) + "," + FloatToText(c) + "\n";
  };
  return "Mat3{\n" + row(ix, iy, iz) + row(jx, jy, jz) + row(kx, ky, kz) + "}\n";
}

int RayIntersectsTriangle(float Px, float Py, float Pz, float Dx, float Dy, float Dz, float V0x,
                          float V0y, float V0z, float V1x, float V1y, float V1z, float V2x,
                          float V2y, float V2z, float radius, TVec3& position) {
  // The second point becomes the direction.
  Dx -= Px;
  Dy -= Py;
  Dz -= Pz;
  const float E1x = V1x - V0x, E1y = V1y - V0y, E1z = V1z - V0z;
  const float E2x = V2x - V0x, E2y = V2y - V0y, E2z = V2z - V0z;
  const float Hx = Dy * E2z - E2y * Dz, Hy = Dz * E2x - E2z * Dx, Hz = Dx * E2y - E2x * Dy;
  const float A = E1x * Hx + E1y * Hy + E1z * Hz;
  // A is minus the dot product of the unnormalised normal and the direction; accepting both signs
  // admits either winding.
  if (A > -0.00001f && A < 0.00001f) return 0;  // ray parallel to the triangle
  const float F = 1 / A;
  const float Sx = Px - V0x, Sy = Py - V0y, Sz = Pz - V0z;
  const float U = F * (Sx * Hx + Sy * Hy + Sz * Hz);
  // U and V weigh V1 and V2. A radius of 0.1 lets U run from -0.1 to 1.1.
  if (U < -radius || U > 1 + radius) return 0;
  const float Qx = Sy * E1z - E1y * Sz, Qy = Sz * E1x - E1z * Sx, Qz = Sx * E1y - E1x * Sy;
  const float V = F * (Dx * Qx + Dy * Qy + Dz * Qz);
  if (V < -radius || U + V > 1 + radius) return 0;
  const float nx = E1y * E2z - E1z * E2y, ny = E1z * E2x - E1x * E2z, nz = E1x * E2y - E1y * E2x;
  const float d = -(nx * V0x + ny * V0y + nz * V0z);
  // Equals -A apart from rounding, so the parallel test above also guards this division.
  const float denom = nx * Dx + ny * Dy + nz * Dz;
  const float mu = -(d + nx * Px + ny * Py + nz * Pz) / denom;
  const float hx = Px + mu * Dx, hy = Py + mu * Dy, hz = Pz + mu * Dz;
  // A line with a NaN or infinite coordinate passes the tests above (every
  // comparison with NaN fails) but can only give a non-finite point, so the
  // check costs nothing on the misses that make up most of a ray cast.
  if (!(std::isfinite(hx) && std::isfinite(hy) && std::isfinite(hz))) return 0;
  position.x = hx;
  position.y = hy;
  position.z = hz;
  return 1;
}
