// Small bodies moving fast: whatever moves more than about half its size in
// one step is swept through the step, so it meets thin floors and walls
// instead of passing between two steps' poses. Nothing here switches on the
// body's swept collision mode.
#include <cmath>

#include "PhysicsTestSupport.h"
#include "mesh/Surface.h"
#include "mesh/SurfaceCollision.h"

namespace {

class FastBodyTest : public PhysicsTest {
protected:
  // A thin floor whose top is at y = 0: a box of the given thickness, or
  // (for thickness 0) a tree of two triangles.
  static TBody* ThinFloor(float thickness);
};

TBody* FastBodyTest::ThinFloor(float thickness) {
  if (thickness > 0) return Box(Vec3(0, -thickness / 2, 0), Vec3(20, thickness, 20), 0);
  Ref<TSurface> quad(new TSurface());
  for (const TVec3& p : {Vec3(-10, 0, -10), Vec3(-10, 0, 10), Vec3(10, 0, -10), Vec3(10, 0, 10)})
    quad->AddVertex2(p.x, p.y, p.z);
  quad->AddTriangle(0, 1, 2);
  quad->AddTriangle(2, 1, 3);
  TBody* floor = CreateBodyTree(quad);
  floor->SetCollisionType(1, 0);
  return floor;
}

}  // namespace

TEST_F(FastBodyTest, SmallFastBodiesStopAtThinFloors) {
  // Dropped from 200 (63 a second, a metre a step, at the floor) or thrown
  // down at 150 a second.
  struct Case {
    const char* body;
    float size, thickness, height, speed;
  } cases[] = {{"ball", 0.1f, 0.1f, 200, 0},  {"ball", 0.1f, 0.02f, 200, 0}, {"ball", 0.1f, 0, 200, 0},
               {"box", 0.1f, 0.05f, 200, 0},  {"ball", 0.1f, 0.05f, 20, 150}, {"ball", 0.3f, 0.05f, 200, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.body << " " << k.size << " on " << k.thickness << " from " << k.height
                                    << " at " << k.speed);
    world->Clear();
    ThinFloor(k.thickness);
    TBody* body = std::string(k.body) == "ball" ? CreateBodySphere(k.size / 2) : CreateBodyBox(k.size, k.size, k.size);
    body->SetMass(1);
    body->SetCollisionType(1, 0);
    body->SetPosition(Vec3(0.3f, k.height, -0.2f));
    if (k.speed > 0) body->SetVelocity(Vec3(0, -k.speed, 0));
    float lowest = k.height;
    // Long enough to fall 200 and settle.
    for (int i = 0; i < 600; ++i) {
      UpdateWorld(1);
      lowest = std::min(lowest, body->nextmat.ty);
    }
    EXPECT_GT(lowest, -k.thickness);           // never below the floor's bottom
    EXPECT_NEAR(body->nextmat.ty, k.size / 2, 0.02f);  // resting on its top
    EXPECT_LT(body->GetVelocity(1).Length(), 0.1f);
  }
}

TEST_F(FastBodyTest, SmallFastBodiesStopAtThinWallsTheyCollideWith) {
  // A ball thrown sideways at a wall 0.05 thick, with no gravity; a wall of
  // a collision type the ball does not collide with lets it through.
  struct Case {
    float speed;
    int wallType;
  } cases[] = {{30, 1}, {100, 1}, {300, 1}, {100, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.speed << " at type " << k.wallType);
    world->Clear();
    TBody* wall = Box(Vec3(5, 0, 0), Vec3(0.05f, 10, 10), 0);
    wall->SetCollisionType(k.wallType, 0);
    TBody* ball = CreateBodySphere(0.05f);
    ball->SetMass(1);
    ball->SetCollisionType(1, 0);
    ball->usegravity = 0;
    ball->SetVelocity(Vec3(k.speed, 0, 0));
    float farthest = 0;
    for (int i = 0; i < 60; ++i) {
      UpdateWorld(1);
      farthest = std::max(farthest, ball->nextmat.tx);
    }
    if (k.wallType == 1) {
      EXPECT_LT(farthest, 5.0f);  // the wall's near face is at 4.975
    } else {
      EXPECT_NEAR(ball->nextmat.tx, k.speed, 0.1f);
      EXPECT_NEAR(ball->GetVelocity(1).x, k.speed, 0.01f);
    }
  }
}

TEST_F(FastBodyTest, FastBallsStopAtAThinPlateThatIsFreeToMove) {
  // A ball of 0.1 kg thrown down at 300 a second onto the middle of a plate
  // 4 x 0.05 x 4, static or free (50 kg, without gravity): the sweep stops
  // the ball at the plate, which throws it back or carries it on, whichever
  // the plate.
  struct Case {
    float radius, plateMass, height;
  } cases[] = {{0.05f, 0, 3.3f},  {0.25f, 0, 3.3f},  {0.05f, 50, 3.3f},
               {0.25f, 50, 3.3f}, {0.05f, 50, 0.4f}, {0.25f, 50, 20}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "ball of " << k.radius << " from " << k.height << " onto a plate of mass "
                                    << k.plateMass);
    world->Clear();
    TBody* plate = Box(Vec3(0, 0, 0), Vec3(4, 0.05f, 4), k.plateMass);
    plate->usegravity = 0;
    TBody* ball = CreateBodySphere(k.radius);
    ball->SetMass(0.1f);
    ball->SetCollisionType(1, 0);
    ball->SetPosition(Vec3(0, k.height, 0));
    ball->SetVelocity(Vec3(0, -300, 0));
    float lowest = k.height;  // of the ball's centre above the plate's
    for (int i = 0; i < 120; ++i) {
      UpdateWorld(1);
      lowest = std::min(lowest, ball->nextmat.ty - plate->nextmat.ty);
    }
    EXPECT_GT(lowest, 0.025f);  // never below the plate's top
    EXPECT_GT(ball->nextmat.ty - plate->nextmat.ty, 0.025f + k.radius - 0.01f);  // and on its side at the end
  }
}
