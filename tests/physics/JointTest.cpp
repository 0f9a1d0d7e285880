// Joints and motors between bodies, stepped through the world update with
// the real physics library.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PhysicsTestSupport.h"
#include "core/MathTestUtil.h"
#include "physics/Joint.h"
#include "physics/Motor.h"
#include "physics/Controller.h"
#include "physics/Vehicle.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"

namespace {

// The body's pose in the physics library.
TVec3 At(TBody* body) { return body->nextmat.Translation(); }

class JointTest : public PhysicsTest {
protected:
  // A static anchor at p and a 0.4 box of mass 1 at q; the two do not collide
  // (type 2 has no response), so only the joint acts between them.
  void Pair(const TVec3& p, const TVec3& q) {
    anchor = Box(p, Vec3(0.2f), 0);
    bob = Box(q, Vec3(0.4f), 1);
    anchor->SetCollisionType(2, 0);
    bob->SetCollisionType(2, 0);
  }
  TBody* anchor = nullptr;
  TBody* bob = nullptr;
};

int updates = 0;
int CountUpdate(TJoint*) { return ++updates; }

}  // namespace

TEST_F(JointTest, AHingeKeepsItsAxisAndFollowsItsParent) {
  Pair(Vec3(0, 5, 0), Vec3(1, 5, 0.1f));
  Ref<TJoint> hinge = CreateJointHinge(anchor, bob, Vec3(0, 5, 0), Vec3(0, 0, 1));
  ASSERT_NE(hinge, nullptr);
  EXPECT_TRUE(VecNear(hinge->relpos, Vec3(0, 0, 0)));
  EXPECT_TRUE(anchor->joints.Contains(hinge.Get()));
  EXPECT_TRUE(bob->joints.Contains(hinge.Get()));
  EXPECT_EQ(hinge->hingeangle, 65.0f);
  bob->AddForce(Vec3(0, 0, 300));  // a push along the axis the hinge must resist
  float lowest = 5;
  for (int i = 0; i < 90; ++i) {
    UpdateWorld(1);
    const TVec3 p = At(bob);
    ASSERT_NEAR(p.z, 0.1f, 0.02f) << i;
    ASSERT_NEAR(std::hypot(p.x, p.y - 5), 1, 0.03f) << i;
    lowest = std::min(lowest, p.y);
  }
  EXPECT_LT(lowest, 4.2f);  // it swung down about the axis
  // The anchor follows the parent; so does the child.
  anchor->SetPosition(Vec3(2, 5, 0));
  EXPECT_TRUE(VecNear(hinge->Position(), Vec3(2, 5, 0)));
  UpdateWorld(120);
  EXPECT_NEAR(PointDistance(At(bob), Vec3(2, 5, 0.1f)), 1, 0.05f);
}

TEST_F(JointTest, ASliderStaysOnItsLineAndACorkscrewTurnsAboutIt) {
  for (int style : {SLIDERJOINT, CORKSCREWJOINT}) {
    SCOPED_TRACE(style);
    world->Clear();
    Pair(Vec3(0, 5, 0), Vec3(1, 5, 0));
    Ref<TJoint> joint = style == SLIDERJOINT ? CreateJointSlider(anchor, bob, Vec3(0, 5, 0), Vec3(1, 0, 0))
                                             : CreateJointCorkscrew(anchor, bob, Vec3(0, 5, 0), Vec3(1, 0, 0));
    ASSERT_NE(joint, nullptr);
    SetBodyVelocity(bob, Vec3(2, 1, 1));
    SetBodyOmega(bob, Vec3(90, 0, 0));
    UpdateWorld(1);
    for (int i = 0; i < 60; ++i) {
      UpdateWorld(1);
      ASSERT_NEAR(At(bob).y, 5, 0.03f) << i;
      ASSERT_NEAR(At(bob).z, 0, 0.03f) << i;
    }
    EXPECT_GT(At(bob).x, 2.0f);  // it slid along the line
    const float turned = bob->GetOmega(1).x;
    if (style == SLIDERJOINT)
      EXPECT_NEAR(turned, 0, 1);
    else
      EXPECT_GT(turned, 45);
  }
}

TEST_F(JointTest, BallConeLimitsHoldTheirAngleInDegrees) {
  struct Case {
    float cone;  // degrees; 0: no limit
  } cases[] = {{20}, {40}, {0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cone);
    world->Clear();
    Pair(Vec3(0, 5, 0), Vec3(0, 3, 0));  // hangs 2 below the pivot
    Ref<TJoint> ball = CreateJointBall(anchor, bob, Vec3(0, 5, 0));
    ASSERT_NE(ball, nullptr);
    if (k.cone > 0) SetBallJointLimits(ball, Vec3(0, -1, 0), k.cone, 30);
    SetBodyVelocity(bob, Vec3(4, 0, 0));
    float widest = 0;
    for (int i = 0; i < 120; ++i) {
      UpdateWorld(1);
      const TVec3 p = At(bob);
      widest = std::max(widest, float(ATan2(std::hypot(p.x, p.z), 5 - p.y)));
      ASSERT_NEAR(PointDistance(p, Vec3(0, 5, 0)), 2, 0.08f) << i;
    }
    if (k.cone > 0) {
      EXPECT_LT(widest, k.cone + 3);
      EXPECT_GT(widest, k.cone - 2);
    } else {
      EXPECT_GT(widest, 50);  // free, the push swings it far wider
    }
  }
}

TEST_F(JointTest, AUniversalJointKeepsItsPivotAndAnUpVectorResistsTorque) {
  Pair(Vec3(0, 5, 0), Vec3(0, 3.5f, 0));
  Ref<TJoint> universal = CreateJointUniversal(anchor, bob, Vec3(0, 5, 0), Vec3(1, 0, 0), Vec3(0, 0, 1));
  ASSERT_NE(universal, nullptr);
  SetBodyVelocity(bob, Vec3(2, 0, 1));
  for (int i = 0; i < 60; ++i) {
    UpdateWorld(1);
    ASSERT_NEAR(PointDistance(At(bob), Vec3(0, 5, 0)), 1.5f, 0.08f) << i;
  }
  // An up-vector joint on a free body: a tipping torque does nothing, one
  // about the pin turns it.
  TBody* post = Box(Vec3(5, 5, 0), Vec3(0.5f, 2, 0.5f), 1);
  post->usegravity = 0;
  Ref<TJoint> up = CreateJointUpVector(post, Vec3(0, 1, 0));
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(post->joints.Contains(up.Get()));
  EXPECT_EQ(up->child, nullptr);
  EXPECT_TRUE(VecNear(up->relpos, Vec3(0, 0, 0)));
  for (int i = 0; i < 60; ++i) {
    post->AddTorque(Vec3(200, 100, 200));
    UpdateWorld(1);
  }
  EXPECT_NEAR(post->nextmat.jy, 1, 1e-3f);
  EXPECT_GT(std::fabs(post->GetOmega(1).y), 30);
}

TEST_F(JointTest, FreeingAJointLetsGoOfItsBodiesAtOnce) {
  Pair(Vec3(0, 5, 0), Vec3(1, 5, 0));
  Ref<TJoint> hinge = CreateJointHinge(anchor, bob, Vec3(0, 5, 0), Vec3(0, 0, 1));
  ASSERT_NE(hinge, nullptr);
  hinge->userdata = anchor;
  FreeJoint(hinge);
  EXPECT_EQ(hinge->NewtonJoint, nullptr);
  EXPECT_FALSE(anchor->joints.Contains(hinge.Get()));
  EXPECT_FALSE(bob->joints.Contains(hinge.Get()));
  EXPECT_EQ(hinge->parent, nullptr);
  EXPECT_EQ(hinge->userdata, nullptr);
  // Held by the application, the freed joint no longer holds the bob: it falls.
  UpdateWorld(60);
  EXPECT_LT(At(bob).y, 1.0f);
  FreeJoint(hinge);  // a second Free does nothing
  // Freeing a body frees its joints; a joint held past its bodies and its
  // world goes quietly.
  Ref<TJoint> ball = CreateJointBall(anchor, bob, At(bob));
  ASSERT_NE(ball, nullptr);
  bob->Free();
  EXPECT_EQ(ball->NewtonJoint, nullptr);
  EXPECT_TRUE(anchor->joints.IsEmpty());
  world->Clear();
  UpdateWorld(1);
}

TEST_F(JointTest, CreatorsRefuseWhatTheyCannotJoin) {
  Pair(Vec3(0, 5, 0), Vec3(1, 5, 0));
  EXPECT_EQ(CreateJointFixed(anchor, bob, Vec3(0, 5, 0)), nullptr);
  EXPECT_TRUE(anchor->joints.IsEmpty());
  EXPECT_TRUE(bob->joints.IsEmpty());
  EXPECT_EQ(FatalText([&] { CreateJointHinge(anchor, nullptr, Vec3(0), Vec3(0, 0, 1)); }),
            "Attempt to access field or method of Null object in CreateJointHinge");
  EXPECT_EQ(FatalText([] { SetBallJointLimits(nullptr, Vec3(0), 1, 1); }),
            "Attempt to access field or method of Null object in SetBallJointLimits");
  Ref<TBody> gone(Box(Vec3(3, 5, 0), Vec3(1), 1));
  gone->Free();
  LogCapture log;
  EXPECT_EQ(CreateJointBall(anchor, gone, Vec3(0, 5, 0)), nullptr);
  EXPECT_EQ(CreateJointMotor(gone, bob, Vec3(0, 5, 0), Vec3(0, 1, 0)), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to create joint: a body has no physics body in the parent's world."), 2);
  EXPECT_TRUE(anchor->joints.IsEmpty());
  EXPECT_TRUE(world->motors.IsEmpty());
}

TEST_F(JointTest, HingeSettingsAndMatrixCallbacks) {
  Pair(Vec3(0, 1, 0), Vec3(1, 1, 0));
  Ref<TJoint> hinge = CreateJointHinge(anchor, bob, Vec3(0, 1, 0), Vec3(1, 0, 0));
  ASSERT_NE(hinge, nullptr);
  ConstrainHingeJoint(hinge, 30);
  EXPECT_EQ(hinge->hingeangle, 30.0f);
  SetJointStiffness(hinge, 0.5f);
  // The callback runs when a body of the joint gets a new matrix.
  hinge->UpdateMatrixCallback = CountUpdate;
  updates = 0;
  anchor->SetPosition(Vec3(5, 1, 0));
  EXPECT_TRUE(VecNear(hinge->Position(), Vec3(5, 1, 0)));
  EXPECT_GT(updates, 0);
  const int before = updates;
  UpdateWorld(1);  // the falling bob is drawn at its new pose
  EXPECT_GT(updates, before);
}

// --- Motors ----------------------------------------------------------------------

TEST_F(JointTest, AMotorPullsTowardsItsSpeedWithItsTorqueClamped) {
  struct Case {
    float speed, maxtorque;
    TVec3 omega;   // of the child before the step
    TVec3 torque;  // the motor adds
  } cases[] = {{90, 0, {0, 0, 0}, {0, 180, 0}},    {90, 100, {0, 0, 0}, {0, 100, 0}},
               {0, 0, {0, 30, 0}, {0, -60, 0}},   {45, 0, {0, 45, 0}, {0, 0, 0}},
               {90, 300, {0, 0, 0}, {0, 180, 0}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.speed);
    world->Clear();
    Pair(Vec3(0, 5, 0), Vec3(0, 5, 0));
    bob->SetMass(2);
    bob->usegravity = 0;
    Ref<TMotor> motor = CreateJointMotor(anchor, bob, Vec3(0, 5, 0), Vec3(0, 1, 0));
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(world->motors.First(), motor.Get());
    EXPECT_TRUE(VecNear(motor->relpos, Vec3(0, 0, 0)));
    TVec3 axis = Vec3(0, 1, 0);
    SetMotorSpeed(motor, axis, k.speed, k.maxtorque);
    axis.y = 5;  // the motor keeps its own copy
    EXPECT_TRUE(VecNear(motor->axis, Vec3(0, 1, 0)));
    SetBodyOmega(bob, k.omega);
    motor->Update();
    EXPECT_TRUE(VecNear(bob->torque, k.torque, 1e-2f));
  }
}

TEST_F(JointTest, AMotorReachesItsSpeedAndHoldsIt) {
  Pair(Vec3(0, 5, 0), Vec3(0, 5, 0));
  bob->usegravity = 0;
  Ref<TMotor> motor = CreateJointMotor(anchor, bob, Vec3(0, 5, 0), Vec3(0, 1, 0));
  ASSERT_NE(motor, nullptr);
  SetMotorSpeed(motor, Vec3(0, 1, 0), 90, 0);
  UpdateWorld(180);
  EXPECT_NEAR(bob->omega.y, 90, 2);
  UpdateWorld(60);
  EXPECT_NEAR(bob->omega.y, 90, 2);
  EXPECT_NEAR(bob->omega.x, 0, 1);
  // A clamped motor gets there slower: after a quarter second it is short.
  world->Clear();
  Pair(Vec3(0, 5, 0), Vec3(0, 5, 0));
  bob->usegravity = 0;
  motor = CreateJointMotor(anchor, bob, Vec3(0, 5, 0), Vec3(0, 1, 0));
  SetMotorSpeed(motor, Vec3(0, 1, 0), 90, 2);
  UpdateWorld(15);
  EXPECT_GT(bob->omega.y, 5);
  EXPECT_LT(bob->omega.y, 60);
}

TEST_F(JointTest, AMotorFreesItselfWhenItsChildGoes) {
  Pair(Vec3(0, 5, 0), Vec3(0, 5, 0));
  Ref<TMotor> motor = CreateJointMotor(anchor, bob, Vec3(0, 5, 0), Vec3(0, 1, 0));
  ASSERT_NE(motor, nullptr);
  SetMotorSpeed(motor, Vec3(0, 1, 0), 90, 0);
  bob->Free();
  EXPECT_TRUE(world->motors.IsEmpty());
  EXPECT_TRUE(anchor->joints.IsEmpty());
  EXPECT_EQ(motor->NewtonJoint, nullptr);
  UpdateWorld(1);
}

// --- Lifetimes -------------------------------------------------------------------

namespace {
// The library calls that end bodies, joints and worlds, in their order.
struct Ending {
  const NewtonWorld* world;
  const char* what;
};
std::vector<Ending> endings;
decltype(NewtonDestroy) realDestroy = nullptr;
decltype(NewtonDestroyBody) realDestroyBody = nullptr;
decltype(NewtonDestroyJoint) realDestroyJoint = nullptr;
void RecordDestroy(const NewtonWorld* w) {
  endings.push_back({w, "world"});
  realDestroy(w);
}
void RecordDestroyBody(const NewtonWorld* w, const NewtonBody* b) {
  endings.push_back({w, "body"});
  realDestroyBody(w, b);
}
void RecordDestroyJoint(const NewtonWorld* w, const NewtonJoint* j) {
  endings.push_back({w, "joint"});
  realDestroyJoint(w, j);
}
}  // namespace

// Bodies, joints, motors, controllers and vehicles that the application still
// holds when their world is freed end in the library before the world does,
// and nothing touches the library world once it is gone.
TEST_F(JointTest, WhatOutlivesItsWorldEndsInTheLibraryBeforeIt) {
  realDestroy = NewtonDestroy;
  realDestroyBody = NewtonDestroyBody;
  realDestroyJoint = NewtonDestroyJoint;
  NewtonDestroy = RecordDestroy;
  NewtonDestroyBody = RecordDestroyBody;
  NewtonDestroyJoint = RecordDestroyJoint;
  endings.clear();
  const NewtonWorld* library = nullptr;
  {
    Ref<TWorld> other(new TWorld());  // current from now on
    library = other->newtonWorld;
    Floor();
    Pair(Vec3(0, 5, 0), Vec3(1, 5, 0));
    Ref<TEntity> heldBob(bob);
    Ref<TJoint> hinge = CreateJointHinge(anchor, bob, Vec3(0, 5, 0), Vec3(0, 0, 1));
    Ref<TMotor> motor = CreateJointMotor(anchor, bob, Vec3(0, 5, 0), Vec3(0, 0, 1));
    Ref<TJoint> up = CreateJointUpVector(bob, Vec3(0, 1, 0));
    Ref<TEntity> controller(CreateController(1.7f, 0.2f, 0.5f, 35));
    TBody* chassis = Box(Vec3(5, 2, 0), Vec3(2, 0.5f, 4), 800);
    Ref<TVehicle> vehicle = CreateVehicle(chassis);
    ASSERT_TRUE(hinge && motor && up && vehicle);
    Ref<TEntity> tire(CreateTire(vehicle, Vec3(1, -0.4f, 1.5f), 0.3f, 0.4f, 20, 0.3f, 0, 0));
    ASSERT_TRUE(tire);
    UpdateWorld(10);
    FreeWorld(other);
    SetWorld(world);
    EXPECT_EQ(hinge->NewtonJoint, nullptr);
    EXPECT_EQ(vehicle->NewtonJoint, nullptr);
    EXPECT_EQ(heldBob->newtonBody, nullptr);
    EXPECT_EQ(tire->newtonBody, nullptr);
  }  // the application lets go of them after their world
  NewtonDestroy = realDestroy;
  NewtonDestroyBody = realDestroyBody;
  NewtonDestroyJoint = realDestroyJoint;
  std::vector<const char*> after;
  bool gone = false;
  for (const Ending& e : endings) {
    if (e.world != library) continue;
    if (gone) after.push_back(e.what);
    if (std::string(e.what) == "world") gone = true;
  }
  EXPECT_TRUE(gone) << "the library world was never destroyed";
  EXPECT_TRUE(after.empty()) << after.size() << " calls on the library world after it was destroyed, first: "
                             << (after.empty() ? "" : after.front());
  // Every body, hinge, motor, up-vector, the controller's two up-vectors and
  // the vehicle ended before the world did.
  const auto count = [&](const char* what) {
    return std::count_if(endings.begin(), endings.end(),
                         [&](const Ending& e) { return e.world == library && std::string(e.what) == what; });
  };
  EXPECT_GE(count("joint"), 6);
  EXPECT_GE(count("body"), 5);
}
