#pragma once
#include <string>

#include "core/List.h"
#include "core/Object.h"
#include "gfx/Pixmap.h"
#include "gfx/Texture.h"

class TTerrain;

// A texture layer of a terrain. A terrain has up to five, in the slots
// 0..layer_count - 1 of its layer array, which its layers list holds in the
// same order. Layer 0, the base layer, covers the whole terrain with weight
// 1; layers 1 to 4 are blended over it with per-cell weights held in the red,
// green, blue and alpha channel of the terrain's alpha map (the layer's index
// selects the channel). Each layer carries a colour texture, an optional bump
// map, a texture scale and rotation, a mapping mode and slope and height
// limits, which the terrain's drawing turns into shader inputs the next time
// the terrain is drawn.
//
// Removing a layer (Destroy) renumbers the later layers and moves their
// weights down one channel, so weights stay with their layers. A removed
// layer stays a valid object for whoever holds it. The layer and its terrain
// hold each other until Destroy (which the terrain's Free runs on every
// layer). Main thread only.
class TLayer : public Object {
public:
  TLayer();
  ~TLayer() override;

  // Takes the layer out of its terrain: the later layers move down a slot
  // (and a weight channel); nothing for a layer already removed. Returns 0.
  virtual int Destroy();
  // The terrain's SetAlpha for this layer's channel.
  virtual int SetAlpha(int x, int y, float a, int updatetexture);
  // The terrain's GetAlpha for this layer's channel.
  virtual float GetAlpha(int x, int y);
  // The whole RGBA alpha map for the base layer, the layer's channel as an
  // 8-bit grey map otherwise; Null without a terrain or alpha map.
  virtual Ref<TPixmap> GetAlphamap();
  // Writes GetAlphamap by extension: "png", "jpg" (quality), "tga", "dds"
  // (DXT5 for the RGBA map, DXT1 for a grey map, with mipmaps), "bmp". 1 when
  // written; 0 for another extension or without a map.
  virtual int SaveAlphaMap(const std::string& path, int quality);
  // The terrain's LoadAlphaMap(path, index); 0 without a terrain.
  virtual int LoadAlphamap(const std::string& path);

  // The layer's entry in its terrain's layers list; Null once removed.
  Ref<TLink<TLayer>> link;
  // The owning terrain; Null once removed.
  Ref<TTerrain> terrain;
  float scale = 1.0f;     // metres of one texture repeat
  float rotation = 0.0f;  // degrees
  // Slot in the terrain's layer array; selects the weight channel.
  int index = 0;
  Ref<TTexture> texture;
  Ref<TTexture> bumpmap;
  // Non-zero: the terrain shader maps the texture along the slopes too.
  int verticalMapping = 0;
  float minslope = 0.0f;  // degrees
  float maxslope = 90.0f;
  float minheight = 0.0f;  // metres
  float maxheight = 8388610.0f;
};

// --- Layer functions ------------------------------------------------------------------
// A terrain or layer argument must not be Null (FatalError naming the function).

// A new layer at the terrain's next slot, holding the textures (either may be
// Null); Null when the terrain has five layers already. A new layer 1..4
// starts with whatever weights its channel holds.
Ref<TLayer> CreateLayer(TTerrain* terrain, TTexture* texture, TTexture* bumpmap);
// layer->Destroy(). Returns 0.
int FreeLayer(TLayer* layer);
// Sets the colour texture and the bump map. Returns 0.
int SetLayerTexture(TLayer* layer, TTexture* texture, TTexture* bumpmap);
int SetLayerScale(TLayer* layer, float scale);
// Sets verticalMapping. Returns 0.
int SetLayerMappingMode(TLayer* layer, int mode);
// layer->SetAlpha. Returns 0.
int SetLayerAlpha(TLayer* layer, int x, int y, float a, int updatetexture);
// Sets the four limits; note the order, heights first. Returns 0.
int ConstrainLayer(TLayer* layer, float minheight, float maxheight, float minslope, float maxslope);
// terrain->UpdateAlphaMap. Returns 0.
int UpdateTerrainAlphaMap(TTerrain* terrain, int x, int y, int w, int h);
