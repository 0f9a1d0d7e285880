#include "core/TForm.h"

TVec3 TFormPointm(const TVec3& p, const TMat4* mat1, const TMat4* mat2) {
  TVec3 r;
  TFormPointm(p, mat1, mat2, &r);
  return r;
}

TVec3* TFormVectorm(const TVec3& p, const TMat4* mat1, const TMat4* mat2, TVec3* result) {
  TVec3 v = p;
  if (mat1) v = mat1->TimesVector(v);
  if (mat2) v = mat2->Inverse().TimesVector(v);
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
