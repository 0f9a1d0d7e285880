// The library never lets a NaN or an infinity into a step, nor out of one:
// non-finite values handed to a body are ignored, and a body the solver
// leaves non-finite goes back to where it was last finite and falls asleep,
// so one bad body never spreads to the bodies around it.
#include <cmath>
#include <functional>
#include <limits>

#include "Scene.h"

using scene::Scene;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool FiniteBody(const NewtonBody* b) {
  float m[16], v[3], w[3];
  NewtonBodyGetMatrix(b, m);
  NewtonBodyGetVelocity(b, v);
  NewtonBodyGetOmega(b, w);
  for (float f : m)
    if (!std::isfinite(f)) return false;
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(v[k]) || !std::isfinite(w[k])) return false;
  return true;
}

// A floor with n unit boxes of 1 kg, settled and asleep: the first `column`
// stacked at x = 0, the rest in a row beside the stack's foot.
std::vector<NewtonBody*> SettledBoxes(Scene& s, int n, int column) {
  s.Floor();
  std::vector<NewtonBody*> boxes;
  for (int i = 0; i < n; ++i)
    boxes.push_back(i < column ? s.Box(1, 1, 1, 0, 0.5f + float(i), 0, 1) : s.Box(1, 1, 1, float(i - column + 1), 0.5f, 0, 1));
  s.Step(240);
  return boxes;
}

float BodySpeed(const NewtonBody* b) {
  float v[3];
  NewtonBodyGetVelocity(b, v);
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

TEST(PhysicsLib, NonFiniteInputLeavesAStackAtRest) {
  struct Case {
    const char* what;
    std::function<void(NewtonBody*)> poison;
  };
  const float nan3[3] = {kNaN, 0, 0}, inf3[3] = {0, kInf, 0};
  const Case cases[] = {
      {"velocity", [&](NewtonBody* b) { NewtonBodySetVelocity(b, nan3); }},
      {"omega", [&](NewtonBody* b) { NewtonBodySetOmega(b, inf3); }},
      {"matrix", [&](NewtonBody* b) {
         float m[16];
         NewtonBodyGetMatrix(b, m);
         m[13] = kNaN;
         NewtonBodySetMatrix(b, m);
       }},
      {"mass", [&](NewtonBody* b) { NewtonBodySetMassMatrix(b, kNaN, 1, 1, 1); }},
      {"inertia", [&](NewtonBody* b) { NewtonBodySetMassMatrix(b, 1, kInf, 1, 1); }},
      {"centre of mass", [&](NewtonBody* b) { NewtonBodySetCentreOfMass(b, nan3); }},
      // Added by the force callback in every step.
      {"force", [&](NewtonBody* b) { Scene::ItemOf(b)->push[0] = kNaN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    std::vector<NewtonBody*> stack = SettledBoxes(s, 5, 5);
    std::vector<float> settled;
    for (NewtonBody* b : stack) settled.push_back(Scene::Y(b));
    c.poison(stack[2]);
    NewtonBodySetFreezeState(stack[2], 0);  // as the engine wakes a body it drives
    s.Step(120);
    for (size_t i = 0; i < stack.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(FiniteBody(stack[i]));
      EXPECT_NEAR(Scene::Y(stack[i]), settled[i], 0.02f);
      EXPECT_LT(BodySpeed(stack[i]), 0.05f);
    }
  }
}

TEST(PhysicsLib, ABodyTheSolverBlowsUpGoesBackToItsLastFiniteStateAsleep) {
  // Finite values so large that the step overflows them: the library cannot
  // refuse them on the way in, so it must catch what comes out.
  struct Case {
    const char* what;
    float velocity[3], omega[3];  // set once, radians per second
  } cases[] = {
      {"spin about every axis", {0, 0, 0}, {3e38f, 3e38f, 3e38f}},
      {"spin about one axis", {0, 0, 0}, {0, 3e38f, 0}},
      {"spin and speed", {0, -3e38f, 0}, {-3e38f, 0, 3e38f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    // A column of three with one box beside its foot.
    std::vector<NewtonBody*> boxes = SettledBoxes(s, 4, 3);
    std::vector<float> before;
    for (NewtonBody* b : boxes) before.push_back(Scene::Y(b));
    NewtonBody* bad = boxes[1];
    NewtonBodySetVelocity(bad, c.velocity);
    NewtonBodySetOmega(bad, c.omega);
    NewtonBodySetFreezeState(bad, 0);
    for (int i = 0; i < 60; ++i) {
      s.Step();
      for (NewtonBody* b : boxes) ASSERT_TRUE(FiniteBody(b)) << "step " << i;
    }
    // Asleep where it was last finite, and so is everything it touched.
    EXPECT_EQ(NewtonBodyGetSleepState(bad), 1);
    EXPECT_EQ(BodySpeed(bad), 0.0f);
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_NEAR(Scene::Y(boxes[i]), before[i], 0.02f) << i;
  }
}
