#include <gtest/gtest.h>

#include "WorldTestSupport.h"
#include "world/LinePick.h"

// Outside PointVisible, picks stop at nothing and ask the ray tests for the
// closest point (PointVisible puts both back to these values, too).
TEST(PickGlobals, TheSwitchesRestAtTheirDefaults) {
  EXPECT_EQ(PickAbort, 0);
  EXPECT_EQ(PickClosestPoint, 1);
}

// The physics ray pick has no use for a radius and leaves the line pick's.
TEST_F(WorldTest, ThePhysicsRayPickLeavesThePickRadiusAlone) {
  TVec3 a = Vec3(0, 0, 0), b = Vec3(0, 0, 10);
  EXPECT_EQ(LinePick(a, b, 0.25f), nullptr);
  EXPECT_FLOAT_EQ(PickRadius, 0.25f);
  TVec3 c = Vec3(0, 0, 0), d = Vec3(0, 0, 10);
  EXPECT_EQ(NewtonLinePick2(c, d, 5), nullptr);
  EXPECT_FLOAT_EQ(PickRadius, 0.25f);
  PickResult = nullptr;
}
