// The terrain entity and its height grid: creation, height reads and writes,
// bulk heights through images, and the terrain functions.
#include "terrain/Terrain.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "gfx/Material.h"
#include "gfx/OpenGLHelper.h"
#include "terrain/TerrainBatch.h"
#include "terrain/detail/Progress.h"
#include "entity/WorldBase.h"

TTerrain::TTerrain() {
  SetKey("class", "Terrain");
  scale = TVec3{1, 100, 1};
  castShadows = 0;
  material = CreateMaterial();
  terrainlink = world->terrains.AddFirst(this);
}

TTerrain::~TTerrain() = default;

int TTerrain::Free() {
  Ref<TEntity> self(this);
  if (terrainBody) {
    NewtonBodySetUserData(terrainBody, nullptr);
    NewtonDestroyBody(world ? world->newtonWorld : nullptr, terrainBody);
    terrainBody = nullptr;
  }
  if (terrainlink) {
    terrainlink->Remove();
    terrainlink = nullptr;
  }
  for (TSector* s : sector)
    if (s) s->Destroy();
  normaltexture = nullptr;
  normalmap = nullptr;
  alphatexture = nullptr;
  alphamap = nullptr;
  heightarray = {};
  newtonElevationMap = nullptr;
  // Each removal moves the later layers down a slot; at most MaxLayers of
  // them, whatever state the table is in.
  for (int n = 0; n < MaxLayers && layer_count > 0 && layer[0]; ++n) layer[0]->Destroy();
  for (Ref<TLayer>& slot : layer) slot = nullptr;
  layers.Clear();
  layer_count = 0;
  for (TEntity* meshlayer : meshlayers)
    if (meshlayer) meshlayer->Free();
  meshlayers.Clear();
  return TEntity::Free();
}

Ref<TEntity> TTerrain::Copy(int) { return Ref<TEntity>(this); }

// --- Height grid -------------------------------------------------------------------

float TTerrain::GetHeight(int grid_x, int grid_y) {
  if (fixed || resolution < 1) return 0.0f;
  return float(StoredHeight(grid_x, grid_y)) / 65535.0f;
}

int TTerrain::SetHeight(int grid_x, int grid_y, float height, int updatesectors) {
  if (fixed || resolution < 1) return 0;
  // Outside the grid there is nothing to write (and nothing to overrun).
  if (grid_x < 0 || grid_y < 0 || grid_x > resolution || grid_y > resolution) return 0;
  StoreHeight(grid_x, grid_y, height);
  // One call for what may follow, so that a plain write stays a few stores.
  if ((updatesectors & 1) || !meshlayers.IsEmpty()) HeightChanged(grid_x, grid_y, updatesectors);
  return 0;
}

float TTerrain::SurfaceHeight(int grid_x, int grid_y) const {
  if (resolution < 1) return 0.0f;
  if (!fixed && !heightarray.empty()) return float(StoredHeight(grid_x, grid_y)) / 65535.0f;
  if (!newtonElevationMap) return 0.0f;
  // Fixed: the heights are gone, the collision keeps its own copy.
  grid_x = std::clamp(grid_x, 0, resolution);
  grid_y = std::clamp(grid_y, 0, resolution);
  return float(newtonElevationMap[NewtonGridVertex(grid_x, grid_y)]) / 65535.0f;
}

float TTerrain::CalcHeight(float x, float z) {
  if (resolution < 1) return 0.0f;
  const float gx = (x + size / 2.0f) / meterspertile;
  const float gz = (z + size / 2.0f) / meterspertile;
  // Written to fail for NaN too.
  if (!(gx >= 0.0f && gz >= 0.0f && gx <= float(resolution) && gz <= float(resolution))) return 0.0f;
  // The tile holding the point; the far edges belong to the last one.
  const int x0 = std::min(int(std::floor(gx)), resolution - 1), z0 = std::min(int(std::floor(gz)), resolution - 1);
  const float dx = gx - float(x0), dz = gz - float(z0);
  const float h00 = SurfaceHeight(x0, z0), h10 = SurfaceHeight(x0 + 1, z0);
  const float h01 = SurfaceHeight(x0, z0 + 1), h11 = SurfaceHeight(x0 + 1, z0 + 1);
  // The tile collides as two triangles split along (x1, z0)-(x0, z1), and
  // is drawn so: the height is the plane of the triangle under the point.
  const float h = dx + dz <= 1.0f ? h00 + (h10 - h00) * dx + (h01 - h00) * dz
                                  : h11 + (h01 - h11) * (1.0f - dx) + (h10 - h11) * (1.0f - dz);
  return h * scale.y;
}

float TTerrain::GetElevation(float x, float z) { return CalcHeight(x, z); }

Ref<TPixmap> TTerrain::GetHeightmap() {
  if (fixed || resolution < 1) return nullptr;
  Ref<TPixmap> map = CreatePixmap(resolution, resolution, PF_I8);
  const auto [lo, hi] = std::minmax_element(heightarray.begin(), heightarray.end());
  const float h0 = float(*lo) / 65535.0f, h1 = float(*hi) / 65535.0f;
  const float dh = h1 - h0;
  for (int gx = 0; gx < resolution; ++gx)
    for (int gy = 0; gy < resolution; ++gy) {
      // A flat terrain has no range to stretch: every pixel is 0.
      const int value = dh > 0.0f ? Round((GetHeight(gx, gy) - h0) / dh * 255.0f) : 0;
      *map->PixelPtr(gx, resolution - 1 - gy) = uint8_t(std::clamp(value, 0, 255));
    }
  return map;
}

int TTerrain::SetHeightmap(const TPixmap* pixmap, const TerrainProgressFunc& progress) {
  if (!pixmap || fixed || resolution < 2) return 0;
  const int width = pixmap->Width(), height = pixmap->Height();
  TTerrainProgress report(progress, double(resolution) * double(resolution));
  for (int gx = 0; gx < resolution; ++gx)
    for (int gy = 0; gy < resolution; ++gy) {
      const int tx = Round(Clamp(float(gx) / float(resolution - 1) * float(width - 1), 0, float(width - 1)));
      const int ty = Round(Clamp(float(gy) / float(resolution - 1) * float(height - 1), 0, float(height - 1)));
      const uint32_t argb = pixmap->ReadPixel(tx, height - 1 - ty);
      PutMapHeight(gx, gy, float((argb >> 16) & 0xFF) / 255.0f);
      report.Step();
    }
  FinishMapHeights();
  return 0;
}

void TTerrain::FinishMapHeights() {
  CopyEdgeHeights();
  FixGaps(0, 0, 0, 0);
  UpdateSectorAABBs();
  ReplaceMeshLayers();
}

void TTerrain::CopyEdgeHeights() {
  if (fixed || resolution < 1) return;
  const int last = resolution - 1;
  // Each edge vertex takes the mapped vertex nearest to it: the corner
  // takes the last mapped one. Seam vertices among them are refreshed by
  // the FixGaps that follows.
  for (int gy = 0; gy <= resolution; ++gy)
    SetHeight(resolution, gy, GetHeight(last, std::min(gy, last)), VertexIsSeam(resolution, gy) ? 0 : 1);
  for (int gx = 0; gx < resolution; ++gx)
    SetHeight(gx, resolution, GetHeight(gx, last), VertexIsSeam(gx, resolution) ? 0 : 1);
}

// --- Terrain functions -------------------------------------------------------------

TTerrain* CreateTerrain(int resolution, float meterspertile) {
  TWorldBase::Require("CreateTerrain");
  RequireGLContext();
  const int limit = std::min(TTerrain::kMaxResolution, glMaxTextureSize());
  if (resolution < 2 || resolution > limit) {
    AppLog("Terrain resolution " + std::to_string(resolution) + " is outside 2 to " + std::to_string(limit) + ".",
           APPLOG_WARNING);
    return nullptr;
  }
  if (!(meterspertile > 0.0f) || !std::isfinite(meterspertile * float(resolution))) {
    AppLog("Terrain tile size " + std::to_string(meterspertile) + " is not a positive number.", APPLOG_WARNING);
    return nullptr;
  }
  Ref<TTerrain> terrain(new TTerrain());
  terrain->resolution = resolution;
  terrain->meterspertile = meterspertile;
  terrain->size = meterspertile * float(resolution);
  terrain->heightarray.assign(size_t(resolution + 1) * size_t(resolution + 1), 0);
  // A flat terrain's normals point straight up (127, 255, 127); the layer
  // weights start at 0.
  terrain->normalmap = CreatePixmap(resolution, resolution, PF_RGB888);
  terrain->normalmap->ClearPixels(0xFF7FFF7Fu);
  terrain->alphamap = CreatePixmap(resolution, resolution, PF_RGBA8888);
  terrain->UpdateCollision();
  terrain->normaltexture = CreateTexture(resolution, resolution, GL_RGB, GL_TEXTURE_2D);
  terrain->alphatexture = CreateTexture(resolution, resolution, GL_RGBA, GL_TEXTURE_2D);
  if (terrain->normaltexture) terrain->normaltexture->Clamp(1, 1, 1);
  if (terrain->alphatexture) terrain->alphatexture->Clamp(1, 1, 1);
  // The world's lists hold the terrain from here on.
  return terrain.Get();
}

int BuildTerrain(TTerrain* terrain, int sector_res, int detaillevels) {
  return NotNull(terrain, "BuildTerrain")->Build(sector_res, detaillevels);
}

int SetTerrainHeight(TTerrain* terrain, int x, int y, float height) {
  return NotNull(terrain, "SetTerrainHeight")->SetHeight(x, y, height, 0);
}

float TerrainHeight(TTerrain* terrain, int x, int y) { return NotNull(terrain, "TerrainHeight")->GetHeight(x, y); }

float TerrainElevation(TTerrain* terrain, float x, float y) {
  return NotNull(terrain, "TerrainElevation")->GetElevation(x, y);
}
