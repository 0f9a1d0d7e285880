#pragma once
// The physics functions refuse NaN and infinite values: one such value in
// the physics library's solver would turn the body, and every body touching
// it, NaN for good.
#include <cmath>
#include <string>

#include "core/AppLog.h"
#include "core/Mat4.h"
#include "core/Quat.h"
#include "core/Vec.h"

namespace physics_detail {

inline bool AllFinite(float v) { return std::isfinite(v); }
inline bool AllFinite(const TVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool AllFinite(const TQuat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
inline bool AllFinite(const TMat4& m) {
  const float* p = m.Pointer();
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(p[i])) return false;
  return true;
}

// True, after a warning naming the function, when some value is NaN or
// infinite; the caller then changes nothing.
template <class... T>
bool RefusesNonFinite(const char* function, const T&... values) {
  if ((AllFinite(values) && ...)) return false;
  AppLog(std::string(function) + " refused: a value is not a finite number.", APPLOG_WARNING);
  return true;
}

}  // namespace physics_detail
