// Mesh layers: the torus grid of vegetation cells around the camera, their
// placement and filters, the incremental update and the instanced drawing.
#include "terrain/MeshLayer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "core/Random.h"
#include "gfx/ImageCodecs.h"
#include "gfx/Uniform.h"
#include "render/Camera.h"
#include "terrain/Terrain.h"
#include "entity/WorldBase.h"

namespace {

// A float turned into an index 0..top, truncated; out-of-range values (and
// NaN) end at the nearer bound instead of overflowing the conversion.
int ClampedIndex(float f, int top) {
  if (!(f > 0.0f)) return 0;
  if (f >= float(top)) return top;
  return int(f);
}

// The axes a pivot gets from AlignToVector(n, 2, 1, 0): its Y axis along the
// normal, turned from the Euler angles that aim Z at it, then Z and Y
// swapped and X negated to keep the handedness. Written into mat's i, j and
// k rows (w included); the translation stays.
void AlignAxes(const TVec3& n, TMat4& mat) {
  const float dist = std::sqrt(n.x * n.x + n.z * n.z);
  const float pitch = float(ATan2(-n.y, dist));
  const float yaw = float(ATan2(-n.x, n.z));
  const TMat4 r = TMat4::FromYawPitchRoll(yaw, pitch, 0.0f).Normalize();
  mat.ix = -r.ix, mat.iy = -r.iy, mat.iz = -r.iz, mat.iw = 0;
  mat.jx = r.kx, mat.jy = r.ky, mat.jz = r.kz, mat.jw = 0;
  mat.kx = r.jx, mat.ky = r.jy, mat.kz = r.jz, mat.kw = 0;
}

// A size as short text ("200", "133.333").
std::string SizeText(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(v));
  return buf;
}

}  // namespace

TMeshLayer::TMeshLayer() {
  meshlayerlink = world->meshlayers.AddFirst(this);
}

int TMeshLayer::Free() {
  Ref<TEntity> self(this);
  if (meshlayerlink) {
    meshlayerlink->Remove();
    meshlayerlink = nullptr;
  }
  if (terrainlink) {
    terrainlink->Remove();
    terrainlink = nullptr;
  }
  batch = nullptr;
  terrain = nullptr;
  return TEntity::Free();
}

Ref<TEntity> TMeshLayer::Copy(int) { return nullptr; }

int TMeshLayer::SetPixmap(TPixmap* map) {
  pixmap = map;
  return Refresh();
}

int TMeshLayer::Refresh() { return Reset(); }

int TMeshLayer::Reset() {
  std::fill(row.begin(), row.end(), kUnplaced);
  std::fill(column.begin(), column.end(), kUnplaced);
  return 0;
}

namespace {
// Marks the lines (columns or rows) of an r-line torus grid over `a` units
// whose places can fall in lo..hi: line k lies at a * (m + (k + 0.5) / r -
// 0.5) for whole m, so the places in lo..hi are the whole numbers u = m * r +
// k between (lo / a + 0.5) * r - 0.5 and (hi / a + 0.5) * r - 0.5.
void MarkLines(std::vector<float>& lines, float a, float lo, float hi) {
  const int r = int(lines.size());
  const double first = std::ceil((double(lo) / a + 0.5) * r - 0.5), last = std::floor((double(hi) / a + 0.5) * r - 0.5);
  if (!(first <= last)) return;  // none, or not a number
  if (last - first + 1 >= r) {
    std::fill(lines.begin(), lines.end(), TMeshLayer::kUnplaced);
    return;
  }
  for (double u = first; u <= last; ++u) {
    const int k = int(std::fmod(u, double(r)));
    lines[size_t(k < 0 ? k + r : k)] = TMeshLayer::kUnplaced;
  }
}
}  // namespace

void TMeshLayer::ReplaceOn(float x0, float z0, float x1, float z1) {
  if (resolution < 2 || !(size > 0.0f) || row.size() != size_t(resolution) || column.size() != size_t(resolution))
    return;
  // The jitter, and a hair for the rounding of the places.
  const float reach = size / float(resolution) * 0.5f * 1.001f;
  // A cell was last placed by its column's pass or by its row's: marking
  // both reaches it either way.
  MarkLines(column, size, x0 - reach, x1 + reach);
  MarkLines(row, size, z0 - reach, z1 + reach);
}

float TMeshLayer::CellPosition(int x, int camcell, float camera) const {
  const float a = size;
  // The centre of the cell's own resolution-th of the square: cells 0 and
  // resolution - 1 lie a cell apart, never on one spot once wrapped.
  float t = a * float(camcell) + a * ((float(x) + 0.5f) / float(resolution) - 0.5f);
  if (camera - t > a * 0.5f) t += a;
  if (t - camera > a * 0.5f) t -= a;
  return t;
}

int TMeshLayer::UpdateInstance(int x, int z, TCamera* camera, int camx, int camz, TMat4& mat) {
  const int r = resolution;
  if (!camera || !terrain || !batch || r < 2 || x < 0 || z < 0 || x >= r || z >= r) return 0;
  TTerrain& t = *terrain;
  const float terrainSize = t.size;
  const float spacing = 1.0f / float(r) * size * 0.5f;
  int hidden = 0;
  mat.LoadIdentity();
  float tx = CellPosition(x, camx, camera->mat.tx);
  float tz = CellPosition(z, camz, camera->mat.tz);
  // Off the terrain, which is centred on the origin.
  if (!(std::abs(tx) <= terrainSize * 0.5f)) hidden = 1;
  if (!(std::abs(tz) <= terrainSize * 0.5f)) hidden = 1;
  if (pixmap && pixmap->Width() > 0 && pixmap->Height() > 0) {
    const int w = pixmap->Width(), h = pixmap->Height();
    // Image rows run from +z to -z.
    const int px = ClampedIndex((tx / terrainSize + 0.5f) * float(w - 1), w - 1);
    const int py = ClampedIndex((-tz / terrainSize + 0.5f) * float(h - 1), h - 1);
    if (((pixmap->ReadPixel(px, py) >> 16) & 0xFF) < 128) hidden = 1;
  }
  int gx = 0, gy = 0;
  if (!hidden) {
    gx = ClampedIndex((tx / terrainSize + 0.5f) * float(t.resolution), t.resolution);
    gy = ClampedIndex((tz / terrainSize + 0.5f) * float(t.resolution), t.resolution);
    // The normal map may be stale or gone (a fixed terrain): the slope comes
    // from the heights. Skipped unless a slope limit was narrowed.
    if (minslope > 0.0f || maxslope < 90.0f) {
      const TVec3 n = t.HeightNormal(gx, gy);
      const float slope = 90.0f - float(ASin(std::clamp(n.y, -1.0f, 1.0f)));
      if (slope < minslope || slope > maxslope) hidden = 1;
    }
  }
  if (!hidden) {
    SeedRnd(seed[size_t(x) * size_t(r) + size_t(z)]);
    const float a = Rnd(0.0f, 360.0f);
    tx += Rnd(-spacing, spacing);
    tz += Rnd(-spacing, spacing);
    mat.tx = tx;
    mat.ty = t.CalcHeight(tx, tz);
    mat.tz = tz;
    if (mat.ty > maxheight || mat.ty < minheight) hidden = 1;
    if (!hidden) {
      // Cos(a) and Sin(a), written out so that both come from one sincos.
      const double rad = double(a) * (kPi / 180.0);
      const float ca = float(std::cos(rad)), sa = float(std::sin(rad));
      mat.ix = ca;
      mat.iz = sa;
      mat.kx = -sa;
      mat.kz = ca;
    }
  }
  if (hidden) {
    // Collapsed to a point: it shows nothing and keeps its slot.
    mat.ix = 0;
    mat.jy = 0;
    mat.kz = 0;
  } else if (aligntonormal) {
    AlignAxes(t.HeightNormal(gx, gy), mat);
  }
  std::memcpy(batch->instancematrix() + (size_t(x) * size_t(r) + size_t(z)) * 16, mat.Pointer(), 16 * sizeof(float));
  return 0;
}

int TMeshLayer::Update(TCamera* camera, int limit) {
  const int r = resolution;
  if (!camera || r < 2 || !(size > 0.0f) || row.size() != size_t(r) || column.size() != size_t(r)) return 0;
  const float cx = camera->mat.tx, cz = camera->mat.tz;
  const int camx = Round(cx / size), camz = Round(cz / size);
  updatemode = updatemode == 0 ? 1 : 0;
  TMat4 mat;
  if (limit == 0) {
    for (int x = 0; x < r; ++x)
      for (int z = 0; z < r; ++z) UpdateInstance(x, z, camera, camx, camz, mat);
    return 0;
  }
  // A column pass (x, the camera's x) or a row pass (z, the camera's z):
  // the first line after the last visited whose place moved is re-placed.
  const bool columns = updatemode == 1;
  int& last = columns ? ux : uz;
  std::vector<float>& placed = columns ? column : row;
  for (int i = 0; i < r; ++i) {
    last = last + 1 > r - 1 || last < 0 ? 0 : last + 1;
    const float at = columns ? CellPosition(last, camx, cx) : CellPosition(last, camz, cz);
    if (std::abs(placed[size_t(last)] - at) > 0.01f) {
      placed[size_t(last)] = at;
      for (int k = 0; k < r; ++k)
        if (columns)
          UpdateInstance(last, k, camera, camx, camz, mat);
        else
          UpdateInstance(k, last, camera, camx, camz, mat);
      break;
    }
  }
  return 0;
}

int TMeshLayer::Draw(TCamera*, int shadow) {
  TMesh* m = mesh[0].Get();
  if (!m || m->surfaces.IsEmpty() || !batch) return 0;
  const float half = size * 0.5f;
  CurrentMeshLayerRange = half < float(INT_MAX) ? int(half) : INT_MAX;
  CurrentMeshLayerHeight = m->aabb.h;
  for (TSurface* surface : m->surfaces) {
    if (!surface) continue;
    // The values go to the program after it is bound: a program shared by
    // two layers is bound once, and the values of the layer drawn before
    // would otherwise stay in it.
    TMaterial* material = surface->material.Get();
    TShader* program = material ? (shadow ? material->shadowshader.Get() : material->shader.Get()) : nullptr;
    if (program) {
      SetShader(program);
      if (ActiveShader() == program) {
        SetUniformf(program->uniform_MeshLayerRange, float(CurrentMeshLayerRange));
        SetUniformf(program->uniform_MeshLayerHeight, CurrentMeshLayerHeight);
      }
    }
    batch->Draw(surface, shadow);
  }
  return 0;
}

// --- Mesh layer functions --------------------------------------------------------------

TMeshLayer* CreateMeshLayer(TMesh* mesh, TTerrain* terrain, int resolution, float size, int subdivision) {
  TWorldBase::Require("CreateMeshLayer");
  if (!mesh) return nullptr;
  NotNull(terrain, "CreateMeshLayer");
  // Fewer than two cells make no grid to move; no size, no spacing.
  if (resolution < 2 || !(size > 0.0f) || !std::isfinite(size)) {
    AppLog("Mesh layer of resolution " + std::to_string(resolution) + " and size " + std::to_string(size) +
               " refused: it needs a resolution of 2 or more and a positive size.",
           APPLOG_WARNING);
    return nullptr;
  }
  if (resolution > TMeshLayer::kMaxResolution) {
    // One batch holds the instances: the cells the layer asks for beyond it
    // are left out at the square's edge, not thinned out, so the vegetation
    // keeps the density asked for and reaches less far.
    const float kept = size * float(TMeshLayer::kMaxResolution) / float(resolution);
    AppLog("Mesh layer of " + std::to_string(resolution) + " x " + std::to_string(resolution) + " cells over " +
               SizeText(size) + " units holds more than the " + std::to_string(MaxInstances) +
               " instances of a batch; " + std::to_string(TMeshLayer::kMaxResolution) + " x " +
               std::to_string(TMeshLayer::kMaxResolution) + " cells over " + SizeText(kept) +
               " units, as far apart, are used.",
           APPLOG_WARNING);
    resolution = TMeshLayer::kMaxResolution;
    size = kept;
  }
  Ref<TMeshLayer> layer(new TMeshLayer());
  layer->resolution = resolution;
  layer->terrain = terrain;
  layer->mesh[0] = mesh;
  layer->size = size;
  layer->subdivision = subdivision;
  layer->terrainlink = terrain->meshlayers.AddFirst(layer);
  const size_t cells = size_t(resolution) * size_t(resolution);
  layer->batch = new TBatch();
  layer->batch->instance_count = int(cells);
  layer->row.assign(size_t(resolution), TMeshLayer::kUnplaced);
  layer->column.assign(size_t(resolution), TMeshLayer::kUnplaced);
  layer->seed.resize(cells);
  for (int32_t& s : layer->seed) {
    Rand(1, 100);
    s = RndSeed();
  }
  // Only the layer's copies show: the scattered mesh itself would stand at
  // the origin.
  mesh->Hide();
  layer->Reset();
  // The world's and the terrain's lists hold the layer from here on.
  return layer.Get();
}

int ConstrainMeshLayer(TMeshLayer* meshlayer, float minheight, float maxheight, float minslope, float maxslope,
                       int aligntonormal) {
  NotNull(meshlayer, "ConstrainMeshLayer");
  meshlayer->minheight = minheight;
  meshlayer->maxheight = maxheight;
  meshlayer->minslope = minslope;
  meshlayer->maxslope = maxslope;
  meshlayer->aligntonormal = aligntonormal;
  return meshlayer->Refresh();
}

int LoadMeshLayerMap(TMeshLayer* meshlayer, const std::string& url) {
  NotNull(meshlayer, "LoadMeshLayerMap");
  Ref<TPixmap> map = LoadPixmap(url);
  if (!map) return 0;
  meshlayer->SetPixmap(map);
  return 1;
}

void DrawMeshLayerEntity(TEntity* entity, TCamera* camera, int shadow) {
  if (auto* layer = dynamic_cast<TMeshLayer*>(entity)) layer->Draw(camera, shadow);
}
