#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "MathTestUtil.h"
#include "core/Error.h"
#include "core/Mat4.h"
#include "support/AllocCounter.h"

TEST(MathMat4, NewMatrixIsZeroAndIdentityIsNeutral) {
  const TMat4 zero;
  for (int n = 0; n < 16; ++n) EXPECT_EQ(zero.Pointer()[n], 0);
  MathRandom rnd;
  TMat4 m;
  for (int n = 0; n < 16; ++n) m.Pointer()[n] = rnd.Uniform(-5, 5);
  EXPECT_EQ(TMat4::Identity().Times(m), m);
  EXPECT_EQ(m.Times(TMat4::Identity()), m);
  TMat4 l = m;
  l.LoadIdentity();
  EXPECT_EQ(l, TMat4::Identity());
}

TEST(MathMat4, TimesAppliesRightOperandFirst) {
  const TMat4 t = TMat4::FromTranslation(TVec3{10, 0, 0});
  const TMat4 r = TMat4::FromYaw(90);
  // A yaw of 90 degrees takes +X to +Z (left-handed, Y up).
  EXPECT_TRUE(VecNear(t.Times(r).TimesPoint(TVec3{1, 0, 0}), TVec3{10, 0, 1}));
  EXPECT_TRUE(VecNear(r.Times(t).TimesPoint(TVec3{1, 0, 0}), TVec3{0, 0, 11}));
}

TEST(MathMat4, ElementaryRotationsFollowTheLeftHandedConventions) {
  // Positive yaw turns the forward axis (+Z) to the left, positive pitch
  // tips it down, positive roll takes +X toward +Y; Euler angles through a
  // quaternion turn the same way.
  const struct { TMat4 m; TVec3 in, out; } cases[] = {
      {TMat4::FromYaw(90), {0, 0, 1}, {-1, 0, 0}},
      {TMat4::FromYaw(90), {1, 0, 0}, {0, 0, 1}},
      {TMat4::FromPitch(90), {0, 0, 1}, {0, -1, 0}},
      {TMat4::FromPitch(90), {0, 1, 0}, {0, 0, 1}},
      {TMat4::FromRoll(90), {1, 0, 0}, {0, 1, 0}},
      {TMat4::FromRoll(90), {0, 1, 0}, {-1, 0, 0}},
      {TMat4::FromRotation(Vec3(0, 90, 0).ToQuat()), {0, 0, 1}, {-1, 0, 0}},
      {TMat4::FromRotation(Vec3(90, 0, 0).ToQuat()), {0, 0, 1}, {0, -1, 0}},
      {TMat4::FromRotation(Vec3(0, 0, 90).ToQuat()), {1, 0, 0}, {0, 1, 0}},
      // Roll first, then pitch, then yaw: roll takes +Y to -X and yaw -X to -Z;
      // pitch tips +Z to -Y, which yaw leaves alone.
      {TMat4::FromYawPitchRoll(90, 0, 90), {0, 1, 0}, {0, 0, -1}},
      {TMat4::FromYawPitchRoll(90, 90, 0), {0, 0, 1}, {0, -1, 0}},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(VecNear(c.m.TimesVector(c.in), c.out)) << c.in.ToString() << "\n" << c.m.ToString();
}

TEST(MathMat4, PointsAndVectors) {
  const TMat4 t = TMat4::FromTranslation(TVec3{1, 2, 3});
  EXPECT_EQ(t.TimesPoint(TVec3{1, 1, 1}), (TVec3{2, 3, 4}));
  EXPECT_EQ(t.TimesVector(TVec3{1, 1, 1}), (TVec3{1, 1, 1}));
  EXPECT_EQ(t.Translation(), (TVec3{1, 2, 3}));
  // A projection's point transform returns clip coordinates without the divide.
  const TMat4 p = TMat4::FromFrustum(-1, 1, -1, 1, 1, 100);
  const TVec3 clip = p.TimesPoint(TVec3{0.5f, 0.5f, 10});
  EXPECT_NEAR(clip.x, 0.5f, 1e-6f);
  EXPECT_NEAR(clip.y, 0.5f, 1e-6f);
  EXPECT_NEAR(clip.z, 810.0f / 99, 1e-5f);
  EXPECT_EQ(TMat4::FromScale(TVec3{2, 3, 4}).Scale(), (TVec3{2, 3, 4}));
}

TEST(MathMat4, NonAffineMatrixFailsTheAssert) {
  TMat4 a = TMat4::Identity();
  a.tw = 0.5f;
  TMat4 b = TMat4::Identity();
  b.kw = -0.5f;
  for (const TMat4& m : {a, b}) {
    EXPECT_THROW(m.Determinant(), FatalError);
    try {
      m.Inverse();
      ADD_FAILURE();
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), "Assert failed");
    }
    EXPECT_THROW(m.TimesNormal(TVec3{1, 0, 0}), FatalError);
  }
  // The w row's limits: 0.001 either way for iw, jw, kw and 0.999 for tw,
  // inclusive; NaN never passes.
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  const struct {
    float iw, jw, kw, tw;
    bool affine;
  } rows[] = {
      {0.001f, -0.001f, -0.0f, 0.999f, true}, {0, 0, 0, 2, true},      {0, 0, 0, inf, true},
      {0.0011f, 0, 0, 1, false},               {0, -0.0011f, 0, 1, false}, {0, 0, 1e30f, 1, false},
      {0, 0, -inf, 1, false},                  {nan, 0, 0, 1, false},     {0, 0, nan, 1, false},
      {0, 0, 0, 0.998f, false},                {0, 0, 0, nan, false},     {0, 0, 0, -inf, false},
  };
  for (const auto& r : rows) {
    TMat4 m = TMat4::Identity();
    m.iw = r.iw;
    m.jw = r.jw;
    m.kw = r.kw;
    m.tw = r.tw;
    TMat4 out;
    if (r.affine) {
      EXPECT_NO_THROW(m.Inverse(&out)) << m.ToString();
      EXPECT_NO_THROW(m.Determinant());
    } else {
      EXPECT_THROW(m.Inverse(&out), FatalError) << m.ToString();
      EXPECT_THROW(m.Determinant(), FatalError);
    }
  }
}

// The inverse's affine check, whichever code makes it, is the rule: |iw|,
// |jw| and |kw| at most 0.001 and tw at least 0.999 (NaN never passes); a
// matrix that fails it raises "Assert failed" and leaves the result as it
// was. One seeded sweep over w rows: each component near its limit (within
// a factor of 0.5 to 2, either sign), zero, far off (1e30) or not a number,
// tw also near 0.999 or infinite; oracle: the rule written out.
TEST(MathMat4, TheAffineCheckFollowsItsRuleOverASweepOfWRows) {
  std::mt19937 random(76);
  std::uniform_real_distribution<float> factor(0.5f, 2.0f);
  std::uniform_int_distribution<int> pick(0, 5);
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  auto component = [&](float limit) {
    switch (pick(random)) {
      case 0: return 0.0f;
      case 1: return limit * factor(random);
      case 2: return -limit * factor(random);
      case 3: return limit;
      case 4: return nan;
      default: return pick(random) < 3 ? 1e30f : -inf;
    }
  };
  int failed = 0, refused = 0;
  for (int c = 0; c < 400; ++c) {
    TMat4 m = TMat4::FromTransRotScale(TVec3{1, 2, 3}, Vec3(10, 20, 30).ToQuat(), Vec3(2));
    m.iw = component(0.001f);
    m.jw = component(0.001f);
    m.kw = component(0.001f);
    m.tw = pick(random) == 0 ? inf : 0.999f * factor(random);
    const bool affine = std::fabs(m.iw) <= 0.001f && std::fabs(m.jw) <= 0.001f && std::fabs(m.kw) <= 0.001f &&
                        m.tw >= 0.999f;
    TMat4 out;
    out.ix = 42;
    bool raised = false;
    try {
      m.Inverse(&out);
    } catch (const FatalError& e) {
      raised = std::string(e.what()) == "Assert failed";
    }
    refused += raised;
    if (raised == !affine && (affine || out.ix == 42)) continue;
    ++failed;
    ADD_FAILURE() << "case " << c << ": w row (" << m.iw << ", " << m.jw << ", " << m.kw << ", " << m.tw
                  << ") is " << (affine ? "" : "not ") << "affine, the inverse " << (raised ? "raised" : "did not raise")
                  << ", result's ix " << out.ix;
  }
  EXPECT_EQ(failed, 0) << "of 400 cases";
  EXPECT_GT(refused, 100) << "both sides of the rule are swept";
  EXPECT_LT(refused, 390);
}

TEST(MathMat4, InverseOfAffineMatricesGivesIdentity) {
  MathRandom rnd;
  for (int n = 0; n < 500; ++n) {
    const TMat4 m = rnd.Affine();
    EXPECT_TRUE(MatNear(m.Times(m.Inverse()), TMat4::Identity(), 2e-4f)) << m.ToString();
    EXPECT_TRUE(MatNear(m.Inverse().Times(m), TMat4::Identity(), 2e-4f)) << m.ToString();
  }
  // A pure rotation and translation: MyInverse agrees with Inverse.
  const TMat4 rt = TMat4::FromTransRotScale(TVec3{1, 2, 3}, Vec3(10, 20, 30).ToQuat(), Vec3(1));
  EXPECT_TRUE(MatNear(rt.MyInverse(), rt.Inverse()));
}

TEST(MathMat4, InverseIntoResultKeepsItsWColumnAndMayAlias) {
  const TMat4 m = TMat4::FromTransRotScale(TVec3{1, 2, 3}, Vec3(10, 20, 30).ToQuat(), Vec3(2));
  TMat4 r;
  r.iw = 7;
  EXPECT_EQ(m.Inverse(&r), &r);
  EXPECT_EQ(r.iw, 7);
  EXPECT_EQ(m.Inverse().iw, 0);
  TMat4 self = m;
  self.Inverse(&self);
  EXPECT_EQ(self, m.Inverse());
}

// The product and the inverse are the written formulas evaluated in float,
// entry for entry, to the bit (signed zeros included: the identity's
// inverse has -0 where -c multiplies a zero difference), whatever the
// vector code does to spread the work. The inverse keeps the result's iw,
// jw and kw, tolerates w components within the affine limits, and a
// singular matrix still leaves them alone.
TEST(MathMat4, ProductAndInverseFollowTheirFormulasToTheBit) {
  const auto same = [](const TMat4& a, const TMat4& b) {
    for (int n = 0; n < 16; ++n)
      if (std::memcmp(&a.Pointer()[n], &b.Pointer()[n], sizeof(float)) != 0)
        return ::testing::AssertionFailure() << "entry " << n << ":\n" << a.ToString() << "vs\n" << b.ToString();
    return ::testing::AssertionSuccess();
  };
  const auto product = [](const TMat4& a, const TMat4& b) {
    TMat4 r;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) {
        const float* x = a.Pointer();
        const float* y = b.Pointer() + 4 * c;
        r.Pointer()[4 * c + row] = x[row] * y[0] + x[4 + row] * y[1] + x[8 + row] * y[2] + x[12 + row] * y[3];
      }
    return r;
  };
  const auto inverse = [](const TMat4& m, TMat4 r) {
    const float c = 1 / (m.ix * (m.jy * m.kz - m.jz * m.ky) - m.iy * (m.jx * m.kz - m.jz * m.kx) +
                         m.iz * (m.jx * m.ky - m.jy * m.kx));
    r.ix = c * (m.jy * m.kz - m.jz * m.ky);
    r.iy = -c * (m.iy * m.kz - m.iz * m.ky);
    r.iz = c * (m.iy * m.jz - m.iz * m.jy);
    r.jx = -c * (m.jx * m.kz - m.jz * m.kx);
    r.jy = c * (m.ix * m.kz - m.iz * m.kx);
    r.jz = -c * (m.ix * m.jz - m.iz * m.jx);
    r.kx = c * (m.jx * m.ky - m.jy * m.kx);
    r.ky = -c * (m.ix * m.ky - m.iy * m.kx);
    r.kz = c * (m.ix * m.jy - m.iy * m.jx);
    r.tx = -(m.tx * r.ix + m.ty * r.jx + m.tz * r.kx);
    r.ty = -(m.tx * r.iy + m.ty * r.jy + m.tz * r.ky);
    r.tz = -(m.tx * r.iz + m.ty * r.jz + m.tz * r.kz);
    r.tw = 1;
    return r;
  };
  MathRandom rnd;
  for (int n = 0; n < 200; ++n) {
    TMat4 a, b;
    for (int e = 0; e < 16; ++e) {
      a.Pointer()[e] = rnd.Uniform(-5, 5);
      b.Pointer()[e] = rnd.Uniform(-5, 5);
    }
    EXPECT_TRUE(same(a.Times(b), product(a, b)));
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  std::vector<TMat4> inputs = {TMat4::Identity(), TMat4::FromTranslation(TVec3{1, -2, 3}), TMat4::FromYaw(90), TMat4()};
  inputs.back().tw = 1;  // singular: a zero 3x3
  TMat4 tilted = rnd.Affine();
  tilted.iw = 0.001f;
  tilted.jw = -0.001f;
  tilted.kw = -0.0f;
  tilted.tw = inf;
  inputs.push_back(tilted);
  for (int n = 0; n < 200; ++n) inputs.push_back(rnd.Affine());
  const float kept[][3] = {{0, 0, 0}, {7, -0.0f, -3}, {nan, inf, -inf}, {1e-40f, -1e30f, 0.5f}};
  for (const TMat4& m : inputs)
    for (const auto& w : kept) {
      TMat4 r;
      r.iw = w[0];
      r.jw = w[1];
      r.kw = w[2];
      const TMat4 expected = inverse(m, r);
      m.Inverse(&r);
      EXPECT_TRUE(same(r, expected)) << "inverse of\n" << m.ToString();
      EXPECT_TRUE(same(m.Inverse(), inverse(m, TMat4())));
    }
}

TEST(MathMat4, ResultFormsAndMakersAllocateNothing) {
  const TQuat q = Vec3(10, 20, 30).ToQuat();
  const TMat4 m = TMat4::FromTransRotScale(TVec3{1, 2, 3}, q, Vec3(2));
  TMat4 r;
  TQuat qr;
  const auto before = AllocCounter::Count();
  m.Inverse(&r);
  TMat4::FromRotation(q, &r);
  m.Rotation2(&qr);
  r.MakeTransRotScale(TVec3{1, 2, 3}, q, Vec3(2));
  r.MakeRotation(q);
  r.MakeScale(TVec3{1, 2, 3});
  r.MakeTranslation(TVec3{1, 2, 3});
  r.LoadIdentity();
  EXPECT_EQ(AllocCounter::Count() - before, 0);
}

TEST(MathMat4, FromRotationIntoResultKeepsTranslation) {
  TMat4 m = TMat4::FromTranslation(TVec3{4, 5, 6});
  TMat4::FromRotation(Vec3(0, 90, 0).ToQuat(), &m);
  EXPECT_EQ(m.Translation(), (TVec3{4, 5, 6}));
  EXPECT_TRUE(VecNear(m.I(), TVec3{0, 0, 1}));
}

TEST(MathMat4, EulerMatrixMatchesQuaternionMatrix) {
  EXPECT_EQ(TMat4::FromYawPitchRoll(0, 0, 0), TMat4::Identity());
  EXPECT_EQ(TMat4::FromYawPitchRoll(90, 0, 0), TMat4::FromYaw(90));
  EXPECT_TRUE(VecNear(TMat4::FromYaw(90).I(), TVec3{0, 0, 1}));
  MathRandom rnd;
  for (int n = 0; n < 1000; ++n) {
    TVec3 e = rnd.Vec(-180, 180);
    if (n % 4 == 1) e.x = 0;  // the zero-angle shortcuts
    if (n % 4 == 2) e.y = 0;
    if (n % 4 == 3) e.z = 0;
    EXPECT_TRUE(MatNear(TMat4::FromRotation(e.ToQuat()), TMat4::FromYawPitchRoll(e.y, e.x, e.z), 1e-5f))
        << e.ToString();
  }
}

TEST(MathMat4, Rotation2InvertsFromRotation) {
  MathRandom rnd;
  for (int n = 0; n < 500; ++n) {
    const TQuat q = rnd.Rotation();
    EXPECT_TRUE(SameRotation(TMat4::FromRotation(q).Rotation2(), q)) << q.ToString();
  }
  // A half turn about Y has trace -1 and takes the Y case.
  const TQuat y180 = TMat4::FromYaw(180).Rotation2();
  EXPECT_NEAR(std::fabs(y180.y), 1, 1e-6f);
  EXPECT_EQ(TMat4{}.Rotation2(), Quat(0, 0, 0, 0.5f));
  // Rotation removes scale first.
  const TQuat q = Vec3(10, 20, 30).ToQuat();
  EXPECT_TRUE(SameRotation(TMat4::FromTransRotScale(TVec3{1, 2, 3}, q, TVec3{2, 3, 4}).Rotation(), q));
}

TEST(MathMat4, TransRotScaleScalesThenRotatesThenMoves) {
  MathRandom rnd;
  for (int n = 0; n < 200; ++n) {
    const TVec3 t = rnd.Vec(-10, 10), s = rnd.Vec(0.5f, 2);
    const TQuat q = rnd.Rotation();
    const TMat4 expect =
        TMat4::FromTranslation(t).Times(TMat4::FromRotation(q)).Times(TMat4::FromScale(s));
    EXPECT_TRUE(MatNear(TMat4::FromTransRotScale(t, q, s), expect, 1e-4f));
  }
  TMat4 m;
  m.kw = 3;  // left alone by the maker
  m.MakeTransRotScale(TVec3{1, 2, 3}, TQuat{}, TVec3{2, 2, 2});
  EXPECT_EQ(m.kw, 3);
  EXPECT_EQ(m.TimesPoint(TVec3{1, 1, 1}), (TVec3{3, 4, 5}));
}

TEST(MathMat4, NormalsAndPlanesUseTheInverseTranspose) {
  const TMat4 m = TMat4::FromScale(TVec3{2, 1, 1});
  // The normal of the plane x + y = 0 under a stretch along x.
  const TVec3 n = m.TimesNormal(TVec3{1, 1, 0});
  EXPECT_TRUE(VecNear(n, TVec3{0.5f, 1, 0}));
  const TPlane p = TMat4::FromTranslation(TVec3{0, 5, 0}).TimesPlane(TPlane::Ground());
  EXPECT_TRUE(VecNear(p.Normal(), TVec3{0, 1, 0}));
  EXPECT_NEAR(p.d, -5, 1e-6f);
  const TLine l = TMat4::FromTranslation(TVec3{1, 0, 0}).TimesLine(Line(0, 0, 0, 0, 2, 0));
  EXPECT_EQ(l, Line(1, 0, 0, 0, 2, 0));
}

TEST(MathMat4, DirectionAndProjections) {
  EXPECT_EQ(TMat4::FromDirection(TVec3{0, 0, 1}), TMat4::Identity());
  const TMat4 d = TMat4::FromDirection(TVec3{1, 0, 0});
  EXPECT_TRUE(VecNear(d.K(), TVec3{1, 0, 0}));
  EXPECT_TRUE(VecNear(d.J(), TVec3{0, 1, 0}));
  const TVec3 up{0, 0, 1};
  const TMat4 flat = TMat4::FromDirection(TVec3{0, 0, 5}, &up);
  EXPECT_EQ(flat.I(), TVec3{});
  EXPECT_EQ(flat.J(), TVec3{});

  const TMat4 inf = TMat4::FromInfiniteFrustum(-1, 1, -0.5f, 0.5f, 1);
  EXPECT_EQ(inf.ix, 1);
  EXPECT_EQ(inf.jy, 2);
  EXPECT_FLOAT_EQ(inf.kz, 0.999f);
  EXPECT_FLOAT_EQ(inf.tz, -0.999f);
  // Left-handed depth: near at -1, far at +1.
  const TMat4 f = TMat4::FromFrustum(-1, 1, -1, 1, 1, 100);
  auto depth = [&](float z) { return (f.kz * z + f.tz) / (f.kw * z + f.tw); };
  EXPECT_NEAR(depth(1), -1, 1e-5f);
  EXPECT_NEAR(depth(100), 1, 1e-5f);
  const TMat4 o = TMat4::FromOrtho(0, 10, 0, 10, 1, 11);
  EXPECT_TRUE(VecNear(o.TimesPoint(TVec3{10, 0, 1}), TVec3{1, -1, -1}));
  EXPECT_TRUE(VecNear(o.TimesPoint(TVec3{0, 10, 11}), TVec3{-1, 1, 1}));
}

TEST(MathMat4, TransposeCofactorAndDeterminant) {
  TMat4 m;
  for (int n = 0; n < 16; ++n) m.Pointer()[n] = float(n + 1);
  const TMat4 t = m.Transpose();
  EXPECT_EQ(t.iw, m.tx);
  EXPECT_EQ(t.tx, m.iw);
  EXPECT_EQ(t.Transpose(), m);
  const TMat4 r = TMat4::FromTransRotScale(TVec3{1, 2, 3}, Vec3(10, 20, 30).ToQuat(), TVec3{2, 3, 4});
  EXPECT_NEAR(r.Determinant(), 24, 1e-4f);
  // The cofactor matrix of a rotation scaled by s is the rotation scaled by s^2.
  const TMat4 s = TMat4::FromTransRotScale(TVec3{}, Vec3(10, 20, 30).ToQuat(), Vec3(2));
  const TMat4 c = s.Cofactor();
  EXPECT_TRUE(VecNear(c.I(), s.I().Scale(2), 1e-5f));
  EXPECT_EQ(c.tw, 0);
}

TEST(MathMat4, TextForm) {
  EXPECT_EQ(TMat4::Identity().ToString(),
            "Mat4{\n"
            "1.00000000,0.00000000,0.00000000,0.00000000\n"
            "0.00000000,1.00000000,0.00000000,0.00000000\n"
            "0.00000000,0.00000000,1.00000000,0.00000000\n"
            "0.00000000,0.00000000,0.00000000,1.00000000\n"
            "}\n");
  EXPECT_EQ(TMat4::Identity().ToMat3(), (TMat3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}
