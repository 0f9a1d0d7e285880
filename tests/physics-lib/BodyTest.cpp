// Bodies in a stepping world: forces, contacts through the material
// callbacks, mass switching, compounds, scale, sleeping and freezing.
#include <algorithm>
#include <cmath>

#include "Scene.h"

using scene::Scene;

namespace {

int overlapAnswer = 1;
bool removeContacts = false;
float maxNormalSpeed = 0;
int contactCalls = 0;

int Overlap(const NewtonMaterial*, const NewtonBody*, const NewtonBody*, int) { return overlapAnswer; }

int Contacts(const NewtonJoint* joint, float, int) {
  ++contactCalls;
  for (void* c = NewtonContactJointGetFirstContact(joint); c;) {
    void* next = NewtonContactJointGetNextContact(joint, c);
    NewtonMaterial* m = NewtonContactGetMaterial(c);
    maxNormalSpeed = std::max(maxNormalSpeed, NewtonMaterialGetContactNormalSpeed(m));
    if (removeContacts) NewtonContactJointRemoveContact(joint, c);
    c = next;
  }
  return 1;
}

void InstallCallbacks(Scene& s) {
  overlapAnswer = 1;
  removeContacts = false;
  maxNormalSpeed = 0;
  contactCalls = 0;
  int id = NewtonMaterialGetDefaultGroupID(s.world);
  NewtonMaterialSetCollisionCallback(s.world, id, id, nullptr, Overlap, Contacts);
}

}  // namespace

TEST(PhysicsLib, GravityComesOnlyFromTheForceCallback) {
  Scene s;
  NewtonBody* falling = s.Box(1, 1, 1, 0, 10, 0, 1);
  NewtonBody* floating = s.Box(1, 1, 1, 5, 10, 0, 1);
  Scene::ItemOf(floating)->gravity = false;
  // Forces count only inside the force callback.
  float outside[3] = {0, 1000, 0};
  NewtonBodyAddForce(floating, outside);
  NewtonBodyAddTorque(floating, outside);
  s.Step(60);
  // One second of free fall: 0.5 g t^2 = 4.9 (semi-implicit steps fall a bit more).
  EXPECT_NEAR(Scene::Y(falling), 10 - 4.9f, 0.15f);
  EXPECT_FLOAT_EQ(Scene::Y(floating), 10);
  EXPECT_FLOAT_EQ(Scene::Matrix(floating)[5], 1);
  EXPECT_EQ(Scene::ItemOf(falling)->forceCalls, 60);
  EXPECT_EQ(Scene::ItemOf(falling)->transformCalls, 60);
  float v[3];
  NewtonBodyGetVelocity(falling, v);
  EXPECT_NEAR(v[1], -9.81f, 0.05f);
}

TEST(PhysicsLib, MaterialCallbacksDecideWhetherBodiesCollide) {
  struct Case {
    const char* name;
    int overlap;
    bool remove;
    bool restsOnFloor;
  };
  for (const Case& c : {Case{"accepted", 1, false, true}, Case{"overlap vetoed", 0, false, false},
                        Case{"every contact removed", 1, true, false}}) {
    SCOPED_TRACE(c.name);
    Scene s;
    InstallCallbacks(s);
    overlapAnswer = c.overlap;
    removeContacts = c.remove;
    s.Floor();
    NewtonBody* box = s.Box(1, 1, 1, 0, 2, 0, 1);
    s.Step(120);
    if (c.restsOnFloor) EXPECT_NEAR(Scene::Y(box), 0.5f, 0.05f);
    else EXPECT_LT(Scene::Y(box), -2.0f);
    EXPECT_EQ(contactCalls > 0, c.overlap != 0);
  }
}

TEST(PhysicsLib, VetoLaterInTheStepDropsStaleContacts) {
  Scene s;
  InstallCallbacks(s);
  s.Floor();
  NewtonBody* box = s.Box(1, 1, 1, 0, 0.5f, 0, 1);
  s.Step(30);
  EXPECT_NEAR(Scene::Y(box), 0.5f, 0.05f);
  overlapAnswer = 0;  // the pair already touches: its kept contacts must go too
  s.Step(60);
  EXPECT_LT(Scene::Y(box), -1.0f);
}

namespace {

// The character controller's contact edit: no friction, every normal upright.
int UprightFrictionless(const NewtonJoint* joint, float, int) {
  for (void* c = NewtonContactJointGetFirstContact(joint); c; c = NewtonContactJointGetNextContact(joint, c)) {
    NewtonMaterial* m = NewtonContactGetMaterial(c);
    NewtonMaterialSetContactFrictionCoef(m, 0, 0, 0);
    NewtonMaterialSetContactFrictionCoef(m, 0, 0, 1);
    NewtonMaterialSetContactElasticity(m, 0);
    float up[3] = {0, 1, 0};
    NewtonMaterialSetContactNormalDirection(m, up);
  }
  return 1;
}

}  // namespace

TEST(PhysicsLib, UprightContactNormalsHoldOnSlopesAndWallsStillBlock) {
  // Turned upright, a slope's contacts hold a frictionless body where it
  // stands; a wall's contacts keep their own normal, so the wall still stops
  // a body sliding into it instead of letting it through or up its face.
  struct Case {
    const char* name;
    bool wall;
  };
  for (const Case& c : {Case{"30 degree slope", false}, Case{"wall", true}}) {
    SCOPED_TRACE(c.name);
    Scene s;
    int id = NewtonMaterialGetDefaultGroupID(s.world);
    NewtonMaterialSetCollisionCallback(s.world, id, id, nullptr, nullptr, UprightFrictionless);
    NewtonBody* box = nullptr;
    float start[3];
    if (c.wall) {
      s.Floor();
      s.Box(1, 3, 4, 3, 1.5f, 0);  // face at x = 2.5
      box = s.Box(1, 1, 1, 0, 0.5f, 0, 1);
      float v[3] = {3, 0, 0};
      NewtonBodySetVelocity(box, v);
    } else {
      const float a = 30 * 3.14159265f / 180, cs = std::cos(a), sn = std::sin(a);
      std::vector<float> ramp = {cs, sn, 0, 0, -sn, cs, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      NewtonBody* slope = s.Box(10, 1, 4, 0, 0, 0);
      NewtonBodySetMatrix(slope, ramp.data());
      box = s.Box(1, 1, 1, 0, 0, 0, 1);
      ramp[12] = -sn;  // one unit along the slope's normal: resting on it
      ramp[13] = cs;
      NewtonBodySetMatrix(box, ramp.data());
    }
    auto m0 = Scene::Matrix(box);
    for (int k = 0; k < 3; ++k) start[k] = m0[12 + k];
    float farthest = start[0];
    for (int i = 0; i < 90; ++i) {
      s.Step();
      farthest = std::max(farthest, Scene::Matrix(box)[12]);
    }
    auto m = Scene::Matrix(box);
    if (c.wall) {
      EXPECT_NEAR(farthest, 2.0f, 0.05f);  // reached the face and went no further
      EXPECT_NEAR(m[13], 0.5f, 0.05f);     // still on the floor
    } else {
      EXPECT_NEAR(m[12], start[0], 0.1f);
      EXPECT_NEAR(m[13], start[1], 0.1f);
    }
  }
}

TEST(PhysicsLib, ReportsImpactSpeedOfADrop) {
  Scene s;
  InstallCallbacks(s);
  s.Floor();
  // Bottom 5 units above the floor: v = sqrt(2 g h) = 9.9.
  s.Box(1, 1, 1, 0, 5.5f, 0, 1);
  s.Step(90);
  EXPECT_NEAR(maxNormalSpeed, std::sqrt(2 * 9.81f * 5), 0.4f);
}

TEST(PhysicsLib, MassSwitchedFromZeroStillHitsStaticGeometry) {
  Scene s;
  s.Floor();
  NewtonBody* box = s.Box(1, 1, 1, 0, 3, 0, 0);
  s.Step(10);
  EXPECT_FLOAT_EQ(Scene::Y(box), 3);
  s.SetMass(box, 5);
  s.Step(120);
  EXPECT_NEAR(Scene::Y(box), 0.5f, 0.05f);
}

TEST(PhysicsLib, CompoundWithOffsetCentreRestsUpright) {
  Scene s;
  s.Floor();
  // One box 3 units off the body's origin: the centre of mass must follow it,
  // or the body would tip over the support it rests on.
  auto off = scene::Translation(3, 0, 0);
  NewtonCollision* part = s.Keep(NewtonCreateBox(s.world, 1, 1, 1, off.data()));
  NewtonCollision* parts[] = {part};
  NewtonCollision* compound = s.Keep(NewtonCreateCompoundCollision(s.world, 1, parts));
  float inertia[3], origin[3];
  NewtonConvexCollisionCalculateInertialMatrix(compound, inertia, origin);
  EXPECT_NEAR(origin[0], 3, 1e-5f);
  EXPECT_NEAR(inertia[1], 1.0f / 6.0f, 1e-5f);
  NewtonBody* body = s.Add(compound, 0, 2, 0, 2);
  s.Step(180);
  auto m = Scene::Matrix(body);
  EXPECT_NEAR(m[5], 1, 1e-3f);   // j axis still up
  EXPECT_NEAR(m[0], 1, 1e-3f);   // not turned
  EXPECT_NEAR(m[12], 0, 0.02f);  // origin stays where it was
  EXPECT_NEAR(m[13], 0.5f, 0.05f);
}

TEST(PhysicsLib, ScaledStaticBoxCollidesAtItsDrawnSize) {
  Scene s;
  NewtonBody* slab = s.Box(1, 1, 1, 0, 0, 0);
  float scaled[16] = {4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 0, -0.5f, 0, 1};
  NewtonBodySetMatrix(slab, scaled);
  // 1.5 from the centre: outside the unit box, inside the drawn one.
  NewtonBody* ball = s.Sphere(0.25f, 1.5f, 2, 1.5f, 1);
  s.Step(120);
  EXPECT_NEAR(Scene::Y(ball), 0.25f, 0.05f);
  float lo[3], hi[3];
  NewtonBodyGetAABB(slab, lo, hi);
  EXPECT_NEAR(hi[0], 2, 0.05f);
  EXPECT_NEAR(hi[1], 0, 0.05f);
}

TEST(PhysicsLib, FrozenBodyWaitsUntilUnfrozen) {
  Scene s;
  NewtonBody* box = s.Box(1, 1, 1, 0, 5, 0, 1);
  NewtonBodySetFreezeState(box, 1);
  s.Step(30);
  EXPECT_EQ(NewtonBodyGetFreezeState(box), 1);
  EXPECT_EQ(Scene::ItemOf(box)->forceCalls, 0);
  EXPECT_FLOAT_EQ(Scene::Y(box), 5);
  NewtonBodySetFreezeState(box, 0);
  s.Step(30);
  EXPECT_EQ(NewtonBodyGetFreezeState(box), 0);
  EXPECT_LT(Scene::Y(box), 4.5f);
}

TEST(PhysicsLib, RestingBodiesSleepUnlessAutoSleepIsOff) {
  Scene s;
  s.Floor();
  NewtonBody* sleeper = s.Box(1, 1, 1, 0, 0.6f, 0, 1);
  NewtonBody* awake = s.Box(1, 1, 1, 5, 0.6f, 0, 1);
  NewtonBodySetAutoSleep(awake, 0);
  int sleptAt = -1;
  for (int i = 0; i < 600 && sleptAt < 0; ++i) {
    s.Step();
    if (NewtonBodyGetSleepState(sleeper)) sleptAt = i;
  }
  ASSERT_GE(sleptAt, 0);
  EXPECT_EQ(NewtonBodyGetSleepState(awake), 0);
  // The resting pose reached the transform callback in the step it slept.
  auto m = Scene::Matrix(sleeper);
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(Scene::ItemOf(sleeper)->matrix[k], m[k]) << k;
  int calls = Scene::ItemOf(sleeper)->transformCalls;
  s.Step(10);
  EXPECT_EQ(Scene::ItemOf(sleeper)->transformCalls, calls);
  EXPECT_EQ(Scene::ItemOf(sleeper)->forceCalls, sleptAt + 1);
  // Frozen, then woken by a body dropped on it, it still never sleeps by itself.
  NewtonBodySetFreezeState(awake, 1);
  s.Box(1, 1, 1, 5, 2, 0, 1);
  s.Step(600);
  EXPECT_EQ(NewtonBodyGetSleepState(awake), 0);
}

TEST(PhysicsLib, ASleepingBodyFallsWhenWhatHeldItGoes) {
  enum Support { Joint, BodyBelow, PlatformMoved };
  struct Case {
    const char* name;
    Support support;
  };
  for (const Case& c : {Case{"joint destroyed", Joint}, Case{"body below destroyed", BodyBelow},
                        Case{"static platform moved away", PlatformMoved}}) {
    SCOPED_TRACE(c.name);
    Scene s;
    NewtonBody* held = nullptr;
    NewtonBody* holder = nullptr;
    NewtonJoint* joint = nullptr;
    switch (c.support) {
      case Joint: {
        held = s.Box(0.5f, 0.5f, 0.5f, 0, 3, 0, 1);
        float pivot[3] = {0, 4, 0};
        joint = NewtonConstraintCreateBall(s.world, pivot, held, nullptr);
        break;
      }
      case BodyBelow:
        s.Floor();
        holder = s.Box(1, 1, 1, 0, 0.5f, 0, 1);
        held = s.Box(1, 1, 1, 0, 1.5f, 0, 1);
        break;
      case PlatformMoved:
        holder = s.Box(2, 1, 2, 0, 2, 0);
        held = s.Box(1, 1, 1, 0, 3, 0, 1);
        break;
    }
    for (int i = 0; i < 600 && !NewtonBodyGetSleepState(held); ++i) s.Step();
    ASSERT_EQ(NewtonBodyGetSleepState(held), 1);
    float before = Scene::Y(held);
    switch (c.support) {
      case Joint: NewtonDestroyJoint(s.world, joint); break;
      case BodyBelow: NewtonDestroyBody(s.world, holder); break;
      case PlatformMoved: {
        auto away = scene::Translation(10, 2, 0);
        NewtonBodySetMatrix(holder, away.data());
        break;
      }
    }
    s.Step(30);
    EXPECT_LT(Scene::Y(held), before - 0.5f);
  }
}

TEST(PhysicsLib, ABallRollingAtWalkingPaceStaysAwake) {
  Scene s;
  s.Floor();
  NewtonBody* ball = s.Sphere(0.5f, 0, 0.5f, 0, 1);
  s.Step(10);
  float v[3] = {0.5f, 0, 0}, w[3] = {0, 0, -1};  // rolling without slipping
  NewtonBodySetVelocity(ball, v);
  NewtonBodySetOmega(ball, w);
  s.Step(240);
  EXPECT_EQ(NewtonBodyGetSleepState(ball), 0);
  EXPECT_GT(Scene::Matrix(ball)[12], 1.5f);  // about 0.45 m/s over 4 s
}

namespace {
NewtonWorld* victimWorld = nullptr;
const NewtonBody* contactVictim = nullptr;
int DestroySelf(const NewtonBody* body, float, int) {
  NewtonBodySetUserData(body, nullptr);
  NewtonDestroyBody(victimWorld, body);
  return 1;
}
int DestroyOnContact(const NewtonJoint* joint, float, int) {
  for (const NewtonBody* b : {NewtonJointGetBody0(joint), NewtonJointGetBody1(joint)})
    if (b == contactVictim) {
      NewtonBodySetUserData(b, nullptr);
      NewtonDestroyBody(victimWorld, b);
      contactVictim = nullptr;
    }
  return 1;
}
}  // namespace

TEST(PhysicsLib, BodyDestroyedInsideACallbackDoesNotBreakTheStep) {
  Scene s;
  int id = NewtonMaterialGetDefaultGroupID(s.world);
  NewtonMaterialSetCollisionCallback(s.world, id, id, nullptr, nullptr, DestroyOnContact);
  s.Floor();
  NewtonBody* a = s.Box(1, 1, 1, 0, 0.5f, 0, 1);
  NewtonBody* b = s.Box(1, 1, 1, -3, 0.5f, 0, 1);
  s.Box(1, 1, 1, 3, 0.5f, 0, 1);
  victimWorld = s.world;
  NewtonBodySetForceAndTorqueCallback(a, DestroySelf);  // goes in its force callback
  contactVictim = b;                                     // goes in a contact callback
  s.Step(5);
  EXPECT_EQ(contactVictim, nullptr);
  int count = 0;
  for (const NewtonBody* it = NewtonWorldGetFirstBody(s.world); it; it = NewtonWorldGetNextBody(s.world, it)) ++count;
  EXPECT_EQ(count, 2);
  s.Step(5);
}

TEST(PhysicsLib, AMirroredTreeBodyIsMirrored) {
  // A static body of a triangle tree lying at x from 1 to 2, placed by a
  // matrix that mirrors x (alone, or with y and z): rays find the triangle
  // at x from -1 to -2.
  for (float others : {1.0f, -1.0f}) {
    SCOPED_TRACE(others);
    Scene s;
    NewtonCollision* tree = s.Keep(NewtonCreateTreeCollision(s.world));
    NewtonTreeCollisionBeginBuild(tree);
    const float face[9] = {1, 0, -1, 2, 0, -1, 1.5f, 0, 1};
    NewtonTreeCollisionAddFace(tree, 3, face, 12, 7);
    NewtonTreeCollisionEndBuild(tree, 0);
    NewtonBody* body = s.Add(tree, 0, 0, 0);
    std::vector<float> mirror = {-1, 0, 0, 0, 0, others, 0, 0, 0, 0, others, 0, 0, 0, 0, 1};
    NewtonBodySetMatrix(body, mirror.data());
    s.Step();
    auto hits = [&](float x) {
      float t = 2;
      float p0[3] = {x, 3, 0}, p1[3] = {x, -3, 0};
      NewtonWorldRayCast(
          s.world, p0, p1,
          [](const NewtonBody*, const float*, int, void* user, float hit) -> float {
            *static_cast<float*>(user) = hit;
            return hit;
          },
          &t, nullptr);
      return t <= 1;
    };
    EXPECT_TRUE(hits(-1.5f));
    EXPECT_FALSE(hits(1.5f));
  }
}

namespace {
// Each step a body gets its weight, the force `push` and the torque `twist`.
float twist[3] = {0, 0, 0};
int PushAndTwist(const NewtonBody* body, float, int) {
  scene::Item* it = Scene::ItemOf(body);
  const float f[3] = {it->push[0], it->push[1] - (it->gravity ? 9.81f * it->mass : 0), it->push[2]};
  NewtonBodyAddForce(body, f);
  NewtonBodyAddTorque(body, twist);
  return 1;
}
}  // namespace

TEST(PhysicsLib, ATorqueTheContactsBalanceMovesNothing) {
  // A 0.6 x 0.3 x 0.6 box lying on the floor, pressed down by 10 N at a
  // point 0.08 along x and -0.05 along z from its middle: that force at its
  // centre and the torque r x f. Its contacts balance the torque; before,
  // Bullet's contacts did not see an applied torque, only cancelled the
  // spin it left in the next step through friction, and the box slid off
  // at a steady speed (0.79 m in 2.5 s at 0.2 kg, 0.16 m at 1 kg).
  for (float mass : {0.2f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << mass << " kg");
    Scene s;
    s.Floor();
    NewtonBody* box = s.Box(0.6f, 0.3f, 0.6f, 0, 0.15f, 0, mass);
    s.Step(30);
    Scene::ItemOf(box)->push[1] = -10;
    twist[0] = -0.5f, twist[2] = -0.8f;
    NewtonBodySetForceAndTorqueCallback(box, PushAndTwist);
    const std::vector<float> start = Scene::Matrix(box);
    s.Step(150);
    const std::vector<float> end = Scene::Matrix(box);
    EXPECT_LT(std::hypot(end[12] - start[12], end[14] - start[14]), 0.001f);
    EXPECT_NEAR(end[13], 0.15f, 0.002f);
  }
  // A free body still turns by the torque: 0.5 N m for a second about y
  // of a 1 kg box of 1 m (inertia 1/6) spins it at 3 rad/s, less what the
  // angular damping (0.1) takes.
  Scene s;
  NewtonBody* box = s.Box(1, 1, 1, 0, 5, 0, 1);
  Scene::ItemOf(box)->gravity = false;
  twist[0] = 0, twist[1] = 0.5f, twist[2] = 0;
  NewtonBodySetForceAndTorqueCallback(box, PushAndTwist);
  s.Step(60);
  float w[3];
  NewtonBodyGetOmega(box, w);
  EXPECT_GT(w[1], 2.8f);
  EXPECT_LT(w[1], 3.0f);
  EXPECT_NEAR(w[0], 0, 1e-4f);
  EXPECT_NEAR(w[2], 0, 1e-4f);
}

TEST(PhysicsLib, AStaticBodyMovedFasterThanAPlatformIsATeleport) {
  // A static 4 x 0.5 x 4 plate with a 0.5 m box asleep on its middle, then
  // placed again once before a step (of 1/60 s, or longer). Up to the
  // platform limits (100 m/s, 60 rad/s over the step) the step carries the
  // box with it (thrown up, or turned the way the plate turned); past them
  // the plate is only put there and the box, woken, is thrown nowhere. So is
  // a turn whose way round the other side is within the rate bound too (a
  // turn over half a turn among them): the two poses cannot tell which way
  // it went, and before, 4 radians in 2/15 s and 3.3 radians in 1/15 s
  // carried the box one way or the other.
  struct Case {
    const char* name;
    float up;    // metres in the step
    float turn;  // radians about y in the step
    float step;  // seconds
    bool carried;
  } cases[] = {{"0.8 m up (48 m/s)", 0.8f, 0, 1 / 60.0f, true},
               {"1.6 m up (96 m/s)", 1.6f, 0, 1 / 60.0f, true},
               {"1.7 m up (102 m/s)", 1.7f, 0, 1 / 60.0f, false},
               {"0.9 radian (54 rad/s)", 0, 0.9f, 1 / 60.0f, true},
               {"1.1 radians (66 rad/s)", 0, 1.1f, 1 / 60.0f, false},
               {"2 radians in 1/15 s (30 rad/s)", 0, 2.0f, 1 / 15.0f, true},
               {"1 radian in 2/15 s (7.5 rad/s)", 0, 1.0f, 2 / 15.0f, true},
               {"3.3 radians in 1/15 s (50 rad/s)", 0, 3.3f, 1 / 15.0f, false},
               {"4 radians in 2/15 s (30 rad/s)", 0, 4.0f, 2 / 15.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    NewtonBody* plate = s.Box(4, 0.5f, 4, 0, 0, 0);
    NewtonBody* box = s.Box(0.5f, 0.5f, 0.5f, 0, 0.5f, 0, 1);
    for (int i = 0; i < 600 && !NewtonBodyGetSleepState(box); ++i) s.Step();
    ASSERT_EQ(NewtonBodyGetSleepState(box), 1);
    std::vector<float> m = scene::Translation(0, c.up, 0);
    m[0] = m[10] = std::cos(c.turn);
    m[2] = -std::sin(c.turn);
    m[8] = std::sin(c.turn);
    NewtonBodySetMatrix(plate, m.data());
    NewtonUpdate(s.world, c.step);
    float v[3], w[3];
    NewtonBodyGetVelocity(box, v);
    NewtonBodyGetOmega(box, w);
    if (c.carried && c.up > 0) {
      EXPECT_NEAR(v[1], c.up / c.step, 0.01f * c.up / c.step);
    } else if (c.carried) {
      // The plate's friction turns the box on its middle in one step by a
      // little, its way (a turn by +angle about y takes x towards -z): far
      // less than the plate turns, far more than nothing.
      EXPECT_GT(w[1], 0.4f);
    } else {
      EXPECT_LT(std::fabs(v[1]), 0.5f);
      EXPECT_LT(std::fabs(w[1]), 0.1f);
    }
  }
}
