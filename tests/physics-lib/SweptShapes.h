#pragma once
// The bodies the landing sweeps throw: a seeded draw of their shapes and
// sizes, and the shapes made in a scene.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Scene.h"

namespace swept {

// A small generator of its own, so the cases are the same with every
// standard library.
struct Draw {
  uint64_t state;
  double Unit() {  // [0, 1)
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(state >> 11) * (1.0 / 9007199254740992.0);
  }
  double In(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  int Below(int n) { return std::min(n - 1, int(Unit() * n)); }
};

// A lying cone (never drawn by DrawBody) is turned about its Z axis so that
// the line of its side from its base to its apex lies along its X axis, at
// its lowest.
enum class Shape { Ball, Box, Capsule, UprightCapsule, Cylinder, UprightCylinder, Cone, LyingCone };
inline const char* const kShapeNames[] = {"ball", "box", "capsule", "upright capsule", "cylinder",
                                          "upright cylinder", "cone", "lying cone"};

// A shape and its sizes. a, b, c: ball: radius; box: sides; capsule,
// cylinder, cone: radius, length.
struct Body {
  Shape shape = Shape::Ball;
  float a = 0, b = 0, c = 0;
};

inline Body DrawBody(Draw& d) {
  Body k;
  k.shape = Shape(d.Below(7));
  switch (k.shape) {
    case Shape::Ball: k.a = float(d.In(0.1, 0.6)); break;
    case Shape::Box:
      k.a = float(d.In(0.2, 1.2));
      k.b = float(d.In(0.2, 1.2));
      k.c = float(d.In(0.2, 1.2));
      break;
    case Shape::Capsule:
    case Shape::UprightCapsule:
      k.a = float(d.In(0.1, 0.4));
      k.b = float(d.In(2.5 * k.a, 1.6));
      break;
    case Shape::Cylinder:
    case Shape::UprightCylinder:
      k.a = float(d.In(0.1, 0.5));
      k.b = float(d.In(0.2, 1.5));
      break;
    case Shape::Cone:
      k.a = float(d.In(0.15, 0.5));
      k.b = float(d.In(0.3, 1.0));
      break;
    case Shape::LyingCone: break;
  }
  return k;
}

inline NewtonCollision* MakeShape(scene::Scene& s, const Body& k) {
  auto up = scene::Upright();
  switch (k.shape) {
    case Shape::Ball: return s.Keep(NewtonCreateSphere(s.world, k.a, k.a, k.a, nullptr));
    case Shape::Box: return s.Keep(NewtonCreateBox(s.world, k.a, k.b, k.c, nullptr));
    case Shape::Capsule: return s.Keep(NewtonCreateCapsule(s.world, k.a, k.b, nullptr));
    case Shape::UprightCapsule: return s.Keep(NewtonCreateCapsule(s.world, k.a, k.b, up.data()));
    case Shape::Cylinder: return s.Keep(NewtonCreateCylinder(s.world, k.a, k.b, nullptr));
    case Shape::UprightCylinder: return s.Keep(NewtonCreateCylinder(s.world, k.a, k.b, up.data()));
    case Shape::Cone: return s.Keep(NewtonCreateCone(s.world, k.a, k.b, up.data()));
    case Shape::LyingCone: {
      // Along X, its apex at +b/2: turned by -atan(a/b) about Z, the apex
      // and the lowest point of its base's rim stand at one height.
      const float t = -std::atan2(k.a, k.b), c = std::cos(t), n = std::sin(t);
      const float turn[16] = {c, n, 0, 0, -n, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      return s.Keep(NewtonCreateCone(s.world, k.a, k.b, turn));
    }
  }
  return nullptr;
}

}  // namespace swept
