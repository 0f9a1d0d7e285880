#pragma once
#include <cstdint>
#include <vector>

#include "core/AABB.h"
#include "core/Object.h"
#include "core/Vec.h"
#include "gfx/VertexArray.h"
#include "mesh/Surface.h"

class TTerrain;

// One piece of a built terrain: the unit of culling and drawing. Sector
// (px, py) covers grid columns px * sr .. px * sr + tilesx and rows
// py * sr .. py * sr + tilesy, both ends included, sr being the terrain's
// sector resolution; tilesx and tilesy are sr but in the last column and
// row of a terrain that sr does not divide, which hold the tiles left over
// (detail/SectorLayout.h). Neighbours share their boundary (seam) vertices.
//
// Per detail level n (step d = 2^n) the sector keeps its own heights as one
// unsigned 16-bit value per level vertex: every d-th vertex from its corner
// and its far edge, sx = ceil(tilesx / d) + 1 along x and sy along y, the
// value of local column x and row y at index x * sy + y, the order of the
// level's patch (the terrain's shared one for a full sector). The terrain
// shader reads them as a vertex attribute; an edit drops the array's GPU
// buffer and the next draw uploads it again.
//
// The sector and its terrain hold each other; Destroy (called by the
// terrain's Build and Free) breaks the cycle.
class TSector : public Object {
public:
  TSector();
  ~TSector() override;

  // Fills the per-level heights from the terrain's level-of-detail heights and
  // fits the box to the finest level. Returns 0.
  virtual int Build();
  // Fits the box to the stored full-detail heights. Returns 0.
  virtual int UpdateAABB();
  // Drops the terrain. Returns 0.
  virtual int Destroy();
  // The drawing order: 1 when o is not farther than this sector (o.dist <=
  // dist), else -1; never 0, so sectors at equal distances both compare as 1.
  int Compare(const TSector* o) const { return o->dist <= dist ? 1 : -1; }

  int px = 0;
  int py = 0;
  Ref<TTerrain> terrain;
  // One height stream per detail level (unsigned 16-bit, one per vertex).
  std::vector<Ref<TVertexArray>> heightarray;
  // Per detail level, the flat grid the sector is drawn with: the terrain's
  // level patch, or for a sector of the last column or row one of its
  // narrower shape.
  std::vector<Ref<TSurface>> patch;
  // The seam step its patches close their sides against (TTerrain::SeamStep
  // when the sector was built).
  int seamstep = 0;
  // Tiles the sector spans along grid x and grid y.
  int tilesx = 0;
  int tilesy = 0;
  // Metres the sector spans along world x and z.
  float sizex = 0;
  float sizez = 0;
  // World position of the sector's minimum corner (y 0).
  TVec3 offset{0, 0, 0};
  // offset plus half the sector's span on x and z (y 0).
  TVec3 center{0, 0, 0};
  // World box: x and z from the sector's square, y from its heights.
  TAABB aabb{};
  // The world render tick of the sector's last queueing for drawing.
  int renderTicks = 0;
  // Squared distance to the viewer at the last queueing (the order of Compare).
  float dist = 0;

private:
  // Sets the box's x and z extents from center and the sector's span.
  void SquareExtents();
  // Build's steps. Whether the terrain still holds the sector's heights:
  bool HeightsReadable() const;
  // Level 0's heights through the seam rule, fitting the box's y extent:
  Ref<TVertexArray> BuildFinestLevel();
  // Grid vertex (x, y) of the sector at its level-of-detail height, as
  // stored (Int(h * 65535)), the box grown to it (set by vertex (0, 0)):
  uint16_t BentHeight(int x, int y);
  // Rows 1 .. tilesy - 1 of column x as stored, the box grown to them:
  void CopyStoredColumn(int x, uint16_t* out);
  void GrowBox(float wy);
  // Level n's heights, every 2^n-th vertex of level 0's:
  Ref<TVertexArray> BuildCoarserLevel(const TVertexArray& level0, int n) const;
};
