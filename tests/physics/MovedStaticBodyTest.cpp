// Static bodies the program moves: a lift made of a static box that the
// program raises every frame carries what lies on it, as a kinematic body
// would, instead of leaving it to sink through and fall away.
#include <algorithm>
#include <cmath>

#include "PhysicsTestSupport.h"

TEST_F(PhysicsTest, AStaticPlatformTheProgramLiftsCarriesWhatLiesOnIt) {
  // A static plate 4 x 0.05 x 4 rises 2 m a second, moved by SetPosition
  // every frame, for two seconds; a ball of mass 1 lies on it (settled
  // beforehand, asleep) or is thrown down onto it.
  struct Case {
    float radius;
    float speed;  // downwards; 0 for a ball lying on the plate
  } cases[] = {{0.05f, 0}, {0.25f, 0}, {0.05f, 30}, {0.05f, 300}, {0.25f, 300}};
  const float rise = 2.0f * kStep;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "ball of " << k.radius << " at " << k.speed);
    world->Clear();
    TBody* plate = Box(Vec3(0, 0, 0), Vec3(4, 0.05f, 4), 0);
    TBody* ball = CreateBodySphere(k.radius);
    ball->SetMass(1);
    ball->SetCollisionType(1, 0);
    if (k.speed == 0) {
      ball->SetPosition(Vec3(0.3f, 0.025f + k.radius, -0.2f));
      UpdateWorld(180);
      ASSERT_EQ(ball->Active(), 0);
    } else {
      ball->SetPosition(Vec3(0.3f, 3, -0.2f));
      ball->SetVelocity(Vec3(0, -k.speed, 0));
    }
    // How far the ball's bottom sinks below the plate's top at worst.
    float deepest = 0;
    for (int frame = 1; frame <= 120; ++frame) {
      plate->SetPosition(Vec3(0, rise * float(frame), 0));
      UpdateWorld(1);
      const float top = plate->mat.ty + 0.025f;
      deepest = std::max(deepest, top - (ball->nextmat.ty - k.radius));
    }
    // A ball lying on the plate stays on its top. A thrown one sinks in as
    // it lands (as far as into a plate that stands still: the sweep that
    // stops it is a little smaller than the ball), but its centre stays above
    // the top.
    EXPECT_LT(deepest, k.speed == 0 ? 0.02f : k.radius);
    // At the end it rides the plate: on its top, at its speed.
    EXPECT_NEAR(ball->nextmat.ty - k.radius, plate->mat.ty + 0.025f, 0.02f);
    EXPECT_NEAR(ball->GetVelocity(1).y, 2.0f, 0.2f);
  }
}
