#include "render/Light.h"

#include <GL/glew.h>

#include <cmath>

#include "core/Error.h"
#include "mesh/Mesh.h"
#include "mesh/Primitives.h"
#include "world/EntityFunctions.h"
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

// --- STAND-IN until the light kinds land ---------------------------------------
namespace {
Ref<TSurface>& StandInSphere = *new Ref<TSurface>;
Ref<TSurface>& StandInCone = *new Ref<TSurface>;
void StandInVolumes() {
  if (StandInSphere) return;
  Ref<TMesh> cone = CreateCone(24, 1, nullptr);
  StandInCone = cone->GetSurface(1);
  cone->GetSurface(2)->Add(StandInCone);
  StandInCone->Rotate(TVec3{-90, 0, 0});
  StandInCone->Translate(TVec3{0, 0, 1});
  for (TSurface* s : {StandInCone.Get()}) {
    s->normalarray = nullptr;
    s->texcoordarray[0] = nullptr;
    s->binormalarray = nullptr;
    s->tangentarray = nullptr;
  }
  StandInCone->Lock();
  FreeEntity(cone);
  Ref<TMesh> sphere = CreateSphere(16, nullptr);
  StandInSphere = sphere->GetSurface(1);
  StandInSphere->normalarray = nullptr;
  StandInSphere->texcoordarray[0] = nullptr;
  StandInSphere->binormalarray = nullptr;
  StandInSphere->tangentarray = nullptr;
  StandInSphere->Lock();
  FreeEntity(sphere);
}
}  // namespace

int TPointLight::DrawQueryGeometry() {
  StandInVolumes();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(mat.tx, mat.ty, mat.tz);
  glScalef(range, range, range);
  StandInSphere->Draw();
  glPopMatrix();
  return 0;
}

int TSpotLight::DrawQueryGeometry() {
  StandInVolumes();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  const float s = std::tan(outerconeangle * 3.14159265f / 180) * range;
  glMultMatrixf(mat.Pointer());
  glScalef(s, s, range * 0.5f);
  StandInCone->Draw();
  glPopMatrix();
  return 0;
}

int TSpotLight::CalculateProjectionMatrix() {
  projectionMatrix[0] = mat;
  const float t = -std::tan(outerconeangle * 3.14159265f / 180);
  TMat4& m = projectionMatrix[0];
  m.ix *= t; m.iy *= t; m.iz *= t;
  m.jx *= t; m.jy *= t; m.jz *= t;
  return 0;
}
