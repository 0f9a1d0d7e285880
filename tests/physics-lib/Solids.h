#pragma once
// Cones and ellipsoids by their closed forms, and a tally of rays cast at
// them held against those forms.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Geometry.h"
#include "physics/NewtonBinding.h"

namespace solids {

using namespace geom;

// The library builds cones along their X axis; this turn lays that axis on Y.
const M3 kXToY = [] {
  M3 r;
  r.m[0][0] = 0, r.m[0][1] = -1, r.m[1][0] = 1, r.m[1][1] = 0;
  return r;
}();

// A cone (radius along its own X, height, radius along its own Z; its axis
// along its own Y, apex up, centred half-way up) or an ellipsoid (radii
// along its own X, Y, Z), placed.
struct Solid {
  bool cone = false;
  V dim{};
  M3 rot;
  V pos{};
};

// Where the line p + t d crosses the solid's surface, and the outward
// normal where it enters; `grow` scales the solid about its centre.
struct Crossing {
  bool hit = false;
  double t0 = 0, t1 = 0;
  V normal{};
  bool onEdge = false;  // the entry is on the cone's rim or apex: no one normal
};

// The roots of a t^2 + 2 b t + c = 0, stably.
inline int Roots(double a, double b, double c, double out[2]) {
  if (a == 0) {
    if (b == 0) return 0;
    out[0] = -c / (2 * b);
    return 1;
  }
  double disc = b * b - a * c;
  if (disc < 0) {
    if (disc < -1e-12 * b * b) return 0;
    disc = 0;  // a line through a cone's apex, rounded
  }
  const double q = -(b + std::copysign(std::sqrt(disc), b));
  if (q == 0) {
    out[0] = 0;
    return 1;
  }
  out[0] = q / a;
  out[1] = c / q;
  return 2;
}

inline Crossing Cross(const Solid& s, const V& worldP, const V& worldD, double grow = 1) {
  V p = s.rot.Back(worldP - s.pos), d = s.rot.Back(worldD);
  // A cone is met as the round cone of its X radius, its Z squashed to fit.
  const double squash = s.cone ? s.dim[0] / s.dim[2] : 1;
  p[2] *= squash;
  d[2] *= squash;
  Crossing out;
  // Every point where the line meets the surface; the first is the entry.
  auto meet = [&](double t, const V& n, bool edge) {
    if (!out.hit || t < out.t0) {
      out.t0 = t;
      out.normal = s.rot * Unit(V{n[0], n[1], n[2] * squash});
      out.onEdge = edge;
    }
    out.t1 = out.hit ? std::max(out.t1, t) : t;
    out.hit = true;
  };
  double t[2];
  if (s.cone) {
    const double r = s.dim[0] * grow, h = s.dim[1] * grow, k = r / h, edge = 1e-4 * h;
    // The base disc.
    if (d[1] != 0) {
      const double tb = (-h / 2 - p[1]) / d[1];
      const V q = p + d * tb;
      const double rho = std::hypot(q[0], q[2]);
      if (rho <= r) meet(tb, {0, -1, 0}, r - rho < edge);
    }
    // The side: x^2 + z^2 = k^2 (h/2 - y)^2 between base and apex (z squashed).
    const double u0 = h / 2 - p[1];
    const int n = Roots(d[0] * d[0] + d[2] * d[2] - k * k * d[1] * d[1], p[0] * d[0] + p[2] * d[2] + k * k * u0 * d[1],
                        p[0] * p[0] + p[2] * p[2] - k * k * u0 * u0, t);
    for (int i = 0; i < n; ++i) {
      const V q = p + d * t[i];
      if (q[1] < -h / 2 || q[1] > h / 2) continue;
      const double u = h / 2 - q[1];
      const bool nearEdge = u < edge || h - u < edge;
      meet(t[i], u > 0 ? V{q[0], k * k * u, q[2]} : V{0, 1, 0}, nearEdge);
    }
  } else {
    const V r = s.dim * grow;
    const V ps{p[0] / r[0], p[1] / r[1], p[2] / r[2]}, ds{d[0] / r[0], d[1] / r[1], d[2] / r[2]};
    const int n = Roots(Dot(ds, ds), Dot(ps, ds), Dot(ps, ps) - 1, t);
    for (int i = 0; i < n; ++i) {
      const V q = p + d * t[i];
      meet(t[i], {q[0] / (r[0] * r[0]), q[1] / (r[1] * r[1]), q[2] / (r[2] * r[2])}, false);
    }
  }
  return out;
}

// The first entry into any of the solids along p0..p1, if it lies on the
// segment (the segments start outside every solid).
inline Crossing First(const std::vector<Solid>& solids, const V& p0, const V& p1, double grow = 1) {
  Crossing best;
  for (const Solid& s : solids) {
    Crossing c = Cross(s, p0, p1 - p0, grow);
    if (!c.hit || c.t0 < 0 || c.t0 > 1) continue;
    if (!best.hit || c.t0 < best.t0) best = c;
  }
  return best;
}


// What casting many rays at a scene found, against the closed forms.
struct Tally {
  int rays = 0, hits = 0, grazing = 0;
  int missed = 0;     // rays that cross a solid and found nothing
  int phantom = 0;    // rays that pass every solid and hit something
  double off = 0;     // farthest hit off the surface, over the size
  double turned = 0;  // most a normal turned from the surface's, in degrees
  std::string worst;

  void Check(const std::vector<Solid>& solids, const float* p0, const float* p1, bool found, float t, const float* n,
             double size, const char* how) {
    const V a{p0[0], p0[1], p0[2]}, b{p1[0], p1[1], p1[2]};
    ++rays;
    // A ray that grazes the surface may go either way.
    const Crossing inner = First(solids, a, b, 1 - 1e-5), outer = First(solids, a, b, 1 + 1e-5);
    if (inner.hit != outer.hit) {
      ++grazing;
      return;
    }
    std::ostringstream ray;
    ray << how << " (" << a[0] << ", " << a[1] << ", " << a[2] << ") to (" << b[0] << ", " << b[1] << ", " << b[2]
        << ")";
    if (!inner.hit) {
      if (found) {
        ++phantom;
        worst = "phantom hit: " + ray.str();
      }
      return;
    }
    ++hits;
    if (!found) {
      ++missed;
      worst = "missed: " + ray.str();
      return;
    }
    // How far the hit lies off the surface, over the size: along the ray a
    // grazing ray turns the rounding of its ends into a long way.
    const Crossing exact = First(solids, a, b);
    const double gap = std::fabs((double(t) - exact.t0) * Dot(b - a, exact.normal)) / size;
    if (gap > off) {
      off = gap;
      std::ostringstream w;
      w << "off by " << gap * size << ": " << ray.str();
      worst = w.str();
    }
    if (!exact.onEdge) {
      const V got{n[0], n[1], n[2]};
      const double angle = std::acos(std::clamp(Dot(Unit(got), exact.normal), -1.0, 1.0)) * 180 / M_PI;
      if (angle > turned) {
        turned = angle;
        std::ostringstream w;
        w << "normal turned " << angle << " degrees: " << ray.str();
        worst = w.str();
      }
    }
  }

  // Every ray that crosses a solid hits it where it enters, with the
  // surface's normal; none of the others hits anything.
  void Expect(int leastHits) const {
    const bool exact = hits >= leastHits && grazing <= rays / 50 && missed == 0 && phantom == 0 && off < 1e-5 &&
                       turned < 0.01;
    EXPECT_TRUE(exact) << rays << " rays, " << hits << " hits (at least " << leastHits << "), " << grazing
                       << " grazing, " << missed << " missed, " << phantom << " phantom hits, hits up to " << off
                       << " of the size off, normals up to " << turned << " degrees off; last worst: " << worst;
  }
};

inline float Closest(const NewtonBody*, const float* n, int, void* user, float t) {
  auto* hit = static_cast<std::vector<float>*>(user);
  if (hit->empty() || t < (*hit)[0]) hit->assign({t, n[0], n[1], n[2]});
  return t;
}


// The solid of a body's collision (unscaled, in body space) as it lies in
// the world, for a body turned by `rot` at `pos` and scaled along its own
// axes; the solid lies along the body's axes when the scale is uneven.
inline Solid Placed(const Solid& s, const M3& rot, const V& pos, const V& scale = {1, 1, 1}) {
  Solid out = s;
  V along;  // the scale along each of the solid's own axes
  for (int j = 0; j < 3; ++j) {
    double sum = 0;
    for (int k = 0; k < 3; ++k) sum += s.rot.m[k][j] * s.rot.m[k][j] * scale[size_t(k)] * scale[size_t(k)];
    along[size_t(j)] = std::sqrt(sum);
  }
  out.dim = {s.dim[0] * along[0], s.dim[1] * along[1], s.dim[2] * along[2]};
  out.rot = rot * s.rot;
  out.pos = pos + rot * V{s.pos[0] * scale[0], s.pos[1] * scale[1], s.pos[2] * scale[2]};
  return out;
}


}  // namespace solids
