#include "render/Light.h"

#include <GL/glew.h>

#include "core/Error.h"
#include "mesh/Mesh.h"
#include "world/World.h"

TLight::TLight() {
  // A light is drawn by its own shadow passes, never as a camera, and its
  // passes clear depth only.
  isLight_ = true;
  projMode = 0;
  clsmode = 1;
  useSceneGraph = 1;
  sceneGraphID = 1;
  lightlink = world->lights.AddFirst(this);
  Refresh();
}

int TLight::Free() {
  Ref<TEntity> self(this);
  if (lightlink) {
    lightlink->Remove();
    lightlink = nullptr;
  }
  ClearAffectedMeshes();
  affectedMeshes.clear();
  return TCamera::Free();
}

int TLight::Refresh() {
  drawShadowNeeded = 1;
  return 0;
}

int TLight::AddMesh(TMesh* mesh) {
  affectedMeshes[mesh] = mesh;
  mesh->affectedLights[this] = this;
  return 0;
}

int TLight::ClearAffectedMeshes() {
  for (auto it = affectedMeshes.begin(); it != affectedMeshes.end();) {
    TMesh* mesh = it->second.Get();
    if (mesh && mesh->valid) {
      mesh->affectedLights.erase(this);
      ++it;
    } else {
      it = affectedMeshes.erase(it);
    }
  }
  return 0;
}

int TLight::AffectsMesh(TMesh*) { return 0; }

int TLight::RenderShadow(TCamera*) { NotBuiltYet("Shadow maps"); }

int TLight::DrawEnd() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  return 0;
}

void TLight::InitQuerySurfaces() {}

TDirectionalLight::TDirectionalLight() {
  style = LIGHT_DIRECTIONAL;
  useSceneGraph = 0;
}

TPointLight::TPointLight() { style = LIGHT_POINT; }

TSpotLight::TSpotLight() { style = LIGHT_SPOT; }
