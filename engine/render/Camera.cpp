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
