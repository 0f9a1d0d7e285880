// Joints hold their constraints; the joint library's vehicle drives and steers.
#include <algorithm>
#include <string>

#include "Scene.h"
#include "support/AllocCounter.h"

using scene::Scene;

namespace {

float Dist(const std::vector<float>& m, const float* p) {
  float dx = m[12] - p[0], dy = m[13] - p[1], dz = m[14] - p[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A car of four tires (20 kg, radius 0.4, width 0.3, suspension 0.3) on the
// chassis, front (+Z) tires first; items[i], if given, is tire i's user data.
NewtonJoint* FourTireCar(NewtonBody* chassis, int* items = nullptr) {
  float front[3] = {0, 0, 1}, up[3] = {0, 1, 0};
  NewtonJoint* car = CreateCustomMultiBodyVehicle(front, up, chassis);
  if (!car) return nullptr;
  for (int i = 0; i < 4; ++i) {
    float pos[3] = {i % 2 ? 1.0f : -1.0f, 0.6f, i < 2 ? 1.5f : -1.5f};
    EXPECT_EQ(CustomMultiBodyVehicleAddTire(car, items ? &items[i] : nullptr, pos, 20, 0.4f, 0.3f, 0.3f, 85, 3), i);
  }
  return car;
}

// Torque 2000 on every tire, the front ones steered by `steer` radians.
void Drive(NewtonJoint* car, float steer) {
  for (int i = 0; i < 4; ++i) CustomMultiBodyVehicleApplyTorque(car, i, 2000);
  for (int i = 0; i < 2; ++i) CustomMultiBodyVehicleApplySteering(car, i, steer);
}

}  // namespace

TEST(PhysicsLib, JointsHoldTheirConstraints) {
  enum Kind { Ball, Hinge, Slider, Corkscrew, Universal };
  struct Case {
    const char* name;
    Kind kind;
  };
  for (const Case& c : {Case{"ball", Ball}, Case{"hinge", Hinge}, Case{"slider", Slider},
                        Case{"corkscrew", Corkscrew}, Case{"universal", Universal}}) {
    SCOPED_TRACE(c.name);
    Scene s;
    NewtonBody* anchor = s.Box(0.2f, 0.2f, 0.2f, 0, 5, 0);
    // The child hangs off to the side so gravity swings or slides it.
    NewtonBody* bob = s.Box(0.4f, 0.4f, 0.4f, 1.5f, 5, 0.1f, 1);
    Scene::ItemOf(bob)->push[2] = 3;  // a sideways push the joint must resist where it constrains
    float pivot[3] = {0, 5, 0};
    float pinZ[3] = {0, 0, 1}, pinX[3] = {1, 0, 0}, pinY[3] = {0, 1, 0};
    NewtonJoint* j = nullptr;
    switch (c.kind) {
      case Ball: j = NewtonConstraintCreateBall(s.world, pivot, bob, anchor); break;
      case Hinge: j = NewtonConstraintCreateHinge(s.world, pivot, pinZ, bob, anchor); break;
      case Slider: j = NewtonConstraintCreateSlider(s.world, pivot, pinX, bob, anchor); break;
      case Corkscrew: j = NewtonConstraintCreateCorkscrew(s.world, pivot, pinX, bob, anchor); break;
      case Universal: j = NewtonConstraintCreateUniversal(s.world, pivot, pinZ, pinY, bob, anchor); break;
    }
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(NewtonJointGetBody0(j), bob);
    EXPECT_EQ(NewtonJointGetBody1(j), anchor);
    float start = Dist(Scene::Matrix(bob), pivot);
    for (int i = 0; i < 120; ++i) {
      s.Step();
      auto m = Scene::Matrix(bob);
      switch (c.kind) {
        case Ball:
        case Universal:
          ASSERT_NEAR(Dist(m, pivot), start, 0.08f) << "step " << i;
          break;
        case Hinge:  // keeps its axis: no motion along Z, constant radius
          ASSERT_NEAR(m[14], 0.1f, 0.02f) << "step " << i;
          ASSERT_NEAR(Dist(m, pivot), start, 0.05f) << "step " << i;
          break;
        case Slider:  // keeps its line: y and z stay
          ASSERT_NEAR(m[13], 5, 0.04f) << "step " << i;
          ASSERT_NEAR(m[14], 0.1f, 0.04f) << "step " << i;
          break;
        case Corkscrew:  // may turn about its line, at the distance it started from it
          ASSERT_NEAR(std::hypot(m[13] - 5, m[14]), 0.1f, 0.03f) << "step " << i;
          break;
      }
    }
    if (c.kind == Slider) {
      EXPECT_NEAR(Scene::Matrix(bob)[5], 1, 0.01f);  // the slider does not turn
    }
    NewtonDestroyJoint(s.world, j);
  }
}

TEST(PhysicsLib, JointsKeepTheirAnchorWhenTheBodyIsRebuilt) {
  // The body's centre of mass sits 1 unit off its origin; the joint holds the
  // origin. Switching the mass on, moving the centre of mass or scaling the
  // body after the joint was made must leave the joint holding that point.
  enum Change { MassOn, CentreMoved, Scaled };
  for (bool hinge : {false, true})
    for (Change change : {MassOn, CentreMoved, Scaled}) {
      SCOPED_TRACE(std::string(hinge ? "hinge " : "ball ") + std::to_string(int(change)));
      Scene s;
      auto off = scene::Translation(1, 0, 0);
      NewtonCollision* part = s.Keep(NewtonCreateBox(s.world, 0.5f, 0.5f, 0.5f, off.data()));
      NewtonBody* b = s.Add(s.Keep(NewtonCreateCompoundCollision(s.world, 1, &part)), 0, 5, 0,
                            change == MassOn ? 0.0f : 5.0f);
      float pivot[3] = {0, 5, 0}, pin[3] = {0, 0, 1};
      NewtonJoint* j = hinge ? NewtonConstraintCreateHinge(s.world, pivot, pin, b, nullptr)
                             : NewtonConstraintCreateBall(s.world, pivot, b, nullptr);
      ASSERT_NE(j, nullptr);
      switch (change) {
        case MassOn: s.SetMass(b, 5); break;
        case CentreMoved: {
          float com[3] = {0.5f, 0, 0};
          NewtonBodySetCentreOfMass(b, com);
          break;
        }
        case Scaled: {
          std::vector<float> m = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 5, 0, 1};
          NewtonBodySetMatrix(b, m.data());
          break;
        }
      }
      for (int i = 0; i < 60; ++i) {
        s.Step();
        auto m = Scene::Matrix(b);
        ASSERT_NEAR(Dist(m, pivot), 0, 0.12f) << "step " << i;  // the solver gives a little at the bottom of the swing
      }
      EXPECT_LT(Scene::Matrix(b)[0], 0.9f);  // it did swing about the pivot
      NewtonDestroyJoint(s.world, j);
    }
}

TEST(PhysicsLib, BallConeLimitHoldsItsAngle) {
  // At the exact solver and at the engine's faster one, a swing that would
  // carry the bob far past the cone stops at it (within a step's travel).
  for (int model : {0, 1})
    for (float cone : {20.0f, 40.0f}) {
      SCOPED_TRACE(std::to_string(model) + " " + std::to_string(cone));
      Scene s;
      NewtonSetSolverModel(s.world, model);
      NewtonBody* anchor = s.Box(0.2f, 0.2f, 0.2f, 0, 5, 0);
      NewtonBody* bob = s.Box(0.4f, 0.4f, 0.4f, 0, 3, 0, 1);  // hangs 2 below the pivot
      float pivot[3] = {0, 5, 0}, down[3] = {0, -1, 0};
      NewtonJoint* j = NewtonConstraintCreateBall(s.world, pivot, bob, anchor);
      NewtonBallSetConeLimits(j, down, cone * 3.14159265f / 180, 0.5f);
      float v[3] = {4, 0, 0};  // free, it would swing out to about 54 degrees
      NewtonBodySetVelocity(bob, v);
      float widest = 0;
      for (int i = 0; i < 120; ++i) {
        s.Step();
        auto m = Scene::Matrix(bob);
        float angle = std::atan2(std::hypot(m[12], m[14]), 5 - m[13]) * 180 / 3.14159265f;
        widest = std::max(widest, angle);
      }
      EXPECT_GT(widest, cone - 2);
      EXPECT_LT(widest, cone + 3);
    }
}

TEST(PhysicsLib, UpVectorKeepsTheBodyUpright) {
  Scene s;
  NewtonBody* body = s.Box(0.5f, 2, 0.5f, 0, 5, 0, 1);
  float pin[3] = {0, 1, 0};
  ASSERT_NE(NewtonConstraintCreateUpVector(s.world, pin, body), nullptr);
  float spin[3] = {3, 2, 1};
  NewtonBodySetOmega(body, spin);
  s.Step(60);
  auto m = Scene::Matrix(body);
  EXPECT_NEAR(m[5], 1, 1e-3f);  // j stays up; turning about it is allowed
  float w[3];
  NewtonBodyGetOmega(body, w);
  EXPECT_NEAR(w[1], 2, 0.25f);  // less the default angular damping
}

TEST(PhysicsLib, VehicleWithPositiveTorqueDrivesForwardAndSteers) {
  ASSERT_NE(InitJointLibrary(), 0) << "libJointLibrary.so must sit beside the test program";
  for (float steer : {0.0f, 0.4f}) {
    SCOPED_TRACE(steer);
    Scene s;
    s.Floor();
    NewtonBody* chassis = s.Box(2, 0.5f, 4, 0, 1, 0, 800);
    int tireItems[4] = {};
    NewtonJoint* car = FourTireCar(chassis, tireItems);
    ASSERT_NE(car, nullptr);
    std::vector<NewtonBody*> tires;
    for (int i = 0; i < 4; ++i) {
      NewtonBody* tire = CustomMultiBodyVehicleGetTireBody(car, i);
      ASSERT_NE(tire, nullptr);
      EXPECT_EQ(NewtonBodyGetUserData_(tire), &tireItems[i]);
      tires.push_back(tire);
    }
    s.Step(60);  // settle on the suspension
    Drive(car, steer);
    s.Step(120);
    auto m = Scene::Matrix(chassis);
    EXPECT_GT(m[14], 2.0f);            // drove along +Z
    EXPECT_GT(m[13], 0.3f);            // still on its wheels
    if (steer > 0) {
      EXPECT_LT(m[12], -0.3f);  // turned towards -X, as a positive yaw turns a body
    } else {
      EXPECT_NEAR(m[12], 0, 0.1f);
    }
    auto t = Scene::Matrix(tires[0]);
    EXPECT_NEAR(t[14], m[14] + 1.5f * m[10], 0.3f);  // the front tire travels with the chassis
    NewtonDestroyJoint(s.world, car);
  }
}

// The vehicle's step (ground rays, springs, drive and grip) keeps its
// scratch from one step to the next.
TEST(PhysicsLib, ADrivenVehicleStepsWithoutAllocating) {
  ASSERT_NE(InitJointLibrary(), 0);
  Scene s;
  s.Floor();
  NewtonBody* chassis = s.Box(2, 0.5f, 4, 0, 1, 0, 800);
  NewtonJoint* car = FourTireCar(chassis);
  ASSERT_NE(car, nullptr);
  Drive(car, 0.4f);
  s.Step(30);  // on its wheels and under way
  const auto before = AllocCounter::Count();
  s.Step(30);
  EXPECT_EQ(AllocCounter::Count() - before, 0);
  EXPECT_GT(Scene::Matrix(chassis)[13], 0.3f);  // still on its wheels
  NewtonDestroyJoint(s.world, car);
}

TEST(PhysicsLib, VehicleTiresKeepTheirPlaceWhenTheChassisIsRebuilt) {
  // The chassis's centre of mass sits 0.5 above its origin; switching its mass
  // on after the tires were added must leave them where they were put.
  ASSERT_NE(InitJointLibrary(), 0);
  Scene s;
  s.Floor();
  auto up = scene::Translation(0, 0.5f, 0);
  NewtonCollision* hull = s.Keep(NewtonCreateBox(s.world, 2, 0.5f, 4, up.data()));
  NewtonBody* chassis = s.Add(s.Keep(NewtonCreateCompoundCollision(s.world, 1, &hull)), 0, 1, 0, 0);
  float front[3] = {0, 0, 1}, upDir[3] = {0, 1, 0};
  NewtonJoint* car = CreateCustomMultiBodyVehicle(front, upDir, chassis);
  ASSERT_NE(car, nullptr);
  for (int i = 0; i < 4; ++i) {
    float pos[3] = {i % 2 ? 1.0f : -1.0f, 1.0f, i < 2 ? 1.5f : -1.5f};
    CustomMultiBodyVehicleAddTire(car, nullptr, pos, 20, 0.4f, 0.3f, 0.3f, 85, 3);
  }
  s.SetMass(chassis, 800);
  s.Step(90);
  auto m = Scene::Matrix(chassis);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto t = Scene::Matrix(CustomMultiBodyVehicleGetTireBody(car, i));
    // Hung from (+-1, 0, +-1.5) in the chassis, at most the suspension length below.
    float below = m[13] - t[13];
    EXPECT_GT(below, -0.05f);
    EXPECT_LT(below, 0.35f);
    EXPECT_NEAR(t[14] - m[14], i < 2 ? 1.5f : -1.5f, 0.1f);
  }
  NewtonDestroyJoint(s.world, car);
}

TEST(PhysicsLib, ControllerShapedBodyStandsUprightOnAHeightField) {
  // The character controller's body: two upright cylinders in a compound,
  // held upright by two up-vector joints, on sloped ground.
  Scene s;
  std::vector<unsigned short> heights(17 * 17);
  for (int z = 0; z < 17; ++z)
    for (int x = 0; x < 17; ++x) heights[size_t(z * 17 + x)] = (unsigned short)(x * 20);  // 0.2 rise a metre
  std::vector<char> attrs(heights.size(), 0);
  s.Add(s.Keep(NewtonCreateHeightFieldCollision(s.world, 17, 17, 0, heights.data(), attrs.data(), 1, 0.01f)), -8, 0, -8);
  const float height = 1.7f, radius = 0.2f, step = 0.5f;
  auto outer = scene::Upright(0, height * 0.5f + step * 0.5f, 0);
  auto inner = scene::Upright(0, height * 0.5f, 0);
  NewtonCollision* parts[] = {s.Keep(NewtonCreateCylinder(s.world, radius, height - step, outer.data())),
                              s.Keep(NewtonCreateCylinder(s.world, radius * 0.5f, height, inner.data()))};
  NewtonBody* body = s.Add(s.Keep(NewtonCreateCompoundCollision(s.world, 2, parts)), 0, 3, 0, 1);
  float up[3] = {0, 1, 0}, fwd[3] = {0, 0, 1};
  NewtonJointSetStiffness(NewtonConstraintCreateUpVector(s.world, up, body), 1);
  NewtonJointSetStiffness(NewtonConstraintCreateUpVector(s.world, fwd, body), 1);
  s.Step(180);
  auto m = Scene::Matrix(body);
  EXPECT_NEAR(m[5], 1, 1e-4f);
  EXPECT_NEAR(m[10], 1, 1e-4f);
  // The feet stand on the slope (height 1.6 at x = 0), within the sliding it allows.
  EXPECT_NEAR(m[13], 1.6f + 0.2f * m[12], 0.05f);
}
