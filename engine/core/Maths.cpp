/*
 * Implements the scalar helpers: trigonometry in degrees, rounding, smoothing and float
 * comparison. Conversions to int in Round and Pow2 pass through SaturateToInt, so large values
 * stop at the int limits. Pow2 builds on Log2 and Round, and UlpsEqual on DeltaUlps.
 */
#include "core/Maths.h"

#include <bit>
#include <climits>
#include <cmath>

namespace {
constexpr double kDegToRad = kPi / 180.0;

// Float to int without the undefined behaviour of an out-of-range cast.
int SaturateToInt(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return int(v);
}
}  // namespace

double Sin(double degrees) { return std::sin(degrees * kDegToRad); }
double Cos(double degrees) { return std::cos(degrees * kDegToRad); }
double Tan(double degrees) { return std::tan(degrees * kDegToRad); }
double ASin(double v) { return std::asin(v) / kDegToRad; }
double ACos(double v) { return std::acos(v) / kDegToRad; }
double ATan(double v) { return std::atan(v) / kDegToRad; }
// The signs of both arguments select the quadrant: ATan2(1, -1) is 135, while ATan(-1) is -45.
double ATan2(double y, double x) { return std::atan2(y, x) / kDegToRad; }

float Log2(float num) { return float(std::log(double(num)) / 0.693147); }

int Pow2(int val, int mode) {
  // No power of two lies near 0 or a negative number (Log2 gives -infinity or NaN).
  if (val <= 0) return 0;
  double p;
  switch (mode) {
    // Nearest is judged on the exponent, not the value: 91 has a logarithm of about 6.51 and gives
    // 128, although 64 is closer.
    case 0: p = Round(Log2(float(val))); break;
    case 1: p = std::ceil(double(Log2(float(val)))); break;
    case -1: p = std::floor(double(Log2(float(val)))); break;
    default: return 0;
  }
  // An exponent of 31 or more exceeds int, and Round then returns INT_MAX.
  const double r = std::pow(2.0, double(SaturateToInt(p)));
  return Round(float(r));
}

int Round(float val) {
  // floor makes the fraction non-negative for negative input too: -2.5 has floor -3 and fraction
  // 0.5, so it rounds to -2.
  const float dec = float(double(val) - std::floor(double(val)));
  return SaturateToInt(dec >= 0.5f ? std::ceil(double(val)) : std::floor(double(val)));
}

float Clamp(float value, float minvalue, float maxvalue) {
  double m = double(value);
  if (double(minvalue) >= m) m = double(minvalue);
  if (double(maxvalue) <= m) m = double(maxvalue);
  return float(m);
}

float Radians(float degrees) { return float(double(degrees) * kPi / 180.0); }
float Degrees(float radians) { return float(double(radians) / kPi * 180.0); }

float Curve(float newvalue, float oldvalue, float increments) {
  const int sign = Sgn(oldvalue - newvalue);
  const float step = (oldvalue - newvalue) / increments;
  oldvalue = oldvalue - step;
  // A changed sign means the step reached or passed the target. Curve(10, 0, 4) returns 2.5; with
  // increments 0.5 the step would land on 20, so 10 is returned.
  if (Sgn(oldvalue - newvalue) != sign) return newvalue;
  return oldvalue;
}

float Inc(float newvalue, float oldvalue, float increments, float threshhold) {
  // Inc(10, 0, 3, 0.5), fed its own result, gives 3, 6, 9 and then 10, as 12 is cut back.
  if (std::fabs(double(oldvalue) - double(newvalue)) < double(threshhold)) return newvalue;
  increments = std::fabs(increments);
  if (oldvalue >= newvalue) {
    oldvalue -= increments;
    if (oldvalue < newvalue) oldvalue = newvalue;
  } else {
    oldvalue += increments;
    if (oldvalue > newvalue) oldvalue = newvalue;
  }
  return oldvalue;
}

int DeltaUlps(float x, float y) {
  // Negative patterns are folded onto a continuous scale (-0 meets +0), in
  // unsigned arithmetic; the difference of the two scales needs 33 bits.
  auto scale = [](float f) -> int64_t {
    uint32_t u = std::bit_cast<uint32_t>(f);
    // The smallest negative float, pattern 0x80000001, becomes -1, next to zero.
    if (u & 0x80000000u) u = 0x80000000u - u;
    return int64_t(std::bit_cast<int32_t>(u));
  };
  int64_t d = scale(x) - scale(y);
  if (d < 0) d = -d;
  return d > INT_MAX ? INT_MAX : int(d);
}

int UlpsEqual(float x, float y, int maxUlps) { return DeltaUlps(x, y) <= maxUlps ? 1 : 0; }

void InitMaths() {
  static bool done = false;
  if (done) return;
  done = true;
}
