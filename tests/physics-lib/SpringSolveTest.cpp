// The vehicle's spring solve: the pushes of a few wheel configurations, the
// system they satisfy, and a step's solve that allocates nothing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "physics-lib/joint/SpringSolve.h"
#include "support/AllocCounter.h"

namespace {

using Vec = std::array<float, 3>;
// Where a wheel touches the ground: its arm from the chassis's centre of
// mass, the ground's normal, the spring's softness and the right-hand side
// (the spring's target speed less the speed the step brings).
struct Wheel {
  Vec arm, normal;
  float softness, rhs;
};
struct SpringCase {
  const char* name;
  float invMass;
  Vec invInertia;  // diagonal, in world axes
  std::vector<Wheel> wheels;
  std::vector<float> pushes;  // as the solve gave them when it was an elimination
};

Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The speed along wheel i's normal that a unit push at wheel j gives, plus
// wheel i's softness on the diagonal, as the vehicle fills it.
float Entry(const SpringCase& c, size_t i, size_t j) {
  const Wheel &a = c.wheels[i], &b = c.wheels[j];
  const Vec ta = Cross(a.arm, a.normal), tb = Cross(b.arm, b.normal);
  const Vec itb{c.invInertia[0] * tb[0], c.invInertia[1] * tb[1], c.invInertia[2] * tb[2]};
  return c.invMass * Dot(a.normal, b.normal) + Dot(ta, itb) + (i == j ? a.softness : 0.0f);
}

void Fill(qphys::SpringSolve& solve, const SpringCase& c) {
  ASSERT_TRUE(solve.Begin(c.wheels.size()));
  for (size_t i = 0; i < c.wheels.size(); ++i) {
    for (size_t j = 0; j <= i; ++j) solve.Entry(i, j) = Entry(c, i, j);
    solve.Rhs(i) = c.wheels[i].rhs;
  }
}

std::vector<SpringCase> Cases() {
  // A chassis of 800 kg, 2 x 1 x 4 m; springs of 85 and dampers of 9.2 per
  // unit of mass at 60 steps a second give a softness of about 0.007.
  const float m = 1.0f / 800, s = 0.00705f;
  const Vec box{1.0f / 1133, 1.0f / 1333, 1.0f / 333};
  const Vec up{0, 1, 0}, slope{0, 0.94f, 0.34121f};
  return {
      {"one wheel", m, box, {{{0.8f, -0.5f, 1.3f}, up, s, 0.56f}}, {47.8079338f}},
      {"four wheels on level ground", m, box,
       {{{0.8f, -0.5f, 1.3f}, up, s, 0.56f}, {{-0.8f, -0.5f, 1.3f}, up, s, 0.56f},
        {{0.8f, -0.5f, -1.3f}, up, s, 0.52f}, {{-0.8f, -0.5f, -1.3f}, up, s, 0.5f}},
       {45.9490318f, 46.6889381f, 43.5261803f, 41.4292068f}},
      {"four wheels, one over a dip would pull", m, box,
       {{{0.8f, -0.5f, 1.3f}, up, s, 0.56f}, {{-0.8f, -0.5f, 1.3f}, up, s, -0.6f},
        {{0.8f, -0.5f, -1.3f}, up, s, 0.52f}, {{-0.8f, -0.5f, -1.3f}, up, s, 0.5f}},
       {52.2520294f, 0, 33.3986359f, 49.9996338f}},
      {"six wheels across a slope, the last would pull", m, box,
       {{{0.9f, -0.6f, 1.6f}, slope, s, 0.7f}, {{-0.9f, -0.6f, 1.6f}, slope, s, 0.65f},
        {{0.9f, -0.55f, 0.0f}, slope, s, 0.3f}, {{-0.9f, -0.55f, 0.0f}, slope, 2 * s, 0.2f},
        {{0.9f, -0.5f, -1.6f}, up, s, 0.05f}, {{-0.9f, -0.5f, -1.6f}, up, s, -0.1f}},
       {43.3532639f, 46.4035225f, 13.3760624f, 4.66706133f, 10.1419897f, 0}},
      {"two wheels that both pull", m, box,
       {{{0.8f, -0.5f, 1.3f}, up, s, -0.2f}, {{-0.8f, -0.5f, -1.3f}, up, s, -0.4f}}, {0, 0}},
      // Two wheels without softness at one point: no push of one is free of
      // the other's, and the springs push nowhere.
      {"stiff wheels at one point", m, box,
       {{{0.8f, -0.5f, 1.3f}, up, 0, 0.56f}, {{0.8f, -0.5f, 1.3f}, up, 0, 0.5f}}, {0, 0}},
  };
}

TEST(SpringSolve, GivesThePushesOfEachWheelConfigurationAndSatisfiesItsSystem) {
  for (const SpringCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    qphys::SpringSolve solve;
    solve.Reserve(8);
    Fill(solve, c);
    solve.Solve();
    const size_t n = c.wheels.size();
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(solve.Push(i), c.pushes[i], 1e-4f * (1 + c.pushes[i]));
      EXPECT_GE(solve.Push(i), 0.0f);
    }
    // The wheels that push meet their rows exactly; those let go push 0 and
    // would have pulled.
    for (size_t i = 0; i < n && c.pushes[i] > 0; ++i) {
      double row = 0;
      for (size_t j = 0; j < n; ++j) row += double(Entry(c, i, j)) * solve.Push(j);
      EXPECT_NEAR(row, c.wheels[i].rhs, 1e-5) << "wheel " << i;
    }
  }
}

TEST(SpringSolve, AStepsSolveAllocatesNothingAndMoreWheelsThanReservedPushNone) {
  qphys::SpringSolve solve;
  solve.Reserve(6);
  const std::vector<SpringCase> cases = Cases();
  double total = 0, expected = 0;
  const auto before = AllocCounter::Count();
  for (const SpringCase& c : cases) {
    Fill(solve, c);
    solve.Solve();
    for (size_t i = 0; i < c.wheels.size(); ++i) total += solve.Push(i);
  }
  EXPECT_EQ(AllocCounter::Count() - before, 0);
  for (const SpringCase& c : cases)
    for (float p : c.pushes) expected += p;
  EXPECT_NEAR(total, expected, 1e-2);

  EXPECT_FALSE(solve.Begin(7));
  EXPECT_EQ(solve.Size(), 0u);
  solve.Solve();
}

}  // namespace
