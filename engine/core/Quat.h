#pragma once
#include <string>

#include "core/Vec.h"

// The engine's rotation quaternion: vector part x, y, z first, scalar w last.
// A default quaternion is the identity (0, 0, 0, 1). a.Times(b) applies a
// first, then b. Euler angles are a TVec3 of (pitch, yaw, roll) in degrees
// whose rotation is Yaw * Pitch * Roll (roll applied first).
struct TQuat {
  float x = 0, y = 0, z = 0, w = 1;

  // "Quat(x,y,z,w)".
  std::string ToString() const;
  // 1 for the exact identity (0, 0, 0, 1), else 0.
  int IsNull() const { return (x == 0 && y == 0 && z == 0 && w == 1) ? 1 : 0; }
  TQuat Copy() const { return *this; }
  // The conjugate (-x, -y, -z, w): the inverse of a unit quaternion.
  TQuat Inverse() const { return TQuat{-x, -y, -z, w}; }
  // Angle (degrees, 0..360) and axis of the rotation; the identity (angle 0)
  // and a full turn (angle 360) give axis (0, 0, 0). w is clamped to [-1, 1].
  void ToAngleAxis(float& angle, TVec3& axis) const;
  // The single Euler angles of ToEuler, in degrees.
  float Yaw() const;
  float Pitch() const;
  float Roll() const;
  // Euler angles (pitch, yaw, roll); the inverse of TVec3::ToQuat for pitch
  // strictly between -90 and 90.
  TVec3 ToEuler() const {
    TVec3 e;
    ToEuler(&e);
    return e;
  }
  // Writes the Euler angles into *euler and returns euler.
  TVec3* ToEuler(TVec3* euler) const;
  TVec3* ToEuler(std::nullptr_t) const = delete;  // use ToEuler() for a new vector
  // The Hamilton product this * q (not normalised).
  TQuat Times(const TQuat& q) const {
    return TQuat{w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
                 w * q.z + z * q.w + x * q.y - y * q.x, w * q.w - x * q.x - y * q.y - z * q.z};
  }
  // Spherical interpolation from this (a = 0) to q (a = 1) along the shorter
  // arc; not renormalised; a outside 0..1 extrapolates.
  TQuat Slerp(const TQuat& q, float a) const {
    TQuat r;
    Slerp(q, a, &r);
    return r;
  }
  // The same, written into *result (which may be this or q); returns result.
  TQuat* Slerp(const TQuat& q, float a, TQuat* result) const;
  TQuat* Slerp(const TQuat&, float, std::nullptr_t) const = delete;  // use the form without result
  // This quaternion divided by its length; a zero quaternion gives NaN.
  TQuat Normalize() const;
  // Rotation by angle degrees about axis (the axis is not normalised).
  static TQuat FromAngleAxis(float angle, const TVec3& axis);
  // The quaternion of Euler angles (pitch, yaw, roll).
  static TQuat FromEuler(const TVec3& euler) { return euler.ToQuat(); }
  bool operator==(const TQuat&) const = default;
};

// A new quaternion holding the four values as given.
inline TQuat Quat(float x, float y, float z, float w) { return TQuat{x, y, z, w}; }
