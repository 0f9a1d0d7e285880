/*
 * Builds transforms from translations, rotations, scales and view volumes, and takes them apart
 * again. A TMat4 starts as all zeros, so builders such as FromScale fill in only the non-zero
 * entries, while MakeScale also writes zeros over old values. FromRotation and Rotation2 are a
 * pair and must keep the same signs. Normals and planes go through Inverse, which asserts an
 * affine matrix, so the frustum matrices, with tw = 0, fail there.
 */
#include "core/Mat4.h"

#include <cmath>

#include "core/MathKernels.h"
#include "core/Maths.h"

namespace {
std::string Row4(float a, float b, float c, float d) {
  return FloatToText(a) + "," + FloatToText(b) + "," + FloatToText(c) + "," + FloatToText(d) +
         "\n";
}
}  // namespace

std::string TMat4::ToString() const {
  return "Mat4{\n" + Row4(ix, iy, iz, iw) + Row4(jx, jy, jz, jw) + Row4(kx, ky, kz, kw) +
         Row4(tx, ty, tz, tw) + "}\n";
}

TQuat TMat4::Rotation() const { return Normalize().Rotation2(); }

TQuat* TMat4::Rotation2(TQuat* result) const {
  // For a rotation these sums are 4*w*w - 1, 4*x*x - 1, 4*y*y - 1 and 4*z*z - 1. Taking the
  // largest makes big at least 0.5, up to rounding, so mult never divides by a value near zero.
  const float fourW = ix + jy + kz;
  const float fourX = ix - jy - kz;
  const float fourY = jy - ix - kz;
  const float fourZ = kz - ix - jy;
  int index = 0;
  float biggest = fourW;
  if (fourX > biggest) { biggest = fourX; index = 1; }
  if (fourY > biggest) { biggest = fourY; index = 2; }
  if (fourZ > biggest) { biggest = fourZ; index = 3; }
  const float big = float(std::sqrt(double(biggest + 1)) * 0.5);
  const float mult = 0.25f / big;
  switch (index) {
    case 0: *result = TQuat{(ky - jz) * mult, (iz - kx) * mult, (jx - iy) * mult, big}; break;
    case 1: *result = TQuat{big, (iy + jx) * mult, (kx + iz) * mult, (ky - jz) * mult}; break;
    case 2: *result = TQuat{(iy + jx) * mult, big, (jz + ky) * mult, (iz - kx) * mult}; break;
    // The whole quaternion is negated here; q and -q describe the same rotation.
    default: *result = TQuat{-(kx + iz) * mult, -(jz + ky) * mult, -big, (iy - jx) * mult}; break;
  }
  return result;
}

TVec3 TMat4::Scale() const { return Vec3(I().Length(), J().Length(), K().Length()); }

TVec3 TMat4::TimesNormal(const TVec3& v) const {
  // Dotting v with the inverse's columns applies its transpose, which keeps normals perpendicular
  // under uneven scale: with X doubled, (1, 0, 0) becomes (0.5, 0, 0).
  const TMat4 m = Inverse();
  return TVec3{m.ix * v.x + m.iy * v.y + m.iz * v.z, m.jx * v.x + m.jy * v.y + m.jz * v.z,
               m.kx * v.x + m.ky * v.y + m.kz * v.z};
}

TPlane TMat4::TimesPlane(const TPlane& p) const {
  // The same transpose in four components, so d takes up the translation: moved up by 5, the plane
  // (0, 1, 0) with d = 0 gets d = -5.
  const TMat4 m = Inverse();
  return TPlane{m.ix * p.nx + m.iy * p.ny + m.iz * p.nz + m.iw * p.d,
                m.jx * p.nx + m.jy * p.ny + m.jz * p.nz + m.jw * p.d,
                m.kx * p.nx + m.ky * p.ny + m.kz * p.nz + m.kw * p.d,
                m.tx * p.nx + m.ty * p.ny + m.tz * p.nz + m.tw * p.d}
      .Normalize();
}

TLine TMat4::TimesLine(const TLine& line) const {
  return TLine::FromEndPoints(TimesPoint(line.Origin()), TimesPoint(line.EndPoint()));
}

float TMat4::Determinant() const {
  detail::AssertAffine(*this);
  return ix * (jy * kz - jz * ky) - iy * (jx * kz - jz * kx) + iz * (jx * ky - jy * kx);
}

// Nothing is divided, so a singular matrix works too. Divided by Determinant(), the 3x3 part is
// the inverse's transpose.
TMat4 TMat4::Cofactor() const {
  TMat4 r;
  r.ix = jy * kz - jz * ky;
  r.iy = -(jx * kz - jz * kx);
  r.iz = jx * ky - jy * kx;
  r.jx = -(iy * kz - iz * ky);
  r.jy = ix * kz - iz * kx;
  r.jz = -(ix * ky - iy * kx);
  r.kx = iy * jz - iz * jy;
  r.ky = -(ix * jz - iz * jx);
  r.kz = ix * jy - iy * jx;
  return r;
}

TMat4 TMat4::MyInverse() const {
  TMat4 t = Transpose();
  // Transpose moved the translation into the w components, so they are cleared before the new
  // translation is formed from the turned axes. Scale is not undone: a factor of 2 stays 2.
  t.iw = t.jw = t.kw = 0;
  t.tw = 1;
  t.tx = -(tx * t.ix + ty * t.jx + tz * t.kx);
  t.ty = -(tx * t.iy + ty * t.jy + tz * t.ky);
  t.tz = -(tx * t.iz + ty * t.jz + tz * t.kz);
  return t;
}

TMat4 TMat4::Transpose() const {
  return TMat4{ix, jx, kx, tx, iy, jy, ky, ty, iz, jz, kz, tz, iw, jw, kw, tw};
}

TMat4 TMat4::FromDirection(const TVec3& dir, const TVec3* up) {
  const TVec3 j0 = (up ? *up : TVec3{0, 1, 0}).Normalize();
  const TVec3 k = dir.Normalize();
  // The cross product is shorter than 1 unless up is perpendicular to dir. Rebuilding j from k and
  // i then makes all three axes perpendicular.
  const TVec3 i = j0.Cross(k).Normalize();
  const TVec3 j = k.Cross(i).Normalize();
  return TMat4{i.x, i.y, i.z, 0, j.x, j.y, j.z, 0, k.x, k.y, k.z, 0, 0, 0, 0, 1};
}

TMat4 TMat4::FromTranslation(const TVec3& v) {
  TMat4 m = Identity();
  m.tx = v.x;
  m.ty = v.y;
  m.tz = v.z;
  return m;
}

// q must have length 1: (2, 0, 0, 0) would give jy = 1 - 2 * 4 = -7.
TMat4* TMat4::FromRotation(const TQuat& q, TMat4* m) {
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  m->ix = 1 - 2 * (yy + zz);
  m->iy = 2 * (xy - wz);
  m->iz = 2 * (xz + wy);
  m->jx = 2 * (xy + wz);
  m->jy = 1 - 2 * (xx + zz);
  m->jz = 2 * (yz - wx);
  m->kx = 2 * (xz - wy);
  m->ky = 2 * (yz + wx);
  m->kz = 1 - 2 * (xx + yy);
  m->tw = 1;
  return m;
}

TMat4 TMat4::FromScale(const TVec3& v) {
  TMat4 m;
  m.ix = v.x;
  m.jy = v.y;
  m.kz = v.z;
  m.tw = 1;
  return m;
}

TMat4 TMat4::FromUniformScale(float s) { return FromScale(TVec3{s, s, s}); }

void TMat4::MakeRotation(const TQuat& q) {
  FromRotation(q, this);
  tx = ty = tz = 0;
}

void TMat4::MakeScale(const TVec3& v) {
  ix = v.x; iy = 0; iz = 0;
  jx = 0; jy = v.y; jz = 0;
  kx = 0; ky = 0; kz = v.z;
  tx = ty = tz = 0;
  tw = 1;
}

void TMat4::MakeTranslation(const TVec3& v) {
  ix = 1; iy = 0; iz = 0;
  jx = 0; jy = 1; jz = 0;
  kx = 0; ky = 0; kz = 1;
  tx = v.x; ty = v.y; tz = v.z;
  tw = 1;
}

void TMat4::MakeTransRotScale(const TVec3& trans, const TQuat& rot, const TVec3& scale) {
  // Translation x rotation x scale, written out: the rotation's columns
  // scaled, the translation as it is (iw, jw and kw are left alone, as the
  // products left them). Every body drawn between two steps takes this path
  // each frame.
  FromRotation(rot, this);
  // Scaling whole columns applies the scale before the rotation. It has to follow FromRotation,
  // which overwrites these nine entries.
  ix *= scale.x;
  iy *= scale.x;
  iz *= scale.x;
  jx *= scale.y;
  jy *= scale.y;
  jz *= scale.y;
  kx *= scale.z;
  ky *= scale.z;
  kz *= scale.z;
  tx = trans.x;
  ty = trans.y;
  tz = trans.z;
  tw = 1;
}

TMat4 TMat4::FromTransRotScale(const TVec3& trans, const TQuat& rot, const TVec3& scale) {
  TMat4 t;
  t.MakeTransRotScale(trans, rot, scale);
  return t;
}

TMat4 TMat4::FromYaw(float a) {
  const float c = float(Cos(a)), s = float(Sin(a));
  return TMat4{c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1};
}

// At 90 degrees k points to -Y, so positive pitch tilts forward downwards.
TMat4 TMat4::FromPitch(float a) {
  const float c = float(Cos(a)), s = float(Sin(a));
  return TMat4{1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

TMat4 TMat4::FromRoll(float a) {
  const float c = float(Cos(a)), s = float(Sin(a));
  return TMat4{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

TMat4 TMat4::FromYawPitchRoll(float yaw, float pitch, float roll) {
  TMat4 m;
  // Three zero angles give the exact identity, without trigonometry or products.
  if (yaw != 0) {
    m = FromYaw(yaw);
    if (pitch != 0) m = m.Times(FromPitch(pitch));
    if (roll != 0) m = m.Times(FromRoll(roll));
  } else if (pitch != 0) {
    m = FromPitch(pitch);
    if (roll != 0) m = m.Times(FromRoll(roll));
  } else if (roll != 0) {
    m = FromRoll(roll);
  } else {
    m = Identity();
  }
  return m;
}

TMat4 TMat4::FromOrtho(float l, float r, float b, float t, float n, float f) {
  TMat4 m;
  m.ix = 2 / (r - l);
  m.tx = -(r + l) / (r - l);
  m.jy = 2 / (t - b);
  m.ty = -(t + b) / (t - b);
  // With n = 1 and f = 3, kz = 1 and tz = -2, so z = 1 gives -1 and z = 3 gives 1.
  m.kz = 2 / (f - n);
  m.tz = -(f + n) / (f - n);
  m.tw = 1;
  return m;
}

TMat4 TMat4::FromFrustum(float l, float r, float b, float t, float n, float f) {
  const float near2 = 2 * n, w = r - l, h = t - b, d = f - n;
  TMat4 m;
  m.ix = near2 / w;
  m.jy = near2 / h;
  m.kx = (r + l) / w;
  m.ky = (t + b) / h;
  m.kz = (f + n) / d;
  // Copies eye z into clip w for the later division, which TimesPoint does not do. With n = 1 and
  // f = 3, z = 3 gives (2 * 3 - 3) / 3 = 1.
  m.kw = 1;
  m.tz = -(f * near2) / d;
  m.tw = 0;
  return m;
}

TMat4 TMat4::FromInfiniteFrustum(float l, float r, float b, float t, float n) {
  const float e = 0.001f;
  const float near2 = 2 * n, w = r - l, h = t - b;
  TMat4 m;
  m.ix = near2 / w;
  m.jy = near2 / h;
  m.kx = (r + l) / w;
  m.ky = (t + b) / h;
  // After division by w the depth is 0.999 * (z - n) / z: 0 at z = n and 0.4995 at z = 2n.
  m.kz = 1 - e;
  m.kw = 1;
  m.tz = n * (e - 1);
  m.tw = 0;
  return m;
}

TMat4 TMat4::Normalize() const {
  // Each axis is normalised alone, so shear and mirroring remain.
  const TVec3 i = I().Normalize(), j = J().Normalize(), k = K().Normalize();
  return TMat4{i.x, i.y, i.z, 0, j.x, j.y, j.z, 0, k.x, k.y, k.z, 0, tx, ty, tz, 1};
}
