// Terrain visibility and batched drawing: the sectors a camera sees, with
// their detail levels, and their drawing on the shared level patches.
#include "terrain/TerrainBatch.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Error.h"
#include "core/Maths.h"
#include "core/Notify.h"
#include "gfx/Material.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Uniform.h"
#include "render/Camera.h"
#include "terrain/TerrainShader.h"
#include "terrain/detail/SectorLayout.h"
#include "entity/WorldBase.h"

namespace {

// The texture slots of the terrain's material that hold layer textures and
// bump maps: from unit 2, after the normal and alpha maps.
constexpr int kFirstLayerUnit = 2;
constexpr int kLayerUnits = 2 * TTerrain::MaxLayers;

// The sort key of a distance: one that is not a number counts as the farthest.
float SortKey(float dist) { return std::isnan(dist) ? std::numeric_limits<float>::infinity() : dist; }

void SortEntries(std::vector<TTerrainBatch::Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const TTerrainBatch::Entry& a, const TTerrainBatch::Entry& b) {
    return SortKey(a.dist) < SortKey(b.dist);
  });
}

// A sector index of the window from a float, kept inside lo..hi (which also
// keeps a huge camera box from overflowing the conversion).
int WindowIndex(float f, int lo, int hi) {
  if (f < float(lo)) return lo;
  if (f > float(hi)) return hi;
  return int(f);
}

// The layer's limits as the shader receives them: the defaults are widened
// so that their edges never cut a layer off where the terrain itself ends
// (a slope of exactly 0 or 90 degrees, a height of 0 or the full range).
void LayerConstraint(const TLayer& layer, float altitude, float* out) {
  out[0] = layer.minslope == 0.0f ? -10.0f : layer.minslope;
  out[1] = layer.maxslope == 90.0f ? 100.0f : layer.maxslope;
  out[2] = layer.minheight == 0.0f ? -10.0f : layer.minheight;
  out[3] = layer.maxheight == altitude ? altitude + 10.0f : layer.maxheight;
}

// Draws a sector's patch of level d: the grid, and the seam fans of the
// sides where another sector meets it (detail/SectorLayout.h), those without
// face culling (culled is whether culling is on; it is on again after).
// The terrain's own edges have no neighbour whose coarser edge a fan would
// have to reach, and a fan there would stand up from the edge as a sliver.
void DrawSectorPatch(TSurface& patch, const TSector& sec, int d, int sectors, bool culled) {
  using namespace sector_layout;
  const int step = 1 << d;
  const size_t grid = size_t(LevelSide(sec.tilesx, step) - 1) * size_t(LevelSide(sec.tilesy, step) - 1) * 6;
  const size_t fanx = size_t(SeamFanTriangles(sec.tilesy, step, sec.seamstep)) * 3;
  const size_t fanz = size_t(SeamFanTriangles(sec.tilesx, step, sec.seamstep)) * 3;
  const int drawable = patch.DrawableCount();
  TElementArray* e = patch.indicearray.Get();
  // A patch without fans, or one that does not fit its sector: the whole of
  // it as it is, which DrawMid keeps inside its streams.
  if (!e || fanx + fanz == 0 || drawable < 0 || size_t(drawable) != grid + 2 * fanx + 2 * fanz) {
    patch.DrawMid();
    return;
  }
  const size_t size = e->type_ == GL_UNSIGNED_INT ? 4 : 2;
  const auto draw = [&](size_t from, size_t to) {
    if (to <= from) return;
    const size_t offset = from * size;
    const void* indices = e->buffer ? reinterpret_cast<const void*>(offset) : e->data->Buf() + offset;
    glDrawElements(GLenum(e->mode), GLsizei(to - from), GLenum(e->type_), indices);
    TWorldBase::indicesDrawn += int(to - from);
  };
  draw(0, grid);
  // The fans wanted, in runs joined where they follow each other.
  const bool neighbour[4] = {sec.px > 0, sec.px < sectors - 1, sec.py > 0, sec.py < sectors - 1};
  const size_t length[4] = {fanx, fanx, fanz, fanz};
  if (culled) glDisable(GL_CULL_FACE);
  size_t start = grid, end = grid, at = grid;
  for (int side = 0; side < 4; ++side) {
    if (neighbour[side]) {
      if (at != end) {
        draw(start, end);
        start = at;
      }
      end = at + length[side];
    }
    at += length[side];
  }
  draw(start, end);
  if (culled) glEnable(GL_CULL_FACE);
}

// What the terrain shader is told of the layers (at most MaxLayers): which
// have textures, bump maps and vertical mapping (they choose the shader),
// and each one's scale, rotation and limits.
struct TerrainLayerSetup {
  int count = 0;
  int texture[TTerrain::MaxLayers] = {}, bumpmap[TTerrain::MaxLayers] = {}, vertical[TTerrain::MaxLayers] = {};
  float scale[TTerrain::MaxLayers] = {};
  float rotation[2 * TTerrain::MaxLayers] = {};
  float constraints[4 * TTerrain::MaxLayers] = {};
};

TerrainLayerSetup GatherTerrainLayers(const TTerrain& t) {
  TerrainLayerSetup out;
  for (TLayer* layer : t.layers) {
    if (!layer || out.count >= TTerrain::MaxLayers) continue;
    const int n = out.count;
    out.texture[n] = layer->texture ? 1 : 0;
    out.bumpmap[n] = layer->bumpmap ? 1 : 0;
    // Any mapping mode but 0 is vertical mapping.
    out.vertical[n] = layer->verticalMapping != 0 ? 1 : 0;
    out.scale[n] = layer->scale;
    out.rotation[2 * n] = float(Cos(layer->rotation));
    out.rotation[2 * n + 1] = float(Sin(layer->rotation));
    // Entry k describes layer k + 1: the base layer has no limits.
    if (n >= 1) LayerConstraint(*layer, t.scale.y, out.constraints + 4 * (n - 1));
    ++out.count;
  }
  return out;
}

// The shadow pass's program, loaded at its first use; without it no shadow
// can be drawn, which ends the program.
Ref<TShader> TerrainShadowShader() {
  if (!Shader_Terrain_Shadow) {
    Shader_Terrain_Shadow = LoadShader("abstract::terrain_shadow.vert", "", "", 0);
    if (!Shader_Terrain_Shadow) {
      Notify("Failed to load shader.", true);
      throw FatalError("Failed to load shader.");
    }
  }
  return Shader_Terrain_Shadow;
}

// The terrain's size, altitude and layers, to the bound shader.
void SendTerrainUniforms(TShader& shader, const TTerrain& t, const TerrainLayerSetup& layers) {
  const float span = float(t.resolution) * t.meterspertile;
  SetUniformf(shader.uniform_TerrainSize, t.size);
  SetUniformf(shader.uniform_terrainAltitude, t.scale.y);
  SetUniformf(shader.uniform_TerrainAspect, span > 0.0f ? t.scale.y / span : 0.0f);
  SetUniformfv(shader.uniform_LayerScale, layers.count, layers.scale);
  SetUniform2fv(shader.uniform_LayerRotation, layers.count, layers.rotation);
  SetUniform4fv(shader.uniform_layerconstraints, TTerrain::MaxLayers, layers.constraints);
  // The tiles a side: the vertex stage places each vertex on the terrain's
  // grid by its column and row, and the fragment stage reads each vertex's
  // own texel (at its centre) rather than the corner four texels share.
  static const std::string kResolution = "TerrainResolution";
  SetUniformf(shader.FindUniform(kResolution)->index, float(t.resolution));
}

// The colour pass's inputs: the material with the layers' textures, the
// lights' matrices, the camera, and the normal and alpha maps.
void BindTerrainSurface(TTerrain& t, TShader& shader, TCamera& camera) {
  if (TMaterial* material = t.material.Get()) {
    // Each draw binds the layer textures it describes: the slots are filled
    // before the material binds them, and slots left over from removed
    // layers are emptied.
    int slot = kFirstLayerUnit;
    for (int n = 0; n < t.layer_count && n < TTerrain::MaxLayers; ++n)
      if (t.layer[n] && t.layer[n]->texture) SetMaterialTexture(material, t.layer[n]->texture, slot++);
    for (int n = 0; n < t.layer_count && n < TTerrain::MaxLayers; ++n)
      if (t.layer[n] && t.layer[n]->bumpmap) SetMaterialTexture(material, t.layer[n]->bumpmap, slot++);
    for (; slot < kFirstLayerUnit + kLayerUnits; ++slot) SetMaterialTexture(material, nullptr, slot);
    material->Enable();
  }
  shader.UpdateLightMatrices();
  SetUniformf(shader.uniform_TerrainSize, t.size);
  shader.SetCameraPosition(ShaderCameraState(camera));
  if (t.normaltexture) t.normaltexture->Bind(0);
  if (t.alphatexture) t.alphatexture->Bind(1);
}

// Points the height attribute at a sector's heights: from memory where the
// driver must read them there, else from their buffer (made at first use).
void BindSectorHeights(int heightAttribute, TVertexArray& heights, bool fromMemory) {
  if (fromMemory) {
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    glVertexAttribPointerARB(GLuint(heightAttribute), 1, GLenum(heights.type_), GL_FALSE, 0, heights.data->Buf());
    return;
  }
  if (heights.buffer == 0) heights.Lock();
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, GLuint(heights.buffer));
  glVertexAttribPointerARB(GLuint(heightAttribute), 1, GLenum(heights.type_), GL_FALSE, 0, nullptr);
}

// Draws one detail level's sectors with the bound shader.
struct TerrainLevelDraw {
  TShader& shader;
  int heightAttribute;  // -1 without one
  bool fromMemory, culled;
  int sectors;
  TWorldBase* world;

  void Draw(const std::vector<TTerrainBatch::Entry>& entries, size_t d) const {
    if (entries.empty()) return;
    // Every sector of an even cut shares the level's patch, prepared once;
    // those of the last column and row have patches of their own shapes, so
    // the patch is changed only where the next sector needs another one.
    TSurface* patch = nullptr;
    size_t vertices = 0;
    for (const TTerrainBatch::Entry& e : entries) {
      TSector* sec = e.sector.Get();
      if (!sec) continue;
      TSurface* own = d < sec->patch.size() ? sec->patch[d].Get() : nullptr;
      if (!own) continue;
      if (own != patch) {
        if (patch) patch->DrawEnd();
        patch = own;
        patch->Unlock();
        // The patch's positions come from memory: no sector's height buffer
        // may stay bound under them.
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        patch->DrawBegin();
        vertices = size_t(std::max(patch->CountVertices(), 0));
      }
      if (heightAttribute >= 0) {
        TVertexArray* heights = d < sec->heightarray.size() ? sec->heightarray[d].Get() : nullptr;
        // Heights that do not fit the patch would let GL read past them.
        if (!heights || heights->data->Size() < vertices * 2) continue;
        BindSectorHeights(heightAttribute, *heights, fromMemory);
      }
      SetUniform2f(shader.uniform_TerrainSectorOffset, sec->offset.x, sec->offset.z);
      DrawSectorPatch(*patch, *sec, int(d), sectors, culled);
      if (world) world->TerrainSectorsDrawn += 1;
    }
    if (!patch) return;
    patch->DrawEnd();
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  }
};

}  // namespace

TTerrainBatch::TTerrainBatch() = default;
TTerrainBatch::~TTerrainBatch() = default;

void TTerrainBatch::Insert(TSector* sector, int d, float dist) {
  if (d < 0 || size_t(d) >= pass.size()) return;
  pass[size_t(d)].push_back(Entry{dist, sector});
  sectorDrawQueue.push_back(Entry{dist, sector});
}

void TTerrainBatch::Sort() {
  SortEntries(sectorDrawQueue);
  for (std::vector<Entry>& level : pass) SortEntries(level);
}

// --- Visibility ------------------------------------------------------------------------

Ref<TTerrainBatch> TTerrain::DetermineVisibleSectors(TCamera* camera) {
  NotNull(camera, "DetermineVisibleSectors");
  Ref<TTerrainBatch> batch(new TTerrainBatch());
  batch->terrain = this;
  batch->pass.assign(size_t(std::max(detaillevels, 0)), {});
  if (sectors < 1 || detaillevels < 1 || resolution < 1 || !(meterspertile > 0.0f)) return batch;

  // Lights rendering shadows choose the levels from the viewing camera's place.
  const TVec3 lod = camera->LODPosition ? *camera->LODPosition : camera->mat.Translation();

  // The sectors under the camera's view box, the grid taken as centred on
  // the world origin. Sector column i starts at grid column i * sr, so a
  // grid column g lies in column g / sr (the last one also holding what is
  // left over); s is the number of sectors when they cut the terrain evenly.
  const TAABB& box = camera->aabb;
  const float r = float(resolution), m = meterspertile, s = r / float(std::max(sectorresolution, 1));
  const auto at = [&](float v) { return (v / m + r * 0.5f) / r * s; };
  const float fx0 = std::floor(at(box.x0)), fx1 = std::ceil(at(box.x1));
  const float fz0 = std::floor(at(box.z0)), fz1 = std::ceil(at(box.z1));
  if (std::isnan(fx0) || std::isnan(fx1) || std::isnan(fz0) || std::isnan(fz1)) return batch;
  const int x0 = WindowIndex(fx0, 0, sectors), x1 = WindowIndex(fx1, -1, sectors - 1);
  const int y0 = WindowIndex(fz0, 0, sectors), y1 = WindowIndex(fz1, -1, sectors - 1);

  const int coarsest = detaillevels - 1;
  const int ticks = world ? world->renderTicks : 0;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) {
      TSector* sec = Sector(x, y);
      if (!sec) continue;
      const TVec3 centre{sec->aabb.cx, sec->aabb.cy, sec->aabb.cz};
      // The sphere first: it is the cheaper test and rejects most sectors.
      if (camera->CullsPoint(centre, sec->aabb.radius)) continue;
      if (camera->CullsAABB(sec->aabb)) continue;
      const float d = PointDistance(sec->center, lod) / float(LODDistance) / m;
      // Also the coarsest level for a distance that is not a number.
      const int level = d < float(coarsest) ? int(d) : coarsest;
      sec->dist = PointDistanceSqrd(lod, centre);
      batch->Insert(sec, level, sec->dist);
      sec->renderTicks = ticks;
    }
  batch->Sort();
  return batch;
}

// --- Drawing ----------------------------------------------------------------------------

int TTerrainBatch::Draw(TCamera* camera, int shadow) {
  NotNull(camera, "TTerrainBatch.Draw");
  if (!terrain) return 0;
  TTerrain& t = *terrain;

  // The shadow pass writes depth only: it neither textures nor limits layers.
  TerrainLayerSetup layers;
  Ref<TShader> shader;
  if (shadow) {
    shader = TerrainShadowShader();
  } else {
    layers = GatherTerrainLayers(t);
    shader = FindTerrainShader(layers.texture[0], layers.texture[1], layers.texture[2], layers.texture[3],
                               layers.texture[4], layers.bumpmap[0], layers.bumpmap[1], layers.bumpmap[2],
                               layers.bumpmap[3], layers.bumpmap[4], layers.vertical[0], layers.vertical[1],
                               layers.vertical[2], layers.vertical[3], layers.vertical[4]);
  }

  SetShader(shader);
  // A program that failed to build cannot be bound; the handles below would
  // reach whatever program is bound instead.
  if (ActiveShader() != shader.Get()) return 0;
  SendTerrainUniforms(*shader, t, layers);

  // The location plus 1; 0 when the program has no height attribute.
  const int heightAttribute = shader->attribute_TerrainHeight - 1;
  if (heightAttribute >= 0) glEnableVertexAttribArrayARB(GLuint(heightAttribute));

  TMaterial* material = t.material.Get();
  if (!shadow) BindTerrainSurface(t, *shader, *camera);

  const TerrainLevelDraw level{*shader, heightAttribute, glGetVendor() == VENDOR_ATI,
                               glIsEnabled(GL_CULL_FACE) == GL_TRUE, t.sectors, t.world.Get()};
  for (size_t d = 0; d < pass.size(); ++d) level.Draw(pass[d], d);

  if (heightAttribute >= 0) glDisableVertexAttribArrayARB(GLuint(heightAttribute));
  if (!shadow && material) material->Disable();
  return 0;
}

ForwardRef<TTerrainBatch> TerrainVisibleSectors(TTerrain* terrain, TCamera* camera) {
  return terrain->DetermineVisibleSectors(camera);
}

void DrawTerrainSectors(const ForwardRef<TTerrainBatch>& batch, TCamera* camera, int shadow) {
  if (batch) batch->Draw(camera, shadow);
}
