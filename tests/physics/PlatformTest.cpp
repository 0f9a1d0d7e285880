// Platforms the program moves: static bodies placed with SetPosition or
// SetRotation once a frame, at the frame rates programs run at. The world
// spreads each frame's move over the frame's physics steps, so what stands
// on a platform rides it the same way at any frame rate; only a placement
// far faster than any platform moves is a teleport.
#include <algorithm>
#include <cmath>
#include <vector>

#include "PhysicsTestSupport.h"
#include "physics/Controller.h"
#include "world/LinePick.h"

namespace {

// The frames of one second of a program: the physics steps (1/60 s each)
// every frame takes, in order.
struct FrameRate {
  const char* name;
  std::vector<int> steps;
};

std::vector<int> Every(int steps) { return std::vector<int>(size_t(60 / steps), steps); }

// 60 fps but for one frame of 8 steps (133 ms) a third of the way in.
std::vector<int> Hitch() {
  std::vector<int> s(20, 1);
  s.push_back(8);
  s.resize(52, 1);
  return s;
}

const FrameRate kRates[] = {{"60 fps", Every(1)}, {"30 fps", Every(2)}, {"20 fps", Every(3)},
                            {"15 fps", Every(4)}, {"60 fps with a hitch", Hitch()}};

// What a second of riding showed: the gap between the crate's bottom and
// the lift's top at worst either way, and at the end.
struct Ride {
  float highest = -1e9f, lowest = 1e9f, last = 0;
};

// How high a crate hops off a lift that snaps from rest to speed: the
// contact gives back a fifth of the speed (elasticity 0.45 x 0.45), and
// gravity is 10.
float Hop(float speed) { return (0.2f * speed) * (0.2f * speed) / 20.0f; }

class PlatformTest : public PhysicsTest {
protected:
  void TearDown() override {
    PickResult = nullptr;  // the ground probe's latest result holds the ground
    PhysicsTest::TearDown();
  }
  // A static 4 x 0.5 x 4 lift whose top is at y = 0.25 and a 1 kg crate of
  // 0.5 m asleep on it.
  void LiftWithCrate() {
    lift = Box(Vec3(0, 0, 0), Vec3(4, 0.5f, 4), 0);
    crate = Box(Vec3(0.4f, 0.5f, -0.3f), Vec3(0.5f, 0.5f, 0.5f), 1);
    UpdateWorld(180);
    ASSERT_EQ(crate->Active(), 0);
  }
  // Raises the lift at speed (m/s) for the frames of rate, placing it once
  // a frame.
  Ride Raise(float speed, const FrameRate& rate) {
    Ride r;
    int done = 0;
    for (int k : rate.steps) {
      done += k;
      lift->SetPosition(Vec3(0, speed * float(done) * kStep, 0));
      UpdateWorld(float(k));
      const float gap = (crate->nextmat.ty - 0.25f) - (lift->mat.ty + 0.25f);
      r.highest = std::max(r.highest, gap);
      r.lowest = std::min(r.lowest, gap);
      r.last = gap;
    }
    return r;
  }

  // The demo's player (height 1.7, radius 0.2, steps of 0.5, slopes up to
  // 35 degrees) standing on the lift's top, as it stands after a second.
  TController* PlayerOnLift(float y) {
    lift = Box(Vec3(0, y - 0.25f, 0), Vec3(4, 0.5f, 4), 0);
    TController* player = CreateController(1.7f, 0.2f, 0.5f, 35);
    player->SetCollisionType(1, 0);
    player->SetPosition(Vec3(0.3f, y, -0.4f));
    for (int i = 0; i < 60; ++i) Stand(player, 1);
    return player;
  }
  // The player standing on the lift while it moves at speed (m/s) from y =
  // start for `seconds` of frames of rate: the frames it spent in the air,
  // and how far its feet were from the lift's top at worst.
  struct Riding {
    int airborne = 0;
    float farthest = 0;
  };
  Riding RideLift(TController* player, float start, float speed, const FrameRate& rate, int seconds) {
    Riding r;
    int done = 0;
    for (int second = 0; second < seconds; ++second)
      for (int k : rate.steps) {
        done += k;
        lift->SetPosition(Vec3(0, start - 0.25f + speed * float(done) * kStep, 0));
        Stand(player, k);
        r.airborne += ControllerAirborne(player);
        r.farthest = std::max(r.farthest, std::fabs(player->nextmat.ty - (lift->mat.ty + 0.25f)));
      }
    return r;
  }
  // One frame of k steps of the demo's player standing still (smoothing
  // 0.8, acceleration 1 a step).
  static void Stand(TController* player, int k) {
    UpdateController(player, 0, 0, 0, 0, 0.8f, 1);
    UpdateWorld(float(k));
  }

  TBody* lift = nullptr;
  TBody* crate = nullptr;
};

}  // namespace

TEST_F(PlatformTest, ALiftCarriesACrateTheSameAtEveryFrameRate) {
  // A lift raised steadily for a second, placed once a frame. At 60 fps the
  // crate rides it, hopping once at the start as the lift snaps from rest to
  // its speed (the contact's elasticity, 0.45 x 0.45, gives back a fifth of
  // that speed). Every other rate, and a long frame, must ride it alike:
  // before, the first step of a frame took the frame's whole move and the
  // others none, so the crate was thrown up (0.5 m at 2 m/s and 30 fps,
  // 14 m at 5 m/s and 15 fps, 8.9 m at 2 m/s through the long frame) or
  // left behind in the lift (21 m below its top at 16 m/s and 30 fps).
  for (float speed : {2.0f, 5.0f, 10.0f, 16.0f}) {
    Ride at60;
    for (const FrameRate& rate : kRates) {
      SCOPED_TRACE(testing::Message() << speed << " m/s at " << rate.name);
      world->Clear();
      LiftWithCrate();
      const Ride r = Raise(speed, rate);
      if (&rate == &kRates[0]) {
        at60 = r;
        EXPECT_LT(r.highest, 0.01f + 1.15f * Hop(speed));
      }
      EXPECT_NEAR(r.highest, at60.highest, 0.01f + 0.05f * at60.highest);
      EXPECT_GT(r.lowest, -0.03f);
      EXPECT_NEAR(r.last, 0, 0.01f);
      EXPECT_NEAR(crate->GetVelocity(1).y, speed, 0.05f * speed);
    }
  }
}

TEST_F(PlatformTest, FastLiftsAreMotionsUpTo50MetresASecond) {
  // Lifts faster than half a metre a step were teleports and dropped the
  // crate through (36 m below the top after a second at 31 m/s, 45 m at
  // 40 m/s). Riding one the crate hops up by a fifth of the lift's speed
  // and stays above it; it never sinks in.
  for (float speed : {31.0f, 40.0f, 50.0f}) {
    for (const FrameRate& rate : {kRates[0], kRates[3]}) {
      SCOPED_TRACE(testing::Message() << speed << " m/s at " << rate.name);
      world->Clear();
      LiftWithCrate();
      const Ride r = Raise(speed, rate);
      EXPECT_GT(r.lowest, -0.05f);
      EXPECT_GT(r.last, -0.05f);
      EXPECT_LT(r.highest, 0.01f + 1.15f * Hop(speed));
    }
  }
}

TEST_F(PlatformTest, TurntablesUpTo30RadiansASecondTurnWhatStandsOnThem) {
  // A 4 x 0.5 x 4 table turned about its vertical axis once a frame, with
  // the crate on its middle: the friction under the crate sets it turning
  // too. Past 30 rad/s (half a radian a step) a turn was a teleport, and
  // the crate stood still on the turning table: at 15 fps already at
  // 10 rad/s.
  for (float spin : {10.0f, 30.0f}) {
    for (const FrameRate& rate : {kRates[0], kRates[3]}) {
      SCOPED_TRACE(testing::Message() << spin << " rad/s at " << rate.name);
      world->Clear();
      lift = Box(Vec3(0, 0, 0), Vec3(4, 0.5f, 4), 0);
      crate = Box(Vec3(0, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
      UpdateWorld(180);
      ASSERT_EQ(crate->Active(), 0);
      int done = 0;
      for (int k : rate.steps) {
        done += k;
        lift->SetRotation(Vec3(0, Degrees(spin * float(done) * kStep), 0));
        UpdateWorld(float(k));
      }
      const float turning = Radians(std::fabs(crate->GetOmega(1).y));
      EXPECT_GT(turning, 0.9f * spin);
      EXPECT_LT(turning, 1.05f * spin);
      // It stays on the table's middle.
      EXPECT_LT(std::hypot(crate->nextmat.tx, crate->nextmat.tz), 0.5f);
      EXPECT_NEAR(crate->nextmat.ty, 0.5f, 0.05f);
    }
  }
}

TEST_F(PlatformTest, APlacementFarAwayInOneFrameCarriesNothingAtAnyRate) {
  // The lift put 100 m up in one frame, at each frame rate: a teleport.
  // The crate, woken, falls where the lift was; nothing throws it.
  for (const FrameRate& rate : kRates) {
    SCOPED_TRACE(rate.name);
    world->Clear();
    LiftWithCrate();
    float fastest = 0;
    for (size_t f = 0; f < rate.steps.size() && f < 10; ++f) {
      if (f == 0) lift->SetPosition(Vec3(0, 100, 0));
      UpdateWorld(float(rate.steps[f]));
      fastest = std::max(fastest, crate->GetVelocity(1).Length());
    }
    EXPECT_LT(crate->nextmat.ty, 0.4f);
    EXPECT_LT(fastest, 10 * kStep * 40 * 1.1f);  // what 40 steps of a fall reach
    EXPECT_NEAR(lift->mat.ty, 100, 1e-4f);
  }
}

TEST_F(PlatformTest, APlayerRidesALiftUpAndDownWithoutLeavingIt) {
  // The demo's player standing on a lift moved steadily for 3 s. It stays
  // on the lift's top every frame: before, it hopped down a lift going down
  // (airborne 153 of 180 frames at 3 m/s, feet up to 0.43 m above the top;
  // 116 frames and 1.2 m at 5 m/s), and at 30 fps already at 2 m/s (75 of
  // 90 frames).
  for (float speed : {-10.0f, -5.0f, -3.0f, -2.0f, -1.0f, 1.0f, 3.0f, 10.0f}) {
    for (const FrameRate& rate : {kRates[0], kRates[1]}) {
      SCOPED_TRACE(testing::Message() << speed << " m/s at " << rate.name);
      world->Clear();
      const float start = 40;
      TController* player = PlayerOnLift(start);
      ASSERT_EQ(ControllerAirborne(player), 0);
      const Riding r = RideLift(player, start, speed, rate, 3);
      EXPECT_EQ(r.airborne, 0);
      EXPECT_LT(r.farthest, 0.01f);
      EXPECT_NEAR(player->GetVelocity(1).y, speed, 0.01f * std::fabs(speed));
      EXPECT_NEAR(player->nextmat.tx, 0.3f, 0.01f);
      EXPECT_NEAR(player->nextmat.tz, -0.4f, 0.01f);
    }
  }
}

TEST_F(PlatformTest, APlayerRidesFastLifts) {
  // Up to 50 m/s up and down for a second, at 60 and 15 fps. Before, the
  // lift was a teleport at these speeds and the player fell through it or
  // was left behind (26 to 55 m from its top).
  for (float speed : {-50.0f, -31.0f, 31.0f, 50.0f}) {
    for (const FrameRate& rate : {kRates[0], kRates[3]}) {
      SCOPED_TRACE(testing::Message() << speed << " m/s at " << rate.name);
      world->Clear();
      const float start = 60;
      TController* player = PlayerOnLift(start);
      const Riding r = RideLift(player, start, speed, rate, 1);
      EXPECT_EQ(r.airborne, 0);
      EXPECT_LT(r.farthest, 0.01f);
    }
  }
}

TEST_F(PlatformTest, APlayerJumpsOffALift) {
  // A jump from a lift going steadily up or down at 3 m/s leaves it as a
  // jump from a lift standing still does (as high, relative to the lift),
  // and the player lands back on it. Before, it rose 0.15 m off a lift going
  // up, and 3 m above one going down.
  float still = 0;
  for (float speed : {0.0f, -3.0f, 3.0f}) {
    SCOPED_TRACE(testing::Message() << speed << " m/s");
    world->Clear();
    const float start = 40;
    TController* player = PlayerOnLift(start);
    float highest = 0;
    int airborne = 0;
    for (int frame = 1; frame <= 150; ++frame) {
      lift->SetPosition(Vec3(0, start - 0.25f + speed * float(frame) * kStep, 0));
      UpdateController(player, 0, 0, 0, frame == 30 ? 4.5f : 0, 0.8f, 1);
      UpdateWorld(1);
      airborne += ControllerAirborne(player);
      highest = std::max(highest, player->nextmat.ty - (lift->mat.ty + 0.25f));
    }
    if (speed == 0) still = highest;
    EXPECT_NEAR(highest, still, 0.005f);
    EXPECT_GT(highest, 0.9f);
    EXPECT_GT(airborne, 40);
    EXPECT_EQ(ControllerAirborne(player), 0);
    EXPECT_NEAR(player->nextmat.ty, lift->mat.ty + 0.25f, 0.01f);
  }
}
