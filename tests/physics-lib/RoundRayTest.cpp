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

#include "Scene.h"
#include "Solids.h"

using scene::Scene;

namespace {

using namespace solids;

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
    const double rho = std::sqrt(rng.Next()) * (h / 2 - y) / h;
    local = {rho * s.dim[0] * std::cos(a), y, rho * s.dim[2] * std::sin(a)};
  } else {
    const double z = rng.In(-1, 1), ring = std::sqrt(1 - z * z), f = std::cbrt(rng.Next());
    local = {s.dim[0] * f * ring * std::cos(a), s.dim[1] * f * ring * std::sin(a), s.dim[2] * f * z};
  }
  return s.pos + s.rot * (local * grow);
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
        {{true, {0.45 * size, size, 0.45 * size}, M3{}, {0, 0, 0}}, {1, 1, 1}},
        {{true, {0.3 * size, 0.8 * size, 0.3 * size}, Turn({0, 0.2, 1}, 0.4), {0.2 * size, -0.1 * size, 0.3 * size}}, {1, 1, 1}},
        {{true, {0.45 * size, size, 0.45 * size}, M3{}, {0, 0, 0}}, {2, 2, 2}},
        {{true, {0.45 * size, size, 0.45 * size}, M3{}, {0, 0, 0}}, {1.5, 3, 1.5}},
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
      const Solid cone{true, {0.4 * size, size, 0.4 * size}, Turn({1, 0, 0.3}, 0.6), {0.7 * size, 0, 0.1 * size}};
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
