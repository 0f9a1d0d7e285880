#include "render/Camera.h"

#include "core/Error.h"
#include "world/World.h"

TCamera::TCamera() { cameralink = world->cameras.AddFirst(this); }

int TCamera::Free() {
  Ref<TEntity> self(this);
  if (cameralink) {
    cameralink->Remove();
    cameralink = nullptr;
  }
  return TEntity::Free();
}

Ref<TEntity> TCamera::Copy(int) { NotBuiltYet("Copying a camera"); }

Ref<TCamera> CurrentCamera;
int CurrentCullTicks = 0;

int TCamera::Draw() { NotBuiltYet("Camera drawing"); }
int TCamera::CullsPoint(const TVec3&, float) { NotBuiltYet("Camera frustum culling"); }
int TCamera::CullsAABB(const TAABB&) { NotBuiltYet("Camera frustum culling"); }
TVec3 TCamera::ToWorld(const TVec3&) { NotBuiltYet("Camera projection"); }
