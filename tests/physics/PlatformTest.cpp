// Platforms the program moves: static bodies placed with SetPosition or
// SetRotation once a frame, at the frame rates programs run at. The world
// spreads each frame's move over the frame's physics steps, so what stands
// on a platform rides it the same way at any frame rate; only a placement
// far faster than any platform moves is a teleport.
#include <algorithm>
#include <cmath>
#include <vector>

#include "PhysicsTestSupport.h"
#include "entity/EntitySpace.h"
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

  // How a platform moves, from rest at its start: its origin's velocity
  // (m/s) and its turn about its vertical axis (rad/s).
  struct Motion {
    const char* name;
    TVec3 velocity;
    float spin;
  };
  // Puts the lift, whose top stood at y = start, where motion has taken it
  // after `steps` steps.
  void Place(const Motion& m, float start, int steps) {
    const float t = float(steps) * kStep;
    lift->SetPosition(Vec3(m.velocity.x * t, start - 0.25f + m.velocity.y * t, m.velocity.z * t));
    if (m.spin != 0) lift->SetRotation(Vec3(0, Degrees(m.spin * t), 0));
  }

  // The demo's player (height 1.7, radius 0.2, steps of 0.5, slopes up to
  // 35 degrees) standing on the lift's top, 1.5 m from its middle, as it
  // stands after a second.
  TController* PlayerOnLift(float y) {
    lift = Box(Vec3(0, y - 0.25f, 0), Vec3(4, 0.5f, 4), 0);
    TController* player = CreateController(1.7f, 0.2f, 0.5f, 35);
    player->SetCollisionType(1, 0);
    player->SetPosition(Vec3(1.2f, y, -0.9f));
    for (int i = 0; i < 60; ++i) Stand(player, 1);
    return player;
  }
  // Where the player's feet stand on the lift, in the lift's own space.
  TVec3 PlaceOnLift(TController* player) const {
    return TFormPoint(player->nextmat.Translation(), nullptr, lift);
  }
  // The player standing on the lift while it moves from its start (top at
  // y = start) for `seconds` of frames of rate: the frames it spent in the
  // air, how far its feet were from the lift's top at worst, how far its
  // distance from the lift's axis strayed from the one it stood at, and how
  // far its place on the lift moved between the first second (when ground
  // that snapped to speed under it has carried it up to that speed) and the
  // end.
  struct Riding {
    int airborne = 0;
    float farthest = 0;
    float strayed = 0;
    float shifted = 0;
  };
  Riding RideLift(TController* player, float start, const Motion& m, const FrameRate& rate, int seconds) {
    Riding r;
    const TVec3 stood = PlaceOnLift(player);
    const float axis = std::hypot(stood.x, stood.z);
    TVec3 settled = stood;
    int done = 0;
    for (int second = 0; second < seconds; ++second) {
      for (int k : rate.steps) {
        done += k;
        Place(m, start, done);
        Stand(player, k);
        r.airborne += ControllerAirborne(player);
        r.farthest = std::max(r.farthest, std::fabs(player->nextmat.ty - (lift->mat.ty + 0.25f)));
        const TVec3 place = PlaceOnLift(player);
        r.strayed = std::max(r.strayed, std::fabs(std::hypot(place.x, place.z) - axis));
      }
      if (second == 0) settled = PlaceOnLift(player);
    }
    const TVec3 end = PlaceOnLift(player);
    r.shifted = std::hypot(end.x - settled.x, end.z - settled.z);
    return r;
  }
  // One frame of k steps of the demo's player standing still (smoothing
  // 0.8, acceleration 1 a step).
  static void Stand(TController* player, int k) {
    UpdateController(player, 0, 0, 0, 0, 0.8f, 1);
    UpdateWorld(float(k));
  }

  // Where the crate's centre is in the lift's own space, and the angle
  // about y its x axis makes there with the lift's (radians).
  TVec3 CrateOnLift() const { return TFormPoint(crate->nextmat.Translation(), nullptr, lift); }
  float CrateFacing() const {
    const TVec3 x = TFormVector(crate->nextmat.I(), nullptr, lift);
    return std::atan2(x.z, x.x);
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

TEST_F(PlatformTest, TurntablesTurnWhatStandsOnThemWhereItStands) {
  // A 4 x 0.5 x 4 table turned about its vertical axis once a frame (and
  // lifted at once, in one row), at 60, 20 and 15 fps and at 60 fps with a
  // long frame, with the crate asleep on it: the friction under the crate
  // sets it turning with the table, and it stays where it stood on it. On
  // the middle: past 30 rad/s (half a radian a step) a turn was a teleport,
  // and the crate stood still on the turning table: at 15 fps already at
  // 10 rad/s. Off the middle, as far out as friction (0.6) holds it at that
  // rate: it crept outwards, the faster the table turned the more (1.5 m
  // from the axis became 1.60 m in 30 s at 0.5 rad/s and 1.65 m in 10 s at
  // 1 rad/s, 0.5 m became 0.71 m in 10 s at 2 rad/s and 0.3 m 0.69 m at
  // 3 rad/s).
  // At 3 rad/s it still creeps, by a few millimetres a second: now and then
  // friction lets go of a contact's anchor (see physics-lib World.cpp).
  struct Case {
    Motion motion;
    float from;    // the crate's distance from the axis
    int seconds;
    float within;  // how far it may move on the table once it turns with it
  } cases[] = {{{"turning at 10 rad/s", Vec3(0, 0, 0), 10}, 0, 1, 0.5f},
               {{"turning at 30 rad/s", Vec3(0, 0, 0), 30}, 0, 1, 0.5f},
               {{"turning at 0.5 rad/s", Vec3(0, 0, 0), 0.5f}, 1.5f, 30, 0.03f},
               {{"turning at 1 rad/s", Vec3(0, 0, 0), 1}, 1.5f, 10, 0.03f},
               {{"turning at 2 rad/s", Vec3(0, 0, 0), 2}, 0.5f, 10, 0.03f},
               {{"turning at 3 rad/s", Vec3(0, 0, 0), 3}, 0.3f, 10, 0.06f},
               {{"rising at 2 m/s turning at 1 rad/s", Vec3(0, 2, 0), 1}, 1.5f, 10, 0.03f}};
  for (const Case& c : cases) {
    for (const FrameRate& rate : {kRates[0], kRates[2], kRates[3], kRates[4]}) {
      SCOPED_TRACE(testing::Message() << c.motion.name << ", " << c.from << " m out, at " << rate.name);
      world->Clear();
      lift = Box(Vec3(0, 0, 0), Vec3(4, 0.5f, 4), 0);
      crate = Box(Vec3(c.from * 0.6f, 0.5f, -c.from * 0.8f), Vec3(0.5f, 0.5f, 0.5f), 1);
      UpdateWorld(180);
      ASSERT_EQ(crate->Active(), 0);
      // How far its distance from the axis strayed, and where it stood on
      // the table after the first second (once friction has set it turning)
      // and which way it faced there.
      float strayed = 0;
      TVec3 settled{0, 0, 0};
      float facing = 0;
      int done = 0;
      for (int second = 0; second < c.seconds; ++second) {
        for (int k : rate.steps) {
          done += k;
          Place(c.motion, 0.25f, done);
          UpdateWorld(float(k));
          const TVec3 place = CrateOnLift();
          strayed = std::max(strayed, std::fabs(std::hypot(place.x, place.z) - c.from));
        }
        if (second == 0) {
          settled = CrateOnLift();
          facing = CrateFacing();
        }
      }
      const TVec3 end = CrateOnLift();
      EXPECT_NEAR(end.y, 0.5f, 0.05f);
      // Before it turns with the table it slips on it by up to 3 cm.
      EXPECT_LT(strayed, 0.03f + c.within);
      if (c.seconds == 1) {
        const float turning = Radians(std::fabs(crate->GetOmega(1).y));
        EXPECT_GT(turning, 0.9f * c.motion.spin);
        EXPECT_LT(turning, 1.05f * c.motion.spin);
      } else {
        // It turned with the table, and holds its place and heading on it.
        EXPECT_LT(std::hypot(end.x - settled.x, end.z - settled.z), c.within);
        EXPECT_LT(std::fabs(std::remainder(CrateFacing() - facing, 2 * float(kPi))), 0.03f);
      }
    }
  }
}

TEST_F(PlatformTest, ATurnOverHalfATurnInOneFrameCarriesNothing) {
  // A table turned by more than half a turn in a frame: its two poses show
  // a shorter turn the other way, and a turn they cannot tell is a
  // teleport. Nothing on it is carried the wrong way: neither the crate on
  // its middle nor the player standing 1.5 m out. Before, the crate spun
  // at 17 rad/s against the table's 30 through frames of 8 steps (4 radians
  // a frame), and at 43 rad/s against its 50 at 15 fps (3.3 radians).
  // With a single long frame at 60 fps, the frames before and after it
  // carry the crate round the table's way.
  struct Case {
    float spin;  // rad/s
    FrameRate rate;
    bool steady;  // every frame turns over half a turn
  } cases[] = {{30, {"7.5 fps", Every(8)}, true}, {50, kRates[3], true}, {30, kRates[4], false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spin << " rad/s at " << c.rate.name);
    world->Clear();
    TController* player = PlayerOnLift(0.25f);
    // The sense about y in which the table turns, read off its x axis.
    lift->SetRotation(Vec3(0, 10, 0));
    const float sense = TFormVector(Vec3(1, 0, 0), lift, nullptr).z < 0 ? 1.0f : -1.0f;
    lift->SetRotation(Vec3(0, 0, 0));
    crate = Box(Vec3(0, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
    for (int i = 0; i < 180; ++i) Stand(player, 1);
    ASSERT_EQ(crate->Active(), 0);
    const TVec3 stood = player->nextmat.Translation();
    float backwards = 0, fastest = 0, strayed = 0;
    int airborne = 0, done = 0;
    for (int k : c.rate.steps) {
      done += k;
      lift->SetRotation(Vec3(0, Degrees(c.spin * float(done) * kStep), 0));
      Stand(player, k);
      const float spin = Radians(crate->GetOmega(1).y) * sense;
      backwards = std::max(backwards, -spin);
      fastest = std::max(fastest, std::fabs(spin));
      airborne += ControllerAirborne(player);
      const TVec3 p = player->nextmat.Translation();
      if (c.steady) strayed = std::max(strayed, std::hypot(p.x - stood.x, p.z - stood.z));
    }
    EXPECT_LT(backwards, 0.5f);
    if (c.steady) {
      // Every frame a teleport: the table carries nothing at all.
      EXPECT_LT(fastest, 0.5f);
      EXPECT_LT(strayed, 0.05f);
      EXPECT_EQ(airborne, 0);
    } else {
      // The frames of one step carry the crate round with the table (and
      // throw the player off its rim, 45 m/s fast).
      EXPECT_GT(Radians(crate->GetOmega(1).y) * sense, 0.9f * c.spin);
    }
    EXPECT_NEAR(crate->nextmat.ty, 0.5f, 0.05f);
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

TEST_F(PlatformTest, APlayerStaysWhereItStandsOnAMovingOrTurningPlatform) {
  // The demo's player standing still 1.5 m from the middle of a 4 x 4
  // platform that the program moves, turns, or both, once a frame for 10 s,
  // at every frame rate.
  // It stays on the top every frame and where it stood on it: it rises and
  // sinks with a lift and goes round with a turntable.
  // Before, it hopped down a lift going down (airborne 153 of 180 frames at
  // 3 m/s, feet up to 0.43 m above the top; 116 frames and 1.2 m at 5 m/s),
  // and at 30 fps already at 2 m/s (75 of 90 frames). On a turntable it
  // drifted outwards at every frame rate, the faster it turned the more: it
  // stood 1.60 m from the axis after 10 s at 0.5 rad/s, 1.92 m at 1 rad/s,
  // and was thrown off at 2 and 3 rad/s (airborne 188 and 426 of 600
  // frames at 60 fps), turning while moving alike.
  const Motion motions[] = {
      {"lift at -10 m/s", Vec3(0, -10, 0), 0},  {"lift at -5 m/s", Vec3(0, -5, 0), 0},
      {"lift at -3 m/s", Vec3(0, -3, 0), 0},    {"lift at -2 m/s", Vec3(0, -2, 0), 0},
      {"lift at -1 m/s", Vec3(0, -1, 0), 0},    {"lift at 1 m/s", Vec3(0, 1, 0), 0},
      {"lift at 3 m/s", Vec3(0, 3, 0), 0},      {"lift at 10 m/s", Vec3(0, 10, 0), 0},
      {"turning at 0.5 rad/s", Vec3(0, 0, 0), 0.5f},
      {"turning at 1 rad/s", Vec3(0, 0, 0), 1},
      {"turning at 2 rad/s", Vec3(0, 0, 0), 2},
      {"turning at 3 rad/s", Vec3(0, 0, 0), 3},
      {"rising at 3 m/s turning at 1 rad/s", Vec3(0, 3, 0), 1},
      {"sinking at 5 m/s turning at 3 rad/s", Vec3(0, -5, 0), 3},
      {"sideways at 1 m/s turning at 2 rad/s", Vec3(1, 0, 0), 2},
      {"across at 2 m/s and up at 1 m/s turning at 0.5 rad/s", Vec3(0, 1, 2), 0.5f},
  };
  for (const Motion& m : motions) {
    for (const FrameRate& rate : kRates) {
      SCOPED_TRACE(testing::Message() << m.name << " at " << rate.name);
      world->Clear();
      const float start = 60;
      TController* player = PlayerOnLift(start);
      ASSERT_EQ(ControllerAirborne(player), 0);
      const Riding r = RideLift(player, start, m, rate, 10);
      EXPECT_EQ(r.airborne, 0);
      EXPECT_LT(r.farthest, 0.01f);
      EXPECT_NEAR(player->GetVelocity(1).y, m.velocity.y, 0.01f * std::fabs(m.velocity.y) + 0.01f);
      EXPECT_LT(r.strayed, 0.03f);
      EXPECT_LT(r.shifted, 0.03f);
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
      const Riding r = RideLift(player, start, Motion{"lift", Vec3(0, speed, 0), 0}, rate, 1);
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
