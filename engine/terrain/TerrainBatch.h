#pragma once
#include <cstdint>
#include <vector>

#include "core/ForwardRef.h"
#include "core/Object.h"
#include "terrain/Terrain.h"

class TCamera;

// The distance in tiles that each detail level spans: a sector whose centre
// lies n * LODDistance tiles from the viewer or farther uses level n (up to
// the coarsest).
constexpr int LODDistance = 200;

// One camera's visible sectors of one terrain in one frame, each assigned a
// detail level, nearest first. TTerrain::DetermineVisibleSectors makes it
// while the camera queues its objects; the camera's terrain queue holds it
// for the frame and calls Draw in its middle drawing phase (lights, which
// are cameras, draw theirs in shadow mode).
//
// A sector's distance is taken when it is queued and kept with it here, so a
// later camera that sees the same sector (and rewrites its dist) does not
// reorder this batch; sectors at the same distance keep the order in which
// they were queued.
class TTerrainBatch : public Object {
public:
  // One queued sector with the squared distance it was sorted by.
  struct Entry {
    float dist = 0;
    Ref<TSector> sector;
  };

  TTerrainBatch();
  ~TTerrainBatch() override;

  // Draws the batch through the camera whose matrices are loaded: every
  // level's sectors (finest level first, nearest first within a level) on
  // the level's patch (shared by all but the narrower sectors of a last
  // column and row), each with its own heights and offset. Normal
  // mode (shadow 0) uses the terrain's variant program with the normal map on
  // unit 0, the alpha map on unit 1 and the layer textures and bump maps
  // after them; shadow mode uses the depth-only shadow program and binds no
  // texture. Returns 0. FatalError (after the serious notice "Failed to load
  // shader.") when a program file cannot be loaded.
  virtual int Draw(TCamera* camera, int shadow);

  // Adds a sector to the batch at detail level d (0..detaillevels - 1) with
  // its squared distance; Sort puts the queues in drawing order.
  void Insert(TSector* sector, int d, float dist);
  // Orders every queue by distance, nearest first, keeping the queueing
  // order among equal distances (a distance that is not a number counts as
  // the farthest).
  void Sort();

  Ref<TTerrain> terrain;
  // Every visible sector, nearest first.
  std::vector<Entry> sectorDrawQueue;
  // pass[d]: the visible sectors drawn at level d, nearest first; empty for
  // a level no visible sector uses.
  std::vector<std::vector<Entry>> pass;
};

// The passes' terrain entries (TerrainHooks), filled in by the engine's
// start-up. The sectors of terrain that camera sees (DetermineVisibleSectors):
ForwardRef<TTerrainBatch> TerrainVisibleSectors(TTerrain* terrain, TCamera* camera);
// Draws batch for camera (shadow 1: into the camera's shadow map); Null draws
// nothing:
void DrawTerrainSectors(const ForwardRef<TTerrainBatch>& batch, TCamera* camera, int shadow);
