#include "core/Quat.h"

#include <algorithm>
#include <cmath>

#include "core/Maths.h"

namespace {
// Arc sine and cosine of a value that rounding may have pushed just past the
// domain; clamping keeps them from returning NaN.
double ClampUnit(double v) { return std::clamp(v, -1.0, 1.0); }
}  // namespace

TQuat TVec3::ToQuat() const {
  // Roll and pitch enter with negated half angles, yaw with a positive one:
  // the product qroll * qpitch * qyaw.
  const float c1 = float(Cos(-z / 2)), s1 = float(Sin(-z / 2));
  const float c2 = float(Cos(-x / 2)), s2 = float(Sin(-x / 2));
  const float c3 = float(Cos(y / 2)), s3 = float(Sin(y / 2));
  const float c1c2 = c1 * c2, s1s2 = s1 * s2;
  return TQuat{c1 * s2 * c3 - s1 * c2 * s3, c1c2 * s3 + s1s2 * c3, s1 * c2 * c3 + c1 * s2 * s3,
               c1c2 * c3 - s1s2 * s3};
}

TVec3 TVec3::FromQuat(const TQuat& quat) { return quat.ToEuler(); }

std::string TQuat::ToString() const {
  return "Quat(" + FloatToText(x) + "," + FloatToText(y) + "," + FloatToText(z) + "," +
         FloatToText(w) + ")";
}

float TQuat::Yaw() const { return float(ATan2(2 * y * w - 2 * z * x, 1 - 2 * (y * y) - 2 * (x * x))); }

float TQuat::Pitch() const { return float(-ASin(ClampUnit(2 * z * y + 2 * x * w))); }

float TQuat::Roll() const {
  return float(-ATan2(2 * z * w - 2 * y * x, 1 - 2 * (z * z) - 2 * (x * x)));
}

TVec3* TQuat::ToEuler(TVec3* euler) const {
  const float yaw = Yaw(), pitch = Pitch(), roll = Roll();
  euler->x = pitch;
  euler->y = yaw;
  euler->z = roll;
  return euler;
}

void TQuat::ToAngleAxis(float& angle, TVec3& axis) const {
  const float t = float(ACos(ClampUnit(w)));
  angle = 2 * t;
  // A full turn (w = -1) has no axis: 1 / sin(180) would blow rounding noise
  // in x, y, z up to a huge axis.
  if (angle > 0 && t < 180) {
    const float k = float(1.0 / Sin(t));
    axis = Vec3(x * k, y * k, z * k);
  } else {
    axis = Vec3(0, 0, 0);
  }
}

TQuat* TQuat::Slerp(const TQuat& q, float a, TQuat* result) const {
  float b = 1 - a;
  bool flip = false;
  float d = x * q.x + y * q.y + z * q.z + w * q.w;
  if (d < 0) {
    d = -d;
    flip = true;
  }
  if (d < 1) {
    // The same weights as with degrees, computed in float radians: this runs
    // for every body every frame.
    const float om = std::acos(d);
    const float si = std::sin(om);
    a = std::sin(a * om) / si;
    b = std::sin(b * om) / si;
  }
  if (flip) a = -a;
  const TQuat p = *this, r = q;  // result may alias either operand
  result->x = p.x * b + r.x * a;
  result->y = p.y * b + r.y * a;
  result->z = p.z * b + r.z * a;
  result->w = p.w * b + r.w * a;
  return result;
}

TQuat TQuat::Normalize() const {
  const float m = float(std::sqrt(double(x * x + y * y + z * z + w * w)));
  return TQuat{x / m, y / m, z / m, w / m};
}

TQuat TQuat::FromAngleAxis(float angle, const TVec3& axis) {
  const float h = angle / 2;
  const float s = float(Sin(h));
  return TQuat{axis.x * s, axis.y * s, axis.z * s, float(Cos(h))};
}
