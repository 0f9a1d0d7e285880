#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/List.h"
#include "core/Mat4.h"
#include "gfx/Pixmap.h"
#include "mesh/Batch.h"
#include "mesh/Mesh.h"
#include "entity/Entity.h"

class TCamera;
class TTerrain;

// A vegetation layer: copies of one mesh scattered over a terrain in a
// square of `size` units around the camera, one per cell of a `resolution` x
// `resolution` grid that moves with the camera like a torus: a cell that
// falls behind by more than half the square reappears on the far side.
// Cells lie size / resolution apart, each at the centre of its own
// resolution-th of the square, so every cell has a place of its own on the
// torus and no two instances stand on one spot. A cell's yaw and small offset come
// from a random seed of its own, so a cell placed again at the same spot
// shows the same instance, and placing a cell never changes another. A cell
// is hidden (its instance collapsed to a point; it keeps its slot) where it
// lies off the terrain, where the density map's red channel is below 128, or
// where the ground's slope or height is outside the layer's limits.
//
// Each update re-places at most one column or one row of cells (the first
// that moved, after the last visited), alternating between columns and rows,
// which spreads the work over frames. Instances are drawn through the
// layer's own batch of resolution^2 matrices.
//
// A layer belongs to the world current at its creation (its meshlayers list)
// and to its terrain's meshlayers list; the world's clearing and the
// terrain's Free free it. Main thread only; placing cells reseeds the shared
// random generator.
class TMeshLayer : public TEntity {
public:
  // Slots of the mesh array (only slot 0 is scattered).
  static constexpr int MaxMeshes = 32;
  // The largest grid: resolution^2 instances must fit one batch
  // (MaxInstances).
  static constexpr int kMaxResolution = 100;
  // A row or column that was never placed.
  static constexpr float kUnplaced = 8388610.0f;

  // Joins the front of the current world's meshlayers list (FatalError
  // without a current world). CreateMeshLayer makes a usable one.
  TMeshLayer();

  // Leaves the world's and the terrain's lists, drops the batch and the
  // terrain, then the entity's Free. Returns 0.
  int Free() override;
  // Mesh layers are not copied: Null.
  Ref<TEntity> Copy(int recursive) override;

  // Sets the density map (Null: none), then Refresh. Returns 0.
  virtual int SetPixmap(TPixmap* pixmap);
  // Marks every row and column as moved, so that new limits or a new density
  // map reach every cell within the next 2 * resolution - 1 updates.
  // Returns 0.
  virtual int Refresh();
  // Places cell (x, z) for the camera at grid cell (camx, camz) and stores
  // its matrix as instance x * resolution + z; mat is the caller's scratch
  // matrix. Returns 0.
  virtual int UpdateInstance(int x, int z, TCamera* camera, int camx, int camz, TMat4& mat);
  // Re-places cells around the camera: limit 0 every cell (rows and columns
  // not marked), any other value at most one column or row that moved by
  // more than 0.01 units. Returns 0.
  virtual int Update(TCamera* camera, int limit);
  // Draws every instance of mesh[0]'s surfaces (shadow not 0: into a shadow
  // map), with the layer's half side and the mesh's height in the programs'
  // "meshlayerrange" and "MeshLayerHeight". Nothing for a mesh without
  // surfaces. Returns 0.
  virtual int Draw(TCamera* camera, int shadow);
  // Marks every row and column as never placed. Returns 0.
  virtual int Reset();
  // Marks as moved every column and row of cells that may stand on the
  // world rectangle x0..x1, z0..z1 (a cell's instance stands up to half a
  // cell from its place), so that the next updates place them again; all
  // of them for a rectangle as wide as the layer.
  void ReplaceOn(float x0, float z0, float x1, float z1);

  // World x of column x (z of row z: the same with the camera's z) for the
  // camera cell camx and the camera's x, wrapped to within size / 2 of it.
  float CellPosition(int x, int camcell, float camera) const;

  // The layer's entries in its world's and its terrain's meshlayers lists.
  Ref<TLink<TEntity>> meshlayerlink;
  Ref<TLink<TEntity>> terrainlink;
  int resolution = 0;
  Ref<TTerrain> terrain;
  float size = 0;
  int subdivision = 0;  // kept; nothing reads it
  float minheight = -8388610.0f;
  float maxheight = 8388610.0f;
  float minslope = 0.0f;
  float maxslope = 90.0f;
  // Density map: cells where its red channel is below 128 stay empty.
  Ref<TPixmap> pixmap;
  // resolution^2 instance matrices, cell (x, z) at x * resolution + z.
  Ref<TBatch> batch;
  // Non-zero: instances lean with the ground's normal (no random yaw).
  int aligntonormal = 0;
  Ref<TMesh> mesh[MaxMeshes];
  // The world z each row index was last placed at, and the world x of each
  // column index (kUnplaced: never).
  std::vector<float> row;
  std::vector<float> column;
  // Per cell, the random seed of its instance.
  std::vector<int32_t> seed;
  int ux = 0;  // last column index visited by the incremental update
  int uz = 0;  // last row index visited
  int updatemode = 0;  // 1 during a column pass, 0 during a row pass
};

// --- Mesh layer functions ------------------------------------------------------------

// A new layer of mesh on terrain (FatalError for a Null terrain): resolution
// x resolution cells over size units, every cell's seed drawn from the shared
// generator, nothing placed yet; the mesh itself is hidden (only its copies
// show). Null for a Null mesh; Null with a warning for a resolution below 2
// or a size that is not a positive number. A grid of more instances than a
// batch holds (a resolution above 100) keeps the spacing asked for over a
// smaller square: 100 x 100 cells over size * 100 / resolution, with a
// warning.
TMeshLayer* CreateMeshLayer(TMesh* mesh, TTerrain* terrain, int resolution, float size, int subdivision);
// Sets the height and slope limits and the alignment, then Refresh. Returns 0.
int ConstrainMeshLayer(TMeshLayer* meshlayer, float minheight, float maxheight, float minslope, float maxslope,
                       int aligntonormal);
// Loads the density map; 1, or 0 with the layer unchanged when it does not load.
int LoadMeshLayerMap(TMeshLayer* meshlayer, const std::string& url);
// The passes' mesh layer entry (TerrainHooks.drawMeshLayer), filled in by the
// engine's start-up: draws entity's instances for camera when it is a mesh
// layer; any other entity draws nothing.
void DrawMeshLayerEntity(TEntity* entity, TCamera* camera, int shadow);
