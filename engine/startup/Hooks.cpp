// What each lower layer calls above it, in one place: each entry is a named
// function of the layer that owns what it does, so this file only wires.
#include "startup/Hooks.h"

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

namespace {

// Only function addresses are stored, so no body has to exist yet.
void FillBodyEntries() {
  EntityHooks.destroyBody = DestroyEntityBody;
  EntityHooks.setBodyMatrix = SetEntityBodyMatrix;
  EntityHooks.getBodyMatrix = GetEntityBodyMatrix;
}

void FillCameraEntries() {
  EntityHooks.cameraCullsAABB = CameraCullsBox;
  EntityHooks.cameraPosition = CameraGlobalPosition;
  EntityHooks.cameraNearRange = CameraNearRange;
  EntityHooks.cameraCullsEntity = CameraCullsEntity;
}

void FillQueryDrawingEntries() {
  EntityHooks.bindQueryShader = BindQueryShader;
  EntityHooks.beginQueryBoxes = BeginQueryBoxes;
  EntityHooks.drawQueryBox = DrawQueryBox;
  EntityHooks.endQueryBoxes = EndQueryBoxes;
  EntityHooks.drawSolidBox = DrawSolidBox;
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

// Lights are reached from the mesh layer, so these entries go into its own table, not EntityHooks.
void FillLightEntries() {
  MeshLightHooks.affectingLight = LightAffectingMesh;
  MeshLightHooks.linkMesh = LinkMeshToLight;
  MeshLightHooks.unlinkMesh = UnlinkMeshFromLight;
  MeshLightHooks.refreshLight = RefreshLight;
}

// Fills two tables: the entity layer asks for a height, the camera and light passes for sectors,
// mesh layers and grounds.
void FillTerrainEntries() {
  EntityHooks.terrainHeight = TerrainElevation;
  TerrainHooks.visibleSectors = TerrainVisibleSectors;
  TerrainHooks.drawSectors = DrawTerrainSectors;
  // Accepts any entity and does the cast itself, so the caller need not know TMeshLayer.
  TerrainHooks.drawMeshLayer = DrawMeshLayerEntity;
  // Gives 0 for a null mesh too, because casting null yields null.
  TerrainHooks.isGround = MeshIsGround;
}

// Functions are stored rather than values, so the camera and the light matrices are fetched at the
// time of use, not fixed at start-up.
void FillShaderEntries() {
  BuiltInUniformSource.currentCamera = CurrentCameraShaderState;
  BuiltInUniformSource.lightMatrices = WriteActiveLightMatrices;
}

}  // namespace

// The calls may run in any order: each only assigns, and no entry is written by two of them. A new
// filler must be called here, or its entries keep their earlier values.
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
