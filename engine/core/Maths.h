#pragma once
#include <cstdint>

// Scalar helpers of the engine: rounding, clamping, degree/radian conversion,
// smoothing toward a target, powers of two, integer ARGB colours, float
// comparison in units in the last place, and the engine's trigonometry.
// Angles are degrees everywhere in the engine. All functions are pure.

// The double-precision pi the engine converts angles with.
inline constexpr double kPi = 3.141592653589793;

// The engine's large-value constant: the start of box refits and picks.
inline constexpr float Infinity = 8388610.0f;

// Sine, cosine and tangent of an angle in degrees, in double precision.
double Sin(double degrees);
double Cos(double degrees);
double Tan(double degrees);
// Arc sine, arc cosine, arc tangent and atan2(y, x) in degrees.
double ASin(double v);
double ACos(double v);
double ATan(double v);
double ATan2(double y, double x);
// 1 for v > 0, -1 for v < 0, 0 for 0 and NaN.
inline int Sgn(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// val unchanged; forces an expression into double precision.
inline double Dbl(double val) { return val; }
// ln(num) / 0.693147 (the engine's six-decimal ln 2), rounded to float.
float Log2(float num);
// A power of two near val: mode 0 nearest, 1 upward, -1 downward; 0 for any
// other mode and for val <= 0. Log2's short ln 2 makes mode 1 of an exact
// power 2^n (n >= 1) give 2^(n+1).
int Pow2(int val, int mode);
// Nearest integer, halves toward +infinity; saturates at the int range, NaN gives 0.
int Round(float val);
// min(max(value, minvalue), maxvalue) in double; maxvalue when minvalue > maxvalue.
float Clamp(float value, float minvalue, float maxvalue);
// Degrees to radians and back, through the double pi above.
float Radians(float degrees);
float Degrees(float radians);
// oldvalue moved 1/increments of the way to newvalue; newvalue once it reaches or crosses it.
float Curve(float newvalue, float oldvalue, float increments);
// oldvalue stepped toward newvalue by |increments|, never past it; newvalue within threshhold.
float Inc(float newvalue, float oldvalue, float increments, float threshhold);

// Integer colours are ARGB: alpha in bits 24-31, then red, green, blue.
inline int Blue(int hue) { return hue & 0xFF; }
inline int Green(int hue) { return (hue & 0xFF00) >> 8; }
inline int Red(int hue) { return (hue & 0xFF0000) >> 16; }
inline int Alpha(int hue) { return int(uint32_t(hue) >> 24); }
// b + g*256 + r*65536 with alpha 255; components are added without masking.
inline int RGB(int r, int g, int b) {
  return int(uint32_t(b) + uint32_t(g) * 256u + uint32_t(r) * 65536u + 0xFF000000u);
}
// b + g*256 + r*65536 + a*$1000000; components are added without masking.
inline int RGBA(int r, int g, int b, int a) {
  return int(uint32_t(b) + uint32_t(g) * 256u + uint32_t(r) * 65536u + uint32_t(a) * 0x1000000u);
}

// Distance of x and y in units in the last place (+0 and -0 are 0 apart);
// saturates at the largest int for floats of opposite sign far apart.
int DeltaUlps(float x, float y);
// 1 when DeltaUlps(x, y) <= maxUlps, else 0.
int UlpsEqual(float x, float y, int maxUlps);

// Run-once start-up of the scalar helpers (they keep no state; the call
// exists so that start-up runs every math unit in its fixed order).
void InitMaths();
