// Rays and sweeps on shapes of any size: a floor of one big box is the first
// thing a scene is built on, and a cast against it must read its surface as
// exactly as against a small one.
#include <cmath>
#include <vector>

#include "Scene.h"

using scene::Scene;

namespace {

constexpr float kSizes[] = {20, 400, 2000, 8000};

// Places on a floor of the given size, some near its centre, some far out.
std::vector<std::pair<float, float>> Spots(float size) {
  return {{0, 0}, {0.37f, -0.81f}, {3.1f, 7.7f}, {-9.2f, 4.4f}, {size * 0.23f, -size * 0.41f}, {-size * 0.45f, size * 0.3f}};
}

float RecordHit(const NewtonBody*, const float* n, int, void* user, float t) {
  auto* out = static_cast<std::vector<float>*>(user);
  out->assign({t, n[0], n[1], n[2]});
  return t;
}

}  // namespace

TEST(PhysicsLib, RaysReadTheSurfaceOfBigShapesExactly) {
  for (float size : kSizes) {
    SCOPED_TRACE(size);
    Scene s;
    NewtonBody* floor = s.Box(size, 10, size, 0, -5, 0);  // top at y = 0
    // A sphere and an upright cylinder of the same size, far away, tops at y = 0.
    NewtonBody* ball = s.Sphere(size * 0.5f, 3 * size, -size * 0.5f, 0);
    auto up = scene::Upright();
    NewtonBody* drum = s.Add(s.Keep(NewtonCreateCylinder(s.world, size * 0.5f, 10, up.data())), -3 * size, -5, 0);
    struct Target {
      NewtonBody* body;
      float cx;
    };
    for (Target target : {Target{floor, 0}, Target{ball, 3 * size}, Target{drum, -3 * size}}) {
      for (auto [x, z] : Spots(size * 0.5f)) {
        // Rays onto the ball and the drum stay well inside their outlines.
        if (target.body != floor && x * x + z * z > size * size * 0.16f) continue;
        for (float slant : {0.0f, 0.6f}) {
          SCOPED_TRACE(testing::Message() << target.cx << " " << x << " " << z << " " << slant);
          const float wx = target.cx + x;
          // The surface under (x, z): flat for the box and the drum, the
          // sphere's cap for the ball.
          float top = 0;
          if (target.body == ball) top = std::sqrt(size * size * 0.25f - x * x - z * z) - size * 0.5f;
          // From 7 m above, slanted along +x.
          const float p0[3] = {wx - slant * 7, top + 7, z}, p1[3] = {wx + slant * 3, top - 3, z};
          std::vector<float> hit;
          NewtonWorldRayCast(s.world, p0, p1, RecordHit, &hit, nullptr);
          ASSERT_EQ(hit.size(), 4u);
          EXPECT_NEAR(p0[1] + (p1[1] - p0[1]) * hit[0], top, 1e-3f);
          if (target.body != ball) {
            EXPECT_NEAR(hit[1], 0, 1e-4f);
            EXPECT_NEAR(hit[3], 0, 1e-4f);
          }
          // The shape's own ray test, in its space.
          auto m = Scene::Matrix(target.body);
          const float q0[3] = {p0[0] - m[12], p0[1] - m[13], p0[2] - m[14]};
          const float q1[3] = {p1[0] - m[12], p1[1] - m[13], p1[2] - m[14]};
          float n[3];
          const float t = NewtonCollisionRayCast(NewtonBodyGetCollision(target.body), q0, q1, n, nullptr);
          ASSERT_LE(t, 1.0f);
          EXPECT_NEAR(p0[1] + (p1[1] - p0[1]) * t, top, 1e-3f);
          if (target.body != ball) {
            EXPECT_NEAR(n[0], 0, 1e-4f);
            EXPECT_NEAR(n[2], 0, 1e-4f);
          }
        }
      }
    }
  }
}

TEST(PhysicsLib, SweepsReadTheSurfaceOfBigBoxesExactly) {
  // The controller's ground probe swept down onto a floor of one box, and
  // onto a 20 degree ramp cut from a box as big.
  for (float size : kSizes) {
    SCOPED_TRACE(size);
    for (float slope : {0.0f, 20.0f}) {
      SCOPED_TRACE(slope);
      Scene s;
      const float a = slope * float(M_PI) / 180, c = std::cos(a), sn = std::sin(a);
      // Turned about X so that its top falls towards +Z through the origin.
      std::vector<float> m = {1, 0, 0, 0, 0, c, sn, 0, 0, -sn, c, 0, 0, -5 * c, -5 * sn, 1};
      NewtonBody* ground = s.Box(size, 10, size, 0, 0, 0);
      NewtonBodySetMatrix(ground, m.data());
      auto up = scene::Upright(0, 0.25f, 0);
      NewtonCollision* probe = s.Keep(NewtonCreateCylinder(s.world, 0.3f, 0.5f, up.data()));
      for (auto [x, z] : Spots(size * 0.3f)) {
        SCOPED_TRACE(testing::Message() << x << " " << z);
        const float surface = -z * std::tan(a);
        auto start = scene::Translation(x, surface + 1.5f, z);
        float target[3] = {x, surface - 1, z}, param = 0;
        NewtonWorldConvexCastReturnInfo info[16];
        const int n = NewtonWorldConvexCast(s.world, start.data(), target, probe, &param, nullptr, nullptr, info, 16);
        ASSERT_GE(n, 1);
        // Where the sweep stops: on the floor, the probe's foot on it; on the
        // ramp, its rim on the uphill side on it, 0.3 tan(a) above the
        // surface under its axis (less 3 mm, the rim being rounded by the
        // shape's margin).
        const float stop = 1.5f - 2.5f * param;  // the foot's height above `surface` there
        if (slope == 0) EXPECT_NEAR(stop, 0, 1e-3f);
        else EXPECT_NEAR(stop, 0.3f * std::tan(a) - 0.003f, 1e-3f);
        for (int i = 0; i < n; ++i) {
          EXPECT_EQ(info[i].m_hitBody, ground);
          // On the surface, with its normal.
          EXPECT_NEAR(info[i].point1 + info[i].point2 * std::tan(a), 0, 1e-3f);
          EXPECT_NEAR(info[i].normal1, c, 1e-3f);
          EXPECT_NEAR(info[i].normal2, sn, 1e-3f);
        }
      }
    }
  }
}

TEST(PhysicsLib, VehicleComesToRestOnAFloorOfAnySize) {
  ASSERT_NE(InitJointLibrary(), 0);
  for (float size : {40.0f, 2000.0f}) {
    for (float spring : {85.0f, 400.0f}) {
      SCOPED_TRACE(testing::Message() << size << " " << spring);
      Scene s;
      s.Box(size, 1, size, 0, -0.5f, 0);
      NewtonBody* chassis = s.Box(2, 0.5f, 4, 3.3f, 1, -7.1f, 800);
      float front[3] = {0, 0, 1}, up[3] = {0, 1, 0};
      NewtonJoint* car = CreateCustomMultiBodyVehicle(front, up, chassis);
      for (int i = 0; i < 4; ++i) {
        float pos[3] = {3.3f + (i % 2 ? 1.0f : -1.0f), 0.6f, -7.1f + (i < 2 ? 1.5f : -1.5f)};
        CustomMultiBodyVehicleAddTire(car, nullptr, pos, 20, 0.4f, 0.3f, 0.3f, spring, 3);
      }
      s.Step(120);
      float v[3], w[3];
      NewtonBodyGetVelocity(chassis, v);
      NewtonBodyGetOmega(chassis, w);
      EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.01f);
      EXPECT_LT(std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]), 0.01f);
      auto m = Scene::Matrix(chassis);
      EXPECT_NEAR(m[12], 3.3f, 0.02f);
      EXPECT_NEAR(m[14], -7.1f, 0.02f);
      NewtonDestroyJoint(s.world, car);
    }
  }
}

TEST(PhysicsLib, BodiesRestOnAFloorOfAnySize) {
  // An upright cylinder, a capsule, a box and a ball dropped 2 cm onto a
  // floor of one box, near its centre and far out on it: each comes to rest
  // on its top where it was dropped.
  for (float size : kSizes) {
    for (auto [x, z] : Spots(size * 0.45f)) {
      if (std::max(std::fabs(x), std::fabs(z)) + 3 > size * 0.5f) continue;  // all four on the floor
      SCOPED_TRACE(testing::Message() << size << " at " << x << "," << z);
      Scene s;
      s.Box(size, 1, size, 0, -0.5f, 0);
      auto up = scene::Upright();
      struct Drop {
        NewtonBody* body;
        float rest;  // height of its origin at rest
      } drops[] = {
          {s.Add(s.Keep(NewtonCreateCylinder(s.world, 0.3f, 1, up.data())), x, 0.52f, z, 1), 0.5f},
          {s.Add(s.Keep(NewtonCreateCapsule(s.world, 0.25f, 1.2f, up.data())), x + 2, 0.62f, z, 1), 0.6f},
          {s.Box(1, 1, 1, x - 2, 0.52f, z, 1), 0.5f},
          {s.Sphere(0.4f, x, 0.42f, z + 2, 1), 0.4f},
      };
      s.Step(120);
      for (const Drop& d : drops) {
        auto m = Scene::Matrix(d.body);
        const float dx = std::fabs(m[12] - (d.body == drops[1].body ? x + 2 : d.body == drops[2].body ? x - 2 : x));
        EXPECT_NEAR(m[13], d.rest, 0.005f);
        EXPECT_LT(dx, 0.005f);
        EXPECT_NEAR(m[5], 1, 1e-4f);  // still upright
      }
    }
  }
}
