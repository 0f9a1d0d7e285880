// Contacts and sweeps against ellipsoids (spheres made with unequal radii,
// and balls on bodies scaled unevenly) held against closed forms: a box, a
// ball or a small ellipsoid lowered onto one stops, and comes to rest, where
// its outline meets the ellipsoid's, touching it on its surface along the
// surface's normal there; round balls do as they always did.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Geometry.h"
#include "Scene.h"

using scene::Scene;
using namespace geom;

namespace {

// A convex solid by its support function h(u), the most p.u over its points
// p (u of any length), in double precision: an ellipsoid of radii `dim` or a
// box of half extents `dim` grown by a ball of radius `round`, turned by
// `rot` about its centre `pos`.
struct Convex {
  bool box = false;
  V dim{};
  M3 rot;
  V pos{};
  double round = 0;

  double Support(const V& u) const {
    const V d = rot.Back(u);
    const double h = box ? dim[0] * std::fabs(d[0]) + dim[1] * std::fabs(d[1]) + dim[2] * std::fabs(d[2])
                         : Length(V{dim[0] * d[0], dim[1] * d[1], dim[2] * d[2]});
    return h + round * Length(d) + Dot(pos, u);
  }
  // The ellipsoid's point farthest along u: r^2 d / |r d| in its own axes.
  V Farthest(const V& u) const {
    const V d = rot.Back(u);
    const V rd{dim[0] * d[0], dim[1] * d[1], dim[2] * d[2]};
    const double l = Length(rd);
    return pos + rot * V{dim[0] * rd[0] / l, dim[1] * rd[1] / l, dim[2] * rd[2] / l};
  }
  // How far p lies outside the ellipsoid's surface (to first order), and the
  // surface's outward normal nearest p.
  double Off(const V& p, V& normal) const {
    const V q = rot.Back(p - pos);
    const V s{q[0] / dim[0], q[1] / dim[1], q[2] / dim[2]};
    const V g{s[0] / dim[0], s[1] / dim[1], s[2] / dim[2]};  // half the gradient of |s|^2
    normal = rot * Unit(g);
    const double level = Length(s);
    return (level - 1) * level / Length(g);
  }
};

// Where a probe (centred on the origin) lowered straight down through
// (x, z) first touches the target: the height of its centre, and the
// contact normal, out of the target. The centre then lies on the top of the
// target grown by the probe, whose support function is h_target(u) +
// h_probe(-u).
struct Lowering {
  double y;
  V normal;
};
Lowering Lowered(const Convex& target, const Convex& probe, double x, double z) {
  const Stop s = Top([&](const V& u) { return target.Support(u) + probe.Support(u * -1); }, M3{}, V{x, 0, z});
  return {s.point[1], s.normal};
}

// An ellipsoid to collide with, static at `pos`, as the library is given it.
struct Target {
  const char* name;
  NewtonBody* body;
  Convex solid;
};

// The four targets: radii (2, 1, 1) k along its axes; radii (2, 1, 1.5) k
// turned and offset in its collision, on a turned body; a ball of radius k
// on a turned body scaled (2, 1, 1); and a round ball of radius k, which
// must stay as it was.
constexpr int kTargets = 4;

Target MakeTarget(Scene& s, int which, double k, const V& pos) {
  const float fk = float(k);
  switch (which) {
    case 0: {
      NewtonBody* b = s.Add(s.Keep(NewtonCreateSphere(s.world, 2 * fk, fk, fk, nullptr)), 0, 0, 0);
      NewtonBodySetMatrix(b, Matrix(M3{}, pos).data());
      return {"along its axes", b, Convex{false, {2 * k, k, k}, M3{}, pos}};
    }
    case 1: {
      const M3 own = Turn({0.3, 0.2, 1}, 0.6), body = Turn({0, 1, 0.2}, 0.4);
      const V offset{0.3 * k, -0.2 * k, 0.1 * k};
      NewtonBody* b =
          s.Add(s.Keep(NewtonCreateSphere(s.world, 2 * fk, fk, 1.5f * fk, Matrix(own, offset).data())), 0, 0, 0);
      NewtonBodySetMatrix(b, Matrix(body, pos).data());
      return {"turned and offset", b, Convex{false, {2 * k, k, 1.5 * k}, body * own, pos + body * offset}};
    }
    case 2: {
      const M3 body = Turn({0.2, 0.4, 1}, -0.5);
      NewtonBody* b = s.Add(s.Keep(NewtonCreateSphere(s.world, fk, fk, fk, nullptr)), 0, 0, 0);
      NewtonBodySetMatrix(b, Matrix(body, pos, {2, 1, 1}).data());
      return {"ball scaled (2, 1, 1)", b, Convex{false, {2 * k, k, k}, body, pos}};
    }
    default: {
      NewtonBody* b = s.Add(s.Keep(NewtonCreateSphere(s.world, fk, fk, fk, nullptr)), 0, 0, 0);
      NewtonBodySetMatrix(b, Matrix(M3{}, pos).data());
      return {"round ball", b, Convex{false, {k, k, k}, M3{}, pos}};
    }
  }
}

// What is lowered onto the targets, with its solid (centred on the origin).
struct ShapeProbe {
  const char* name;
  NewtonCollision* collision;
  Convex solid;
};

constexpr double kEdge = 0.01;

std::vector<ShapeProbe> Probes(Scene& s, double k) {
  const M3 turn = Turn({1, 0.5, -0.3}, 0.8);
  auto m = Matrix(turn, {0, 0, 0});
  const float r = float(0.15 * k);
  return {
      // The library rounds a box's edges by its 1 cm margin.
      {"box", s.Keep(NewtonCreateBox(s.world, float(0.3 * k), float(0.2 * k), float(0.4 * k), nullptr)),
       Convex{true, V{0.15 * k, 0.1 * k, 0.2 * k} - V{kEdge, kEdge, kEdge}, M3{}, {}, kEdge}},
      {"ball", s.Keep(NewtonCreateSphere(s.world, r, r, r, nullptr)),
       Convex{false, {0.15 * k, 0.15 * k, 0.15 * k}, M3{}, {}}},
      {"turned ellipsoid",
       s.Keep(NewtonCreateSphere(s.world, float(0.25 * k), float(0.1 * k), float(0.15 * k), m.data())),
       Convex{false, {0.25 * k, 0.1 * k, 0.15 * k}, turn, {}}},
  };
}

// The most a contact lay off the target's surface and its normal turned
// from the surface's, over the size.
struct Worst {
  double off = 0, turned = 0;
  void Contact(const Convex& target, const float* p, const float* n) {
    V normal;
    off = std::max(off, std::fabs(target.Off(V{p[0], p[1], p[2]}, normal)));
    const double c = std::fabs(Dot(Unit(V{n[0], n[1], n[2]}), normal));
    turned = std::max(turned, std::acos(std::min(1.0, c)) * 180 / M_PI);
  }
};

constexpr double kEllipsoidScales[] = {0.5, 2, 10};

}  // namespace

TEST(PhysicsLib, SweepsStopWhereTheyMeetAnEllipsoid) {
  // A box, a ball and a turned ellipsoid swept straight down onto each
  // ellipsoid, over its top and on its slopes: each stops where its outline
  // meets the ellipsoid's, and every contact lies on the ellipsoid's surface
  // along its normal there.
  for (double k : kEllipsoidScales) {
    for (int which = 0; which < kTargets; ++which) {
      Scene s;
      const Target t = MakeTarget(s, which, k, {3 * k, -k, -2 * k});
      const V top = t.solid.Farthest({0, 1, 0});
      for (const ShapeProbe& p : Probes(s, k)) {
        for (const V& spot : {V{0, 0, 0}, V{0.8 * k, 0, 0}, V{-0.5 * k, 0, 0.4 * k}, V{0.3 * k, 0, -0.5 * k}}) {
          SCOPED_TRACE(testing::Message() << "k " << k << ", " << t.name << ", " << p.name << " at " << spot[0] << ", "
                                          << spot[2]);
          const double x = top[0] + spot[0], z = top[2] + spot[2];
          const Lowering stop = Lowered(t.solid, p.solid, x, z);
          const double from = top[1] + 1.5 * k, to = top[1] - 2 * k;
          auto start = Matrix(M3{}, {x, from, z});
          const float target[3] = {float(x), float(to), float(z)};
          float param = 2;
          NewtonWorldConvexCastReturnInfo info[16];
          const int n = NewtonWorldConvexCast(s.world, start.data(), target, p.collision, &param, nullptr, nullptr,
                                              info, 16);
          ASSERT_GE(n, 1);
          EXPECT_NEAR(from + (to - from) * param, stop.y, 1e-4 * k);
          Worst worst;
          for (int i = 0; i < n; ++i) {
            EXPECT_EQ(info[i].m_hitBody, t.body);
            worst.Contact(t.solid, &info[i].point0, &info[i].normal0);
          }
          EXPECT_LT(worst.off, 1e-4 * k);
          EXPECT_LT(worst.turned, 0.5);
          // The first contact is where the two outlines touch.
          const V where = t.solid.Farthest(stop.normal);
          EXPECT_LT(Length(V{info[0].point0, info[0].point1, info[0].point2} - where), 2e-3 * k);
        }
      }
    }
  }
}

TEST(PhysicsLib, BodiesComeToRestOnTheTopOfAnEllipsoid) {
  // A box and a ball dropped onto the highest point of each ellipsoid come
  // to rest on it, touching it on its surface along its normal there; the
  // box stays flat on that point.
  for (double k : kEllipsoidScales) {
    for (int which = 0; which < kTargets; ++which) {
      Scene s;
      const int group = NewtonMaterialGetDefaultGroupID(s.world);
      NewtonMaterialSetCollisionCallback(s.world, group, group, nullptr, nullptr, scene::RecordTouches);
      const Target t = MakeTarget(s, which, k, {3 * k, -k, -2 * k});
      const V top = t.solid.Farthest({0, 1, 0});
      const std::vector<ShapeProbe> probes = Probes(s, k);
      for (const ShapeProbe& p : {probes[0], probes[1]}) {  // the box and the ball
        SCOPED_TRACE(testing::Message() << "k " << k << ", " << t.name << ", " << p.name);
        const Lowering drop = Lowered(t.solid, p.solid, top[0], top[2]);
        NewtonBody* body = s.Add(p.collision, 0, 0, 0, 1);
        NewtonBodySetMatrix(body, Matrix(M3{}, {top[0], drop.y + 0.02 * k, top[2]}).data());
        s.Step(120);
        scene::Touches().clear();
        s.Step(1);
        // A ball on the top of a round surface rolls off in the end: it is
        // held against the closed form where it is.
        const auto m = Scene::Matrix(body);
        const Lowering stop = Lowered(t.solid, p.solid, m[12], m[14]);
        EXPECT_NEAR(m[13], stop.y, 5e-4 * k);
        Worst worst;
        for (const auto& c : scene::Touches()) worst.Contact(t.solid, c.data(), c.data() + 3);
        EXPECT_FALSE(scene::Touches().empty());
        EXPECT_LT(worst.off, 1e-3 * k);
        EXPECT_LT(worst.turned, 0.5);
        if (p.solid.box) {
          // The box stays where it fell, flat on the top.
          EXPECT_LT(std::hypot(m[12] - top[0], m[14] - top[2]), 5e-3 * k);
          EXPECT_GT(m[5], std::cos(M_PI / 180));
        }
        NewtonDestroyBody(s.world, body);
      }
    }
  }
}

TEST(PhysicsLib, AnEllipsoidBodyComesToRestOnItsShortestAxis) {
  // An ellipsoid of radii (2, 1, 1.5) k released turned above a floor
  // rocks down onto its shortest radius, its Y axis upright.
  for (double k : kEllipsoidScales) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    Scene s;
    s.Box(float(60 * k), float(k), float(60 * k), 0, float(-0.5 * k), 0);
    const float fk = float(k);
    NewtonBody* egg = s.Add(s.Keep(NewtonCreateSphere(s.world, 2 * fk, fk, 1.5f * fk, nullptr)), 0, 0, 0, 1);
    NewtonBodySetMatrix(egg, Matrix(Turn({1, 0.2, 1}, 0.5), {0, 2.2 * k, 0}).data());
    NewtonBodySetAutoSleep(egg, 0);
    const float damp[3] = {0.9f, 0.9f, 0.9f};
    NewtonBodySetAngularDamping(egg, damp);
    NewtonBodySetLinearDamping(egg, 0.9f);
    s.Step(900);
    const auto m = Scene::Matrix(egg);
    EXPECT_NEAR(m[13], k, 1e-3 * k);
    EXPECT_GT(std::fabs(m[5]), std::cos(M_PI / 180));
  }
}
