// Rays on cones and ellipsoids against their closed forms, from 5 cm to
// kilometres: alone, with offset matrices, on rotated and scaled bodies and
// as offset children of a compound. Every ray goes through the world's ray
// cast and, where the body is unscaled, the collision's own ray test; a
// car's wheel rays stand it on an ellipsoid.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Geometry.h"
#include "Scene.h"

using scene::Scene;

namespace {

using namespace geom;

// The library builds cones along their X axis; this turn lays that axis on Y.
const M3 kXToY = [] {
  M3 r;
  r.m[0][0] = 0, r.m[0][1] = -1, r.m[1][0] = 1, r.m[1][1] = 0;
  return r;
}();

// A cone (radius, height; its axis along its own Y, apex up, centred
// half-way up) or an ellipsoid (radii along its own X, Y, Z), placed.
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
int Roots(double a, double b, double c, double out[2]) {
  if (a == 0) {
    if (b == 0) return 0;
    out[0] = -c / (2 * b);
    return 1;
  }
  const double disc = b * b - a * c;
  if (disc < 0) return 0;
  const double q = -(b + std::copysign(std::sqrt(disc), b));
  if (q == 0) {
    out[0] = 0;
    return 1;
  }
  out[0] = q / a;
  out[1] = c / q;
  return 2;
}

Crossing Cross(const Solid& s, const V& worldP, const V& worldD, double grow = 1) {
  const V p = s.rot.Back(worldP - s.pos), d = s.rot.Back(worldD);
  Crossing out;
  // Every point where the line meets the surface; the first is the entry.
  auto meet = [&](double t, const V& n, bool edge) {
    if (!out.hit || t < out.t0) {
      out.t0 = t;
      out.normal = s.rot * Unit(n);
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
    // The side: x^2 + z^2 = k^2 (h/2 - y)^2 between base and apex.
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
Crossing First(const std::vector<Solid>& solids, const V& p0, const V& p1, double grow = 1) {
  Crossing best;
  for (const Solid& s : solids) {
    Crossing c = Cross(s, p0, p1 - p0, grow);
    if (!c.hit || c.t0 < 0 || c.t0 > 1) continue;
    if (!best.hit || c.t0 < best.t0) best = c;
  }
  return best;
}

// A fixed sequence of numbers in [0, 1).
struct Numbers {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  double Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return double(state >> 11) * (1.0 / 9007199254740992.0);
  }
  double In(double lo, double hi) { return lo + (hi - lo) * Next(); }
};

// A point inside the solid (scaled about its centre by `grow`).
V Inside(const Solid& s, Numbers& rng, double grow) {
  const double a = rng.In(0, 2 * M_PI);
  V local;
  if (s.cone) {
    const double h = s.dim[1], y = rng.In(-h / 2, h / 2);
    const double rho = std::sqrt(rng.Next()) * s.dim[0] * (h / 2 - y) / h;
    local = {rho * std::cos(a), y, rho * std::sin(a)};
  } else {
    const double z = rng.In(-1, 1), ring = std::sqrt(1 - z * z), f = std::cbrt(rng.Next());
    local = {s.dim[0] * f * ring * std::cos(a), s.dim[1] * f * ring * std::sin(a), s.dim[2] * f * z};
  }
  return s.pos + s.rot * (local * grow);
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

float Closest(const NewtonBody*, const float* n, int, void* user, float t) {
  auto* hit = static_cast<std::vector<float>*>(user);
  if (hit->empty() || t < (*hit)[0]) hit->assign({t, n[0], n[1], n[2]});
  return t;
}

// Casts a ray at one body through the world, and through its collision in
// body space when `local` is given (the solids as they lie in that space).
void Cast(Scene& s, NewtonBody* body, const std::vector<Solid>& world, const std::vector<Solid>* local,
          const M3& rot, const V& pos, const float* p0, const float* p1, double size, Tally& tally) {
  std::vector<float> hit;
  NewtonWorldRayCast(s.world, p0, p1, Closest, &hit, nullptr);
  tally.Check(world, p0, p1, !hit.empty(), hit.empty() ? 0 : hit[0], hit.empty() ? nullptr : &hit[1], size, "world");
  if (!local) return;
  float q0[3], q1[3];
  const V a = rot.Back(V{p0[0], p0[1], p0[2]} - pos), b = rot.Back(V{p1[0], p1[1], p1[2]} - pos);
  for (int k = 0; k < 3; ++k) q0[k] = float(a[size_t(k)]), q1[k] = float(b[size_t(k)]);
  float n[3] = {0, 0, 0};
  const float t = NewtonCollisionRayCast(NewtonBodyGetCollision(body), q0, q1, n, nullptr);
  tally.Check(*local, q0, q1, t <= 1, t, n, size, "collision");
}

// Casts `count` rays at the body from all round, each aimed at a point in or
// near one of its solids (some of them passing it).
void CastFromAllRound(Scene& s, NewtonBody* body, const std::vector<Solid>& world, const std::vector<Solid>* local,
                      const M3& rot, const V& pos, double size, int count, Tally& tally) {
  Numbers rng;
  for (int i = 0; i < count; ++i) {
    const Solid& aim = world[size_t(i) % world.size()];
    const V target = Inside(aim, rng, rng.In(0.6, 1.25));
    const double z = rng.In(-1, 1), ring = std::sqrt(1 - z * z), a = rng.In(0, 2 * M_PI);
    const V from = aim.pos + V{ring * std::cos(a), ring * std::sin(a), z} * (3 * size);
    const V to = target + (target - from) * 0.6;
    const float p0[3] = {float(from[0]), float(from[1]), float(from[2])};
    const float p1[3] = {float(to[0]), float(to[1]), float(to[2])};
    Cast(s, body, world, local, rot, pos, p0, p1, size, tally);
  }
}

// The solid of a body's collision (unscaled, in body space) as it lies in
// the world, for a body turned by `rot` at `pos` and scaled along its own
// axes; the solid lies along the body's axes when the scale is uneven.
Solid Placed(const Solid& s, const M3& rot, const V& pos, const V& scale = {1, 1, 1}) {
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

// A cone collision whose solid is `s` (its axis on the solid's Y).
NewtonCollision* MakeCone(Scene& sc, const Solid& s) {
  auto offset = Matrix(s.rot * kXToY, s.pos);
  return sc.Keep(NewtonCreateCone(sc.world, float(s.dim[0]), float(s.dim[1]), offset.data()));
}

NewtonCollision* MakeEllipsoid(Scene& sc, const Solid& s) {
  auto offset = Matrix(s.rot, s.pos);
  return sc.Keep(NewtonCreateSphere(sc.world, float(s.dim[0]), float(s.dim[1]), float(s.dim[2]), offset.data()));
}

const M3 kTilt = Turn({1, 0.3, 0.5}, 0.7);

// A body of the collision, turned by `rot` at `pos` and scaled along its axes.
NewtonBody* Place(Scene& s, NewtonCollision* c, float mass, const M3& rot, const V& pos, const V& scale = {1, 1, 1}) {
  NewtonBody* body = s.Add(c, 0, 0, 0, mass);
  auto m = Matrix(rot, pos, scale);
  NewtonBodySetMatrix(body, m.data());
  return body;
}

// A cone or an ellipsoid (in body space, unscaled) on a body scaled along
// its axes.
struct Case {
  Solid shape;
  V scale;
};

// Rays from all round at the case's solid on a turned body, static and
// dynamic.
void CastAtCase(const Case& c, const V& pos, double size) {
  for (float mass : {0.0f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale[0] << ", " << c.scale[1] << " mass " << mass);
    Scene s;
    NewtonCollision* shape = c.shape.cone ? MakeCone(s, c.shape) : MakeEllipsoid(s, c.shape);
    NewtonBody* body = Place(s, shape, mass, kTilt, pos, c.scale);
    const std::vector<Solid> world{Placed(c.shape, kTilt, pos, c.scale)}, local{c.shape};
    const bool unscaled = c.scale == V{1, 1, 1};
    Tally tally;
    CastFromAllRound(s, body, world, unscaled ? &local : nullptr, kTilt, pos, size, 400, tally);
    tally.Expect(unscaled ? 500 : 250);
  }
}

}  // namespace

TEST(PhysicsLib, RaysReadConesExactlyAtAnySize) {
  // Upright cones as the engine makes them (and one offset and turned),
  // on bodies turned and placed away from the origin, and on scaled bodies
  // (a scaled cone keeps a round base).
  for (double size : {0.05, 1.0, 20.0, 2000.0}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    const Case cases[] = {
        {{true, {0.45 * size, size, 0}, M3{}, {0, 0, 0}}, {1, 1, 1}},
        {{true, {0.3 * size, 0.8 * size, 0}, Turn({0, 0.2, 1}, 0.4), {0.2 * size, -0.1 * size, 0.3 * size}}, {1, 1, 1}},
        {{true, {0.45 * size, size, 0}, M3{}, {0, 0, 0}}, {2, 2, 2}},
        {{true, {0.45 * size, size, 0}, M3{}, {0, 0, 0}}, {1.5, 3, 1.5}},
    };
    for (const Case& c : cases) CastAtCase(c, V{3 * size, size, -2 * size}, size * c.scale[1]);
  }
}

TEST(PhysicsLib, RaysReadEllipsoidsExactlyAtAnySize) {
  // Radii (2, 1, 1) k, made with unequal radii (and offset and turned) or as
  // a ball on a body scaled (2, 1, 1); 21 rays straight down across its
  // long axis, some of them past its ends, then rays from all round at the
  // ellipsoid turned.
  for (double k : {0.05, 1.0, 20.0, 1000.0}) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    const Case cases[] = {
        {{false, {2 * k, k, k}, M3{}, {0, 0, 0}}, {1, 1, 1}},
        {{false, {2 * k, k, k}, Turn({0, 1, 0.4}, 0.5), {0.3 * k, 0.2 * k, -0.1 * k}}, {1, 1, 1}},
        {{false, {k, k, k}, M3{}, {0, 0, 0}}, {2, 1, 1}},
    };
    const V pos{-4 * k, 2 * k, 5 * k};
    for (const Case& c : cases) {
      const bool unscaled = c.scale == V{1, 1, 1};
      const std::vector<Solid> local{c.shape}, world{Placed(c.shape, M3{}, pos, c.scale)};
      for (float mass : {0.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "straight down, scale " << c.scale[0] << " mass " << mass);
        Scene s;
        NewtonBody* body = Place(s, MakeEllipsoid(s, c.shape), mass, M3{}, pos, c.scale);
        const Solid& e = world[0];
        Tally down;
        for (int i = 0; i <= 20; ++i) {
          const double x = e.pos[0] + (-2.2 + 4.4 * i / 20) * k, z = e.pos[2] + 0.3 * k;
          const float p0[3] = {float(x), float(e.pos[1] + 3 * k), float(z)};
          const float p1[3] = {float(x), float(e.pos[1] - 3 * k), float(z)};
          Cast(s, body, world, unscaled ? &local : nullptr, M3{}, pos, p0, p1, k, down);
        }
        down.Expect(unscaled ? 2 * 13 : 13);
      }
      CastAtCase(c, pos, 2 * k);
    }
  }
}

TEST(PhysicsLib, RaysReadConesAndEllipsoidsInCompoundsExactly) {
  // A compound of an offset, turned cone and an offset, turned ellipsoid,
  // itself offset inside a compound, on a turned body.
  for (double size : {0.05, 20.0, 2000.0}) {
    for (float mass : {0.0f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " mass " << mass);
      Scene s;
      const Solid cone{true, {0.4 * size, size, 0}, Turn({1, 0, 0.3}, 0.6), {0.7 * size, 0, 0.1 * size}};
      const Solid egg{false, {0.6 * size, 0.3 * size, 0.4 * size}, Turn({0.2, 1, 0}, 1.1),
                      {-0.8 * size, 0.2 * size, 0}};
      NewtonCollision* pair[2] = {MakeCone(s, cone), MakeEllipsoid(s, egg)};
      NewtonCollision* inner = s.Keep(NewtonCreateCompoundCollision(s.world, 2, pair));
      // An outer compound nests it beside a ball.
      const Solid ball{false, {0.3 * size, 0.3 * size, 0.3 * size}, M3{}, {0, 2.5 * size, 0}};
      NewtonCollision* outer[2] = {inner, MakeEllipsoid(s, ball)};
      NewtonCollision* both = s.Keep(NewtonCreateCompoundCollision(s.world, 2, outer));
      const V pos{size, -2 * size, 3 * size};
      NewtonBody* body = Place(s, both, mass, kTilt, pos);
      const std::vector<Solid> local{cone, egg, ball};
      const std::vector<Solid> world{Placed(cone, kTilt, pos), Placed(egg, kTilt, pos), Placed(ball, kTilt, pos)};
      Tally tally;
      CastFromAllRound(s, body, world, &local, kTilt, pos, size, 600, tally);
      tally.Expect(500);
    }
  }
}

TEST(PhysicsLib, VehicleRestsOnTheTopOfAnEllipsoidAsOnAFloor) {
  // The wheel rays read the ground: on the top of an ellipsoid of radii
  // (2, 1, 2) km, which lies under the wheels 0.4 mm below its top, the car
  // comes to rest as on a box whose top is there.
  ASSERT_NE(InitJointLibrary(), 0);
  const float top = 1000;
  float rest[2];
  for (int ground = 0; ground < 2; ++ground) {
    SCOPED_TRACE(ground ? "ellipsoid" : "box");
    Scene s;
    if (ground)
      s.Add(s.Keep(NewtonCreateSphere(s.world, 2000, 1000, 2000, nullptr)), 0, 0, 0);
    else
      s.Box(40, 1, 40, 0, top - 0.5f, 0);
    NewtonBody* chassis = s.Box(2, 0.5f, 4, 0, top + 1, 0, 800);
    float front[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    NewtonJoint* car = CreateCustomMultiBodyVehicle(front, up, chassis);
    for (int i = 0; i < 4; ++i) {
      float pos[3] = {i % 2 ? 1.0f : -1.0f, top + 0.6f, i < 2 ? 1.5f : -1.5f};
      CustomMultiBodyVehicleAddTire(car, nullptr, pos, 20, 0.4f, 0.3f, 0.3f, 200, 3);
    }
    s.Step(120);
    float v[3];
    NewtonBodyGetVelocity(chassis, v);
    EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.005f);
    rest[ground] = Scene::Y(chassis);
    NewtonDestroyJoint(s.world, car);
  }
  EXPECT_NEAR(rest[1], rest[0], 0.001f);
}
