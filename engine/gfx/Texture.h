#pragma once
#include <cstdint>
#include <string>

#include "core/Map.h"
#include "core/Object.h"

class TPixmap;

// Filter modes.
constexpr int32_t TEXFILTER_MIPMAP = 1;
constexpr int32_t TEXFILTER_SMOOTH = 2;
constexpr int32_t TEXFILTER_PIXEL = 3;
constexpr int32_t TEXTUREFILTER_MIPMAP = TEXFILTER_MIPMAP;
constexpr int32_t TEXTUREFILTER_SMOOTH = TEXFILTER_SMOOTH;
constexpr int32_t TEXTUREFILTER_PIXEL = TEXFILTER_PIXEL;

// Rows of the TextureBinding table.
constexpr int32_t BINDING_TEXTURE_CUBE_MAP = 0;
constexpr int32_t BINDING_TEXTURE_1D = 1;
constexpr int32_t BINDING_TEXTURE_2D = 2;
constexpr int32_t BINDING_TEXTURE_3D = 3;

// One GL texture object with the sampling state the engine keeps for it
// (filter, wrap per axis, anisotropy), re-sent on every bind. Creating any
// texture first drops cached textures that only the cache still holds.
class TTexture : public Object {
public:
  TTexture();
  ~TTexture() override;

  int32_t _target = 0x0DE1;  // GL_TEXTURE_2D
  int32_t _index = 0;
  int32_t framebuffer[6] = {0, 0, 0, 0, 0, 0};   // deleted with the texture
  int32_t renderbuffer[6] = {0, 0, 0, 0, 0, 0};  // deleted with the texture
  int32_t filter = 0;
  std::string name;  // cache key of a loaded texture
  int32_t _width = 0, _height = 0;
  int32_t clampmode[3] = {0, 0, 0};
  int32_t time = 0;

  // The cached texture under the lower-cased name, or Null.
  static TTexture* Find(const std::string& name);
  // The texture cache, keyed by resolved path.
  static TMap<Ref<TTexture>>& map();

  int32_t index() const { return _index; }
  int32_t target() const { return _target; }
  // The level-0 size, whatever the level asked.
  virtual int32_t Width(int32_t miplevel = 0);
  virtual int32_t Height(int32_t miplevel = 0);
  // The level's internal format as GL reports it (binds on unit 0).
  virtual int32_t Format(int32_t miplevel = 0);
  // Writes level 0 to an image file chosen by the extension (jpg, bmp, png,
  // tga, dds); the writer's result, 0 for any other extension.
  virtual int32_t Save(const std::string& path);
  // Stores and sends a filter mode (binds on unit 0).
  virtual void SetFilter(int32_t filter);
  // Stores and sends the wrap modes: not 0 clamps to the edge, 0 repeats.
  virtual void Clamp(int32_t x, int32_t y, int32_t z);
  // Uploads a pixel map: a cube face's level, or a 2-D texture with its whole
  // mip chain built by GLU.
  virtual void SetPixels(const TPixmap* pixmap, int32_t miplevel = 0, int32_t cubeface = 0);
  // Downloads a level (of a cube face) into a new pixel map; depth textures
  // come back as grey. Null when the level holds no image.
  virtual Ref<TPixmap> GetPixels(int32_t miplevel = 0, int32_t cubeface = 0);
  // Builds the mip chain from level 0.
  virtual void GenMipmaps();
  // Makes the texture current on a unit with all its sampling state; unit 0
  // is left active.
  virtual void Bind(int32_t unit = 0);
};

// Trilinear filtering switch for mip-mapped textures.
extern int32_t TFilterEnabled;
// The anisotropy sent on every bind.
extern float AFilterEnabled;

// A new texture of width x height (no image when either is 0), mip-map
// filtered; Null above the maximum texture size.
Ref<TTexture> CreateTexture(int32_t width, int32_t height, int32_t format = 0x1908, int32_t target = 0x0DE1);
// A new cube map clamped on every axis; Null above the maximum texture size.
Ref<TTexture> CreateCubemap(int32_t width, int32_t height, int32_t format = 0x1908);
// Binds texture on a unit; Null unbinds every target of the unit.
void BindTexture(TTexture* texture, int32_t textureunit = 0);
void TextureFilter(TTexture* texture, int32_t filter);
std::string TextureName(TTexture* texture);
int32_t TextureWidth(TTexture* texture);
int32_t TextureHeight(TTexture* texture);
int32_t SaveTexture(TTexture* texture, const std::string& path);
// Switches trilinear filtering (reaches each texture at its next bind).
void TFilter(int32_t mode);
// Whether anisotropic filtering is supported (asked once).
int32_t AFilterSupported();
// The largest anisotropy, 1 without support (asked once).
int32_t MaxAFilter();
// Sets the anisotropy for every bind (at least 1); 0 and no change above the
// maximum, else 1.
int32_t AFilter(float anisotropy);
// Texture units a shader can sample, at most 32.
int32_t MaxTextureUnits();
int32_t MaxTextureSize();

// The TextureBinding table: 4 rows (BINDING_...) by 32 units.
Ref<TTexture>* TextureBinding(int32_t row);

// Drops every cached texture and binding record; call before the context goes.
void ClearTextureCache();
