#pragma once
#include <optional>
#include <string>

#include "core/Vec.h"

// Planes, lines, the 3x3 matrix and the ray-triangle test. Plain values; a
// default object is all zeros.

struct TLine;

// A plane n.p + d = 0; the normal need not be unit length.
struct TPlane {
  float nx = 0, ny = 0, nz = 0, d = 0;

  // "Plane(nx,ny,nz,d)".
  std::string ToString() const;
  TPlane Copy() const { return *this; }
  // 0, 1 or 2 for the normal component of largest magnitude; in a tie x
  // loses, and z wins over y.
  int MajorAxis() const;
  // The point of the plane with p's other two coordinates; infinite when the
  // solved component of the normal is 0.
  TVec3 SolveX(const TVec3& p) const { return Vec3(-(p.y * ny + p.z * nz + d) / nx, p.y, p.z); }
  TVec3 SolveY(const TVec3& p) const { return Vec3(p.x, -(p.x * nx + p.z * nz + d) / ny, p.z); }
  TVec3 SolveZ(const TVec3& p) const { return Vec3(p.x, p.y, -(p.x * nx + p.y * ny + d) / nz); }
  // Flips this plane in place.
  void Invert() {
    nx = -nx;
    ny = -ny;
    nz = -nz;
    d = -d;
  }
  // The flipped plane; this one is unchanged.
  TPlane Inverse() const { return TPlane{-nx, -ny, -nz, -d}; }
  TVec3 Normal() const { return Vec3(nx, ny, nz); }
  // The plane scaled to a unit normal; a zero normal gives non-finite values.
  TPlane Normalize() const;
  // Line parameter where t meets the plane (origin + delta * result);
  // non-finite for a parallel line. Not limited to the segment.
  float t_IntersectLine(const TLine& t) const;
  // Point where the infinite line l meets the plane; non-finite when parallel.
  TVec3 IntersectsLine(const TLine& l) const;
  // n.p + d: signed, positive on the normal's side (a true distance for a unit normal).
  float DistanceToPoint(const TVec3& p) const { return nx * p.x + ny * p.y + nz * p.z + d; }
  static TPlane FromPointNormal(const TVec3& p, const TVec3& n) {
    return TPlane{n.x, n.y, n.z, -p.Dot(n)};
  }
  // The plane through three corners, facing (v2 - v1) x (v0 - v1); collinear
  // corners give (0, 0, 0, 0).
  static TPlane FromTriangle(const TVec3& v0, const TVec3& v1, const TVec3& v2);
  // y = 0, normal up.
  static TPlane Ground() { return TPlane{0, 1, 0, 0}; }
  bool operator==(const TPlane&) const = default;
};

inline TPlane Plane(float nx, float ny, float nz, float d) { return TPlane{nx, ny, nz, d}; }

// A line through the origin (x, y, z) with delta (dx, dy, dz): parameter 0 is
// the origin, 1 the end point.
struct TLine {
  float x = 0, y = 0, z = 0, dx = 0, dy = 0, dz = 0;

  // "Line(x,y,z,dx,dy,dz)".
  std::string ToString() const;
  TLine Copy() const { return *this; }
  TVec3 Origin() const { return Vec3(x, y, z); }
  TVec3 Delta() const { return Vec3(dx, dy, dz); }
  TVec3 EndPoint() const { return Vec3(x + dx, y + dy, z + dz); }
  TVec3 Evaluate(float time) const { return Vec3(x + dx * time, y + dy * time, z + dz * time); }
  // Shortest distance between the two infinite lines; non-finite for parallel lines.
  float DistanceTo(const TLine& t) const;
  // The point of this line closest to t, or none when the lines pass farther
  // apart than tolerance; a tolerance of exactly -1 skips the test.
  std::optional<TVec3> Intersects(const TLine& t, float tolerance) const;
  static TLine FromEndPoints(const TVec3& p0, const TVec3& p1) {
    return TLine{p0.x, p0.y, p0.z, p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  }
  bool operator==(const TLine&) const = default;
};

inline TLine Line(float x, float y, float z, float dx, float dy, float dz) {
  return TLine{x, y, z, dx, dy, dz};
}

// The 3x3 part of a matrix: basis vectors i, j, k (TMat4's columns without w).
struct TMat3 {
  float ix = 0, iy = 0, iz = 0, jx = 0, jy = 0, jz = 0, kx = 0, ky = 0, kz = 0;

  // "Mat3{", one line per basis vector "x,y,z", then "}", each line ended by a line break.
  std::string ToString() const;
  bool operator==(const TMat3&) const = default;
};

// Tests the ray from P through the second point D against the triangle V0 V1
// V2 (either winding); radius widens the accepted region in barycentric
// units. Returns 1 and writes the hit point into position on a hit (also
// behind P or beyond D), else 0 with position untouched; a line with a NaN
// or infinite coordinate never hits. Allocates nothing.
int RayIntersectsTriangle(float Px, float Py, float Pz, float Dx, float Dy, float Dz, float V0x,
                          float V0y, float V0z, float V1x, float V1y, float V1z, float V2x,
                          float V2y, float V2z, float radius, TVec3& position);
