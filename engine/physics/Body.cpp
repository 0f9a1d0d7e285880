#include "physics/Body.h"

#include "core/Error.h"
#include "world/World.h"

TBody::TBody() {
  bodylink = world->bodies.AddFirst(this);
  // Bodies take their matrix update into their own hands (interpolation
  // between physics steps), so the hierarchy walk calls theirs.
  overridesMatrixUpdate = true;
}

int TBody::Free() {
  Ref<TEntity> self(this);
  if (bodylink) {
    bodylink->Remove();
    bodylink = nullptr;
  }
  if (activelink) {
    activelink->Remove();
    activelink = nullptr;
  }
  return TEntity::Free();
}

Ref<TEntity> TBody::Copy(int) { NotBuiltYet("Copying a physics body"); }
