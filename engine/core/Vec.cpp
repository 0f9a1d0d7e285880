/*
 * Holds the vector operations kept out of the header: conversion to and from text, the main axis
 * and distances. ToField and FromField form a pair through FloatToText and TextToFloat, whose
 * digits let a finite float survive the round trip.
 */
#include "core/Vec.h"

#include <cstdio>
#include <cstdlib>

#include "core/Error.h"
#include "core/MathKernels.h"
#include "core/Maths.h"

std::string FloatToText(float v) {
  char buf[64];
  // Nine significant digits are enough to identify any finite float; # keeps the decimal point and
  // trailing zeros.
  std::snprintf(buf, sizeof buf, "%#.9g", double(v));
  return buf;
}

float TextToFloat(const std::string& text) { return float(std::atof(text.c_str())); }

std::string TVec2::ToString() const {
  return "Vec2(" + FloatToText(x) + "," + FloatToText(y) + ")";
}

TVec2 TVec2::Normalize() const {
  const float t = Length();
  // The second test fails only for NaN, which would otherwise spread into the result.
  if (t != 0 && t == t) return Vec2(x / t, y / t);
  return Vec2(0, 0);
}

std::string TVec3::ToString() const { return "Vec3(" + ToField() + ")"; }

std::string TVec3::ToField() const {
  return FloatToText(x) + "," + FloatToText(y) + "," + FloatToText(z);
}

TVec3& TVec3::FromField(const std::string& t) {
  std::string bits[3];
  size_t count = 0, start = 0;
  for (;;) {
    const size_t comma = t.find(',', start);
    // Extra pieces are counted but not stored, so "1,2,3,4" reaches 4 and is refused below; an
    // empty piece still counts and reads as 0.
    if (count < 3) bits[count] = t.substr(start, comma == std::string::npos ? comma : comma - start);
    ++count;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (count != 3) throw FatalError("Format error");
  x = TextToFloat(bits[0]);
  y = TextToFloat(bits[1]);
  z = TextToFloat(bits[2]);
  return *this;
}

int TVec3::GetMainAxis() const {
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  // x must be strictly larger to win: (2, 1, 2) gives 3 and (2, 2, 1) gives 2.
  if (ax > ay) return ax > az ? 1 : 3;
  return az > ay ? 3 : 2;
}

float TVec3::DistanceTo(const TVec3& v) const {
  const float dx = x - v.x, dy = y - v.y, dz = z - v.z;
  return float(std::sqrt(double(dx * dx + dy * dy + dz * dz)));
}

std::string TVec4::ToString() const {
  return "Vec4(" + FloatToText(x) + "," + FloatToText(y) + "," + FloatToText(z) + "," +
         FloatToText(w) + ")";
}

float PointDistance(const TVec3& p1, const TVec3& p2) { return FastSqrt(PointDistanceSqrd(p1, p2)); }

void InitMaths3D() {
  static bool done = false;
  if (done) return;
  done = true;
  InitMaths();
}
