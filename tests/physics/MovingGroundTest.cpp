// Moving ground at any frame rate: a 12 m table the program places once a
// frame, turning, moving, both, or speeding up, with a crate, a stack of two
// crates, the demo's player or a parked car on it, at frame rates drawn from
// 10 to 250 fps, some of them uneven. One seeded sweep; every failing case is
// printed whole, so that it can be run again alone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PhysicsTestSupport.h"
#include "entity/EntitySpace.h"
#include "physics/Controller.h"
#include "physics/Vehicle.h"
#include "world/LinePick.h"

namespace {

enum class Rider { Crate, Stack, Player, Car };
enum class Motion { Turning, Moving, Both, Accelerating };

const char* Name(Rider r) {
  switch (r) {
    case Rider::Crate: return "crate";
    case Rider::Stack: return "stack";
    case Rider::Player: return "player";
    case Rider::Car: return "car";
  }
  return "?";
}
const char* Name(Motion m) {
  switch (m) {
    case Motion::Turning: return "turning";
    case Motion::Moving: return "moving";
    case Motion::Both: return "both";
    case Motion::Accelerating: return "accelerating";
  }
  return "?";
}

// The table's top stands at y = kTop when it starts.
constexpr float kTop = 10.25f;
constexpr float kSeconds = 3.0f;

// One case: how the table moves, what rides it where, and the frames.
struct Case {
  int index = 0;
  Rider rider = Rider::Crate;
  Motion motion = Motion::Turning;
  float fps = 60;
  float uneven = 0;   // each frame's length varies by up to this fraction either way
  uint32_t frames = 0;  // the seed of the frames' lengths
  float spin = 0;     // rad/s about the vertical, right-handed
  TVec3 velocity{0, 0, 0};
  float ramp = 0.5f;  // seconds the table takes from rest to its speed
  float radius = 0, bearing = 0;  // where the rider stands from the axis
  float heading = 0;  // the car's, degrees about the vertical, right-handed

  std::string Text() const {
    std::ostringstream s;
    s << "case " << index << ": " << Name(rider) << " on a table " << Name(motion) << ", " << fps << " fps uneven "
      << uneven << " frames seed " << frames << ", spin " << spin << " rad/s, velocity (" << velocity.x << ", "
      << velocity.y << ", " << velocity.z << ") m/s, ramp " << ramp << " s, rider " << radius << " m out at "
      << bearing << " rad, heading " << heading;
    return s.str();
  }

  // How far along its speed the table has gone after t seconds, and its
  // share of that speed then.
  float Along(float t) const { return t < ramp ? t * t / (2 * ramp) : t - ramp / 2; }
  float Pace(float t) const { return std::min(1.0f, t / ramp); }
  TVec3 Origin(float t) const { return Vec3(0, kTop - 0.25f, 0).Plus(velocity.Scale(Along(t))); }
  float Angle(float t) const { return spin * Along(t); }
  // A world point p in the table's own frame at time t.
  TVec3 Local(const TVec3& p, float t) const {
    const TVec3 d = p.Minus(Origin(t));
    const float a = -Angle(t), c = std::cos(a), s = std::sin(a);
    return Vec3(d.x * c + d.z * s, d.y, -d.x * s + d.z * c);
  }
  // The velocity of the table's point at world point p at time t.
  TVec3 PointVelocity(const TVec3& p, float t) const {
    const TVec3 r = p.Minus(Origin(t));
    const float w = spin * Pace(t);
    return velocity.Scale(Pace(t)).Plus(Vec3(w * r.z, 0, -w * r.x));
  }
};

uint32_t Draw(std::mt19937& g) { return g(); }
float Uniform(std::mt19937& g, float lo, float hi) { return lo + (hi - lo) * float(g() >> 8) / float(1u << 24); }

std::vector<Case> Cases(int count) {
  std::mt19937 g(74017u);
  std::vector<Case> cases;
  for (int i = 0; i < count; ++i) {
    Case c;
    c.index = i;
    c.rider = Rider(i % 4);
    c.motion = Motion((i / 4) % 4);
    c.fps = Uniform(g, 10, 250);
    c.uneven = Draw(g) % 2 ? Uniform(g, 0.1f, 0.6f) : 0.0f;
    c.frames = Draw(g);
    const float spin = Uniform(g, 0.3f, 3) * (Draw(g) % 2 ? 1.0f : -1.0f);
    const float speed = Uniform(g, 0.5f, 4);
    const float up = Uniform(g, -1, 1), round = Uniform(g, 0, 2 * float(kPi));
    const TVec3 way = Vec3(std::sqrt(1 - up * up) * std::cos(round), up, std::sqrt(1 - up * up) * std::sin(round));
    c.heading = Uniform(g, 0, 360);
    c.bearing = Uniform(g, 0, 2 * float(kPi));
    if (c.motion != Motion::Moving) c.spin = spin;
    if (c.motion != Motion::Turning) c.velocity = way.Scale(speed);
    if (c.rider == Rider::Car) {
      // A parked car rolls freely: it rides the ground's motion across its
      // wheels, up and down, and a turn about its middle (which turns its
      // wheels away from any motion across them).
      const float h = Radians(c.heading);
      const TVec3 side = Vec3(std::cos(h), 0, -std::sin(h));
      c.velocity = Vec3(0, c.velocity.y, 0).Plus(c.spin != 0 ? Vec3(0, 0, 0) : side.Scale(side.Dot(c.velocity)));
    } else {
      // Out as far as friction holds it with room to spare (0.6 g).
      c.radius = Uniform(g, 0, std::min(4.0f, 2.5f / (c.spin * c.spin + 1e-3f)));
    }
    // Speeding up at most a quarter of g where the rider stands (friction
    // holds 0.6 g).
    c.ramp = std::max(0.5f, (c.velocity.Length() + std::fabs(c.spin) * std::max(c.radius, 2.5f)) / 2.5f);
    if (c.motion == Motion::Accelerating) c.ramp = kSeconds;
    cases.push_back(c);
  }
  return cases;
}

// What a case showed: how far the rider strayed from where it stood on the
// table, its worst velocity against the table's under it (once the table is
// at speed), the worst gap between where it is drawn on the drawn table
// and where it is on the table, the player's velocity across the ground
// as it jumps off against the ground's there (velocities per the ground's
// speed + 0.5 m/s), and how high a crate flies when a rising table stops
// dead against the closed form (per a step's rise + 2 cm).
struct Outcome {
  float drift = 0, speed = 0, drawn = 0, launch = 0, flight = 0;
};

class MovingGroundTest : public PhysicsTest {
protected:
  void TearDown() override {
    vehicle = nullptr;
    PickResult = nullptr;
    PhysicsTest::TearDown();
  }

  Outcome Run(const Case& c) {
    world->Clear();
    table = Box(c.Origin(0), Vec3(12, 0.5f, 12), 0);
    // Which way the engine's yaw turns the table.
    table->SetRotation(Vec3(0, 10, 0));
    sense = TFormVector(Vec3(1, 0, 0), table, nullptr).z < 0 ? 1.0f : -1.0f;
    Place(c, 0);
    const TVec3 at = Vec3(c.radius * std::cos(c.bearing), kTop, c.radius * std::sin(c.bearing));
    TController* player = nullptr;
    vehicle = nullptr;
    switch (c.rider) {
      case Rider::Crate: rider = Box(at.Plus(Vec3(0, 0.25f, 0)), Vec3(0.5f, 0.5f, 0.5f), 1); break;
      case Rider::Stack:
        Box(at.Plus(Vec3(0, 0.25f, 0)), Vec3(0.5f, 0.5f, 0.5f), 1);
        rider = Box(at.Plus(Vec3(0, 0.75f, 0)), Vec3(0.5f, 0.5f, 0.5f), 1);
        break;
      case Rider::Player:
        player = CreateController(1.7f, 0.2f, 0.5f, 35);
        player->SetCollisionType(1, 0);
        player->SetPosition(at);
        rider = player;
        break;
      case Rider::Car:
        rider = Box(at.Plus(Vec3(0, 1.1f, 0)), Vec3(2, 0.5f, 4), 800);
        rider->SetRotation(Vec3(0, sense * c.heading, 0));
        vehicle = CreateVehicle(rider);
        for (int i = 0; i < 4; ++i)
          CreateTire(vehicle, Vec3(i % 2 ? 1.0f : -1.0f, -0.4f, i < 2 ? 1.5f : -1.5f), 0.3f, 0.4f, 20, 0.3f, 85, 3);
        break;
    }
    // Settled (and, but for the player, asleep) before the table moves.
    for (int i = 0; i < 180; ++i) Frame(player, 1);
    Outcome o;
    const TVec3 stood = c.Local(Centre(), 0);
    const float faced = Facing();
    std::mt19937 g(c.frames);
    float t = 0;
    while (t < kSeconds) {
      float k = 60 / c.fps;
      if (c.uneven > 0) k *= 1 + Uniform(g, -c.uneven, c.uneven);
      t += k * kStep;
      Place(c, t);
      Frame(player, k);
      // The world steps behind the program's clock by what it carries over.
      const float now = t - world->accumulatedPhysicsSteps * kStep;
      const TVec3 p = Centre();
      const TVec3 local = c.Local(p, now);
      o.drift = std::max(o.drift, local.Minus(stood).Length());
      // A metre of the rider turned away from where it faced on the table.
      const float turned = std::remainder(Facing() - c.Angle(now) - faced, 2 * float(kPi));
      if (c.rider != Rider::Player) o.drift = std::max(o.drift, std::fabs(turned));
      if (now > c.ramp + 0.2f || (c.motion == Motion::Accelerating && now > 0.5f)) {
        const TVec3 ground = c.PointVelocity(p, now);
        o.speed = std::max(o.speed, rider->GetVelocity(1).Minus(ground).Length() / (ground.Length() + 0.5f));
      }
      const TVec3 drawn = TFormPoint(rider->mat.Translation(), nullptr, table);
      const TVec3 drawnAt = c.Local(rider->nextmat.Translation(), now);
      o.drawn = std::max(o.drawn, drawn.Minus(drawnAt).Length());
    }
    const float rise = c.velocity.y * c.Pace(t - world->accumulatedPhysicsSteps * kStep);
    if (c.rider == Rider::Crate && rise > 0.7f) {
      // The table stops dead: the crate flies off with the table's speed up.
      float highest = 0;
      for (float held = 0; held < 1; held += FrameSeconds(c)) {
        Frame(nullptr, 60 / c.fps);
        highest = std::max(highest, c.Local(Centre(), t).y - stood.y);
      }
      // The closed form, within the step at that speed that the crate rises
      // still on the table as it stops.
      o.flight = std::fabs(highest - rise * rise / 20) / (rise * kStep + 0.02f);
    }
    if (player) {
      // The player jumps off: in a frame of one step it leaves with the
      // ground's velocity where it stood, and the jump.
      const float k = 1.0001f - world->accumulatedPhysicsSteps;
      const float then = t - world->accumulatedPhysicsSteps * kStep;
      const TVec3 p = Centre();
      t += k * kStep;
      Place(c, t);
      UpdateController(player, 0, 0, 0, 4.5f, 0.8f, 1);
      UpdateWorld(k);
      const TVec3 ground = c.PointVelocity(p, then + kStep / 2);
      const TVec3 off = player->GetVelocity(1).Minus(ground);
      o.launch = std::hypot(off.x, off.z) / (ground.Length() + 0.5f);
    }
    return o;
  }

  // Seconds of a frame at the case's rate.
  static float FrameSeconds(const Case& c) { return 1 / c.fps; }

  void Place(const Case& c, float t) {
    table->SetPosition(c.Origin(t));
    table->SetRotation(Vec3(0, Degrees(sense * c.Angle(t)), 0));
  }
  // One frame of k steps; the player stands still.
  void Frame(TController* player, float k) {
    if (player) UpdateController(player, 0, 0, 0, 0, 0.8f, 1);
    UpdateWorld(k);
  }
  // Where the rider is, as the last step left it.
  TVec3 Centre() const { return rider->nextmat.Translation(); }
  // The way the rider's x axis points about the vertical (right-handed).
  float Facing() const {
    const TVec3 x = rider->nextmat.I();
    return std::atan2(-x.z, x.x);
  }

  TBody* table = nullptr;
  TBody* rider = nullptr;
  Ref<TVehicle> vehicle;
  float sense = 1;
};

}  // namespace

TEST_F(MovingGroundTest, WhatStandsOnMovingGroundRidesItAtAnyFrameRate) {
  // Oracles: the rider stays where it stood on the table (the car turns
  // with it too), moves at the table's velocity under it, and is drawn on
  // the drawn table where it is on the table. The top crate of a stack
  // holds its place on the one below as a lone crate holds its place on the
  // table.
  int failed = 0;
  for (const Case& c : Cases(160)) {
    const Outcome o = Run(c);
    const float bound = 0.06f;
    const bool ok = o.drift < bound && o.speed < 0.1f && o.drawn < 0.01f && o.launch < 0.05f && o.flight < 1;
    if (!ok) {
      ++failed;
      ADD_FAILURE() << c.Text() << ": strayed " << o.drift << " m (bound " << bound << "), speed off by " << o.speed
                    << ", drawn off by " << o.drawn << " m, launched off by " << o.launch << ", flew off by "
                    << o.flight;
    }
  }
  EXPECT_EQ(failed, 0);
}
