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

TEST_F(PhysicsTest, AStaticBodyPlacedFarInOneStepCarriesNothing) {
  // A static 6 x 0.5 x 6 platform with a box of mass 1 asleep on it, placed
  // again with SetPosition or SetRotation after it stood through steps.
  // Moves a platform makes (every frame, at its pace) carry the box with
  // it; a placement far beyond any pace (past 100 m/s or 60 rad/s over the
  // frame: 1.67 m or 1 radian in a frame of one step) is a teleport and
  // throws nothing.
  struct Case {
    const char* name;
    TVec3 step;    // moved this far in each frame
    TVec3 turn;    // turned this far (degrees) in each frame
    int frames;
    bool carried;  // the box moves with it
  } cases[] = {
      {"lift at 2 m/s", Vec3(0, 2 * kStep, 0), Vec3(0, 0, 0), 60, true},
      {"sideways at 3 m/s", Vec3(3 * kStep, 0, 0), Vec3(0, 0, 0), 60, true},
      {"tilted at 6 degrees/s", Vec3(0, 0, 0), Vec3(0, 0, 6 * kStep), 60, true},
      {"turntable at 90 degrees/s", Vec3(0, 0, 0), Vec3(0, 90 * kStep, 0), 60, true},
      {"2 m up at once", Vec3(0, 2, 0), Vec3(0, 0, 0), 1, false},
      {"10 m up at once", Vec3(0, 10, 0), Vec3(0, 0, 0), 1, false},
      {"100 m up at once", Vec3(0, 100, 0), Vec3(0, 0, 0), 1, false},
      {"8 m sideways at once", Vec3(8, 0, 0), Vec3(0, 0, 0), 1, false},
      {"turned 90 degrees at once", Vec3(0, 0, 0), Vec3(0, 90, 0), 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    world->Clear();
    TBody* platform = Box(Vec3(0, 0, 0), Vec3(6, 0.5f, 6), 0);
    TBody* box = Box(Vec3(1.2f, 0.75f, 0.7f), Vec3(1, 1, 1), 1);
    UpdateWorld(180);
    ASSERT_EQ(box->Active(), 0);
    const TVec3 start = box->nextmat.Translation();
    float fastest = 0;
    for (int frame = 1; frame <= k.frames + 20; ++frame) {
      if (frame <= k.frames) {
        platform->SetPosition(Vec3(k.step.x * float(frame), k.step.y * float(frame), k.step.z * float(frame)));
        platform->SetRotation(Vec3(k.turn.x * float(frame), k.turn.y * float(frame), k.turn.z * float(frame)));
      }
      UpdateWorld(1);
      fastest = std::max(fastest, box->GetVelocity(1).Length());
    }
    if (k.carried) {
      // It rides along, at the platform's pace (the turntable's rim moves
      // 2.2 m/s where the box stands).
      EXPECT_LT(fastest, 4.0f);
      const TVec3 p = box->nextmat.Translation();
      if (k.turn.y == 0 && k.turn.z == 0) {
        EXPECT_NEAR(p.x - start.x, k.step.x * float(k.frames), 0.1f);
        EXPECT_NEAR(p.y - start.y, k.step.y * float(k.frames), 0.1f);
      } else {
        // Turned with the table, or lifted with the tilting side (1.2 m out,
        // 6 degrees: 0.13 m).
        EXPECT_GT(Vec3(p.x - start.x, p.y - start.y, p.z - start.z).Length(), 0.1f);
      }
    } else {
      // Nothing is thrown: the box, woken, stays or falls (20 frames of a
      // fall reach 5.6 m/s).
      EXPECT_LT(fastest, 6.0f);
      const TVec3 p = box->nextmat.Translation();
      EXPECT_LT(p.y, start.y + 0.1f);
      EXPECT_LT(Vec3(p.x - start.x, 0, p.z - start.z).Length(), 0.3f);
      // Where the platform went from under it, it fell.
      if (k.turn.y == 0) {
        EXPECT_LT(p.y, start.y - 0.5f);
      }
    }
  }
}
