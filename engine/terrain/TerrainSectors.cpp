// Sectors and detail levels: Build, the shared level patches, the seam rule
// and the refresh of sectors after height changes, and Fix.
#include <GL/glew.h>

#include <algorithm>
#include <vector>

#include "core/AppLog.h"
#include "gfx/OpenGLHelper.h"
#include "terrain/MeshLayer.h"
#include "terrain/Terrain.h"
#include "terrain/detail/Progress.h"

namespace {
constexpr int kMaxSectorResolution = 128;
// Beyond this many sectors a side a terrain is not built: sector objects
// and draw calls would outgrow any use (8192 tiles in sectors of 128 make 64).
constexpr int kMaxSectorsPerSide = 256;
constexpr int kTriangles = 4;  // GL_TRIANGLES

struct SectorCut {
  int resolution = 0;  // 0: none fits
  int levels = 0;
};

// The sectors a terrain of `tiles` a side is cut into for Build(wanted,
// levels): the largest sector resolution up to `wanted` that divides the
// terrain and is a multiple of the coarsest level's step, keeping at least
// two coarsest cells a sector (as Build asks of what it is given); with
// fewer levels only when no size fits them all.
SectorCut ChooseSectorCut(int tiles, int wanted, int levels, int geometryscale) {
  for (int l = levels; l >= 1; --l) {
    const int64_t step = (int64_t(1) << (l - 1)) * std::max(geometryscale, 1);
    for (int sr = wanted; sr >= (1 << l); --sr)
      if (tiles % sr == 0 && sr % step == 0 && tiles / sr <= kMaxSectorsPerSide) return SectorCut{sr, l};
  }
  return SectorCut{};
}
}  // namespace

// --- TSector ---------------------------------------------------------------------------

TSector::TSector() = default;
TSector::~TSector() = default;

void TSector::SquareExtents() {
  const float half = terrain->sectorsize / 2.0f;
  aabb.x0 = center.x - half;
  aabb.x1 = center.x + half;
  aabb.z0 = center.z - half;
  aabb.z1 = center.z + half;
}

int TSector::Build() {
  if (!terrain) return 0;
  TTerrain& t = *terrain;
  const int sr = t.sectorresolution;
  heightarray.assign(size_t(t.detaillevels), nullptr);
  SquareExtents();
  // Every level shows each of its vertices at the one level-of-detail height
  // of that grid vertex, so the coarser levels take their values from the
  // finest.
  const size_t side0 = size_t(sr) + 1;
  std::vector<uint16_t> finest(side0 * side0);
  for (int x = 0; x <= sr; ++x)
    for (int y = 0; y <= sr; ++y) {
      const float h = t.LODHeight(px * sr + x, py * sr + y);
      const float wy = h * t.scale.y;
      if (x == 0 && y == 0) {
        aabb.y0 = aabb.y1 = wy;
      } else {
        aabb.y0 = std::min(aabb.y0, wy);
        aabb.y1 = std::max(aabb.y1, wy);
      }
      finest[size_t(x) * side0 + size_t(y)] = uint16_t(h * 65535.0f);
    }
  for (int n = 0; n < t.detaillevels; ++n) {
    const int d = 1 << n;
    const int side = sr / d + 1;
    Ref<TVertexArray> a = CreateVertexArray(0, GL_UNSIGNED_SHORT, 1, 0, 0);
    a->data->Resize(size_t(side) * size_t(side) * 2);
    auto* values = reinterpret_cast<uint16_t*>(a->data->Buf());
    for (int x = 0; x < side; ++x)
      for (int y = 0; y < side; ++y)
        values[size_t(x) * size_t(side) + size_t(y)] = finest[size_t(x * d) * side0 + size_t(y * d)];
    heightarray[size_t(n)] = a;
  }
  aabb.Update();
  return 0;
}

int TSector::UpdateAABB() {
  if (!terrain) return 0;
  TTerrain& t = *terrain;
  const int sr = t.sectorresolution;
  // A fixed terrain's heights are gone; what the sector draws is left.
  const TVertexArray* drawn = t.fixed && !heightarray.empty() ? heightarray[0].Get() : nullptr;
  if (t.fixed && (!drawn || drawn->data->Size() < (size_t(sr) + 1) * (size_t(sr) + 1) * 2)) return 0;
  SquareExtents();
  for (int x = 0; x <= sr; ++x)
    for (int y = 0; y <= sr; ++y) {
      const float h = (drawn ? float(drawn->data->PeekShort((size_t(x) * (size_t(sr) + 1) + size_t(y)) * 2)) / 65535.0f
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
  // Every tile collides, so every tile must lie in a sector: the sectors
  // must cut the terrain whole, and each must hold whole steps of the
  // coarsest level, or its seams would not meet the next sector's.
  const SectorCut cut = ChooseSectorCut(resolution, sector_res, detail_count, geometryscale);
  if (cut.resolution == 0) {
    AppLog("Terrain of " + std::to_string(resolution) + " tiles cannot be cut into square sectors of 2 to " +
               std::to_string(sector_res) + " tiles; it is not built.",
           APPLOG_WARNING);
    return 0;
  }
  if (cut.resolution != sector_res || cut.levels != detail_count)
    AppLog("Terrain sectors of " + std::to_string(sector_res) + " tiles do not fit a terrain of " +
               std::to_string(resolution) + " tiles with " + std::to_string(detail_count) +
               " detail levels; sectors of " + std::to_string(cut.resolution) + " tiles" +
               (cut.levels != detail_count
                    ? " with " + std::to_string(cut.levels) + (cut.levels == 1 ? " detail level" : " detail levels")
                    : std::string()) +
               " are used.",
           APPLOG_WARNING);
  sector_res = cut.resolution;
  detail_count = cut.levels;
  for (TSector* s : sector)
    if (s) s->Destroy();
  sector.clear();
  sectors = resolution / sector_res;
  sector.assign(size_t(sectors) * size_t(sectors), nullptr);
  detaillevels = detail_count;
  sectorresolution = sector_res;
  sectorsize = size / (float(resolution) / float(sectorresolution));
  LODPatch.assign(size_t(detail_count), nullptr);
  for (int n = 0; n < detail_count; ++n) LODPatch[size_t(n)] = CreatePatch(sector_res >> n, sectorsize);
  BuildSectors(progress);
  UpdateNormalMap(0, 0, -1, -1);
  UpdateAlphaMap(0, 0, -1, -1);
  return 1;
}

int TTerrain::BuildSectors(const TerrainProgressFunc& progress) {
  if (fixed) return 0;
  const int sr = sectorresolution;
  TTerrainProgress report(progress, double(sectors) * double(sectors));
  for (int px = 0; px < sectors; ++px)
    for (int py = 0; py < sectors; ++py) {
      Ref<TSector> s(new TSector());
      s->terrain = this;
      s->px = px;
      s->py = py;
      // The sector's grid corner, (px / sectors - 0.5) * size.
      s->offset = TVec3{GridX(px * sr), 0, GridZ(py * sr)};
      s->center = TVec3{s->offset.x + sectorsize / 2.0f, 0, s->offset.z + sectorsize / 2.0f};
      sector[size_t(px) * size_t(sectors) + size_t(py)] = s;
      s->Build();
      report.Step();
    }
  return 0;
}

Ref<TSurface> TTerrain::CreatePatch(int res, float scale) {
  if (res < 1 || res > glMaxTextureSize()) return nullptr;
  Ref<TSurface> patch(new TSurface());
  patch->mode = kTriangles;
  patch->vertexarray = CreateVertexArray(GL_VERTEX_ARRAY, GL_FLOAT, 2, 0, 0);
  patch->indicearray = CreateElementArray(kTriangles, GL_UNSIGNED_SHORT);
  const size_t side = size_t(res) + 1;
  TBank& positions = *patch->vertexarray->data;
  TBank& indices = *patch->indicearray->data;
  positions.Resize(side * side * 2 * sizeof(float));
  indices.Resize(size_t(res) * size_t(res) * 6 * sizeof(uint16_t));
  auto* p = reinterpret_cast<float*>(positions.Buf());
  auto* q = reinterpret_cast<uint16_t*>(indices.Buf());
  for (int x = 0; x <= res; ++x)
    for (int y = 0; y <= res; ++y) {
      *p++ = float(x) / float(res) * scale;
      *p++ = float(y) / float(res) * scale;
      if (x > 0 && y > 0) {
        // The cell's corners: v (x1, z1), v - 1 (x1, z0), v - (res + 1) - 1
        // (x0, z0), v - (res + 1) (x0, z1). Two triangles split along
        // (x1, z0)-(x0, z1), the diagonal the collision uses, each wound as
        // the four corners in that order.
        const int v = x * (res + 1) + y, x1z0 = v - 1, x0z0 = v - (res + 1) - 1, x0z1 = v - (res + 1);
        *q++ = uint16_t(v);
        *q++ = uint16_t(x1z0);
        *q++ = uint16_t(x0z1);
        *q++ = uint16_t(x1z0);
        *q++ = uint16_t(x0z0);
        *q++ = uint16_t(x0z1);
      }
    }
  patch->UpdateAABB();
  patch->Lock();
  return patch;
}

// --- Seams -----------------------------------------------------------------------------

float TTerrain::CalcLODHeight(int grid_x, int grid_y) { return fixed ? 0.0f : LODHeight(grid_x, grid_y); }

float TTerrain::LODHeight(int grid_x, int grid_y) const {
  const auto height = [this](int x, int y) { return float(StoredHeight(x, y)) / 65535.0f; };
  float h = height(grid_x, grid_y);
  const int sr = sectorresolution;
  if (sr < 1 || detaillevels < 1) return h;
  // The coarsest level's step, 2^(levels - 1) (Build keeps levels <= 7).
  const int step = (1 << std::min(detaillevels - 1, 30)) * geometryscale;
  if (step < 1) return h;
  if (!(grid_x > 0 && grid_x < resolution && grid_y > 0 && grid_y < resolution)) return h;
  if (grid_x % sr == 0 && grid_y % step != 0) {
    const int lo = grid_y / step * step, hi = lo + step;
    const float p = 1.0f - float(grid_y - lo) / float(hi - lo);
    h = height(grid_x, lo) * p + height(grid_x, hi) * (1.0f - p);
  }
  if (grid_y % sr == 0 && grid_x % step != 0) {
    const int lo = grid_x / step * step, hi = lo + step;
    const float p = 1.0f - float(grid_x - lo) / float(hi - lo);
    h = height(lo, grid_y) * p + height(hi, grid_y) * (1.0f - p);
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
  const int step = (1 << std::min(detaillevels - 1, 30)) * geometryscale;
  if (step < 2) return;
  // Seam vertices between two of the coarsest level lie on the line
  // between them (LODHeight): moving one of those moves them.
  if (grid_x % sr == 0 && grid_x > 0 && grid_x < resolution && grid_y % step == 0)
    for (int k = 1; k < step; ++k)
      for (int y : {grid_y - k, grid_y + k})
        if (y > 0 && y < resolution) RefreshVertex(grid_x, y);
  if (grid_y % sr == 0 && grid_y > 0 && grid_y < resolution && grid_x % step == 0)
    for (int k = 1; k < step; ++k)
      for (int x : {grid_x - k, grid_x + k})
        if (x > 0 && x < resolution) RefreshVertex(x, grid_y);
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
      const int d = 1 << n, side = sr / d + 1;
      // The vertex exists at this level when it lies on the level's grid of
      // this sector (the same as on the terrain's grid when sr is a multiple
      // of the step).
      if (lx % d == 0 && ly % d == 0 && lx / d < side && ly / d < side) {
        a->data->PokeShort(size_t((lx / d) * side + ly / d) * 2, value);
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

void TTerrain::ReplaceMeshLayersAround(int grid_x, int grid_y) {
  if (meshlayers.IsEmpty()) return;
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
