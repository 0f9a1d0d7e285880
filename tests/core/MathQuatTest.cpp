/*
 * Fixes the quaternion conventions: component order x, y, z, w, Euler angles in degrees, the signs
 * of turns about each axis and the order in which products apply. Known values come first, then
 * random rotations from a fixed seed check that conversions undo each other and agree with the
 * matrix code. Inputs a rounding step outside the unit range check that no NaN escapes. Changing a
 * sign or an operand order here would also have to change TMat4::FromRotation to match.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MathTestUtil.h"
#include "core/Mat4.h"
#include "core/Quat.h"
#include "support/AllocCounter.h"

TEST(MathQuat, DefaultIsIdentity) {
  EXPECT_EQ(TQuat{}, Quat(0, 0, 0, 1));
  EXPECT_EQ(TQuat{}.IsNull(), 1);
  // IsNull compares components with the identity, so (0,0,0,-1) is not null although it stands for
  // the same rotation.
  EXPECT_EQ(Quat(0, 0, 0, -1).IsNull(), 0);
  // The vector part is negated with no division by the length, so this undoes a rotation only for
  // unit quaternions.
  EXPECT_EQ(Quat(1, 2, 3, 4).Inverse(), Quat(-1, -2, -3, 4));
  EXPECT_EQ(Quat(0, 0, 0, 2).Normalize(), TQuat{});
  EXPECT_EQ(Quat(1, 2, 3, 4).ToString(), "Quat(1.00000000,2.00000000,3.00000000,4.00000000)");
}

TEST(MathQuat, EulerToQuaternion) {
  // h is both the sine and the cosine of 45 degrees, half of the 90 degree turns below. Turns in x
  // and z carry a minus sign; y does not.
  const float h = 0.7071068f;
  const struct { TVec3 euler; TQuat q; } cases[] = {
      {{0, 90, 0}, {0, h, 0, h}},
      {{90, 0, 0}, {-h, 0, 0, h}},
      {{0, 0, 90}, {0, 0, -h, h}},
      {{30, 45, 60}, {-0.0222600f, 0.4396797f, -0.5319757f, 0.7233174f}},
  };
  for (auto c : cases) EXPECT_TRUE(QuatNear(c.euler.ToQuat(), c.q, 2e-6f)) << c.euler.ToString();
  EXPECT_TRUE(VecNear(Vec3(30, 45, 60).ToQuat().ToEuler(), TVec3{30, 45, 60}, 2e-4f));
}

TEST(MathQuat, EulerRoundTripsForPitchInsideNinety) {
  MathRandom rnd;
  for (int n = 0; n < 2000; ++n) {
    // At a pitch of 90 degrees yaw and roll turn about the same axis and cannot be told apart, so
    // pitch stops at 89. The other two start just above -180, which could come back as +180.
    const TVec3 e{rnd.Uniform(-89, 89), rnd.Uniform(-179.9f, 180), rnd.Uniform(-179.9f, 180)};
    const TVec3 back = TVec3::FromQuat(TQuat::FromEuler(e));
    EXPECT_TRUE(VecNear(back, e, 0.02f)) << e.ToString();
  }
}

TEST(MathQuat, ToEulerNeverGivesNaNNearStraightUp) {
  // Rounding pushes the arc sine's argument just past 1 here.
  const TQuat q = Quat(-0.70710683f, 0, 0, 0.70710683f);
  const TVec3 e = q.ToEuler();
  EXPECT_FALSE(std::isnan(e.x));
  EXPECT_NEAR(e.x, 90, 0.01f);
  EXPECT_FALSE(std::isnan(Quat(0, 0, 0, 1.0000001f).Pitch()));
  EXPECT_EQ(Quat(-1, 0, 0, 1).Pitch(), 90);  // far outside the domain, clamped
}

TEST(MathQuat, AngleAxisConversions) {
  // A turn about +y equals positive yaw, while turns about +x and +z equal negative Euler angles.
  EXPECT_TRUE(QuatNear(TQuat::FromAngleAxis(90, TVec3{0, 1, 0}), Vec3(0, 90, 0).ToQuat()));
  EXPECT_TRUE(QuatNear(TQuat::FromAngleAxis(90, TVec3{1, 0, 0}), Vec3(-90, 0, 0).ToQuat()));
  EXPECT_TRUE(QuatNear(TQuat::FromAngleAxis(90, TVec3{0, 0, 1}), Vec3(0, 0, -90).ToQuat()));

  float angle = -1;
  // Starting from values that cannot be right shows that both outputs are written even for the
  // identity.
  TVec3 axis{5, 5, 5};
  TQuat{}.ToAngleAxis(angle, axis);
  EXPECT_EQ(angle, 0);
  EXPECT_EQ(axis, TVec3{});
  TQuat::FromAngleAxis(120, TVec3{0, 0, 1}).ToAngleAxis(angle, axis);
  EXPECT_NEAR(angle, 120, 1e-4f);
  EXPECT_TRUE(VecNear(axis, TVec3{0, 0, 1}));
  // |w| just above 1 from rounding: a zero turn, not a NaN angle.
  Quat(0, 0, 0, 1.0000001f).ToAngleAxis(angle, axis);
  EXPECT_EQ(angle, 0);
  EXPECT_EQ(axis, TVec3{});
  // A full turn with rounding noise in x: no huge axis.
  Quat(1e-8f, 0, 0, -1.0000001f).ToAngleAxis(angle, axis);
  EXPECT_EQ(angle, 360);
  EXPECT_EQ(axis, TVec3{});
  TQuat::FromAngleAxis(350, TVec3{0, 1, 0}).ToAngleAxis(angle, axis);
  // Here w = cos(175°) is negative, and the angle comes back as 350 instead of being folded into a
  // 10 degree turn the other way.
  EXPECT_NEAR(angle, 350, 1e-3f);
  EXPECT_TRUE(VecNear(axis, TVec3{0, 1, 0}, 1e-4f));
}

TEST(MathQuat, TimesAppliesLeftOperandFirst) {
  const TQuat a = Vec3(0, 90, 0).ToQuat(), b = Vec3(30, 0, 0).ToQuat();
  // Yaw first and then 30 about x reads back as roll -30, while the reverse order gives the plain
  // triple (30, 90, 0).
  EXPECT_TRUE(VecNear(a.Times(b).ToEuler(), TVec3{0, 90, -30}, 1e-3f));
  EXPECT_TRUE(VecNear(b.Times(a).ToEuler(), TVec3{30, 90, 0}, 1e-3f));
  // In matrix terms: FromRotation(a*b) = FromRotation(b) * FromRotation(a).
  MathRandom rnd;
  for (int n = 0; n < 100; ++n) {
    const TQuat p = rnd.Rotation(), q = rnd.Rotation();
    EXPECT_TRUE(MatNear(TMat4::FromRotation(p.Times(q)),
                        TMat4::FromRotation(q).Times(TMat4::FromRotation(p))));
    EXPECT_TRUE(QuatNear(p.Times(p.Inverse()), TQuat{}));
    EXPECT_EQ(p.Times(TQuat{}), p);
    EXPECT_EQ(TQuat{}.Times(p), p);
  }
}

TEST(MathQuat, SlerpInterpolatesAlongShorterArc) {
  const TQuat p = Vec3(10, 20, 30).ToQuat(), q = Vec3(-40, 100, 5).ToQuat();
  EXPECT_TRUE(QuatNear(p.Slerp(q, 0), p));
  EXPECT_TRUE(QuatNear(p.Slerp(q, 1), q));
  // Equal ends have no angle between them, so dividing by its sine would give NaN.
  EXPECT_TRUE(QuatNear(p.Slerp(p, 0.3f), p));
  const TQuat neg{-p.x, -p.y, -p.z, -p.w};
  // p and -p are the same rotation. Without flipping the sign of one end, the halfway blend would
  // cancel to zero.
  EXPECT_TRUE(QuatNear(p.Slerp(neg, 0.5f), p));
  // Halfway about one axis is the half angle.
  const TQuat y0 = Vec3(0, 0, 0).ToQuat(), y90 = Vec3(0, 90, 0).ToQuat();
  EXPECT_TRUE(QuatNear(y0.Slerp(y90, 0.5f), Vec3(0, 45, 0).ToQuat()));
}

TEST(MathQuat, SlerpIntoResultAllocatesNothingAndMayAlias) {
  const TQuat p = Vec3(10, 20, 30).ToQuat(), q = Vec3(-40, 100, 5).ToQuat();
  const TQuat expect = p.Slerp(q, 0.25f);
  TQuat r, a = p;
  TVec3 e;
  const auto before = AllocCounter::Count();
  EXPECT_EQ(p.Slerp(q, 0.25f, &r), &r);
  // The source is also the result, so its components must be read before the first one is
  // overwritten.
  a.Slerp(q, 0.25f, &a);
  expect.ToEuler(&e);
  EXPECT_EQ(AllocCounter::Count() - before, 0);
  EXPECT_EQ(r, expect);
  EXPECT_EQ(a, expect);
  EXPECT_EQ(e, expect.ToEuler());
}
