#include "core/TForm.h"

#include "core/detail/AffineInverse.h"

namespace {
// mat's 3x3 part times v, plus mat's translation when withTranslation.
TVec3 Carry(const TMat4& m, const TVec3& v, bool withTranslation) {
  TVec3 r{m.ix * v.x + m.jx * v.y + m.kx * v.z, m.iy * v.x + m.jy * v.y + m.ky * v.z,
          m.iz * v.x + m.jz * v.y + m.kz * v.z};
  if (withTranslation) {
    r.x += m.tx;
    r.y += m.ty;
    r.z += m.tz;
  }
  return r;
}
}  // namespace

TVec3* TFormPointm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result) {
  TVec3 v = p;
  // Only the affine parts take part: the w rows of both matrices are ignored.
  if (mat1) v = Carry(*mat1, v, true);
  if (mat2) {
    TMat4 inverse;
    detail::AffineInverse(*mat2, inverse);
    v = Carry(inverse, v, true);
  }
  *result = v;
  return result;
}

TVec3 TFormPointm(const TVec3& p, const TMat4* mat1, const TMat4* mat2) {
  TVec3 r;
  TFormPointm(p, mat1, mat2, &r);
  return r;
}

TVec3* TFormVectorm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result) {
  TVec3 v = p;
  if (mat1) v = Carry(*mat1, v, false);
  if (mat2) v = Carry(mat2->Inverse(), v, false);
  *result = v;
  return result;
}

TVec3 TFormVectorm(const TVec3& p, const TMat4* mat1, const TMat4* mat2) {
  TVec3 r;
  TFormVectorm(p, mat1, mat2, &r);
  return r;
}

TVec3* TFormNormalm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result) {
  TFormVectorm(p, mat1, mat2, result);
  return result->Normalize(result);
}

TVec3 TFormNormalm(const TVec3& p, const TMat4* mat1, const TMat4* mat2) {
  TVec3 r;
  TFormNormalm(p, mat1, mat2, &r);
  return r;
}

TQuat TFormQuatm(const TQuat& quat, const TMat4* mat1, const TMat4* mat2) {
  TQuat q = quat;
  if (mat1) {
    TMat4 m = *mat1;
    m.tx = m.ty = m.tz = 0;
    q = m.Times(TMat4::FromRotation(q)).Rotation();
  }
  if (mat2) {
    TMat4 m = mat2->Inverse();
    m.tx = m.ty = m.tz = 0;
    q = m.Times(TMat4::FromRotation(q)).Rotation().Normalize();
  }
  return q;
}
