// Skeletal animation and copying of entities.
#include <cmath>

#include "core/AppLog.h"
#include "entity/Entity.h"
#include "entity/EntityHooks.h"
#include "entity/WorldBase.h"

int TEntity::SetAnimMatrixIndex(int index) {
  if (index < 0 || index >= QN_MAXBONES) {
    AppLog("Bone index " + std::to_string(index) + " is outside 0.." + std::to_string(QN_MAXBONES - 1) +
               "; the bone keeps slot " + std::to_string(animMatrixIndex),
           APPLOG_WARNING);
    return 0;
  }
  animMatrixIndex = index;
  return 1;
}

int TEntity::SetFrame(float frame, float blend, int recursive, int toplevel) {
  const int n = AnimKeyCount();
  if (n >= 1) {
    // Frames wrap back to the first key after the last. A frame that is not
    // finite poses the first key; negative frames wrap from the end, so the
    // keys read always lie in the table. A single key is posed whatever the
    // frame, and leaves the frame as it came for the children (there is no
    // span to wrap by): a static root bone must not freeze the bones below.
    float local = 0;
    if (n > 1) {
      if (!std::isfinite(frame)) {
        frame = 0;
      } else {
        const float span = float(n - 1);
        frame = std::fmod(frame, span);
        if (frame < 0) frame += span;
        if (!(frame >= 0)) frame = 0;
      }
      local = frame;
    }
    int lo = int(std::floor(local));
    int hi = int(std::ceil(local));
    const float p = local - float(lo);
    if (lo < 0) lo = 0;
    if (lo > n - 1) lo = n - 1;
    hi = ((hi % n) + n) % n;
    const float* k = animkeys->data();
    const float* a = k + lo * 7;
    const float* b = k + hi * 7;
    const TVec3 lopos{a[0], a[1], a[2]}, hipos{b[0], b[1], b[2]};
    const TQuat loquat{a[3], a[4], a[5], a[6]}, hiquat{b[3], b[4], b[5], b[6]};
    TVec3 pos = lopos.Blend(hipos, p);
    TQuat quat = loquat.Slerp(hiquat, p);
    if (blend < 1) {
      pos = position.Blend(pos, blend);
      quat = quaternion.Slerp(quat, blend);
    }
    position = pos;
    quaternion = quat;
    RotationFollowsQuat();
  }
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->SetFrame(frame, blend, 1, 0);
  if (toplevel) {
    UpdateMatrix(1);
    UpdateAnimationMatrix(1);
  }
  return 0;
}

int TEntity::UpdateAnimationMatrix(int recursive) {
  // An index outside the table (set around SetAnimMatrixIndex) writes nothing.
  if (animMesh && animMatrixIndex >= 0 && animMatrixIndex < QN_MAXBONES) {
    const TMat4 rest = originalmatinverse ? *originalmatinverse : TMat4::Identity();
    EntityHooks.writeBoneMatrix(animMesh->AsMesh(), animMatrixIndex, mat.Pointer(), rest.Pointer());
  }
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->UpdateAnimationMatrix(1);
  return 0;
}

TEntity* TEntity::FindAnimMeshEntity() const {
  for (TEntity* e = parent.Get(); e; e = e->parent.Get())
    if (TMesh* m = e->AsMesh(); m && EntityHooks.meshHasSurfaces(m)) return e;
  return nullptr;
}

TMesh* TEntity::FindAnimMesh() const {
  TEntity* e = FindAnimMeshEntity();
  return e ? e->AsMesh() : nullptr;
}

int TEntity::FixAnimMesh() {
  if (AnimKeyCount() >= 1) {
    animMesh = FindAnimMeshEntity();
    UpdateMatrix(0);
  }
  for (TEntity* child : kids)
    if (child) child->FixAnimMesh();
  return 0;
}

int TEntity::CopyTo(TEntity* entity, int recursive) {
  entity->CopyOrientation(this);
  entity->_hidden = _hidden;
  if (QueriesEnabled()) entity->EnableQueries();
  entity->material = material;
  entity->viewDistance1 = viewDistance1;
  entity->viewDistance2 = viewDistance2;
  entity->keys = keys;
  entity->color = color;
  if (localAABB) entity->localAABB = *localAABB;
  entity->aabb = aabb;
  entity->animkeys = animkeys;
  entity->animMatrixIndex = animMatrixIndex;
  entity->originalmatinverse = originalmatinverse;
  entity->collisionType = collisionType;
  if (recursive)
    for (TEntity* child : kids)
      if (child) {
        Ref<TEntity> c = child->Copy(1);
        c->SetParent(entity, 0);
      }
  // A copied mesh with surfaces links its copied bones (the mesh is entity).
  if (TMesh* m = entity->AsMesh(); m && EntityHooks.meshHasSurfaces(m)) entity->FixAnimMesh();
  return 0;
}
