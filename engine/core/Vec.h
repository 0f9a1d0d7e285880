#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

// The engine's vector value types. TVec3 holds positions, directions, scales,
// normals, sizes and Euler angles (x = pitch, y = yaw, z = roll, degrees);
// TVec4 holds RGBA colours (0..1) and four-component shader values; TVec2
// texture coordinates, screen sizes and 2D parameters.
//
// They are plain values: cheap to copy, pass and store, and usable by pointer
// wherever a Null means "none". A default vector is all zeros. Braces store
// the components as given (TVec3{1, 2, 3}); the Vec2/Vec3/Vec4 constructors
// and the operations that build new vectors apply the omitted-component rule:
// a component that is NaN (or left out) repeats the component before it.

struct TQuat;

// The NaN that marks an omitted trailing component (pattern $7FC00000).
inline constexpr float kOmitted = std::bit_cast<float>(0x7FC00000u);

// A float as text the way "%#.9g" writes it (1 -> "1.00000000").
std::string FloatToText(float v);
// Text to float by the atof rules: leading white space skipped, the longest
// valid prefix converted, 0 when there is none.
float TextToFloat(const std::string& text);

struct TVec2 {
  float x = 0, y = 0;

  // "Vec2(x,y)".
  std::string ToString() const;
  TVec2 Copy() const;
  // Length with a double-precision root.
  float Length() const { return float(std::sqrt(double(x * x + y * y))); }
  // Unit vector; (0, 0) for a zero (or NaN) length.
  TVec2 Normalize() const;
  bool operator==(const TVec2&) const = default;
};

struct TVec4;

struct TVec3 {
  float x = 0, y = 0, z = 0;

  // "Vec3(x,y,z)".
  std::string ToString() const;
  TVec3 Copy() const;
  TVec2 xy() const;
  TVec2 xz() const;
  TVec2 zy() const;
  // Vec4(x, y, z, 1).
  TVec4 ToVec4() const;
  // "x,y,z" with no brackets or spaces; FromField reads it back exactly.
  std::string ToField() const;
  // Parses "x,y,z" into this vector and returns it; raises
  // FatalError("Format error") unless there are exactly three comma-separated
  // pieces (the vector is then unchanged).
  TVec3& FromField(const std::string& t);
  // 1, 2 or 3 for the axis of the largest absolute component; in a tie x
  // loses to y or z, and y wins over z.
  int GetMainAxis() const;
  // Address of x; y and z follow contiguously (for OpenGL and uniforms).
  float* Pointer() { return &x; }
  const float* Pointer() const { return &x; }
  // Length with a double-precision root.
  float Length() const { return float(std::sqrt(double(x * x + y * y + z * z))); }
  float Dot(const TVec3& v) const { return x * v.x + y * v.y + z * v.z; }
  // (-x, -y, -z).
  TVec3 Inverse() const;
  // (1/x, 1/y, 1/z); a zero component gives an infinity.
  TVec3 Reciprocal() const;
  // Unit vector; (0, 0, 0) for a zero (or NaN) length.
  TVec3 Normalize() const {
    TVec3 r;
    Normalize(&r);
    return r;
  }
  // Writes the unit vector (or zero) into *result (which may be this vector) and returns result.
  TVec3* Normalize(TVec3* result) const {
    const float len = Length();
    if (len != 0 && len == len) {
      const float vx = x / len, vy = y / len, vz = z / len;
      result->x = vx;
      result->y = vy;
      result->z = vz;
    } else {
      *result = TVec3{};
    }
    return result;
  }
  TVec3* Normalize(std::nullptr_t) const = delete;  // use Normalize() for a new vector
  TVec3 Scale(float scale) const;
  // Exact distance to v.
  float DistanceTo(const TVec3& v) const;
  TVec3 Plus(const TVec3& v) const;
  TVec3 Minus(const TVec3& v) const;
  // Componentwise product and quotient.
  TVec3 Times(const TVec3& v) const;
  TVec3 DividedBy(const TVec3& v) const;
  TVec3 Cross(const TVec3& v) const;
  // This vector weighted 1 - alpha plus v weighted alpha.
  TVec3 Blend(const TVec3& v, float alpha) const;
  // The quaternion of the Euler angles (pitch, yaw, roll) held in this vector.
  TQuat ToQuat() const;
  // The Euler angles of a quaternion.
  static TVec3 FromQuat(const TQuat& quat);
  // The ordering used for sorting and ordered-map keys: lexicographic on x,
  // then y, then z; -1, 0 or 1.
  int Compare(const TVec3& o) const {
    if (x < o.x) return -1;
    if (x > o.x) return 1;
    if (y < o.y) return -1;
    if (y > o.y) return 1;
    if (z < o.z) return -1;
    if (z > o.z) return 1;
    return 0;
  }
  // 1 when x, y and z all equal nullval exactly, else 0.
  int IsNull(float nullval) const { return (x == nullval && y == nullval && z == nullval) ? 1 : 0; }
  bool operator==(const TVec3&) const = default;
};

// Orders vectors by Compare, so that they can key std::map and std::set.
inline bool operator<(const TVec3& a, const TVec3& b) { return a.Compare(b) < 0; }

struct TVec4 {
  float x = 0, y = 0, z = 0, w = 0;

  // "Vec4(x,y,z,w)".
  std::string ToString() const;
  TVec4 Copy() const;
  TVec3 ToVec3() const;
  TVec3 XYZ() const { return ToVec3(); }
  TVec4 Plus(const TVec4& v) const;
  TVec4 Times(const TVec4& v) const;
  // Address of x; four contiguous floats.
  float* Pointer() { return &x; }
  const float* Pointer() const { return &x; }
  bool operator==(const TVec4&) const = default;
};

static_assert(sizeof(TVec3) == 3 * sizeof(float) && sizeof(TVec4) == 4 * sizeof(float));

// New vectors with the omitted-component rule: Vec3(0.5) is (0.5, 0.5, 0.5),
// Vec3(1, 2) is (1, 2, 2), Vec4(1, 0) is (1, 0, 0, 0).
inline TVec2 Vec2(float x, float y = kOmitted) {
  if (std::isnan(y)) y = x;
  return TVec2{x, y};
}
inline TVec3 Vec3(float x, float y = kOmitted, float z = kOmitted) {
  if (std::isnan(y)) y = x;
  if (std::isnan(z)) z = y;
  return TVec3{x, y, z};
}
inline TVec4 Vec4(float x, float y = kOmitted, float z = kOmitted, float w = kOmitted) {
  if (std::isnan(y)) y = x;
  if (std::isnan(z)) z = y;
  if (std::isnan(w)) w = z;
  return TVec4{x, y, z, w};
}

inline TVec2 TVec2::Copy() const { return Vec2(x, y); }
inline TVec3 TVec3::Copy() const { return Vec3(x, y, z); }
inline TVec2 TVec3::xy() const { return Vec2(x, y); }
inline TVec2 TVec3::xz() const { return Vec2(x, z); }
inline TVec2 TVec3::zy() const { return Vec2(z, y); }
inline TVec4 TVec3::ToVec4() const { return Vec4(x, y, z, 1); }
inline TVec3 TVec3::Inverse() const { return Vec3(-x, -y, -z); }
inline TVec3 TVec3::Reciprocal() const { return Vec3(1 / x, 1 / y, 1 / z); }
inline TVec3 TVec3::Scale(float s) const { return Vec3(x * s, y * s, z * s); }
inline TVec3 TVec3::Plus(const TVec3& v) const { return Vec3(x + v.x, y + v.y, z + v.z); }
inline TVec3 TVec3::Minus(const TVec3& v) const { return Vec3(x - v.x, y - v.y, z - v.z); }
inline TVec3 TVec3::Times(const TVec3& v) const { return Vec3(x * v.x, y * v.y, z * v.z); }
inline TVec3 TVec3::DividedBy(const TVec3& v) const { return Vec3(x / v.x, y / v.y, z / v.z); }
inline TVec3 TVec3::Cross(const TVec3& v) const {
  return Vec3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
}
inline TVec3 TVec3::Blend(const TVec3& v, float alpha) const {
  const float beta = 1 - alpha;
  return Vec3(x * beta + v.x * alpha, y * beta + v.y * alpha, z * beta + v.z * alpha);
}
inline TVec4 TVec4::Copy() const { return Vec4(x, y, z, w); }
inline TVec3 TVec4::ToVec3() const { return Vec3(x, y, z); }
inline TVec4 TVec4::Plus(const TVec4& v) const { return Vec4(x + v.x, y + v.y, z + v.z, w + v.w); }
inline TVec4 TVec4::Times(const TVec4& v) const { return Vec4(x * v.x, y * v.y, z * v.z, w * v.w); }

// a.x*b.x + a.y*b.y + a.z*b.z.
inline float Dot(const TVec3& a, const TVec3& b) { return a.Dot(b); }
// Approximate distance (FastSqrt: a few percent of error; about 8.0e-20 for equal points).
float PointDistance(const TVec3& p1, const TVec3& p2);
// Exact squared distance.
inline float PointDistanceSqrd(const TVec3& p1, const TVec3& p2) {
  const float dx = p1.x - p2.x, dy = p1.y - p2.y, dz = p1.z - p2.z;
  return dx * dx + dy * dy + dz * dz;
}

// Run-once start-up of the 3D math units (vectors, quaternions, planes,
// lines, matrices, boxes). They keep no shared state; the call runs the
// scalar start-up first, in the engine's start-up order.
void InitMaths3D();
