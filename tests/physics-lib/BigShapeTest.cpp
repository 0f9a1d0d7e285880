// Rays, sweeps and contacts on shapes of any size: a floor of one big box or
// one big quad of two triangles is the first thing a scene is built on, and a
// big lying drum or ball can be ground as well; casts and bodies on them must
// read their surface as exactly as on small ones.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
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

// Kinds of ground `size` across: a box 10 m deep, a quad of two triangles,
// a disc (an upright drum 10 m deep), a drum lying along X (radius size / 2,
// as long as it is wide) and a ball (radius size / 2).
enum class Ground { Box, Quad, Disc, Drum, Ball };
const char* Name(Ground g) {
  switch (g) {
    case Ground::Box: return "box";
    case Ground::Quad: return "quad";
    case Ground::Disc: return "disc";
    case Ground::Drum: return "drum";
    case Ground::Ball: return "ball";
  }
  return "";
}

// A ground of the kind whose top passes through (x, 0, z): the box, the quad
// and the disc centred on the origin with their top at y = 0, the drum with
// its top line along X through z, the ball with its top at (x, 0, z).
NewtonBody* MakeGround(Scene& s, Ground g, float size, float x, float z) {
  const float r = size * 0.5f;
  switch (g) {
    case Ground::Box:
      return s.Box(size, 10, size, 0, -5, 0);
    case Ground::Quad: {
      NewtonCollision* tree = s.Keep(NewtonCreateTreeCollision(s.world));
      NewtonTreeCollisionBeginBuild(tree);
      const float quad[12] = {-r, 0, -r, -r, 0, r, r, 0, r, r, 0, -r};
      NewtonTreeCollisionAddFace(tree, 4, quad, 12, 0);
      NewtonTreeCollisionEndBuild(tree, 0);
      return s.Add(tree, 0, 0, 0);
    }
    case Ground::Disc: {
      auto up = scene::Upright();
      return s.Add(s.Keep(NewtonCreateCylinder(s.world, r, 10, up.data())), 0, -5, 0);
    }
    case Ground::Drum:
      return s.Add(s.Keep(NewtonCreateCylinder(s.world, r, size, nullptr)), 0, -r, z);
    case Ground::Ball:
      return s.Sphere(r, x, -r, z);
  }
  return nullptr;
}

// Whether (x, z) lies on the top of a box, quad or disc `size` across (or
// a drum as long), at least `inside` from its edge.
bool OnFloor(Ground g, float size, float x, float z, float inside) {
  const float r = size * 0.5f - inside;
  return g == Ground::Disc ? x * x + z * z <= r * r : std::max(std::fabs(x), std::fabs(z)) <= r;
}

float Speed(const NewtonBody* b) {
  float v[3];
  NewtonBodyGetVelocity(b, v);
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The controller's ground probe: an upright cylinder standing on its origin.
NewtonCollision* Probe(Scene& s) {
  auto up = scene::Upright(0, 0.25f, 0);
  return s.Keep(NewtonCreateCylinder(s.world, 0.3f, 0.5f, up.data()));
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

TEST(PhysicsLib, SweepsReadTheSurfaceOfBigFlatGroundExactly) {
  // The controller's ground probe swept down onto a floor of one box, one
  // quad of two triangles and one disc, and onto 20 degree ramps cut from
  // each as big.
  for (Ground g : {Ground::Box, Ground::Quad, Ground::Disc}) {
    for (float size : kSizes) {
      for (float slope : {0.0f, 20.0f}) {
        SCOPED_TRACE(testing::Message() << Name(g) << " " << size << " slope " << slope);
        Scene s;
        const float a = slope * float(M_PI) / 180, c = std::cos(a), sn = std::sin(a);
        NewtonBody* ground = MakeGround(s, g, size, 0, 0);
        // Turned about X so that its top falls towards +Z through the origin.
        const float drop = g == Ground::Quad ? 0 : 5;
        std::vector<float> m = {1, 0, 0, 0, 0, c, sn, 0, 0, -sn, c, 0, 0, -drop * c, -drop * sn, 1};
        NewtonBodySetMatrix(ground, m.data());
        NewtonCollision* probe = Probe(s);
        for (auto [x, z] : Spots(size * 0.3f)) {
          if (!OnFloor(g, size, x, z, 0.5f)) continue;
          SCOPED_TRACE(testing::Message() << x << " " << z);
          const float surface = -z * std::tan(a);
          auto start = scene::Translation(x, surface + 1.5f, z);
          float target[3] = {x, surface - 1, z}, param = 0;
          NewtonWorldConvexCastReturnInfo info[16];
          const int n = NewtonWorldConvexCast(s.world, start.data(), target, probe, &param, nullptr, nullptr, info, 16);
          ASSERT_GE(n, 1);
          // Where the sweep stops: on the floor, the probe's foot on it; on
          // the ramp, its rim on the uphill side on it, 0.3 tan(a) above the
          // surface under its axis (less 3 mm, the rim being rounded by the
          // shape's margin).
          const float stop = 1.5f - 2.5f * param;  // the foot's height above `surface` there
          if (slope == 0) EXPECT_NEAR(stop, 0, 1e-3f);
          else EXPECT_NEAR(stop, 0.3f * std::tan(a) - 0.003f, 1e-3f);
          for (int i = 0; i < n; ++i) {
            EXPECT_EQ(info[i].m_hitBody, ground);
            // On the surface, with its normal.
            EXPECT_NEAR(info[i].point1 + info[i].point2 * std::tan(a), 0, 1e-3f);
            EXPECT_NEAR(info[i].normal0, 0, 1e-3f);
            EXPECT_NEAR(info[i].normal1, c, 1e-3f);
            EXPECT_NEAR(info[i].normal2, sn, 1e-3f);
          }
        }
      }
    }
  }
}

TEST(PhysicsLib, SweepsReadTheSurfaceOfBigRoundGroundExactly) {
  // The probe swept down onto a drum lying along X and onto a ball, over
  // their tops and out on their sides up to 30 degrees down, the ground
  // placed far out.
  for (Ground g : {Ground::Drum, Ground::Ball}) {
    for (float size : {50.0f, 400.0f, 2000.0f}) {
      const double r = size * 0.5;
      const float cx = size * 0.3f, cz = -size * 0.2f;  // the top
      Scene s;
      NewtonBody* ground = MakeGround(s, g, size, cx, cz);
      NewtonCollision* probe = Probe(s);
      for (double out : {0.0, 0.01, 0.05, 0.2, 0.5}) {
        for (float way : {0.3f, 2.5f, 4.0f}) {
          // The probe's axis `out` times the radius from the top, across the
          // drum or that way round the ball.
          const double d = out * r;
          double dx = 0, dz = way < 2 ? d : -d;
          if (g == Ground::Ball) {
            dx = d * std::cos(way);
            dz = d * std::sin(way);
          }
          SCOPED_TRACE(testing::Message() << Name(g) << " " << size << " at " << dx << "," << dz);
          // Where the foot stops: on the top when the top is under it, else
          // with its rim on the uphill side (rounded by the shape's margin
          // of 0.01 m) on the surface.
          const double rim = 0.29, m = 0.01;
          const double foot = d <= rim ? 0 : std::sqrt((r + m) * (r + m) - (d - rim) * (d - rim)) - r - m;
          const float x = cx + float(dx), z = cz + float(dz);
          auto start = scene::Translation(x, float(foot) + 1.5f, z);
          float target[3] = {x, float(foot) - 1, z}, param = 0;
          NewtonWorldConvexCastReturnInfo info[16];
          const int n = NewtonWorldConvexCast(s.world, start.data(), target, probe, &param, nullptr, nullptr, info, 16);
          ASSERT_GE(n, 1);
          EXPECT_NEAR(1.5f - 2.5f * param, 0, 1e-3f);
          for (int i = 0; i < n; ++i) {
            EXPECT_EQ(info[i].m_hitBody, ground);
            // On the surface, with the normal pointing away from the
            // centre (axis).
            const double px = g == Ground::Ball ? info[i].point0 - cx : 0, py = info[i].point1 + r,
                         pz = info[i].point2 - cz;
            const double l = std::sqrt(px * px + py * py + pz * pz);
            EXPECT_NEAR(l, r, 1e-3);
            EXPECT_NEAR(info[i].normal0, px / l, 1e-3);
            EXPECT_NEAR(info[i].normal1, py / l, 1e-3);
            EXPECT_NEAR(info[i].normal2, pz / l, 1e-3);
          }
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

TEST(PhysicsLib, BodiesRestOnGroundOfAnyShapeAndSize) {
  // Upright cylinders, a capsule, a box and a ball dropped 2 cm, and a
  // cylinder of the player's size dropped half a metre, onto ground of every
  // kind and size, near its centre and far out on it: each comes to rest on
  // its top where it was dropped. They stand 2 m apart along X (the drum's
  // top line); on the ball each has a ball of its own under it. An upright
  // capsule stands on its round end, which on a round top balances only
  // until the least stir tips it: it is dropped on flat ground alone.
  struct Drop {
    const char* name;
    float rest;  // height of its origin at rest
    float drop;
    // How far it may move on landing: a shape landing on a triangle meets
    // it at one point a step and rocks a centimetre or so before it
    // settles, on small triangles as on big ones, and a tall cylinder
    // landing at 3 m/s on a floor box of 20 m, which Bullet meets whole, is
    // thrown a decimetre or more.
    float moves, movesOnTriangles;
    NewtonBody* (*make)(Scene&, float x, float y, float z);
  } drops[] = {
      {"cylinder", 0.5f, 0.02f, 0.01f, 0.03f,
       [](Scene& s, float x, float y, float z) {
         auto up = scene::Upright();
         return s.Add(s.Keep(NewtonCreateCylinder(s.world, 0.3f, 1, up.data())), x, y, z, 1);
       }},
      {"player-sized cylinder", 0.85f, 0.5f, 0.2f, 0.2f,
       [](Scene& s, float x, float y, float z) {
         auto up = scene::Upright();
         return s.Add(s.Keep(NewtonCreateCylinder(s.world, 0.2f, 1.7f, up.data())), x, y, z, 1);
       }},
      {"capsule", 0.6f, 0.02f, 0.01f, 0.03f,
       [](Scene& s, float x, float y, float z) {
         auto up = scene::Upright();
         return s.Add(s.Keep(NewtonCreateCapsule(s.world, 0.25f, 1.2f, up.data())), x, y, z, 1);
       }},
      {"box", 0.5f, 0.02f, 0.01f, 0.03f, [](Scene& s, float x, float y, float z) { return s.Box(1, 1, 1, x, y, z, 1); }},
      {"ball", 0.4f, 0.02f, 0.01f, 0.03f, [](Scene& s, float x, float y, float z) { return s.Sphere(0.4f, x, y, z, 1); }},
  };
  constexpr int kDrops = sizeof(drops) / sizeof(drops[0]);
  for (Ground g : {Ground::Box, Ground::Quad, Ground::Disc, Ground::Drum, Ground::Ball}) {
    for (float size : kSizes) {
      if ((g == Ground::Drum || g == Ground::Ball) && size > 2000) continue;
      const auto spots = Spots(size * 0.45f);
      // The centre, a place near it and the two far out.
      for (auto [x, z] : {spots[0], spots[1], spots[4], spots[5]}) {
        // All on the top: of the floor, along the drum's length.
        const float across = g == Ground::Drum ? 0 : z;
        if (g != Ground::Ball && !(OnFloor(g, size, x - 4, across, 1) && OnFloor(g, size, x + 4, across, 1))) continue;
        const bool flat = g == Ground::Box || g == Ground::Quad || g == Ground::Disc;
        Scene s;
        NewtonBody* body[kDrops];
        float at[kDrops];
        for (int i = 0; i < kDrops; ++i) {
          body[i] = nullptr;
          at[i] = g == Ground::Ball ? x + 1.5f * size * float(i) : x + 2.0f * float(i - 2);
          if (g == Ground::Ball || i == 0) MakeGround(s, g, size, at[i], z);
          if (flat || drops[i].name != std::string("capsule"))
            body[i] = drops[i].make(s, at[i], drops[i].rest + drops[i].drop, z);
        }
        // Long enough for them all to fall asleep.
        s.Step(240);
        for (int i = 0; i < kDrops; ++i) {
          if (!body[i]) continue;
          SCOPED_TRACE(testing::Message() << drops[i].name << " on a " << Name(g) << " " << size << " at " << at[i]
                                          << "," << z);
          auto m = Scene::Matrix(body[i]);
          EXPECT_NEAR(m[13], drops[i].rest, 0.005f);
          EXPECT_LT(std::hypot(m[12] - at[i], m[14] - z), g == Ground::Quad ? drops[i].movesOnTriangles : drops[i].moves);
          EXPECT_NEAR(m[5], 1, 1e-4f);  // still upright
          EXPECT_LT(Speed(body[i]), 0.01f);
        }
      }
    }
  }
}

namespace {

// Bodies launched onto ground, made with their origin at (x, y, z): lying
// along X (the way they are launched) or standing upright.
struct Launch {
  const char* name;
  bool upright;
  NewtonCollision* (*shape)(const NewtonWorld*, const float* offset);
  NewtonBody* Make(Scene& s, float x, float y, float z) const {
    auto up = scene::Upright();
    return s.Add(s.Keep(shape(s.world, upright ? up.data() : nullptr)), x, y, z, 1);
  }
};
NewtonCollision* LaunchCapsule(const NewtonWorld* w, const float* o) { return NewtonCreateCapsule(w, 0.25f, 1.2f, o); }
NewtonCollision* LaunchCylinder(const NewtonWorld* w, const float* o) { return NewtonCreateCylinder(w, 0.3f, 1, o); }
const Launch kLaunches[] = {
    {"capsule", false, LaunchCapsule},
    {"upright capsule", true, LaunchCapsule},
    {"ball", false, [](const NewtonWorld* w, const float* o) { return NewtonCreateSphere(w, 0.4f, 0.4f, 0.4f, o); }},
    {"box", false, [](const NewtonWorld* w, const float* o) { return NewtonCreateBox(w, 1, 1, 1, o); }},
    {"cylinder", false, LaunchCylinder},
    {"upright cylinder", true, LaunchCylinder},
};
constexpr float kLaunchSpeeds[] = {20, 40, 60, 120};

// Launches b 45 degrees down along X at `speed` and steps the scene until
// 0.4 s after its impact (once most of its fall is stopped), calling
// watch(b) after each of those steps. False if it never landed.
template <class Watch>
bool Land(Scene& s, NewtonBody* b, float speed, Watch&& watch) {
  const float v[3] = {speed * float(M_SQRT1_2), -speed * float(M_SQRT1_2), 0};
  NewtonBodySetVelocity(b, v);
  int after = -1;  // steps since the impact
  for (int i = 0; i < 120 && after < 24; ++i) {
    s.Step();
    float u[3];
    NewtonBodyGetVelocity(b, u);
    if (after < 0 && u[1] > 0.5f * v[1]) after = 0;
    if (after < 0) continue;
    ++after;
    watch(b);
  }
  return after >= 0;
}

}  // namespace

TEST(PhysicsLib, FastLandingsReadTheSurfaceOfBigGroundExactly) {
  // Bodies launched 45 degrees downward, fast enough at all but the lowest
  // speeds to be swept through their steps: each step they are given a
  // contact ahead of where their sweep meets the ground, and are stopped
  // where it does. On ground of every kind, small (met whole) and big, near
  // the middle and far out, every contact of the landing (those of the
  // sweeps among them) carries the ground's normal there until 0.4 s after
  // the impact: a tilted one turns the body's horizontal speed into a
  // throw. Up to 2e-4: Bullet's GJK leaves 1e-4 on the curve of a small
  // cylinder lying on a box. (Upright, a capsule or cylinder meets the
  // small box, which Bullet meets whole, with normals up to 8e-4 off.)
  const std::pair<Ground, float> grounds[] = {
      {Ground::Box, 38}, {Ground::Box, 2000}, {Ground::Quad, 2000}, {Ground::Disc, 2000}, {Ground::Drum, 2000}};
  for (const Launch& l : kLaunches) {
    for (float speed : kLaunchSpeeds) {
      for (auto [g, size] : grounds) {
        // Along X (the drum's top line), sliding on for 0.4 s (up to 35 m).
        for (auto [x0, z0] : {std::pair{-17.0f, 0.0f}, std::pair{600.0f, -400.0f}}) {
          if (size < 100 && (x0 > 0 || l.upright)) continue;
          SCOPED_TRACE(testing::Message() << l.name << " at " << speed << " m/s onto a " << Name(g) << " " << size
                                          << " at " << x0 << "," << z0);
          Scene s;
          NewtonMaterialSetCollisionCallback(s.world, 0, 0, nullptr, nullptr, scene::RecordTouches);
          MakeGround(s, g, size, x0, z0);
          scene::Touches().clear();
          ASSERT_TRUE(Land(s, l.Make(s, x0, 3.5f, z0), speed, [](NewtonBody*) {})) << "never landed";
          ASSERT_FALSE(scene::Touches().empty());
          float worst = 0;
          for (const auto& c : scene::Touches()) {
            // The surface's normal: up, or on the drum away from its axis.
            double n[3] = {0, 1, 0};
            if (g == Ground::Drum) {
              const double y = c[1] + size * 0.5, z = c[2] - z0, l2 = std::sqrt(y * y + z * z);
              n[1] = y / l2;
              n[2] = z / l2;
            }
            // Either way round (the normal points towards the first body).
            const double cross[3] = {c[4] * n[2] - c[5] * n[1], c[5] * n[0] - c[3] * n[2], c[3] * n[1] - c[4] * n[0]};
            worst = std::max(worst, float(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2])));
          }
          EXPECT_LT(worst, 2e-4f);
        }
      }
    }
  }
}

TEST(PhysicsLib, LandingsOnBigGroundThrowNoHigherThanOnSmallGround) {
  // The same launches, with no bounce, onto ground of every kind: small
  // (met whole by Bullet) and 2,000 m across (met through its part near the
  // body), near the middle and far out. How far the ground reaches beyond
  // the body does not change the landing: the largest upward speed within
  // 0.4 s of the impact on big ground is no more than on small ground of its
  // kind, nor, on flat ground, than on the 38 m box; and on big ground the
  // body ends on the surface, neither thrown up nor sunk in.
  //
  // Up to kMargin more: Bullet pushes a body out of ground it has sunk into
  // through its velocity, at up to erp (0.2) times the depth a step, for
  // depths up to its split-impulse threshold (4 cm): 0.48 m/s. A fast body
  // lands up to a fifth of its least half extent deep (its sweep stops a
  // sphere of 0.8 of that at the surface), on ground of any size, and how
  // much of that depth is worked off through its velocity depends on the
  // contacts it lands on. A figure below 0 counts as 0: on small ground
  // Bullet lets a cylinder lying along its way sink 10 cm in, never rising.
  constexpr float kMargin = 0.5f;
  const Ground kinds[] = {Ground::Box, Ground::Quad, Ground::Disc, Ground::Drum};
  // Small ground as wide as Bullet still meets whole: a box, disc or drum
  // 38 m across, a quad of two triangles 28 m across.
  auto smallSize = [](Ground g) { return g == Ground::Quad ? 28.0f : 38.0f; };
  // Near the middle, where the slide along +X stays clear of the big quad's
  // diagonal (an edge inside the mesh, which a box sliding across trips on,
  // on small quads alike), and far out.
  struct Spot {
    bool big;
    float x0, z0;
  };
  const Spot spots[] = {{false, 0, 0}, {true, -17, -20}, {true, 600, -400}};
  constexpr size_t kKinds = std::size(kinds), kSpots = std::size(spots), kSpeeds = std::size(kLaunchSpeeds);
  for (const Launch& l : kLaunches) {
    float up[kSpeeds][kKinds][kSpots];  // the largest upward speed after the impact
    for (size_t si = 0; si < kSpeeds; ++si) {
      const float speed = kLaunchSpeeds[si];
      for (size_t gi = 0; gi < kKinds; ++gi) {
        const Ground g = kinds[gi];
        for (size_t pi = 0; pi < kSpots; ++pi) {
          const float size = spots[pi].big ? 2000 : smallSize(g);
          // On small ground from near its end, to slide on over it.
          const float x0 = spots[pi].big ? spots[pi].x0 : -0.45f * size, z0 = spots[pi].z0;
          SCOPED_TRACE(testing::Message() << l.name << " at " << speed << " m/s onto a " << Name(g) << " " << size
                                          << " at " << x0 << "," << z0);
          Scene s;
          MakeGround(s, g, size, x0, z0);
          NewtonBody* b = l.Make(s, x0, 3.5f, z0);
          float& most = up[si][gi][pi];
          most = -1e30f;
          ASSERT_TRUE(Land(s, b, speed, [&most](NewtonBody* body) {
            float v[3];
            NewtonBodyGetVelocity(body, v);
            most = std::max(most, v[1]);
          })) << "never landed";
          if (!spots[pi].big) continue;
          // Four seconds on, the body's lowest point (its farthest along
          // -Y) lies on the surface there, and it moves no more up or down
          // than a body rocking as it slides or rolls on. Up to 2 cm deep: a
          // cylinder rolling on its side rides 1.6 cm deep (its contacts are
          // made afresh in every step).
          s.Step(240);
          auto m = Scene::Matrix(b);
          const float down[3] = {-m[1], -m[5], -m[9]};
          float p[3], v[3];
          NewtonCollisionSupportVertex(NewtonBodyGetCollision(b), down, p);
          const float lowest = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
          float surface = 0;
          if (g == Ground::Drum) {
            const float r = size * 0.5f, dz = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14] - z0;
            surface = std::sqrt(r * r - dz * dz) - r;
          }
          NewtonBodyGetVelocity(b, v);
          EXPECT_NEAR(lowest, surface, 0.02f);
          EXPECT_LT(std::fabs(v[1]), 0.2f);
        }
      }
    }
    for (size_t si = 0; si < kSpeeds; ++si)
      for (size_t gi = 0; gi < kKinds; ++gi) {
        const Ground g = kinds[gi];
        for (size_t pi = 1; pi < kSpots; ++pi) {
          SCOPED_TRACE(testing::Message() << l.name << " at " << kLaunchSpeeds[si] << " m/s onto a " << Name(g)
                                          << " 2000 at " << spots[pi].x0 << "," << spots[pi].z0);
          EXPECT_LE(up[si][gi][pi], std::max(up[si][gi][0], 0.0f) + kMargin) << "on a small " << Name(g);
          if (g != Ground::Drum) {
            EXPECT_LE(up[si][gi][pi], std::max(up[si][0][0], 0.0f) + kMargin) << "on the 38 m box";
          }
        }
      }
  }
}
