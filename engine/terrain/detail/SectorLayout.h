#pragma once
// How Build cuts a terrain into sectors and how each detail level steps over
// a sector: plain arithmetic on tile counts, shared by the sectors, their
// level patches and the seam rule.
//
// The rule. A terrain of `resolution` tiles a side asked for sectors of
// sector_res tiles is cut into n = ceil(resolution / sector_res) sectors a
// side (at most kMaxSectorsPerSide), counted from its -X/-Z corner. Every
// sector is ceil(resolution / n) tiles a side, except those of the last
// column and row, which hold the tiles left over and are at most one tile
// per sector narrower. When sector_res divides the resolution that is
// exactly sector_res tiles, n sectors of them; a terrain smaller than one
// sector is one sector of its own size.
//
// Level k (step d = 2^k) of a sector uses every d-th vertex counted from the
// sector's corner, and always its far edge: a side of t tiles has
// ceil(t / d) + 1 vertices, the last cell shorter when d does not divide t.
// Along a seam, the vertices of the coarsest level are those the seam rule
// keeps; every other seam vertex is bent onto the straight line between the
// two of them around it, so sectors drawn at any two levels meet without
// gaps.
#include <algorithm>

namespace sector_layout {

// The largest sector Build accepts, in tiles a side.
constexpr int kMaxSectorResolution = 128;
// Beyond this many sectors a side, sectors grow: sector objects and draw
// calls would outgrow any use (8192 tiles in sectors of 128 make 64).
constexpr int kMaxSectorsPerSide = 256;

struct Cut {
  int sectorresolution = 0;  // tiles a side of every sector but the last column and row
  int sectors = 0;           // sectors a side
  int last = 0;              // tiles a side of the last column and row (1..sectorresolution)
};

// The sectors of a terrain of `resolution` tiles asked for sectors of
// sector_res tiles (both at least 1); see the rule above.
inline Cut CutTerrain(int resolution, int sector_res) {
  if (resolution < 1 || sector_res < 1) return Cut{};
  int n = std::min(resolution / sector_res + (resolution % sector_res != 0 ? 1 : 0), kMaxSectorsPerSide);
  n = std::max(n, 1);
  Cut cut;
  cut.sectorresolution = resolution / n + (resolution % n != 0 ? 1 : 0);
  // Sectors of that size may need fewer than n to cover the terrain.
  cut.sectors = resolution / cut.sectorresolution + (resolution % cut.sectorresolution != 0 ? 1 : 0);
  cut.last = resolution - (cut.sectors - 1) * cut.sectorresolution;
  return cut;
}

// Tiles a side of sector column (or row) p of the cut.
inline int SectorTiles(const Cut& cut, int p) { return p + 1 < cut.sectors ? cut.sectorresolution : cut.last; }

// Vertices along a side of `tiles` tiles at the level of step d.
inline int LevelSide(int tiles, int d) { return (tiles + d - 1) / d + 1; }
// The tile, counted from the sector's corner, of the level's k-th vertex
// along a side of `tiles` tiles.
inline int LevelTile(int k, int tiles, int d) { return std::min(k * d, tiles); }
// The level's index of the vertex at tile t (0..tiles) along a side of
// `tiles` tiles; -1 when the level skips it.
inline int LevelIndex(int t, int tiles, int d) {
  if (t % d == 0) return t / d;
  return t == tiles ? (tiles + d - 1) / d : -1;
}

// Where a sector drawn at a finer level meets one drawn at a coarser level,
// the finer side's seam vertices between two coarsest-level ones lie on the
// line between them only up to the 16-bit heights and the rasteriser's
// rounding: a T-junction, which leaves pixel-wide slits. Every level patch
// therefore closes each side against that line with a fan of thin
// triangles: between two coarsest-level vertices lo and hi of the side
// (every seamstep-th from its start, and its far end), the level's vertices
// k_lo < k < k_hi make the triangles (k_lo, k, k + 1). A side with a
// neighbour then ends on the same straight edges as the neighbour's, at any
// two levels. The fans are drawn without face culling: a slit is a small
// fraction of a pixel wide, and a rasteriser may take the triangle that
// closes it for one of no area, or of the other facing, and cull it. These
// are the fan's triangles along a side of `tiles` tiles at the level of
// step d; none at the coarsest level.
inline int SeamFanTriangles(int tiles, int d, int seamstep) {
  if (tiles < 1 || d < 1 || seamstep <= d || seamstep % d != 0) return 0;
  int n = 0;
  for (int lo = 0; lo < tiles; lo += seamstep) {
    const int hi = std::min(lo + seamstep, tiles);
    n += LevelIndex(hi, tiles, d) - lo / d - 1;
  }
  return n;
}

// Along a seam, the coarsest-level vertices lo <= g <= hi around grid
// coordinate g (0..resolution): the seam is cut into the sector sides of
// sectorresolution tiles, each stepped by `step` from its start and ending
// on its far end. lo = hi = g when g is one of them.
inline void SeamVertices(int g, int sectorresolution, int resolution, int step, int& lo, int& hi) {
  const int start = g / sectorresolution * sectorresolution;
  const int end = std::min(start + sectorresolution, resolution);
  lo = start + (g - start) / step * step;
  hi = lo == g ? g : std::min(lo + step, end);
}

}  // namespace sector_layout
