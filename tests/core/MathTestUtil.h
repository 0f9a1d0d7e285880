#pragma once
#include <gtest/gtest.h>

#include <random>

#include "core/Mat4.h"
#include "core/Quat.h"
#include "core/Vec.h"

// Component-wise closeness of the math value types, for tests that compare
// within float rounding.
inline ::testing::AssertionResult VecNear(const TVec3& a, const TVec3& b, float tol = 1e-5f) {
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.ToString() << " vs " << b.ToString();
}

inline ::testing::AssertionResult QuatNear(const TQuat& a, const TQuat& b, float tol = 1e-5f) {
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol &&
      std::fabs(a.w - b.w) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.ToString() << " vs " << b.ToString();
}

// q and -q stand for the same rotation.
inline ::testing::AssertionResult SameRotation(const TQuat& a, const TQuat& b, float tol = 1e-5f) {
  if (QuatNear(a, b, tol) || QuatNear(a, TQuat{-b.x, -b.y, -b.z, -b.w}, tol))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.ToString() << " vs " << b.ToString() << " (or negated)";
}

inline ::testing::AssertionResult MatNear(const TMat4& a, const TMat4& b, float tol = 1e-5f) {
  for (int n = 0; n < 16; ++n)
    if (!(std::fabs(a.Pointer()[n] - b.Pointer()[n]) <= tol))
      return ::testing::AssertionFailure() << "entry " << n << ":\n" << a.ToString() << "vs\n"
                                           << b.ToString();
  return ::testing::AssertionSuccess();
}

// A fixed-seed source of random test inputs.
struct MathRandom {
  std::mt19937 gen{12345};
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  TVec3 Vec(float lo, float hi) { return TVec3{Uniform(lo, hi), Uniform(lo, hi), Uniform(lo, hi)}; }
  // A unit quaternion from random Euler angles.
  TQuat Rotation() { return Vec(-180, 180).ToQuat(); }
  // A random invertible affine matrix: translation, rotation and a scale away from 0.
  TMat4 Affine() {
    TVec3 s = Vec(0.3f, 3);
    if (Uniform(0, 1) < 0.3f) s.x = -s.x;
    return TMat4::FromTransRotScale(Vec(-100, 100), Rotation(), s);
  }
};
