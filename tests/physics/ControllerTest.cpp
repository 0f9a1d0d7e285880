// The character controller walking through a world of boxes and ramps with
// the real physics library: speed, steps, walls, slopes, a moving platform
// and jumps. Every test steps the world one physics step per frame.
#include <cmath>
#include <vector>

#include "PhysicsTestSupport.h"
#include "core/MathTestUtil.h"
#include "physics/Controller.h"
#include "support/FatalText.h"
#include "entity/EntitySpace.h"
#include "world/LinePick.h"
#include "entity/Pivot.h"

namespace {

// The demo's player.
constexpr float kHeight = 1.7f, kRadius = 0.2f, kStepHeight = 0.5f, kMaxSlope = 35;
// Acceleration per step the tests walk with.
constexpr float kAcceleration = 0.5f;

class ControllerTest : public PhysicsTest {
protected:
  void TearDown() override {
    PickResult = nullptr;  // the ground probe's latest result holds the ground
    PhysicsTest::TearDown();
  }
  // A player standing at p (feet), of collision type 1.
  static TController* Player(const TVec3& p, float maxslope = kMaxSlope) {
    TController* c = CreateController(kHeight, kRadius, kStepHeight, maxslope);
    c->SetCollisionType(1, 0);
    c->SetPosition(p);
    return c;
  }
  // frames world updates of one step, the player fed the same input before each.
  static void Walk(TController* c, int frames, float angle, float move, float strafe = 0) {
    for (int i = 0; i < frames; ++i) {
      UpdateController(c, angle, move, strafe, 0, 0, kAcceleration);
      UpdateWorld(1);
    }
  }
  // The player's pose in the physics library (the drawn one lags a step).
  static TVec3 Feet(TController* c) { return c->nextmat.Translation(); }
  // A wide static floor whose top is at y = 0.
  static TBody* WideFloor() { return Box(Vec3(0, -0.5f, 0), Vec3(60, 1, 60), 0); }
  // A flat top at y = 40 for z < 0, 6 wide, and from its edge at z = 0 a
  // ramp of the given slope falling towards +Z, 90 long along its surface.
  static void Ramp(float slope) {
    const float s = Radians(slope);
    Box(Vec3(0, 39.5f, -15), Vec3(6, 1, 30), 0);
    const TVec3 down{0, -std::sin(s), std::cos(s)}, normal{0, std::cos(s), std::sin(s)};
    TBody* ramp = Box(Vec3(0, 40, 0).Plus(down.Scale(45)).Minus(normal.Scale(0.5f)), Vec3(6, 1, 90), 0);
    ramp->SetRotation(Vec3(slope, 0, 0));
  }
};

}  // namespace

TEST_F(ControllerTest, IsBornAirborneAndLandsOnTheFloor) {
  WideFloor();
  TController* c = Player(Vec3(0, 1, 0));
  EXPECT_EQ(ControllerAirborne(c), 1);
  EXPECT_EQ(world->controllers.First(), c);
  Walk(c, 60, 0, 0);
  EXPECT_EQ(ControllerAirborne(c), 0);
  EXPECT_NEAR(Feet(c).y, 0, 0.02f);
  // The up-vector joints keep it from tipping over or turning.
  EXPECT_NEAR(c->nextmat.jy, 1, 1e-4f);
  EXPECT_NEAR(c->nextmat.kz, 1, 1e-4f);
}

TEST_F(ControllerTest, WalksAtTwiceTheInputAlongTheHeading) {
  struct Case {
    float angle, move, strafe;
    TVec3 velocity;
  } cases[] = {{0, 1, 0, {0, 0, 2}},     {90, 1, 0, {-2, 0, 0}},   {0, 0, 1, {2, 0, 0}},
               {180, 1.5f, 0, {0, 0, -3}}, {-90, 0.5f, 0, {1, 0, 0}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.angle);
    world->Clear();
    WideFloor();
    TController* c = Player(Vec3(0, 0, 0));
    Walk(c, 20, 0, 0);
    const TVec3 start = Feet(c);
    Walk(c, 30, k.angle, k.move, k.strafe);  // up to speed (0.5 per step)
    const TVec3 mid = Feet(c);
    Walk(c, 60, k.angle, k.move, k.strafe);  // one second at speed
    const TVec3 end = Feet(c);
    EXPECT_TRUE(VecNear(c->velocity, k.velocity, 0.05f));
    EXPECT_TRUE(VecNear(end.Minus(mid), k.velocity, 0.06f));
    EXPECT_NEAR(end.y, start.y, 0.02f);
    EXPECT_TRUE(VecNear(c->movement, k.velocity, 1e-4f));
  }
}

TEST_F(ControllerTest, ClimbsStepsUpToItsStepHeightOnly) {
  struct Case {
    float step;
    bool climbs;
  } cases[] = {{0.03f, true}, {0.2f, true}, {0.45f, true}, {0.6f, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.step);
    world->Clear();
    WideFloor();
    // A wide block whose near face is at z = 2.
    Box(Vec3(0, k.step / 2, 6), Vec3(10, k.step, 8), 0);
    TController* c = Player(Vec3(0, 0, 0));
    Walk(c, 20, 0, 0);
    Walk(c, 150, 0, 1);  // 2.5 seconds at up to 2 units a second
    const TVec3 p = Feet(c);
    if (k.climbs) {
      EXPECT_GT(p.z, 3.0f);
      EXPECT_NEAR(p.y, k.step, 0.03f);
    } else {
      EXPECT_LT(p.z, 2.0f - kRadius + 0.03f);
      EXPECT_NEAR(p.y, 0, 0.03f);
    }
    EXPECT_EQ(ControllerAirborne(c), 0);
  }
}

TEST_F(ControllerTest, StopsAtWallsWithoutPassingThroughOrRising) {
  // Walls ahead, to the side and on a slant.
  struct Case {
    float angle;  // of the walk; the wall stands 1.5 ahead, across the path
  } cases[] = {{0}, {90}, {-135}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.angle);
    world->Clear();
    WideFloor();
    TPivot* frame = CreatePivot();
    frame->SetRotation(Vec3(0, k.angle, 0));
    const TVec3 ahead = TFormVector(Vec3(0, 0, 1), frame, nullptr);
    TBody* wall = Box(ahead.Scale(2), Vec3(6, 3, 1), 0);  // near face 1.5 ahead
    wall->SetRotation(Vec3(0, k.angle, 0));
    TController* c = Player(Vec3(0, 0, 0));
    Walk(c, 20, 0, 0);
    float highest = 0, farthest = 0;
    for (int i = 0; i < 180; ++i) {
      Walk(c, 1, k.angle, 1);
      highest = std::max(highest, Feet(c).y);
      farthest = std::max(farthest, Dot(Feet(c), ahead));
    }
    EXPECT_LT(farthest, 1.5f - kRadius + 0.03f);
    EXPECT_GT(farthest, 1.5f - kRadius - 0.1f);  // it did reach the wall
    EXPECT_LT(highest, 0.03f);
    frame->Free();
  }
}

TEST_F(ControllerTest, HoldsOnWalkableSlopesAndSlidesOffSteepOnes) {
  struct Case {
    float slope;
    bool holds;
  } cases[] = {{20, true}, {30, true}, {50, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.slope);
    world->Clear();
    WideFloor();
    // A long ramp turned about X, its top surface through (0, 3, 0).
    const float t = std::tan(Radians(k.slope));
    TBody* ramp = Box(Vec3(0, 3 - 0.5f / std::cos(Radians(k.slope)), 0), Vec3(4, 1, 20), 0);
    ramp->SetRotation(Vec3(k.slope, 0, 0));
    TController* c = Player(Vec3(0, 3.05f, 0));
    Walk(c, 30, 0, 0);
    const TVec3 settled = Feet(c);
    Walk(c, 120, 0, 0);
    const TVec3 end = Feet(c);
    const float moved = std::hypot(end.x - settled.x, end.z - settled.z);
    if (k.holds) {
      EXPECT_LT(moved, 0.05f);
      EXPECT_NEAR(end.y, 3 + 0.02f, 0.1f + kRadius * 0.75f * t);  // on the ramp near its middle
      EXPECT_EQ(ControllerAirborne(c), 0);
    } else {
      EXPECT_GT(moved, 1.0f);
      EXPECT_LT(end.y, settled.y - 1.0f);
    }
  }
}

TEST_F(ControllerTest, RidesAMovingPlatform) {
  WideFloor();
  // A heavy platform floating a metre up, driven along +X at 1 unit a second.
  TBody* platform = Box(Vec3(0, 1.25f, 0), Vec3(4, 0.5f, 4), 50);
  platform->usegravity = 0;
  TController* c = Player(Vec3(0, 1.55f, 0));
  for (int i = 0; i < 30; ++i) {
    SetBodyVelocity(platform, Vec3(0, 0, 0));
    Walk(c, 1, 0, 0);
  }
  const TVec3 start = Feet(c);
  const float platformStart = platform->nextmat.tx;
  for (int i = 0; i < 90; ++i) {
    SetBodyVelocity(platform, Vec3(1, 0, 0));
    Walk(c, 1, 0, 0);
  }
  const float carried = platform->nextmat.tx - platformStart;
  EXPECT_NEAR(carried, 1.5f, 0.05f);
  const TVec3 end = Feet(c);
  EXPECT_NEAR(end.x - start.x, carried, 0.1f);
  EXPECT_NEAR(end.z, start.z, 0.05f);
  EXPECT_NEAR(end.y, 1.5f, 0.05f);  // still on the platform's top
  EXPECT_EQ(ControllerAirborne(c), 0);
}

TEST_F(ControllerTest, JumpsOncePerPress) {
  WideFloor();
  TController* c = Player(Vec3(0, 0, 0));
  Walk(c, 20, 0, 0);
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    // A press, then a 0 in the same frame: the jump still happens.
    UpdateController(c, 0, 0, 0, 5, 0, kAcceleration);
    UpdateController(c, 0, 0, 0, 0, 0, kAcceleration);
    int takeoffs = 0, airborneFrames = 0;
    bool up = false;
    float peak = 0;
    for (int i = 0; i < 120; ++i) {
      UpdateWorld(1);
      UpdateController(c, 0, 0, 0, 0, 0, kAcceleration);
      const float y = Feet(c).y;
      peak = std::max(peak, y);
      if (!up && y > 0.1f) {
        up = true;
        ++takeoffs;
      }
      if (up && y < 0.02f) up = false;
      airborneFrames += ControllerAirborne(c);
    }
    EXPECT_EQ(takeoffs, 1);
    // Up to v^2 / 2g = 1.25 under g = 10, less what gravity takes in the jump's own step.
    EXPECT_GT(peak, 1.0f);
    EXPECT_LT(peak, 1.3f);
    EXPECT_GT(airborneFrames, 40);                  // about a second in the air
    EXPECT_EQ(ControllerAirborne(c), 0);
    EXPECT_NEAR(Feet(c).y, 0, 0.02f);
  }
}

TEST_F(ControllerTest, StaysHiddenWhileItWalks) {
  WideFloor();
  TController* c = Player(Vec3(0, 0, 0));
  TPivot* child = CreatePivot(c);
  Walk(c, 10, 0, 0);
  c->Hide();
  Walk(c, 10, 0, 1);
  EXPECT_EQ(c->Hidden(), 1);
  EXPECT_EQ(child->Hidden(), 1);
  c->Show();
  Walk(c, 10, 0, 0);
  EXPECT_EQ(c->Hidden(), 0);
}

TEST_F(ControllerTest, FindsGroundOnlyWithACollisionTypeOrContacts) {
  // The probe finds nothing for a controller of type 0 (nor for bodies with
  // step mode 0), and it never finds the controller itself.
  TBody* floor = WideFloor();
  TController* c = Player(Vec3(0, 0, 0));
  Walk(c, 20, 0, 0);
  ASSERT_NE(c->PickGround(), nullptr);
  EXPECT_NE(c->PickGround()->entity.Get(), c);
  c->SetCollisionType(0, 0);
  EXPECT_EQ(c->PickGround(), nullptr);
  c->SetCollisionType(1, 0);
  SetBodyStepMode(floor, 0);
  EXPECT_EQ(c->PickGround(), nullptr);
}

TEST_F(ControllerTest, SetInputKeepsAPendingJumpAndFreeDetaches) {
  TController* c = Player(Vec3(0, 0, 0));
  UpdateController(c, 30, 1, 2, 3, 0.5f, 0.25f);
  UpdateController(c, 40, 1, 2, 0, 0.5f, 0.25f);
  EXPECT_EQ(c->jump, 3.0f);
  EXPECT_EQ(c->angle, 40.0f);
  EXPECT_EQ(c->maxacceleration, 0.25f);
  Ref<TController> held(c);
  c->Free();
  EXPECT_TRUE(world->controllers.IsEmpty());
  EXPECT_EQ(c->newtonJoint, nullptr);
  EXPECT_EQ(c->newtonJoint2, nullptr);
  UpdateWorld(1);  // a freed controller is not stepped
  EXPECT_EQ(FatalText([] { UpdateController(nullptr, 0, 0, 0, 0, 0, 0); }),
            "Attempt to access field or method of Null object in UpdateController");
}

namespace {

// The demo's player input: forward input 1.4 walking and 2.8 running (the
// controller moves at twice its input), smoothing 0.8, acceleration 1 a step,
// and a jump of 4.5 taken only while it stands on the ground.
constexpr float kWalkInput = 1.4f, kRunInput = 2.8f, kDemoSmoothing = 0.8f, kDemoAcceleration = 1.0f;
constexpr float kDemoJump = 4.5f;

// The height of the ground above (x, z) with the ramp of that slope.
float RampSurface(float slope, float z) { return 40 - std::max(z, 0.0f) * std::tan(Radians(slope)); }

}  // namespace

TEST_F(ControllerTest, KeepsTheGroundWalkingAndRunningDownWalkableSlopes) {
  // From a flat top over the edge and down the ramp. In one step at the run
  // speed (5.6 a second) the ground falls 0.054 down 30 degrees and 0.063
  // down 34: more than 0.05, and at the edge the controller does not fall
  // at all yet.
  struct Case {
    float slope, input;
  } cases[] = {{10, kWalkInput}, {10, kRunInput}, {30, kWalkInput},
               {30, kRunInput},  {34, kWalkInput}, {34, kRunInput}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.slope << " degrees, input " << k.input);
    world->Clear();
    Ramp(k.slope);
    const float z0 = -4;
    TController* c = Player(Vec3(0, RampSurface(k.slope, z0) + 0.02f, z0));
    for (int i = 0; i < 30; ++i) {
      UpdateController(c, 0, 0, 0, 0, kDemoSmoothing, kDemoAcceleration);
      UpdateWorld(1);
    }
    ASSERT_EQ(ControllerAirborne(c), 0);
    int airborne = 0;
    float highest = 0;  // above the ramp
    for (int i = 0; i < 240; ++i) {
      UpdateController(c, 0, k.input, 0, 0, kDemoSmoothing, kDemoAcceleration);
      UpdateWorld(1);
      airborne += ControllerAirborne(c);
      const TVec3 p = Feet(c);
      // (Over the edge the probe still stands on the top.)
      if (p.z > 1) highest = std::max(highest, p.y - RampSurface(k.slope, p.z));
    }
    EXPECT_EQ(airborne, 0);
    EXPECT_LT(highest, 0.05f + kRadius * 0.75f * std::tan(Radians(k.slope)));
    // It did run down the ramp at its speed.
    const TVec3 v = c->GetVelocity(1);
    EXPECT_NEAR(std::hypot(v.x, v.z), 2 * k.input, 0.05f * k.input);
    EXPECT_GT(Feet(c).z, z0 + 240 * kStep * k.input);
  }
}

TEST_F(ControllerTest, JumpsFromASlopeStandingOrRunningDownIt) {
  // Also running on flat ground with a steep maximum slope: a probe that
  // reaches far below the feet must not pull a jump back down.
  struct Case {
    float slope, input, maxslope;
  } cases[] = {{30, 0, kMaxSlope}, {30, kWalkInput, kMaxSlope}, {30, kRunInput, kMaxSlope}, {0, kRunInput, 60}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.slope << " degrees, input " << k.input << ", maximum " << k.maxslope);
    const float slope = k.slope;
    world->Clear();
    Ramp(slope);
    const float z0 = 5;
    TController* c = Player(Vec3(0, RampSurface(slope, z0) + 0.02f, z0), k.maxslope);
    // Settle, get up to speed, then press the jump as the demo does: only
    // while the controller stands on the ground, on the first frame it does.
    int frame = 0, jumpedAt = -1, landedAt = -1;
    float highest = 0;
    for (; frame < 300 && landedAt < 0; ++frame) {
      float jump = 0;
      if (frame >= 120 && jumpedAt < 0 && !ControllerAirborne(c)) {
        jump = kDemoJump;
        jumpedAt = frame;
      }
      UpdateController(c, 0, frame >= 30 ? k.input : 0, 0, jump, kDemoSmoothing, kDemoAcceleration);
      UpdateWorld(1);
      if (jumpedAt < 0) continue;
      const TVec3 p = Feet(c);
      highest = std::max(highest, p.y - RampSurface(slope, p.z));
      if (frame > jumpedAt + 5 && !ControllerAirborne(c)) landedAt = frame;
    }
    EXPECT_EQ(jumpedAt, 120);  // it stood on the slope when the jump was pressed
    EXPECT_GT(highest, 0.8f);   // about v^2 / 2g = 1 above the slope, more when it runs down
    ASSERT_GT(landedAt, jumpedAt + 30);
    const TVec3 p = Feet(c);
    EXPECT_NEAR(p.y, RampSurface(slope, p.z), 0.05f + kRadius * 0.75f * std::tan(Radians(slope)));
  }
}

TEST_F(ControllerTest, KeepsTheGroundRunningUpWalkableSlopes) {
  // At the run speed the ground lifts the controller 3.2 a second up 30
  // degrees. Whether the ground probe finds the slope in a step depends on
  // where exactly the controller stands, so each slope is run from many
  // places along the ramp.
  for (float slope : {25.0f, 30.0f, 34.0f}) {
    SCOPED_TRACE(testing::Message() << slope << " degrees");
    int airborne = 0, runs = 0;
    for (float z0 = 40; z0 < 73; z0 += 1.3f, ++runs) {
      world->Clear();
      Ramp(slope);
      TController* c = Player(Vec3(0, RampSurface(slope, z0) + 0.02f, z0));
      for (int i = 0; i < 30; ++i) {
        UpdateController(c, 180, 0, 0, 0, kDemoSmoothing, kDemoAcceleration);
        UpdateWorld(1);
      }
      ASSERT_EQ(ControllerAirborne(c), 0) << z0;
      for (int i = 0; i < 240; ++i) {
        // Heading 180: towards -Z, up the ramp.
        UpdateController(c, 180, kRunInput, 0, 0, kDemoSmoothing, kDemoAcceleration);
        UpdateWorld(1);
        airborne += ControllerAirborne(c);
      }
      // It did run up the ramp at its speed, on it.
      const TVec3 v = c->GetVelocity(1), p = Feet(c);
      EXPECT_NEAR(std::hypot(v.x, v.z), 2 * kRunInput, 0.05f * kRunInput) << z0;
      EXPECT_LT(p.z, z0 - 240 * kStep * kRunInput) << z0;
      EXPECT_NEAR(p.y, RampSurface(slope, p.z), 0.05f + kRadius * 0.75f * std::tan(Radians(slope))) << z0;
    }
    EXPECT_EQ(airborne, 0) << "steps in the air of " << runs * 240;
  }
}

TEST_F(ControllerTest, StandsStillOnFloors) {
  // Floors of ordinary size at several heights and thicknesses: a player
  // standing on one has no vertical speed and its feet on the top.
  struct Case {
    float top, thickness;
  } cases[] = {{0, 1}, {1, 1}, {3, 1}, {0, 3}, {2, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "top " << k.top << ", thickness " << k.thickness);
    world->Clear();
    Box(Vec3(0, k.top - k.thickness / 2, 0), Vec3(40, k.thickness, 40), 0);
    TController* c = Player(Vec3(0, k.top, 0));
    Walk(c, 30, 0, 0);
    float fastest = 0, farthest = 0;
    for (int i = 0; i < 240; ++i) {
      Walk(c, 1, 0, 0);
      fastest = std::max(fastest, std::fabs(c->GetVelocity(1).y));
      farthest = std::max(farthest, std::fabs(Feet(c).y - k.top));
    }
    EXPECT_LT(fastest, 0.05f);
    EXPECT_LT(farthest, 0.005f);
    EXPECT_EQ(ControllerAirborne(c), 0);
  }
}

TEST_F(ControllerTest, KeepsItsFeetOnRampsWalkingAndRunningUpAndDown) {
  // A 40 long ramp whose top surface passes through (0, 10, 0), falling
  // towards +Z. The feet (the body's origin) stay on the surface under them,
  // going up and coming down, not above it on the probe's rim nor sunk in.
  struct Case {
    float slope, input;
  } cases[] = {{10, kWalkInput}, {10, kRunInput}, {20, kWalkInput}, {20, kRunInput}, {30, kWalkInput}, {30, kRunInput}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.slope << " degrees, input " << k.input);
    world->Clear();
    const float t = std::tan(Radians(k.slope));
    TBody* ramp = Box(Vec3(0, 10 - 0.5f / std::cos(Radians(k.slope)), 0), Vec3(6, 1, 40), 0);
    ramp->SetRotation(Vec3(k.slope, 0, 0));
    auto surface = [&](float z) { return 10 - z * t; };
    const float z0 = 14;
    TController* c = Player(Vec3(0, surface(z0), z0));
    for (int i = 0; i < 30; ++i) {
      UpdateController(c, 0, 0, 0, 0, kDemoSmoothing, kDemoAcceleration);
      UpdateWorld(1);
    }
    float above = 0, below = 0;
    int airborne = 0;
    // Up towards -Z (heading 180), then back down.
    for (float heading : {180.0f, 0.0f}) {
      for (int i = 0; i < 100; ++i) {
        UpdateController(c, heading, k.input, 0, 0, kDemoSmoothing, kDemoAcceleration);
        UpdateWorld(1);
        const TVec3 p = Feet(c);
        above = std::max(above, p.y - surface(p.z));
        below = std::max(below, surface(p.z) - p.y);
        airborne += ControllerAirborne(c);
      }
    }
    EXPECT_LT(above, 0.02f);
    EXPECT_LT(below, 0.02f);
    EXPECT_EQ(airborne, 0);
  }
}

TEST_F(ControllerTest, RunningIntoSlopesTooSteepDoesNotClimbThem) {
  // From flat ground into a slope steeper than the player's 35 degrees,
  // rising from z = 2 towards +Z, with the key held for three seconds.
  for (float slope : {36.0f, 40.0f, 45.0f}) {
    for (float input : {kWalkInput, kRunInput}) {
      SCOPED_TRACE(testing::Message() << slope << " degrees, input " << input);
      world->Clear();
      WideFloor();
      const float s = Radians(slope);
      const TVec3 up{0, std::sin(s), std::cos(s)}, normal{0, std::cos(s), -std::sin(s)};
      TBody* ramp = Box(Vec3(0, 0, 2).Plus(up.Scale(10)).Minus(normal.Scale(0.5f)), Vec3(6, 1, 20), 0);
      ramp->SetRotation(Vec3(-slope, 0, 0));
      TController* c = Player(Vec3(0, 0, 0));
      Walk(c, 20, 0, 0);
      float highest = 0;
      int lifts = 0;
      bool lifted = false;
      for (int i = 0; i < 180; ++i) {
        UpdateController(c, 0, input, 0, 0, kDemoSmoothing, kDemoAcceleration);
        UpdateWorld(1);
        const float y = Feet(c).y;
        highest = std::max(highest, y);
        if (!lifted && y > 0.1f) {
          lifted = true;
          ++lifts;
        }
        if (lifted && y < 0.05f) lifted = false;
      }
      EXPECT_LT(highest, kStepHeight + 0.02f);
      EXPECT_LE(lifts, 1);
      EXPECT_GT(Feet(c).z, 1.8f);  // it did walk up to the slope's foot
    }
  }
}

TEST_F(ControllerTest, WalksUnderCeilingsOnlyAsHighAsItIs) {
  // A slab from z = 2 on whose underside is a little lower or higher than
  // the player's 1.7.
  struct Case {
    float underside;
    bool passes;
  } cases[] = {{1.65f, false}, {1.75f, true}};
  for (const Case& k : cases) {
    for (float input : {kWalkInput, kRunInput}) {
      SCOPED_TRACE(testing::Message() << "underside " << k.underside << ", input " << input);
      world->Clear();
      WideFloor();
      Box(Vec3(0, k.underside + 0.5f, 7), Vec3(6, 1, 10), 0);
      TController* c = Player(Vec3(0, 0, 0));
      Walk(c, 20, 0, 0);
      float farthest = 0;
      for (int i = 0; i < 180; ++i) {
        UpdateController(c, 0, input, 0, 0, kDemoSmoothing, kDemoAcceleration);
        UpdateWorld(1);
        farthest = std::max(farthest, Feet(c).z);
      }
      if (k.passes) {
        EXPECT_GT(farthest, 4.0f);
      } else {
        EXPECT_LT(farthest, 2 - kRadius + 0.03f);
        EXPECT_GT(farthest, 2 - kRadius - 0.1f);  // it did walk up to the slab
      }
      EXPECT_NEAR(Feet(c).y, 0, 0.01f);
    }
  }
}

TEST_F(ControllerTest, WalksOffALedgeAndFallsAtG) {
  // A ledge 2 high whose edge is at z = 2, over a wide floor.
  for (float input : {kWalkInput, kRunInput}) {
    SCOPED_TRACE(testing::Message() << "input " << input);
    world->Clear();
    WideFloor();
    Box(Vec3(0, 1, -3), Vec3(6, 2, 10), 0);
    TController* c = Player(Vec3(0, 2, 0));
    Walk(c, 20, 0, 0);
    std::vector<float> vy;
    for (int i = 0; i < 120; ++i) {
      UpdateController(c, 0, input, 0, 0, kDemoSmoothing, kDemoAcceleration);
      UpdateWorld(1);
      if (ControllerAirborne(c) && Feet(c).y > 0.3f) vy.push_back(c->GetVelocity(1).y);
    }
    ASSERT_GT(vy.size(), 10u);
    // Every step in the air after the first takes g / 60 off the vertical speed.
    for (size_t i = 2; i < vy.size(); ++i) EXPECT_NEAR(vy[i] - vy[i - 1], -10 * kStep, 0.01f) << i;
    EXPECT_NEAR(Feet(c).y, 0, 0.01f);
    EXPECT_EQ(ControllerAirborne(c), 0);
  }
}

TEST_F(ControllerTest, StandingStillOnALightBoxPushesItNowhere) {
  // The demo's player standing still on a loose 0.6 x 0.3 x 0.6 box lying
  // on the floor, a little off the box's middle, for 2.5 s. The box takes
  // the player's weight (it presses on the floor with both weights) and
  // stays where it lies: before, it slid away from under the player's feet
  // (0.92 m at 0.2 kg, 0.16 m at 1 kg).
  for (float mass : {0.2f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << mass << " kg");
    world->Clear();
    WideFloor();
    TBody* box = Box(Vec3(0, 0.15f, 0), Vec3(0.6f, 0.3f, 0.6f), mass);
    TController* c = Player(Vec3(0.08f, 0.3f, -0.05f));
    for (int i = 0; i < 30; ++i) {
      UpdateController(c, 0, 0, 0, 0, kDemoSmoothing, kDemoAcceleration);
      UpdateWorld(1);
    }
    const TVec3 start = box->nextmat.Translation();
    float pressing = 0;
    for (int i = 0; i < 150; ++i) {
      UpdateController(c, 0, 0, 0, 0, kDemoSmoothing, kDemoAcceleration);
      UpdateWorld(1);
      float down = 0;
      for (int n = 1; n <= CountCollisions(); ++n) {
        TEntity* a = GetCollisionEntity(n, 0);
        TEntity* b = GetCollisionEntity(n, 1);
        if ((a == box && b != c) || (b == box && a != c)) {
          TVec3 f;
          TWorld::GetCollisionForce(n, f);
          down += std::fabs(f.y);
        }
      }
      pressing += down / 150;
    }
    const TVec3 end = box->nextmat.Translation();
    EXPECT_LT(std::hypot(end.x - start.x, end.z - start.z), 0.01f);
    EXPECT_NEAR(pressing, (mass + 1) * 10, 0.1f * (mass + 1) * 10);
    EXPECT_EQ(ControllerAirborne(c), 0);
    EXPECT_NEAR(Feet(c).y, 0.3f, 0.01f);
  }
}
