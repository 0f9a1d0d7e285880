#include "render/Light.h"

#include "world/World.h"

TLight::TLight() {
  // A light is drawn by its own shadow passes, never as a camera, and its
  // passes clear depth only.
  projMode = 0;
  clsmode = 1;
  useSceneGraph = 1;
  sceneGraphID = 1;
  lightlink = world->lights.AddFirst(this);
}

int TLight::Free() {
  Ref<TEntity> self(this);
  if (lightlink) {
    lightlink->Remove();
    lightlink = nullptr;
  }
  return TCamera::Free();
}

void TLight::InitQuerySurfaces() {}

TDirectionalLight::TDirectionalLight() { useSceneGraph = 0; }
