// The character controller on a floor of one big box: its ground probe reads
// a 2,000 m box as exactly as a 40 m one, so the player stands on it and
// jumps from it wherever it stands.
#include <cmath>

#include "PhysicsTestSupport.h"
#include "physics/Controller.h"
#include "world/Pick.h"

namespace {

class BigFloorControllerTest : public PhysicsTest {
protected:
  void TearDown() override {
    PickResult = nullptr;  // the ground probe's latest result holds the ground
    PhysicsTest::TearDown();
  }
};

}  // namespace

TEST_F(BigFloorControllerTest, StandsAndJumpsAnywhereOnAFloorOfOneBigBox) {
  for (float size : {40.0f, 2000.0f}) {
    for (int n = 0; n < 14; ++n) {
      // Spread over the floor, off its axes.
      const float a = 2.4f * float(n), r = size * 0.45f * float(n) / 14;
      const TVec3 spot = Vec3(r * std::cos(a) + 0.37f, 0, r * std::sin(a) - 0.81f);
      SCOPED_TRACE(testing::Message() << size << " at " << spot.x << "," << spot.z);
      world->Clear();
      Box(Vec3(0, -0.5f, 0), Vec3(size, 1, size), 0);  // top at y = 0
      TController* c = CreateController(1.7f, 0.2f, 0.5f, 35);
      c->SetCollisionType(1, 0);
      c->SetPosition(spot);
      for (int i = 0; i < 60; ++i) {
        UpdateController(c, 0, 0, 0, 0, 0, 0.5f);
        UpdateWorld(1);
      }
      // Stands on the floor's top.
      EXPECT_EQ(ControllerAirborne(c), 0);
      EXPECT_NEAR(c->nextmat.ty, 0, 0.005f);
      // A jump of 5 takes it up about 1.2 m.
      UpdateController(c, 0, 0, 0, 5, 0, 0.5f);
      float peak = 0;
      for (int i = 0; i < 90; ++i) {
        UpdateWorld(1);
        UpdateController(c, 0, 0, 0, 0, 0, 0.5f);
        peak = std::max(peak, c->nextmat.ty);
      }
      EXPECT_GT(peak, 1.0f);
      EXPECT_EQ(ControllerAirborne(c), 0);
      EXPECT_NEAR(c->nextmat.ty, 0, 0.005f);
    }
  }
}
