#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "MathTestUtil.h"
#include "core/Error.h"
#include "core/TForm.h"
#include "support/AllocCounter.h"

TEST(MathTForm, NullMeansWorldSpace) {
  const TVec3 p{1, 2, 3};
  EXPECT_EQ(TFormPointm(p, nullptr, nullptr), p);
  TVec3 r;
  EXPECT_EQ(TFormPointm(p, nullptr, nullptr, &r), &r);
  EXPECT_EQ(r, p);
  const TQuat q = Vec3(10, 20, 30).ToQuat();
  EXPECT_EQ(TFormQuatm(q, nullptr, nullptr), q);
}

TEST(MathTForm, TranslationMovesPointsNotVectors) {
  const TMat4 m = TMat4::FromTranslation(TVec3{10, 0, 0});
  const TVec3 p{1, 2, 3};
  EXPECT_EQ(TFormPointm(p, &m, nullptr), (TVec3{11, 2, 3}));
  EXPECT_EQ(TFormPointm(p, nullptr, &m), (TVec3{-9, 2, 3}));
  EXPECT_EQ(TFormVectorm(p, &m, nullptr), p);
  EXPECT_EQ(TFormVectorm(p, nullptr, &m), p);
}

TEST(MathTForm, NormalsGoThroughTheInverseTranspose) {
  const TMat4 m = TMat4::FromScale(TVec3{2, 1, 1});
  // Directions follow the scale; the surface x + y = 0 stretched along x
  // becomes x + 2y = 0, so its normal tilts the other way, to (1, 2, 0).
  EXPECT_EQ(TFormVectorm(TVec3{1, 1, 0}, &m, nullptr), (TVec3{2, 1, 0}));
  EXPECT_TRUE(VecNear(TFormNormalm(TVec3{1, 1, 0}, &m, nullptr), Vec3(1, 2, 0).Normalize()));
  EXPECT_TRUE(VecNear(TFormNormalm(TVec3{1, 1, 0}, nullptr, &m), Vec3(2, 1, 0).Normalize()));
  EXPECT_EQ(TFormNormalm(TVec3{}, &m, &m), TVec3{});
  EXPECT_TRUE(VecNear(TFormVectorm(TVec3{2, 1, 0}, nullptr, &m), TVec3{1, 1, 0}));
  // A space flattened along y still gives its floor an upward normal.
  const TMat4 flat = TMat4::FromScale(TVec3{1, 0, 1});
  EXPECT_TRUE(VecNear(TFormNormalm(TVec3{0, 3, 0}, &flat, nullptr), TVec3{0, 1, 0}));

  // Through any pair of spaces, mirrors included: the normal stays unit,
  // perpendicular to every direction of the surface, and on the side of it
  // that it pointed to.
  MathRandom rnd;
  for (int k = 0; k < 300; ++k) {
    const TMat4 a = rnd.Affine(), b = rnd.Affine();
    const TVec3 n = rnd.Vec(-1, 1).Normalize();
    const TVec3 along = n.Cross(rnd.Vec(-1, 1)).Normalize();
    const TVec3 p0 = rnd.Vec(-5, 5);
    for (const auto& [m1, m2] : {std::pair{&a, &b}, std::pair{&a, (const TMat4*)nullptr},
                                 std::pair{(const TMat4*)nullptr, &b}}) {
      const TVec3 carried = TFormNormalm(n, m1, m2);
      EXPECT_NEAR(carried.Length(), 1, 1e-4f);
      EXPECT_NEAR(carried.Dot(TFormVectorm(along, m1, m2).Normalize()), 0, 2e-3f);
      const TVec3 side = TFormPointm(p0.Plus(n), m1, m2).Minus(TFormPointm(p0, m1, m2));
      EXPECT_GT(carried.Dot(side), 0);
    }
  }
}

// A plane's n.p + d at a point equals the carried plane's at the carried
// point, under any scale: the plane's points stay on it, and texture
// coordinates computed from it stay the same.
TEST(MathTForm, PlanesKeepTheirValueAtCarriedPoints) {
  const TPlane y5{0, 1, 0, -5};
  EXPECT_EQ(TFormPlanem(y5, nullptr, nullptr), y5);
  const TMat4 twice = TMat4::FromScale(TVec3{2, 2, 2});
  const TPlane out = TFormPlanem(y5, &twice, nullptr);
  EXPECT_NEAR(out.SolveY(TVec3{}).y, 10, 1e-5f);
  EXPECT_NEAR(TFormPlanem(y5, nullptr, &twice).SolveY(TVec3{}).y, 2.5f, 1e-5f);

  MathRandom rnd;
  for (int k = 0; k < 300; ++k) {
    const TMat4 a = rnd.Affine(), b = rnd.Affine();
    const TPlane plane{rnd.Uniform(-2, 2), rnd.Uniform(-2, 2), rnd.Uniform(-2, 2), rnd.Uniform(-10, 10)};
    const TVec3 p = rnd.Vec(-10, 10);
    const float value = plane.Normal().Dot(p) + plane.d;
    for (const auto& [m1, m2] : {std::pair{&a, &b}, std::pair{&a, (const TMat4*)nullptr},
                                 std::pair{(const TMat4*)nullptr, &b}}) {
      const TPlane carried = TFormPlanem(plane, m1, m2);
      const float there = carried.Normal().Dot(TFormPointm(p, m1, m2)) + carried.d;
      EXPECT_NEAR(there, value, 2e-3f * (1 + std::fabs(value)));
    }
  }
}

TEST(MathTForm, RoundTripThroughTheSameSpaceIsIdentity) {
  MathRandom rnd;
  for (int n = 0; n < 500; ++n) {
    const TMat4 m = rnd.Affine();
    const TVec3 p = rnd.Vec(-50, 50);
    EXPECT_TRUE(VecNear(TFormPointm(p, &m, &m), p, 2e-3f)) << m.ToString();
    EXPECT_TRUE(VecNear(TFormVectorm(p, &m, &m), p, 2e-3f));
    // Carrying out and back through two spaces.
    const TMat4 k = rnd.Affine();
    const TVec3 there = TFormPointm(p, &m, &k);
    EXPECT_TRUE(VecNear(TFormPointm(there, &k, &m), p, 5e-3f));
    EXPECT_TRUE(VecNear(TFormPointm(p, &m, nullptr), m.TimesPoint(p), 1e-4f));
  }
}

TEST(MathTForm, QuaternionsThroughRotations) {
  MathRandom rnd;
  for (int n = 0; n < 200; ++n) {
    const TQuat q = rnd.Rotation();
    // Uniform scale drops out; a non-uniform one would shear the rotation.
    const TMat4 m = TMat4::FromTransRotScale(rnd.Vec(-10, 10), rnd.Rotation(), Vec3(rnd.Uniform(0.5f, 2)));
    EXPECT_TRUE(SameRotation(TFormQuatm(q, &m, &m), q, 2e-5f));
    // Into world space: the matrix's rotation applied after q's.
    const TMat4 r = TMat4::FromRotation(rnd.Rotation());
    EXPECT_TRUE(SameRotation(TFormQuatm(q, &r, nullptr), q.Times(r.Rotation2()), 2e-5f));
  }
}

TEST(MathTForm, ResultMayBeTheInputAndAllocatesNothing) {
  const TMat4 a = TMat4::FromTransRotScale(TVec3{1, 2, 3}, Vec3(10, 20, 30).ToQuat(), Vec3(2));
  const TMat4 b = TMat4::FromTranslation(TVec3{-4, 0, 9});
  const TVec3 expect = TFormPointm(TVec3{5, 6, 7}, &a, &b);
  const TVec3 expectN = TFormNormalm(TVec3{5, 6, 7}, &a, &b);
  TVec3 p{5, 6, 7}, r, n{5, 6, 7};
  const auto before = AllocCounter::Count();
  for (int k = 0; k < 100; ++k) TFormPointm(TVec3{5, 6, 7}, &a, &b, &r);
  TFormPointm(p, &a, &b, &p);
  TFormNormalm(n, &a, &b, &n);
  EXPECT_EQ(AllocCounter::Count() - before, 0);
  EXPECT_EQ(r, expect);
  EXPECT_EQ(p, expect);
  EXPECT_EQ(n, expectN);
}

TEST(MathTForm, NonAffineDestinationFailsTheAssert) {
  TMat4 m = TMat4::Identity();
  m.tw = 0.5f;
  EXPECT_THROW(TFormPointm(TVec3{1, 1, 1}, nullptr, &m), FatalError);
  // The source matrix's w row plays no part.
  EXPECT_EQ(TFormPointm(TVec3{1, 1, 1}, &m, nullptr), (TVec3{1, 1, 1}));
}
