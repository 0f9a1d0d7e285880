// What each lower layer calls above it, in one place.
#include "startup/Hooks.h"

#include <GL/glew.h>

#include <algorithm>

#include "audio/Sound.h"
#include "entity/EntityHooks.h"
#include "gfx/Shader.h"
#include "mesh/LightHooks.h"
#include "mesh/Mesh.h"
#include "physics/NewtonBinding.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "render/QueryDrawing.h"
#include "render/TerrainHooks.h"
#include "terrain/Ground.h"
#include "terrain/MeshLayer.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainBatch.h"
#include "world/World.h"

namespace {

// The entity layer reaches bodies through these; they call the entry points
// as bound at the time of the call, so an unbound library fails as before.
void FillBodyEntries() {
  EntityHooks.destroyBody = [](NewtonWorld* world, NewtonBody* body) {
    NewtonBodySetUserData(body, nullptr);
    NewtonDestroyBody(world, body);
  };
  EntityHooks.setBodyMatrix = [](NewtonBody* body, const float* m) { NewtonBodySetMatrix(body, m); };
  EntityHooks.getBodyMatrix = [](NewtonBody* body, float* m) { NewtonBodyGetMatrix(body, m); };
}

void FillCameraEntries() {
  EntityHooks.cameraCullsAABB = [](TCamera* camera, const TAABB& box) { return camera->CullsAABB(box); };
  EntityHooks.cameraPosition = [](TCamera* camera) { return camera->mat.Translation(); };
  EntityHooks.cameraNearRange = [](TCamera* camera) { return camera->nearRange; };
  EntityHooks.cameraCullsEntity = CameraCullsEntity;
}

// The entity layer's query and box drawing. They still ask QueryShader and
// QuerySurface: before the renderer start-up, or after one that could not
// load the query shader, those are Null, and queries fail as they would
// without the start-up.
void FillQueryDrawingEntries() {
  TEntityHooks& hooks = EntityHooks;
  hooks.bindQueryShader = [] { SetShader(QueryShader()); };
  hooks.beginQueryBoxes = [] {
    SetShader(QueryShader());
    QuerySurface()->DrawBegin();
  };
  hooks.drawQueryBox = DrawQueryBox;
  hooks.endQueryBoxes = [] {
    QuerySurface()->DrawEnd();
    SetShader(nullptr);
  };
  hooks.drawSolidBox = [](const TAABB& box) {
    TSurface* cube = QuerySurface();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(box.cx, box.cy, box.cz);
    glScalef(box.w, box.h, box.d);
    cube->Draw();
    glPopMatrix();
  };
}

void FillMeshEntries() {
  EntityHooks.meshHasSurfaces = MeshHasSurfaces;
  EntityHooks.writeBoneMatrix = WriteBoneMatrix;
}

void FillSoundEntries() {
  EntityHooks.emitSound = EmitEntitySound;
  EntityHooks.updateSources = UpdateEntitySources;
  EntityHooks.stopSources = StopEntitySources;
}

// A mesh's lights. The first is asked of every node in the scene graph's
// lights' list: anything that is no light answers Null.
void FillLightEntries() {
  MeshLightHooks.affectingLight = [](Object* node, TMesh* mesh) -> TLight* {
    TLight* light = dynamic_cast<TLight*>(node);
    if (!light || light->castShadows == 0 || light->Hidden()) return nullptr;
    return light->AffectsMesh(mesh) ? light : nullptr;
  };
  MeshLightHooks.linkMesh = [](TLight* light, TMesh* mesh) {
    mesh->affectedLights[light] = light;
    light->affectedMeshes[mesh] = mesh;
    light->Refresh();
  };
  MeshLightHooks.unlinkMesh = [](TLight* light, TMesh* mesh) {
    if (!light->valid) return;
    light->affectedMeshes.erase(mesh);
    light->Refresh();
  };
  MeshLightHooks.refreshLight = [](TLight* light) { light->Refresh(); };
}

// Terrains, mesh layers and grounds, for entities and the passes. isGround
// answers 0 for every mesh that is no ground.
void FillTerrainEntries() {
  EntityHooks.terrainHeight = [](TTerrain* terrain, float x, float z) { return terrain->CalcHeight(x, z); };
  TerrainHooks.visibleSectors = [](TTerrain* terrain, TCamera* camera) -> ForwardRef<TTerrainBatch> {
    return terrain->DetermineVisibleSectors(camera);
  };
  TerrainHooks.drawSectors = [](const ForwardRef<TTerrainBatch>& batch, TCamera* camera, int shadow) {
    if (batch) batch->Draw(camera, shadow);
  };
  TerrainHooks.drawMeshLayer = [](TEntity* entity, TCamera* camera, int shadow) {
    if (auto* layer = dynamic_cast<TMeshLayer*>(entity)) layer->Draw(camera, shadow);
  };
  TerrainHooks.isGround = [](TMesh* mesh) { return dynamic_cast<TGround*>(mesh) ? 1 : 0; };
}

// What the shaders' built-in uniforms read: the camera being rendered, and
// the matrices of the current world's active lights, directional stage
// frames (inverted) first, then point lights' matrices, then spot lights'
// projection frames (inverted), each made from the spot light's matrix as it
// stands (a new spot light's frame is not made until its first shadow pass).
void FillShaderEntries() {
  BuiltInUniformSource.currentCamera = [](TShaderCameraState& state) {
    TCamera* camera = CurrentCamera.Get();
    if (!camera) return false;
    state = ShaderCameraState(*camera);
    return true;
  };
  BuiltInUniformSource.lightMatrices = [](float* block, int maxRows) {
    TWorld* world = CurrentWorld();
    if (!world) return 0;
    int n = 0;
    auto put = [&](const TMat4& m) {
      if (n >= maxRows) return;
      std::copy(m.Pointer(), m.Pointer() + 16, block + size_t(n) * 16);
      ++n;
    };
    for (TEntity* e : world->activelights)
      if (auto* sun = dynamic_cast<TDirectionalLight*>(e))
        for (const TMat4& m : sun->projectionMatrix) put(m.Inverse());
    for (TEntity* e : world->activelights)
      if (auto* point = dynamic_cast<TPointLight*>(e)) put(point->mat);
    for (TEntity* e : world->activelights)
      if (auto* spot = dynamic_cast<TSpotLight*>(e)) {
        spot->CalculateProjectionMatrix();
        put(spot->projectionMatrix[0].Inverse());
      }
    return n;
  };
}

}  // namespace

void FillHookTables() {
  FillBodyEntries();
  FillCameraEntries();
  FillQueryDrawingEntries();
  FillMeshEntries();
  FillSoundEntries();
  FillLightEntries();
  FillTerrainEntries();
  FillShaderEntries();
}
