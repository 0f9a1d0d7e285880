// A NaN or infinite value given to one body never reaches the physics: the
// body function refuses it with a warning naming itself and changes nothing,
// so the body and everything touching it stay as they were.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "PhysicsTestSupport.h"
#include "physics/Controller.h"
#include "physics/Motor.h"
#include "physics/Vehicle.h"
#include "support/LogCapture.h"
#include "world/LinePick.h"

namespace {

// These tests feed NaN and infinity to the setters of bodies, controllers, motors and tires, and
// then step the world to see whether anything leaked. Each bad call runs under its own LogCapture,
// which must hold a warning starting with the function's name. The stored values are then compared
// with those from before the call, and the simulation runs on so that a bad value kept out of
// sight would show in a pose or a velocity.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TMat4 Placed(const TVec3& p) {
  TMat4 m = TMat4::FromTranslation(p);
  return m;
}

}  // namespace

TEST_F(PhysicsTest, ANonFiniteValueGivenToOneBodyIsRefusedAndTheStackStaysAtRest) {
  struct Case {
    const char* function;  // named by the warning
    std::function<void(TBody*)> call;
  };
  // Only one component is bad in each vector, in x or in y, and SetTorque gets its infinity in z,
  // so a check of a single component would not pass all the cases.
  const TVec3 nan3{kNaN, 0, 0}, inf3{0, kInf, 0};
  TMat4 badMatrix = Placed(Vec3(0, 2.5f, 0));
  // The translation stays finite, so a check of the position alone would miss this matrix.
  badMatrix.Pointer()[0] = kNaN;
  const Case cases[] = {
      {"TBody.AddForce", [&](TBody* b) { AddBodyForce(b, nan3); }},
      {"TBody.SetForce", [&](TBody* b) { SetBodyForce(b, inf3); }},
      {"TBody.AddTorque", [&](TBody* b) { AddBodyTorque(b, nan3); }},
      {"TBody.SetTorque", [&](TBody* b) { SetBodyTorque(b, Vec3(0, 0, -kInf)); }},
      {"TBody.SetVelocity", [&](TBody* b) { SetBodyVelocity(b, nan3); }},
      {"TBody.SetOmega", [&](TBody* b) { SetBodyOmega(b, inf3); }},
      {"TBody.AddForceAtPosition", [&](TBody* b) { AddBodyForceAtPoint(b, nan3, Vec3(0, 2.5f, 0)); }},
      {"TBody.AddForceAtPosition", [&](TBody* b) { AddBodyForceAtPoint(b, Vec3(0, 5, 0), Vec3(kInf, 0, 0)); }},
      {"TBody.SetMass", [&](TBody* b) { SetBodyMass(b, kNaN); }},
      {"TBody.SetMass", [&](TBody* b) { SetBodyMass(b, kInf); }},
      {"TBody.SetMassCenter", [&](TBody* b) { SetBodyMassCenter(b, nan3); }},
      {"TBody.SetMatrix", [&](TBody* b) { b->SetMatrix(badMatrix); }},
      {"TBody.SetPosition", [&](TBody* b) { b->SetPosition(nan3, 1); }},
      {"TBody.SetRotation", [&](TBody* b) { b->SetRotation(inf3, 0); }},
      {"TBody.SetScale", [&](TBody* b) { b->SetScale(nan3); }},
      {"TBody.Translate", [&](TBody* b) { b->Translate(inf3, 1); }},
      {"SetBodyDamping", [&](TBody* b) { SetBodyDamping(b, kNaN, 0.1f); }},
      {"SetBodyDamping", [&](TBody* b) { SetBodyDamping(b, 0.1f, kInf); }},
      {"SetBodyElasticity", [&](TBody* b) { SetBodyElasticity(b, kNaN); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // Every case builds its own stack, so one that goes wrong cannot disturb the next.
    world->Clear();
    Floor();
    // Five unit boxes of 1 kg stacked on the floor, settled and asleep.
    std::vector<TBody*> stack;
    // The centres lie at y = 0.5, 1.5 and so on up to 4.5, so each box starts exactly on the one
    // below, and the lowest on the floor's top at y = 0.
    for (int i = 0; i < 5; ++i) stack.push_back(Box(Vec3(0, 0.5f + float(i), 0), Vec3(1, 1, 1), 1));
    UpdateWorld(180);
    // Recorded after settling, so that the small sinking of the stack does not count as movement
    // later.
    std::vector<TVec3> settled;
    for (TBody* b : stack) settled.push_back(b->mat.Translation());
    // The middle box touches one above and one below, so a bad value would spread both ways
    // through the contacts.
    TBody* middle = stack[2];
    const float massBefore = middle->mass;
    const float elasticityBefore = middle->elasticity;
    {
      // The capture covers this one call, keeping messages from the settling or the later frames
      // out of the check.
      LogCapture log;
      c.call(middle);
      EXPECT_TRUE(log.HasPrefix(std::string("Warning: ") + c.function + " refused")) << log.Text();
    }
    EXPECT_EQ(middle->mass, massBefore);
    EXPECT_EQ(middle->elasticity, elasticityBefore);
    EXPECT_TRUE(Finite(middle->force));
    EXPECT_TRUE(Finite(middle->torque));
    for (int frame = 0; frame < 120; ++frame) UpdateWorld(1);
    for (size_t i = 0; i < stack.size(); ++i) {
      TBody* b = stack[i];
      SCOPED_TRACE(i);
      EXPECT_TRUE(Finite(b->mat));
      EXPECT_TRUE(Finite(b->nextmat));
      const TVec3 v = b->GetVelocity(1), w = b->GetOmega(1);
      EXPECT_TRUE(Finite(v) && Finite(w));
      EXPECT_LT(v.Length(), 0.05f);
      // The speed limit catches a box still moving, the distance limit one that was pushed and
      // came to rest elsewhere. A NaN fails both comparisons.
      EXPECT_LT(b->mat.Translation().Minus(settled[i]).Length(), 0.02f);
    }
  }
}

TEST_F(PhysicsTest, ControllersMotorsAndTiresRefuseNonFiniteInput) {
  Floor();
  TController* walker = CreateController(1.7f, 0.2f, 0.5f, 35);
  walker->SetCollisionType(1, 0);
  TBody* hub = Box(Vec3(3, 2, 0), Vec3(1, 1, 1), 0);
  TBody* wheel = Box(Vec3(4, 2, 0), Vec3(1, 1, 1), 1);
  Ref<TMotor> motor = CreateJointMotor(hub, wheel, Vec3(3.5f, 2, 0), Vec3(1, 0, 0));
  // Valid values go in first, here 90 and below a move of 1, so the checks at the end can tell a
  // kept value from one reset to zero.
  SetMotorSpeed(motor, Vec3(1, 0, 0), 90, 0);
  UpdateController(walker, 0, 1, 0, 0, 0, 0.5f);
  TBody* chassis = Box(Vec3(0, 1, 6), Vec3(2, 0.5f, 4), 800);
  Ref<TVehicle> car = CreateVehicle(chassis);
  ASSERT_NE(car, nullptr);
  TTire* tire = CreateTire(car, Vec3(1, -0.4f, 1.5f), 0.3f, 0.4f, 20, 0.3f, 85, 3);
  struct Case {
    const char* function;
    std::function<void()> call;
  } cases[] = {
      {"TController.SetInput", [&] { UpdateController(walker, 0, kNaN, 0, 0, 0, 0.5f); }},
      {"TMotor.SetSpeed", [&] { SetMotorSpeed(motor, Vec3(1, 0, 0), kInf, 0); }},
      {"TTire.AddTorque", [&] { tire->AddTorque(Vec3(kNaN, 0, 0), 1); }},
      {"TTire.SetSteerAngle", [&] { SetTireAngle(tire, kNaN); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    LogCapture log;
    c.call();
    EXPECT_TRUE(log.HasPrefix(std::string("Warning: ") + c.function + " refused")) << log.Text();
  }
  // The refused calls must leave the earlier input in place; the tire was given no angle before,
  // so its angle is still 0.
  EXPECT_EQ(walker->move, 1.0f);
  EXPECT_EQ(motor->speed, 90.0f);
  EXPECT_EQ(tire->steerangle, 0.0f);
  UpdateWorld(30);
  // The casts give the list one element type, which it could not deduce from mixed pointer types.
  for (TBody* b : {static_cast<TBody*>(walker), wheel, chassis, static_cast<TBody*>(tire)}) {
    EXPECT_TRUE(Finite(b->nextmat));
    EXPECT_TRUE(Finite(b->GetVelocity(1)) && Finite(b->GetOmega(1)));
  }
  PickResult = nullptr;  // the controller's ground probe holds the floor
}
