#include "core/TForm.h"

namespace {
// The 3x3 part's columns.
void Basis(const TMat4& m, TVec3& i, TVec3& j, TVec3& k) {
  i = TVec3{m.ix, m.iy, m.iz};
  j = TVec3{m.jx, m.jy, m.jz};
  k = TVec3{m.kx, m.ky, m.kz};
}

// The 3x3 part's cofactor matrix times n: its determinant times its inverse
// transpose, built from the columns' cross products without a division. This
// carries a normal out of m's space so that it stays perpendicular to the
// carried surface under any scale.
TVec3 CarryCofactor(const TMat4& m, const TVec3& n, float& determinant) {
  TVec3 i, j, k;
  Basis(m, i, j, k);
  const TVec3 jk = j.Cross(k), ki = k.Cross(i), ij = i.Cross(j);
  determinant = i.Dot(jk);
  return TVec3{jk.x * n.x + ki.x * n.y + ij.x * n.z, jk.y * n.x + ki.y * n.y + ij.y * n.z,
               jk.z * n.x + ki.z * n.y + ij.z * n.z};
}

// The 3x3 part's transpose times n: the inverse transpose of m's inverse,
// which carries a world normal into m's space.
TVec3 CarryTransposed(const TMat4& m, const TVec3& n) {
  TVec3 i, j, k;
  Basis(m, i, j, k);
  return TVec3{i.Dot(n), j.Dot(n), k.Dot(n)};
}

}  // namespace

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
  TVec3 v = p;
  if (mat1) {
    float determinant;
    v = CarryCofactor(*mat1, v, determinant);
    // The cofactors are the inverse transpose up to the determinant, whose
    // sign alone matters once the result is normalised: a mirroring space
    // keeps the normal on the side of the surface it came from.
    if (determinant < 0) v = v.Inverse();
  }
  if (mat2) {
    detail::AssertAffine(*mat2);
    v = CarryTransposed(*mat2, v);
  }
  return v.Normalize(result);
}

TVec3 TFormNormalm(const TVec3& p, const TMat4* mat1, const TMat4* mat2) {
  TVec3 r;
  TFormNormalm(p, mat1, mat2, &r);
  return r;
}

TPlane TFormPlanem(const TPlane& plane, const TMat4* mat1, const TMat4* mat2) {
  const TVec3 origin = TFormPointm(TVec3{}, mat1, mat2);
  TVec3 n = plane.Normal();
  if (mat1) {
    float determinant;
    n = CarryCofactor(*mat1, n, determinant).Scale(1 / determinant);
  }
  if (mat2) n = CarryTransposed(*mat2, n);
  return TPlane{n.x, n.y, n.z, plane.d - n.Dot(origin)};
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
