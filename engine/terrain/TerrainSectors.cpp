// Sectors and detail levels: Build, the shared level patches, the seam rule
// and the refresh of sectors after height changes, and Fix.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/AppLog.h"
#include "gfx/OpenGLHelper.h"
#include "terrain/MeshLayer.h"
#include "terrain/Terrain.h"
#include "terrain/detail/Progress.h"
#include "terrain/detail/SectorLayout.h"

namespace {
constexpr int kTriangles = 4;  // GL_TRIANGLES
using namespace sector_layout;
}  // namespace

// --- TSector ---------------------------------------------------------------------------

TSector::TSector() = default;
TSector::~TSector() = default;

void TSector::SquareExtents() {
  aabb.x0 = center.x - sizex / 2.0f;
  aabb.x1 = center.x + sizex / 2.0f;
  aabb.z0 = center.z - sizez / 2.0f;
  aabb.z1 = center.z + sizez / 2.0f;
}

// Nothing to read on a fixed terrain (its heights are gone) or past the
// grid: the sector keeps what it holds.
bool TSector::HeightsReadable() const {
  const TTerrain& t = *terrain;
  const size_t stride = size_t(t.resolution) + 1;
  const int gx0 = px * t.sectorresolution, gy0 = py * t.sectorresolution;
  return !t.fixed && tilesx >= 0 && tilesy >= 0 && gx0 >= 0 && gy0 >= 0 && gx0 + tilesx <= t.resolution &&
         gy0 + tilesy <= t.resolution && t.heightarray.size() == stride * stride;
}

int TSector::Build() {
  if (!terrain || !HeightsReadable()) return 0;
  const int levels = terrain->detaillevels;
  heightarray.assign(size_t(levels), nullptr);
  SquareExtents();
  // Every level shows each of its vertices at the one level-of-detail height
  // of that grid vertex, so the coarser levels take their values from the
  // finest, which is level 0's own array.
  Ref<TVertexArray> finest = BuildFinestLevel();
  for (int n = 0; n < levels; ++n) heightarray[size_t(n)] = n == 0 ? finest : BuildCoarserLevel(*finest, n);
  aabb.Update();
  return 0;
}

void TSector::GrowBox(float wy) {
  aabb.y0 = std::min(aabb.y0, wy);
  aabb.y1 = std::max(aabb.y1, wy);
}

uint16_t TSector::BentHeight(int x, int y) {
  TTerrain& t = *terrain;
  const float h = t.LODHeight(px * t.sectorresolution + x, py * t.sectorresolution + y);
  const float wy = h * t.scale.y;
  if (x == 0 && y == 0)
    aabb.y0 = aabb.y1 = wy;
  else
    GrowBox(wy);
  return uint16_t(h * 65535.0f);
}

void TSector::CopyStoredColumn(int x, uint16_t* out) {
  const TTerrain& t = *terrain;
  const uint16_t* column = t.heightarray.data() + size_t(t.GridVertex(px * t.sectorresolution + x, py * t.sectorresolution));
  uint16_t lo = 65535, hi = 0;
  for (int y = 1; y < tilesy; ++y) {
    const uint16_t v = *(column - y);
    out[y] = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  GrowBox(float(lo) / 65535.0f * t.scale.y);
  GrowBox(float(hi) / 65535.0f * t.scale.y);
}

// The seam rule bends only vertices of a grid column or row that is a
// multiple of sr: in a sector no wider than sr, those of its first and last
// column and row. Every other vertex keeps its stored height, whose fraction
// of the range times 65535 truncates back to the stored value for every
// 16-bit value: the rest of each column is copied as it is stored
// (downwards in grid y) and boxed by its lowest and highest value, whose
// world heights are the extremes of the column's (the conversion never
// reverses an order). The box takes the same values as vertex by vertex, the
// first vertex first.
Ref<TVertexArray> TSector::BuildFinestLevel() {
  const int sr = terrain->sectorresolution;
  const size_t side0 = size_t(tilesy) + 1;
  Ref<TVertexArray> level0 = CreateVertexArray(0, GL_UNSIGNED_SHORT, 1, 0, 0);
  level0->data->Resize((size_t(tilesx) + 1) * side0 * 2);
  auto* finest = reinterpret_cast<uint16_t*>(level0->data->Buf());
  const bool plain = sr >= 1 && tilesx <= sr && tilesy <= sr && tilesy >= 2;
  for (int x = 0; x <= tilesx; ++x) {
    uint16_t* out = finest + size_t(x) * side0;
    if (!plain || x == 0 || x == tilesx) {
      for (int y = 0; y <= tilesy; ++y) out[y] = BentHeight(x, y);
      continue;
    }
    out[0] = BentHeight(x, 0);
    CopyStoredColumn(x, out);
    out[tilesy] = BentHeight(x, tilesy);
  }
  return level0;
}

// Level n takes every 2^n-th vertex of each column of the finest level, then
// its far end (the same vertex when 2^n divides the side).
Ref<TVertexArray> TSector::BuildCoarserLevel(const TVertexArray& level0, int n) const {
  const size_t side0 = size_t(tilesy) + 1;
  const auto* finest = reinterpret_cast<const uint16_t*>(level0.data->Buf());
  const int d = 1 << n;
  const int sx = LevelSide(tilesx, d), sy = LevelSide(tilesy, d);
  Ref<TVertexArray> a = CreateVertexArray(0, GL_UNSIGNED_SHORT, 1, 0, 0);
  a->data->Resize(size_t(sx) * size_t(sy) * 2);
  auto* values = reinterpret_cast<uint16_t*>(a->data->Buf());
  for (int x = 0; x < sx; ++x) {
    const uint16_t* column = finest + size_t(LevelTile(x, tilesx, d)) * side0;
    uint16_t* out = values + size_t(x) * size_t(sy);
    for (int y = 0; y + 1 < sy; ++y) out[y] = column[size_t(y) * size_t(d)];
    out[sy - 1] = column[tilesy];
  }
  return a;
}

int TSector::UpdateAABB() {
  if (!terrain) return 0;
  TTerrain& t = *terrain;
  const int sr = t.sectorresolution;
  const size_t sy = size_t(tilesy) + 1;
  // A fixed terrain's heights are gone; what the sector draws is left.
  const TVertexArray* drawn = t.fixed && !heightarray.empty() ? heightarray[0].Get() : nullptr;
  if (t.fixed && (!drawn || drawn->data->Size() < (size_t(tilesx) + 1) * sy * 2)) return 0;
  SquareExtents();
  for (int x = 0; x <= tilesx; ++x)
    for (int y = 0; y <= tilesy; ++y) {
      const float h = (drawn ? float(drawn->data->PeekShort((size_t(x) * sy + size_t(y)) * 2)) / 65535.0f
                             : t.GetHeight(px * sr + x, py * sr + y)) *
                      t.scale.y;
      if (x == 0 && y == 0) {
        aabb.y0 = aabb.y1 = h;
      } else {
        aabb.y0 = std::min(aabb.y0, h);
        aabb.y1 = std::max(aabb.y1, h);
      }
    }
  aabb.Update();
  return 0;
}

int TSector::Destroy() {
  terrain = nullptr;
  return 0;
}

// --- Build -------------------------------------------------------------------------------

int TTerrain::Build(int sector_res, int detail_count, const TerrainProgressFunc& progress) {
  // A level count below 1 would leave no level to draw (and index level -1).
  if (fixed || resolution < 1 || sector_res > kMaxSectorResolution || detail_count < 1) return 0;
  // 2^detail_count > sector_res, also refusing sector_res <= 0; the count is
  // checked before the shift so that it cannot overflow.
  if (detail_count > 7 || (1 << detail_count) > sector_res) return 0;
  // Every tile collides, so every tile lies in a sector: the sectors cut the
  // whole terrain, the last column and row holding what is left over.
  const Cut cut = CutTerrain(resolution, sector_res);
  if (cut.sectorresolution > kMaxSectorResolution) {
    AppLog("Terrain of " + std::to_string(resolution) + " tiles would need sectors of " +
               std::to_string(cut.sectorresolution) + " tiles; it is not built.",
           APPLOG_WARNING);
    return 0;
  }
  if (cut.sectorresolution > sector_res)
    AppLog("Terrain sectors of " + std::to_string(sector_res) + " tiles would make more than " +
               std::to_string(kMaxSectorsPerSide) + " a side on a terrain of " + std::to_string(resolution) +
               " tiles; sectors of " + std::to_string(cut.sectorresolution) + " tiles are used.",
           APPLOG_WARNING);
  for (TSector* s : sector)
    if (s) s->Destroy();
  sector.clear();
  sectors = cut.sectors;
  sector.assign(size_t(sectors) * size_t(sectors), nullptr);
  detaillevels = detail_count;
  sectorresolution = cut.sectorresolution;
  sectorsize = size / (float(resolution) / float(sectorresolution));
  LODPatch.assign(size_t(detail_count), nullptr);
  for (int n = 0; n < detail_count; ++n)
    LODPatch[size_t(n)] =
        CreateSectorPatch(sectorresolution, sectorresolution, 1 << n, sectorsize, sectorsize, SeamStep());
  BuildSectors(progress);
  UpdateNormalMap(0, 0, -1, -1);
  UpdateAlphaMap(0, 0, -1, -1);
  return 1;
}

int TTerrain::BuildSectors(const TerrainProgressFunc& progress) {
  if (fixed) return 0;
  const int sr = sectorresolution;
  if (sectors < 1 || sr < 1 || LODPatch.size() != size_t(detaillevels)) return 0;
  // The last column and row: the tiles left over, up to the far edge.
  const int last = resolution - (sectors - 1) * sr;
  const float lastSize = last == sr ? sectorsize : GridX(resolution) - GridX((sectors - 1) * sr);
  // Their patches, shared along the column, along the row and in the corner.
  // The drawing releases a patch's buffers and draws it from memory
  // (TTerrainBatch::Draw), so these, which nothing else reads, are not
  // uploaded: their buffers would be made to be thrown away unused. The
  // level patches are uploaded as CreatePatch's are.
  const size_t levels = LODPatch.size();
  std::vector<Ref<TSurface>> column(levels), row(levels), corner(levels);
  if (last != sr)
    for (int n = 0; n < detaillevels; ++n) {
      column[size_t(n)] = CreateSectorPatch(last, sr, 1 << n, lastSize, sectorsize, SeamStep(), false);
      row[size_t(n)] = CreateSectorPatch(sr, last, 1 << n, sectorsize, lastSize, SeamStep(), false);
      corner[size_t(n)] = CreateSectorPatch(last, last, 1 << n, lastSize, lastSize, SeamStep(), false);
    }
  TTerrainProgress report(progress, double(sectors) * double(sectors));
  for (int px = 0; px < sectors; ++px)
    for (int py = 0; py < sectors; ++py) {
      Ref<TSector> s(new TSector());
      s->terrain = this;
      s->px = px;
      s->py = py;
      const bool lastColumn = px == sectors - 1, lastRow = py == sectors - 1;
      s->tilesx = lastColumn ? last : sr;
      s->tilesy = lastRow ? last : sr;
      s->seamstep = SeamStep();
      s->sizex = lastColumn ? lastSize : sectorsize;
      s->sizez = lastRow ? lastSize : sectorsize;
      s->patch = last == sr || (!lastColumn && !lastRow) ? LODPatch
                 : lastColumn && lastRow                ? corner
                 : lastColumn                           ? column
                                                        : row;
      // The sector's grid corner, (px / sectors - 0.5) * size when the
      // sectors cut the terrain evenly.
      s->offset = TVec3{GridX(px * sr), 0, GridZ(py * sr)};
      s->center = TVec3{s->offset.x + s->sizex / 2.0f, 0, s->offset.z + s->sizez / 2.0f};
      sector[size_t(px) * size_t(sectors) + size_t(py)] = s;
      s->Build();
      report.Step();
    }
  return 0;
}

Ref<TSurface> TTerrain::CreatePatch(int res, float scale) { return CreateSectorPatch(res, res, 1, scale, scale); }

Ref<TSurface> TTerrain::CreateSectorPatch(int tilesx, int tilesy, int step, float sizex, float sizez,
                                          int seamstep, bool upload) {
  if (tilesx < 1 || tilesy < 1 || step < 1) return nullptr;
  const int sx = LevelSide(tilesx, step), sy = LevelSide(tilesy, step);
  const size_t fanx = size_t(SeamFanTriangles(tilesy, step, seamstep)) * 3;
  const size_t fanz = size_t(SeamFanTriangles(tilesx, step, seamstep)) * 3;
  if (std::max(sx, sy) - 1 > glMaxTextureSize() || size_t(sx) * size_t(sy) > 65536) return nullptr;
  Ref<TSurface> patch(new TSurface());
  patch->mode = kTriangles;
  patch->vertexarray = CreateVertexArray(GL_VERTEX_ARRAY, GL_FLOAT, 2, 0, 0);
  patch->indicearray = CreateElementArray(kTriangles, GL_UNSIGNED_SHORT);
  TBank& positions = *patch->vertexarray->data;
  TBank& indices = *patch->indicearray->data;
  positions.Resize(size_t(sx) * size_t(sy) * 2 * sizeof(float));
  indices.Resize((size_t(sx - 1) * size_t(sy - 1) * 6 + 2 * fanx + 2 * fanz) * sizeof(uint16_t));
  auto* p = reinterpret_cast<float*>(positions.Buf());
  auto* q = reinterpret_cast<uint16_t*>(indices.Buf());
  // Every column shares its X and every row its Z: each worked out once.
  std::vector<float> across(static_cast<size_t>(sx + sy));
  for (int x = 0; x < sx; ++x) across[size_t(x)] = float(LevelTile(x, tilesx, step)) / float(tilesx) * sizex;
  for (int y = 0; y < sy; ++y) across[size_t(sx + y)] = float(LevelTile(y, tilesy, step)) / float(tilesy) * sizez;
  for (int x = 0; x < sx; ++x)
    for (int y = 0; y < sy; ++y) {
      *p++ = across[size_t(x)];
      *p++ = across[size_t(sx + y)];
    }
  // Each cell (x, y) with x, y > 0, column by column. The cell's corners:
  // v (x1, z1), v - 1 (x1, z0), v - sy - 1 (x0, z0), v - sy (x0, z1). Two
  // triangles split along (x1, z0)-(x0, z1), the diagonal the collision
  // uses, each wound as the four corners in that order.
  // Each column's cells are the previous column's, sy vertices further on.
  const size_t column = size_t(sy - 1) * 6;
  if (sx > 1) {
    for (int y = 1; y < sy; ++y, q += 6) {
      const int v = sy + y, x1z0 = v - 1, x0z0 = v - sy - 1, x0z1 = v - sy;
      q[0] = uint16_t(v);
      q[1] = uint16_t(x1z0);
      q[2] = uint16_t(x0z1);
      q[3] = uint16_t(x1z0);
      q[4] = uint16_t(x0z0);
      q[5] = uint16_t(x0z1);
    }
    for (int x = 2; x < sx; ++x, q += column) {
      const uint16_t* before = q - column;
      for (size_t i = 0; i < column; ++i) q[i] = uint16_t(before[i] + sy);
    }
  }
  // The seam fans of the -x, +x, -z and +z sides, wound like the grid's
  // triangles where their vertices fall inside the patch (where they leave
  // a slit to close).
  struct Side {
    int tiles, first, stride;  // the side's vertex k is first + k * stride
    bool reversed;
  };
  const Side sides[4] = {{tilesy, 0, 1, true},
                         {tilesy, (sx - 1) * sy, 1, false},
                         {tilesx, 0, sy, false},
                         {tilesx, sy - 1, sy, true}};
  if (fanx + fanz > 0)
    for (const Side& side : sides)
      for (int lo = 0; lo < side.tiles; lo += seamstep) {
        const int klo = lo / step, khi = LevelIndex(std::min(lo + seamstep, side.tiles), side.tiles, step);
        const auto at = [&](int k) { return uint16_t(side.first + k * side.stride); };
        for (int k = klo + 1; k < khi; ++k) {
          *q++ = at(klo);
          *q++ = at(side.reversed ? k + 1 : k);
          *q++ = at(side.reversed ? k : k + 1);
        }
      }
  // The box is the patch's rectangle (its first and last positions), as
  // UpdateAABB would find it vertex by vertex.
  if (std::isfinite(sizex) && std::isfinite(sizez)) {
    TAABB& box = patch->AABB;
    box = TAABB{};
    box.x0 = std::min(across.front(), across[size_t(sx - 1)]);
    box.x1 = std::max(across.front(), across[size_t(sx - 1)]);
    box.y0 = std::min(across[size_t(sx)], across.back());
    box.y1 = std::max(across[size_t(sx)], across.back());
    box.z0 = box.z1 = 0.0f;
    box.Update();
  } else {
    patch->UpdateAABB();
  }
  if (upload) patch->Lock();
  return patch;
}

// --- Seams -----------------------------------------------------------------------------

float TTerrain::CalcLODHeight(int grid_x, int grid_y) { return fixed ? 0.0f : LODHeight(grid_x, grid_y); }

float TTerrain::LODHeight(int grid_x, int grid_y) const {
  const auto height = [this](int x, int y) { return float(StoredHeight(x, y)) / 65535.0f; };
  float h = height(grid_x, grid_y);
  const int sr = sectorresolution;
  if (sr < 1 || detaillevels < 1) return h;
  // Most vertices lie on no seam.
  const bool alongZ = grid_x % sr == 0, alongX = grid_y % sr == 0;
  if (!alongZ && !alongX) return h;
  // The coarsest level's step (Build keeps levels <= 7).
  const int step = SeamStep();
  if (step < 1) return h;
  if (!(grid_x > 0 && grid_x < resolution && grid_y > 0 && grid_y < resolution)) return h;
  int lo = 0, hi = 0;
  if (alongZ) {
    SeamVertices(grid_y, sr, resolution, step, lo, hi);
    if (lo < grid_y && grid_y < hi) {
      const float p = 1.0f - float(grid_y - lo) / float(hi - lo);
      h = height(grid_x, lo) * p + height(grid_x, hi) * (1.0f - p);
    }
  }
  if (alongX) {
    SeamVertices(grid_x, sr, resolution, step, lo, hi);
    if (lo < grid_x && grid_x < hi) {
      const float p = 1.0f - float(grid_x - lo) / float(hi - lo);
      h = height(lo, grid_y) * p + height(hi, grid_y) * (1.0f - p);
    }
  }
  return h;
}

int TTerrain::SectorsAtPoint(int grid_x, int grid_y, TSector* out[4]) const {
  const int sr = sectorresolution;
  if (sectors < 1 || sr < 1 || grid_x < 0 || grid_y < 0 || grid_x > resolution || grid_y > resolution) return 0;
  const int x = grid_x / sr, y = grid_y / sr;
  // On a boundary the sector before it applies too, and the one after it
  // unless the boundary is the terrain's last grid line.
  const bool onX = x > 0 && x * sr == grid_x, onY = y > 0 && y * sr == grid_y;
  const bool colBefore = onX, colAt = !(onX && grid_x == resolution) && x < sectors;
  const bool rowBefore = onY, rowAt = !(onY && grid_y == resolution) && y < sectors;
  const bool colBeforeOk = colBefore && x - 1 < sectors, rowBeforeOk = rowBefore && y - 1 < sectors;
  int n = 0;
  if (colBeforeOk && rowAt) out[n++] = Sector(x - 1, y);
  if (colBeforeOk && rowBeforeOk) out[n++] = Sector(x - 1, y - 1);
  if (colAt && rowBeforeOk) out[n++] = Sector(x, y - 1);
  if (colAt && rowAt) out[n++] = Sector(x, y);
  return n;
}

Ref<TList<TSector>> TTerrain::GetSectorAtPoints(int grid_x, int grid_y) {
  Ref<TList<TSector>> list(new TList<TSector>());
  TSector* found[4];
  const int n = SectorsAtPoint(grid_x, grid_y, found);
  for (int i = 0; i < n; ++i) list->AddLast(found[i]);
  return list;
}

int TTerrain::VertexIsSeam(int grid_x, int grid_y) {
  TSector* found[4];
  return SectorsAtPoint(grid_x, grid_y, found) > 1 ? 1 : 0;
}

int TTerrain::FixGaps(int x, int y, int w, int h) {
  if (w == 0 || h == 0) {
    x = y = 0;
    w = h = resolution + 1;
  }
  if (sectors < 1) return 0;  // no sector, no seam
  for (int px = x; px <= x + w; ++px)
    for (int py = y; py <= y + h; ++py)
      if (VertexIsSeam(px, py)) SetHeight(px, py, GetHeight(px, py), 1);
  return 0;
}

void TTerrain::RefreshSectors(int grid_x, int grid_y) {
  RefreshVertex(grid_x, grid_y);
  const int sr = sectorresolution;
  if (sectors < 1 || sr < 1 || detaillevels < 1) return;
  const int step = SeamStep();
  if (step < 2) return;
  // Seam vertices between two of the coarsest level lie on the line
  // between them (LODHeight): moving one of those moves them. across: the
  // vertex's coordinate across a seam, g: along it.
  const auto bentNeighbours = [&](int across, int g, const auto& refresh) {
    if (across % sr != 0 || across <= 0 || across >= resolution) return;
    int lo = 0, hi = 0;
    SeamVertices(g, sr, resolution, step, lo, hi);
    if (lo != g && hi != g) return;
    for (int k = 1; k < step; ++k)
      for (int v : {g - k, g + k})
        if (v > 0 && v < resolution) refresh(v);
  };
  bentNeighbours(grid_x, grid_y, [&](int y) { RefreshVertex(grid_x, y); });
  bentNeighbours(grid_y, grid_x, [&](int x) { RefreshVertex(x, grid_y); });
}

void TTerrain::RefreshVertex(int grid_x, int grid_y) {
  TSector* found[4];
  const int count = SectorsAtPoint(grid_x, grid_y, found);
  if (count == 0) return;
  const int sr = sectorresolution;
  const float lh = LODHeight(grid_x, grid_y);
  const uint16_t value = uint16_t(lh * 65535.0f);
  const float wy = lh * scale.y;
  for (int i = 0; i < count; ++i) {
    TSector& s = *found[i];
    const int lx = grid_x - s.px * sr, ly = grid_y - s.py * sr;
    for (int n = 0; n < int(s.heightarray.size()); ++n) {
      TVertexArray* a = s.heightarray[size_t(n)].Get();
      if (!a) continue;
      const int d = 1 << n;
      // The vertex's place at this level, when the level has it.
      const int kx = LevelIndex(lx, s.tilesx, d), ky = LevelIndex(ly, s.tilesy, d);
      if (kx >= 0 && ky >= 0) {
        a->data->PokeShort(size_t(kx * LevelSide(s.tilesy, d) + ky) * 2, value);
        s.aabb.y0 = std::min(s.aabb.y0, wy);
        s.aabb.y1 = std::max(s.aabb.y1, wy);
        s.aabb.h = s.aabb.y1 - s.aabb.y0;
        s.aabb.cy = s.aabb.y0 + s.aabb.h / 2.0f;
        s.aabb.UpdateRadius();
      }
      a->Unlock();
    }
  }
}

int TTerrain::UpdateSectorAABBs() {
  for (int px = 0; px < sectors; ++px)
    for (int py = 0; py < sectors; ++py)
      if (TSector* s = Sector(px, py)) s->UpdateAABB();
  return 0;
}

void TTerrain::RefreshAllSectors() {
  if (!fixed)
    for (TSector* s : sector)
      if (s) {
        s->Build();
        // The box of every height, as UpdateSectorAABBs fits it.
        s->UpdateAABB();
      }
  ReplaceMeshLayers();
}

void TTerrain::ReplaceMeshLayers() {
  for (TEntity* e : meshlayers)
    if (auto* layer = dynamic_cast<TMeshLayer*>(e)) layer->Reset();
}

void TTerrain::HeightChanged(int grid_x, int grid_y, int updatesectors) {
  if (updatesectors & 1) RefreshSectors(grid_x, grid_y);
  if (!meshlayers.IsEmpty()) ReplaceMeshLayersAround(grid_x, grid_y);
}

void TTerrain::ReplaceMeshLayersAround(int grid_x, int grid_y) {
  // The vertex is a corner of the tiles on either side of it, which it
  // lifts; a cell leans on the normal of the grid point of its tile, and
  // the normals of the points beside the vertex read its height.
  const float x0 = GridX(grid_x - 1), x1 = GridX(grid_x + 2);
  const float z0 = GridZ(grid_y - 1), z1 = GridZ(grid_y + 2);
  for (TEntity* e : meshlayers)
    if (auto* layer = dynamic_cast<TMeshLayer*>(e)) layer->ReplaceOn(x0, z0, x1, z1);
}

int TTerrain::Fix() {
  heightarray = {};
  normalmap = nullptr;
  fixed = 1;
  return 0;
}
