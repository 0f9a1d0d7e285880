#include "terrain/Terrain.h"

#include "core/Error.h"
#include "world/World.h"

TTerrain::TTerrain() { terrainlink = world->terrains.AddFirst(this); }

int TTerrain::Free() {
  Ref<TEntity> self(this);
  if (terrainlink) {
    terrainlink->Remove();
    terrainlink = nullptr;
  }
  return TEntity::Free();
}

Ref<TEntity> TTerrain::Copy(int) { NotBuiltYet("Copying a terrain"); }

float TTerrain::CalcHeight(float, float) { NotBuiltYet("Terrain height"); }

int TTerrain::RayCast(const TVec3&, const TVec3&, TVec3&, TVec3&, float, int) { NotBuiltYet("Terrain ray casts"); }
