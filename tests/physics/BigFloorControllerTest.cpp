// The character controller on ground of one big shape: its ground probe and
// its contacts read a 2,000 m box or quad of two triangles, or the top of a
// drum or ball of radius 1,000 m, as exactly as a small floor, so the player
// stands on it and jumps from it wherever it stands.
#include <cmath>

#include "PhysicsTestSupport.h"
#include "physics/Controller.h"
#include "physics/NewtonBinding.h"
#include "physics/Shape.h"
#include "world/LinePick.h"

namespace {

class BigFloorControllerTest : public PhysicsTest {
protected:
  void TearDown() override {
    PickResult = nullptr;  // the ground probe's latest result holds the ground
    PhysicsTest::TearDown();
  }
};

// Places spread over ground `size` across, off its axes: n of count.
TVec3 Spot(int n, int count, float size) {
  const float a = 2.4f * float(n), r = size * 0.45f * float(n) / float(count);
  return Vec3(r * std::cos(a) + 0.37f, 0, r * std::sin(a) - 0.81f);
}

// The demo's player (1.7 / 0.2 / 0.5 / 35) put at spot and left standing for a
// second, fed no input but the smoothing and acceleration.
TController* StandingPlayer(const TVec3& spot, float smoothing, float acceleration) {
  TController* c = CreateController(1.7f, 0.2f, 0.5f, 35);
  c->SetCollisionType(1, 0);
  c->SetPosition(spot);
  for (int i = 0; i < 60; ++i) {
    UpdateController(c, 0, 0, 0, 0, smoothing, acceleration);
    UpdateWorld(1);
  }
  return c;
}

// The highest the player's feet reach in a second and a half after a jump
// of the given speed.
float JumpPeak(TController* c, float speed, float smoothing, float acceleration) {
  UpdateController(c, 0, 0, 0, speed, smoothing, acceleration);
  float peak = 0;
  for (int i = 0; i < 90; ++i) {
    UpdateWorld(1);
    UpdateController(c, 0, 0, 0, 0, smoothing, acceleration);
    peak = std::max(peak, c->nextmat.ty);
  }
  return peak;
}

// A static quad of two triangles, size across, centred on the origin at y = 0.
TBody* Quad(float size) {
  Ref<TShape> shape(new TShape);
  shape->newtonCollision = NewtonCreateTreeCollision(TShape::ShapeWorld());
  NewtonTreeCollisionBeginBuild(shape->newtonCollision);
  const float r = size * 0.5f;
  const float quad[12] = {-r, 0, -r, -r, 0, r, r, 0, r, r, 0, -r};
  NewtonTreeCollisionAddFace(shape->newtonCollision, 4, quad, 12, 0);
  NewtonTreeCollisionEndBuild(shape->newtonCollision, 0);
  TBody* body = CreateBodyOfShape(shape, nullptr);
  body->SetCollisionType(1, 0);
  return body;
}

}  // namespace

TEST_F(BigFloorControllerTest, StandsAndJumpsAnywhereOnAFloorOfOneBigBox) {
  for (float size : {40.0f, 2000.0f}) {
    for (int n = 0; n < 14; ++n) {
      const TVec3 spot = Spot(n, 14, size);
      SCOPED_TRACE(testing::Message() << size << " at " << spot.x << "," << spot.z);
      world->Clear();
      Box(Vec3(0, -0.5f, 0), Vec3(size, 1, size), 0);  // top at y = 0
      TController* c = StandingPlayer(spot, 0, 0.5f);
      // Stands on the floor's top.
      EXPECT_EQ(ControllerAirborne(c), 0);
      EXPECT_NEAR(c->nextmat.ty, 0, 0.005f);
      // A jump of 5 takes it up about 1.2 m.
      EXPECT_GT(JumpPeak(c, 5, 0, 0.5f), 1.0f);
      EXPECT_EQ(ControllerAirborne(c), 0);
      EXPECT_NEAR(c->nextmat.ty, 0, 0.005f);
    }
  }
}

TEST_F(BigFloorControllerTest, StandsAndJumpsAnywhereOnBigMeshesAndRoundGround) {
  // The demo's player (smoothing 0.8, acceleration 1, jump 4.5) at 20 places
  // of a quad of two triangles, along the top line of a lying drum and on
  // tops of a ball: it stands exactly on the top and every jump takes it up
  // 0.995 m (the step-by-step rise at 4.5 m/s under g = 9.81) and back.
  world->gravity = Vec3(0, -9.81f, 0);
  float rise = 0;
  for (float v = 4.5f - 9.81f / 60; v > 0; v -= 9.81f / 60) rise += v / 60;
  ASSERT_NEAR(rise, 0.995f, 0.001f);
  enum Ground { kQuad, kDrum, kBall };
  struct Case {
    Ground ground;
    float size;
  } cases[] = {{kQuad, 400}, {kQuad, 2000}, {kDrum, 2000}, {kBall, 2000}};
  for (const Case& k : cases) {
    for (int n = 0; n < 20; ++n) {
      const TVec3 spot = Spot(n, 20, k.size);
      SCOPED_TRACE(testing::Message() << "ground " << k.ground << " " << k.size << " at " << spot.x << "," << spot.z);
      world->Clear();
      const float radius = k.size * 0.5f;
      switch (k.ground) {
        case kQuad:
          Quad(k.size);
          break;
        case kDrum: {
          TBody* drum = CreateBodyCylinder(radius, k.size);
          drum->SetRotation(Vec3(0, 0, 90));  // along X, its top line through the spot
          drum->SetPosition(Vec3(0, -radius, spot.z));
          drum->SetCollisionType(1, 0);
          break;
        }
        case kBall: {
          TBody* ball = CreateBodySphere(radius);
          ball->SetPosition(Vec3(spot.x, -radius, spot.z));  // its top on the spot
          ball->SetCollisionType(1, 0);
          break;
        }
      }
      TController* c = StandingPlayer(spot, 0.8f, 1);
      EXPECT_EQ(ControllerAirborne(c), 0);
      EXPECT_NEAR(c->nextmat.ty, 0, 0.005f);
      for (int jump = 0; jump < 2; ++jump) {
        EXPECT_NEAR(JumpPeak(c, 4.5f, 0.8f, 1), rise, 0.005f);
        EXPECT_EQ(ControllerAirborne(c), 0);
        EXPECT_NEAR(c->nextmat.ty, 0, 0.005f);
        EXPECT_NEAR(c->nextmat.tx, spot.x, 0.005f);
        EXPECT_NEAR(c->nextmat.tz, spot.z, 0.005f);
      }
    }
  }
}
