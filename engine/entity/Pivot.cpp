/*
 * Creates and copies pivots and bones: each constructor sets the class key, Copy makes a new
 * object of the same type for CopyTo to fill, and a bone's matrix update goes straight to
 * UpdateAnimationMatrix.
 */
#include "entity/Pivot.h"

TPivot::TPivot() { SetKey("class", "Pivot"); }

Ref<TEntity> TPivot::Copy(int recursive) {
  Ref<TEntity> copy(new TPivot());
  CopyTo(copy, recursive);
  return copy;
}

TBone::TBone() { SetKey("class", "Bone"); }

Ref<TEntity> TBone::Copy(int recursive) {
  Ref<TEntity> copy(new TBone());
  CopyTo(copy, recursive);
  return copy;
}

int TBone::DoUpdateMatrixStuff() { return UpdateAnimationMatrix(0); }

TPivot* CreatePivot(TEntity* parent) {
  TPivot* pivot = new TPivot();
  if (parent) pivot->SetParent(parent, 0);
  return pivot;
}

TBone* CreateBone(TEntity* parent) {
  TBone* bone = new TBone();
  if (parent) bone->SetParent(parent, 0);
  return bone;
}
