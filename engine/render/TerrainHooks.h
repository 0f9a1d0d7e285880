#pragma once
// What the camera and light passes need of the terrain layer above them: a
// terrain's visible sectors and their drawing, the mesh layers' drawing, and
// telling a ground from other meshes. The passes do not include the terrain:
// the engine's start-up fills in these entries (FillHookTables). Until then
// an entry raises FatalError("Attempt to call uninitialized function
// pointer"), except isGround, which answers 0 for every mesh.
// (A terrain itself is told apart by TEntity::AsTerrain.)

#include "core/ForwardRef.h"

class TCamera;
class TEntity;
class TMesh;
class TTerrain;
class TTerrainBatch;

struct TTerrainHooks {
  // --- Terrain ---
  // The sectors of terrain that camera sees, as a batch of their own that
  // the pass draws in its middle phase.
  ForwardRef<TTerrainBatch> (*visibleSectors)(TTerrain* terrain, TCamera* camera);
  // Draws such a batch for camera (shadow 1: into the camera's shadow map);
  // Null draws nothing.
  void (*drawSectors)(const ForwardRef<TTerrainBatch>& batch, TCamera* camera, int shadow);

  // --- Mesh layers ---
  // Draws the layer's instances for camera; an entity that is no mesh layer
  // draws nothing.
  void (*drawMeshLayer)(TEntity* layer, TCamera* camera, int shadow);

  // --- Grounds ---
  // 1 when mesh is a ground (drawn as one plane that follows the camera).
  int (*isGround)(TMesh* mesh);
};

// The one table; constant-initialised, so it is usable before any start-up.
extern TTerrainHooks TerrainHooks;
