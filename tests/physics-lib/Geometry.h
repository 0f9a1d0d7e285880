#pragma once
// Double-precision vectors and rotations for the closed forms the tests
// hold the library's answers against, and library matrices made from them.
#include <array>
#include <cmath>
#include <vector>

namespace geom {

using V = std::array<double, 3>;
inline V operator+(const V& a, const V& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V operator-(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V operator*(const V& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double Dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double Length(const V& a) { return std::sqrt(Dot(a, a)); }
inline V Unit(const V& a) { return a * (1 / Length(a)); }

// A rotation: m[r][c], columns are the rotated axes.
struct M3 {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  V operator*(const V& v) const {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
  }
  V Back(const V& v) const {  // the transpose, which undoes it
    return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2], m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
            m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
  }
  M3 operator*(const M3& b) const {
    M3 out;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out.m[r][c] = m[r][0] * b.m[0][c] + m[r][1] * b.m[1][c] + m[r][2] * b.m[2][c];
    return out;
  }
};

// The turn by `angle` radians about `axis`.
inline M3 Turn(V axis, double angle) {
  axis = Unit(axis);
  const double c = std::cos(angle), s = std::sin(angle), u = 1 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  M3 r;
  r.m[0][0] = c + x * x * u, r.m[0][1] = x * y * u - z * s, r.m[0][2] = x * z * u + y * s;
  r.m[1][0] = y * x * u + z * s, r.m[1][1] = c + y * y * u, r.m[1][2] = y * z * u - x * s;
  r.m[2][0] = z * x * u - y * s, r.m[2][1] = z * y * u + x * s, r.m[2][2] = c + z * z * u;
  return r;
}

// The least of a convex function over [-60, 60], by golden sections, and
// where it lies.
template <class F>
double Least(F f, double& at) {
  const double k = (std::sqrt(5.0) - 1) / 2;
  double lo = -60, hi = 60;
  double a = hi - k * (hi - lo), b = lo + k * (hi - lo), fa = f(a), fb = f(b);
  for (int i = 0; i < 90; ++i) {
    if (fa <= fb) {
      hi = b, b = a, fb = fa;
      a = hi - k * (hi - lo), fa = f(a);
    } else {
      lo = a, a = b, fa = fb;
      b = lo + k * (hi - lo), fb = f(b);
    }
  }
  at = 0.5 * (lo + hi);
  return f(at);
}

// Where the line through `through` along the Y axis of `frame` leaves a
// convex solid given by its support function h (the most p.u over its
// points, u of any length) on that axis's side: the point, and the outward
// normal there. In the frame's axes the solid's top over (x, z) is the least
// over u = (a, 1, b) of h(u) less a x + b z (a convex function of a and b),
// and the u that gives it is the normal there.
struct Stop {
  V point;
  V normal;
};
template <class H>
Stop Top(H h, const M3& frame, const V& through) {
  const V q = frame.Back(through);
  auto f = [&](double a, double b) { return h(frame * V{a, 1, b}) - a * q[0] - b * q[2]; };
  double a = 0, b = 0;
  Least(
      [&](double ta) {
        double tb;
        return Least([&](double t) { return f(ta, t); }, tb);
      },
      a);
  const double y = Least([&](double t) { return f(a, t); }, b);
  return {frame * V{q[0], y, q[2]}, frame * Unit(V{a, 1, b})};
}

// A matrix of the library: columns of r scaled by `scale`, then the origin.
inline std::vector<float> Matrix(const M3& r, const V& origin, const V& scale = {1, 1, 1}) {
  std::vector<float> m(16, 0);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) m[size_t(c * 4 + k)] = float(r.m[k][c] * scale[size_t(c)]);
  for (int k = 0; k < 3; ++k) m[size_t(12 + k)] = float(origin[size_t(k)]);
  m[15] = 1;
  return m;
}

}  // namespace geom
