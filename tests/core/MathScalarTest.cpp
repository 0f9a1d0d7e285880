/*
 * Checks the scalar helpers and the raw float-array kernels, mostly at the edges: halves,
 * overflow, crossed bounds, zero and output that overlaps input. Several expected values record
 * the exact behaviour of approximations, such as the low FastSqrt results and the Log2 that lands
 * slightly high, so a more accurate replacement would fail here too. Matrices are 16 floats with
 * the translation at 12 to 14 and the w entries at 3, 7, 11 and 15.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>

#include "core/MathKernels.h"
#include "core/Maths.h"

TEST(MathScalar, RoundSendsHalvesTowardPlusInfinity) {
  // These results match floor(x + 0.5): -1.5 becomes floor(-1) = -1 and -2.6 becomes floor(-2.1) =
  // -3.
  const struct { float in; int out; } cases[] = {
      {0.5f, 1}, {1.4999f, 1}, {-0.5f, 0}, {-1.5f, -1}, {2.5f, 3}, {-2.5f, -2}, {-2.6f, -3}, {0, 0}};
  for (auto c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
}

TEST(MathScalar, RoundSaturatesInsteadOfOverflowing) {
  // Converting NaN or an out-of-range float to int is undefined in C++, so these cases need a
  // result chosen before the cast.
  EXPECT_EQ(Round(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(Round(1e20f), INT_MAX);
  EXPECT_EQ(Round(-1e20f), INT_MIN);
  EXPECT_EQ(Round(std::numeric_limits<float>::infinity()), INT_MAX);
}

TEST(MathScalar, Pow2PicksANearbyPowerByMode) {
  // Log2(100) is about 6.64. Mode 0 takes the nearest exponent, 7, mode -1 goes down to 6 and mode
  // 1 up to 7; the unknown mode 2 yields 0.
  EXPECT_EQ(Pow2(100, 0), 128);
  EXPECT_EQ(Pow2(100, -1), 64);
  EXPECT_EQ(Pow2(100, 1), 128);
  EXPECT_EQ(Pow2(100, 2), 0);
  // Log2 divides by 0.693147, so an exact power comes out slightly high and
  // rounding up goes one further.
  EXPECT_GT(Log2(256), 8.0f);
  EXPECT_EQ(Pow2(256, 1), 512);
  EXPECT_EQ(Pow2(256, 0), 256);
  EXPECT_EQ(Pow2(2, 1), 4);
  // Zero and negative numbers have no logarithm, so they give 0 in these modes.
  for (int mode : {-1, 0, 1}) {
    EXPECT_EQ(Pow2(0, mode), 0) << mode;
    EXPECT_EQ(Pow2(-5, mode), 0) << mode;
  }
  EXPECT_EQ(Pow2(INT_MAX, 1), INT_MAX);  // 2^32 saturates
}

TEST(MathScalar, ColoursPackAsArgb) {
  const int c = RGB(255, 128, 0);
  EXPECT_EQ(uint32_t(c), 0xFFFF8000u);
  EXPECT_EQ(Red(c), 255);
  EXPECT_EQ(Green(c), 128);
  EXPECT_EQ(Blue(c), 0);
  EXPECT_EQ(Alpha(c), 255);
  // 256 shifted into the green position is 0x10000, which lands in the lowest bit of red.
  EXPECT_EQ(uint32_t(RGB(0, 256, 0)), 0xFF010000u);  // components are not masked
  // The top alpha bit is the int's sign bit; a plain signed shift would give -128 here.
  EXPECT_EQ(Alpha(int(0x80000000u)), 128);
  EXPECT_EQ(uint32_t(RGBA(1, 2, 3, 4)), 0x04010203u);
  EXPECT_EQ(uint32_t(RGBA(0, 0, 0, 255)), 0xFF000000u);
}

TEST(MathScalar, ClampGivesMaxWhenBoundsAreCrossed) {
  EXPECT_EQ(Clamp(5, 0, 1), 1);
  EXPECT_EQ(Clamp(-5, 0, 1), 0);
  // The lower bound is applied first, raising 0.5 to 1, and the upper bound then brings it down to
  // 0.
  EXPECT_EQ(Clamp(0.5f, 1, 0), 0);
  EXPECT_EQ(Clamp(0.25f, 0, 1), 0.25f);
}

TEST(MathScalar, CurveSmoothsTowardTarget) {
  // The step is the remaining distance over the third argument: 0 + 10 / 4 = 2.5, then 2.5 + 7.5 /
  // 4 = 4.375. A divisor of 0.5 would reach 9.9 + 0.2 = 10.1, past the target.
  EXPECT_FLOAT_EQ(Curve(10, 0, 4), 2.5f);
  EXPECT_FLOAT_EQ(Curve(10, 2.5f, 4), 4.375f);
  EXPECT_EQ(Curve(10, 9.9f, 0.5f), 10);  // overshoot returns the target
  EXPECT_EQ(Curve(3, 3, 8), 3);
  EXPECT_EQ(Curve(10, 0, 1), 10);
}

TEST(MathScalar, IncStepsLinearlyWithoutPassingTarget) {
  // The step's own sign is ignored and the direction comes from the target: -3 still moves 0 up to
  // 3, and 3 moves 10 down to 7.
  EXPECT_EQ(Inc(10, 0, -3, 0.5f), 3);
  EXPECT_EQ(Inc(10, 9, 3, 0.5f), 10);
  EXPECT_EQ(Inc(10, 9.8f, 3, 0.5f), 10);
  EXPECT_EQ(Inc(0, 10, 3, 0.5f), 7);
  EXPECT_EQ(Inc(0, 1, 3, 0.5f), 0);
}

TEST(MathScalar, AnglesConvertThroughDoublePi) {
  EXPECT_EQ(Radians(180), 3.1415927f);
  EXPECT_FLOAT_EQ(Degrees(3.1415927f), 180);
  // The trigonometric helpers work in degrees; a tolerance of 1e-12 holds only if they compute in
  // double.
  EXPECT_NEAR(Sin(30), 0.5, 1e-12);
  EXPECT_NEAR(Cos(60), 0.5, 1e-12);
  EXPECT_NEAR(ATan2(1, 1), 45, 1e-12);
  EXPECT_NEAR(ASin(1), 90, 1e-12);
}

TEST(MathScalar, DeltaUlpsCountsRepresentableSteps) {
  EXPECT_EQ(DeltaUlps(0.0f, -0.0f), 0);
  EXPECT_EQ(DeltaUlps(1.0f, std::nextafter(1.0f, 2.0f)), 1);
  // 1.0f has the bit pattern 0x3F800000 = 1065353216, its distance from zero in steps, so -1 to 1
  // is twice that. Both zeros count as one point.
  EXPECT_EQ(DeltaUlps(-1.0f, 1.0f), 2130706432);
  EXPECT_EQ(DeltaUlps(std::bit_cast<float>(0x80000001u), std::bit_cast<float>(0x00000001u)), 2);
  EXPECT_EQ(UlpsEqual(1.0f, 1.0000001f, 1), 1);
  EXPECT_EQ(UlpsEqual(1.0f, 1.0000003f, 1), 0);
}

TEST(MathScalar, DeltaUlpsSaturatesForFarApartOppositeSigns) {
  // The two scales differ by more than 2^31 here; a wrapped 32-bit difference
  // would call -infinity and +infinity close.
  const float inf = std::numeric_limits<float>::infinity();
  // Each infinity is 2139095040 steps from zero, 4278190080 in total. Wrapped to 32 bits that
  // would be -16777216, well inside the 1 << 30 limit below.
  EXPECT_EQ(DeltaUlps(-inf, inf), INT_MAX);
  EXPECT_EQ(DeltaUlps(-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()), INT_MAX);
  EXPECT_EQ(UlpsEqual(-inf, inf, 1 << 30), 0);
}

TEST(MathKernels, FastSqrtMatchesItsBitTrick) {
  EXPECT_NEAR(FastSqrt(1), 0.988815f, 1e-6f);
  EXPECT_NEAR(FastSqrt(4), 1.977630f, 1e-6f);
  EXPECT_NEAR(FastSqrt(2), 1.477630f, 1e-6f);
  // Zero is not special-cased, so the root of 0 is a tiny positive number; callers cannot rely on
  // getting exact zero.
  EXPECT_GT(FastSqrt(0), 7.9e-20f);
  EXPECT_LT(FastSqrt(0), 8.1e-20f);
  // The relative error repeats with each factor of 4, and steps of 1.37 sample many places within
  // that cycle.
  for (float x = 0.001f; x < 1e6f; x *= 1.37f) {
    const float rel = FastSqrt(x) / std::sqrt(x) - 1;
    EXPECT_GT(rel, -0.023f) << x;
    EXPECT_LT(rel, 0.046f) << x;
  }
}

TEST(MathKernels, FastInverseSqrtTakesOneNewtonStep) {
  EXPECT_NEAR(FastInverseSqrt(1), 0.998307f, 1e-6f);
  EXPECT_NEAR(FastInverseSqrt(4), 0.5f, 0.002f);
  // Negative input: meaningless, but the pattern arithmetic must not
  // overflow (the sanitizer build aborts on signed overflow).
  volatile float negative = FastInverseSqrt(-4);
  (void)negative;
}

TEST(MathKernels, VectorNormalizeWorksInPlace) {
  float v[3] = {3, 0, 4};
  // Returns the length from before the division, which has to be computed before the shared array
  // is overwritten.
  EXPECT_EQ(VectorNormalize(v, v), 5);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0);
  EXPECT_FLOAT_EQ(v[2], 0.8f);
}

TEST(MathKernels, AffineMultiplyByIdentityCopiesAndLeavesWColumnAlone) {
  // The 9s show that the source's w entries are not used, and the -7 fill shows that entries 3, 7
  // and 11 are not written; entry 15 is set to 1.
  const float a[16] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 10, 11, 12, 9};
  const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float out[16];
  for (float& f : out) f = -7;
  AffineMatrixMultiply(a, id, out);
  const float expect[16] = {1, 2, 3, -7, 4, 5, 6, -7, 7, 8, 9, -7, 10, 11, 12, 1};
  for (int n = 0; n < 16; ++n) EXPECT_EQ(out[n], expect[n]) << n;
}

TEST(MathKernels, AffineMultiplyMayWriteIntoAnOperand) {
  // A translation by (1, 2, 3) after a uniform scale of 2, computed into a
  // separate array and into each operand in turn.
  const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  const float s[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 5, 5, 1};
  float expect[16] = {0};
  AffineMatrixMultiply(t, s, expect);
  // The opposite order would scale the 1 as well, giving 2 * 1 + 5 = 7.
  EXPECT_EQ(expect[12], 6);  // 5 + 1
  float a[16], b[16];
  std::copy(t, t + 16, a);
  // Every result entry mixes several inputs, so storing results straight into an operand would
  // corrupt the later ones.
  AffineMatrixMultiply(a, s, a);
  std::copy(s, s + 16, b);
  AffineMatrixMultiply(t, b, b);
  for (int n = 0; n < 16; ++n) {
    EXPECT_EQ(a[n], expect[n]) << n;
    EXPECT_EQ(b[n], expect[n]) << n;
  }
}

TEST(MathKernels, AffineLerpAtZeroReproducesFirstWithAffineWRow) {
  const float a[16] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 10, 11, 12, 9};
  const float b[16] = {0};
  float out[16];
  AffineMatrixLerp(a, b, out, 0);
  // Unlike the multiply, the blend writes the w entries, as 0, 0, 0, 1, whatever the inputs hold:
  // at 0.5 a plain blend of 9 and 0 would put 4.5 in entry 15.
  const float expect[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
  for (int n = 0; n < 16; ++n) EXPECT_EQ(out[n], expect[n]) << n;
  AffineMatrixLerp(a, b, out, 0.5f);
  EXPECT_EQ(out[12], 5);
  EXPECT_EQ(out[15], 1);
}
