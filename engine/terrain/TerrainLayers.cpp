// Texture layers: the terrain's layer table, adding and removing layers (a
// removal moves the later layers' weights down one channel), and single
// weights read and written in the alpha map.
#include <cstdint>

#include "core/Error.h"
#include "terrain/Terrain.h"

namespace {

// Bit shift of layer 1..4's channel in an ARGB colour: red, green, blue, alpha.
int ChannelShift(int layer) {
  static constexpr int kShift[5] = {0, 16, 8, 0, 24};
  return kShift[layer];
}

}  // namespace

// --- TLayer -----------------------------------------------------------------------------

TLayer::TLayer() = default;
TLayer::~TLayer() = default;

int TLayer::Destroy() {
  Ref<TLayer> self(this);
  if (link && terrain) {
    TTerrain& t = *terrain;
    const int at = index;
    if (at >= 0 && at < TTerrain::MaxLayers && t.layer[at] == this) {
      t.layer[at] = nullptr;
      for (int n = at + 1; n < t.layer_count && n < TTerrain::MaxLayers; ++n) {
        t.layer[n - 1] = t.layer[n];
        if (t.layer[n - 1]) t.layer[n - 1]->index -= 1;
      }
      // The slot the last layer moved out of would otherwise keep a second
      // hold on it.
      if (t.layer_count >= 1 && t.layer_count <= TTerrain::MaxLayers) t.layer[t.layer_count - 1] = nullptr;
      t.layer_count -= 1;
    }
    link->Remove();
    link = nullptr;
    if (t.alphamap) t.ShiftAlphaChannelsLeft(at);
  }
  terrain = nullptr;
  return 0;
}

int TLayer::SetAlpha(int x, int y, float a, int updatetexture) {
  return terrain ? terrain->SetAlpha(x, y, a, index, updatetexture) : 0;
}

float TLayer::GetAlpha(int x, int y) { return terrain ? terrain->GetAlpha(x, y, index) : 0.0f; }

Ref<TPixmap> TLayer::GetAlphamap() { return terrain ? terrain->GetAlphaMap(index) : nullptr; }

int TLayer::LoadAlphamap(const std::string& path) { return terrain ? terrain->LoadAlphaMap(path, index) : 0; }

// --- Weights ------------------------------------------------------------------------------

float TTerrain::GetAlpha(int x, int y, int layer) {
  if (layer == 0) return 1.0f;
  if (layer < 1 || layer > 4 || !alphamap) return 0.0f;
  const int h = alphamap->Height();
  if (x < 0 || y < 0 || x >= alphamap->Width() || y >= h) return 0.0f;
  const uint32_t argb = alphamap->ReadPixel(x, h - 1 - y);
  return float((argb >> ChannelShift(layer)) & 0xFF) / 255.0f;
}

int TTerrain::SetAlpha(int x, int y, float h, int layer, int updatetexture) {
  if (layer == 0) return 1;
  if (layer < 1 || layer > 4 || !alphamap) return 0;
  const int height = alphamap->Height();
  // The pixel map does not clip: a cell outside it would be written outside
  // its rows.
  if (x < 0 || y < 0 || x >= alphamap->Width() || y >= height) return 0;
  if (!(h > 0.0f)) h = 0.0f;  // also NaN
  if (h > 1.0f) h = 1.0f;
  const uint32_t value = uint32_t(h * 255.0f);
  const int row = height - 1 - y;
  const int shift = ChannelShift(layer);
  const uint32_t argb = alphamap->ReadPixel(x, row);
  alphamap->WritePixel(x, row, (argb & ~(0xFFu << shift)) | value << shift);
  if (updatetexture) UpdateAlphaMap(x, y, 1, 1);
  return 0;
}

int TTerrain::ShiftAlphaChannelsLeft(int i) {
  if (!alphamap || i < 0 || i > 4) return 0;
  TPixmap& map = *alphamap;
  // Channels r, g, b, a as bytes 0..3: the first channel that takes its
  // right neighbour's weight.
  const int first = i <= 1 ? 0 : i - 1;
  const bool bytes = map.Format() == PF_RGBA8888;
  for (int y = 0; y < map.Height(); ++y)
    for (int x = 0; x < map.Width(); ++x) {
      uint8_t c[4];
      if (bytes) {
        const uint8_t* p = map.PixelPtr(x, y);
        c[0] = p[0], c[1] = p[1], c[2] = p[2], c[3] = p[3];
      } else {
        const uint32_t argb = map.ReadPixel(x, y);
        c[0] = uint8_t(argb >> 16), c[1] = uint8_t(argb >> 8), c[2] = uint8_t(argb), c[3] = uint8_t(argb >> 24);
      }
      for (int k = first; k < 3; ++k) c[k] = c[k + 1];
      // The freed last channel: also when layer 4 itself went, so that its
      // weights never come back as those of a later layer 4.
      c[3] = 0;
      if (bytes) {
        uint8_t* p = map.PixelPtr(x, y);
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = c[3];
      } else {
        map.WritePixel(x, y, uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
      }
    }
  UpdateAlphaMap(0, 0, -1, -1);
  return 0;
}

// --- Layer functions -------------------------------------------------------------------------

Ref<TLayer> CreateLayer(TTerrain* terrain, TTexture* texture, TTexture* bumpmap) {
  NotNull(terrain, "CreateLayer");
  if (terrain->layer_count >= TTerrain::MaxLayers) return nullptr;
  Ref<TLayer> layer(new TLayer());
  layer->texture = texture;
  layer->bumpmap = bumpmap;
  const int at = terrain->layer_count;
  terrain->layer_count += 1;
  terrain->layer[at] = layer;
  layer->link = terrain->layers.AddLast(layer);
  layer->index = at;
  layer->terrain = terrain;
  return layer;
}

int FreeLayer(TLayer* layer) { return NotNull(layer, "FreeLayer")->Destroy(); }

int SetLayerTexture(TLayer* layer, TTexture* texture, TTexture* bumpmap) {
  NotNull(layer, "SetLayerTexture");
  layer->texture = texture;
  layer->bumpmap = bumpmap;
  return 0;
}

int SetLayerScale(TLayer* layer, float scale) {
  NotNull(layer, "SetLayerScale")->scale = scale;
  return 0;
}

int SetLayerMappingMode(TLayer* layer, int mode) {
  NotNull(layer, "SetLayerMappingMode")->verticalMapping = mode;
  return 0;
}

int SetLayerAlpha(TLayer* layer, int x, int y, float a, int updatetexture) {
  NotNull(layer, "SetLayerAlpha")->SetAlpha(x, y, a, updatetexture);
  return 0;
}

int ConstrainLayer(TLayer* layer, float minheight, float maxheight, float minslope, float maxslope) {
  NotNull(layer, "ConstrainLayer");
  layer->minheight = minheight;
  layer->maxheight = maxheight;
  layer->minslope = minslope;
  layer->maxslope = maxslope;
  return 0;
}

int UpdateTerrainAlphaMap(TTerrain* terrain, int x, int y, int w, int h) {
  return NotNull(terrain, "UpdateTerrainAlphaMap")->UpdateAlphaMap(x, y, w, h);
}
