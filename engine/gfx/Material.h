#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Map.h"
#include "core/Object.h"
#include "core/Vec.h"

class TTexture;
class TShader;

// Blend modes of materials and of the 2D drawing functions; 0 means none.
constexpr int32_t BLEND_ALPHA = 1;
constexpr int32_t BLEND_LIGHT = 2;
constexpr int32_t BLEND_SHADE = 3;
constexpr int32_t BLEND_MOD2X = 4;

// How a surface is drawn: one texture per texture unit with per-unit wrap
// overrides, the normal and shadow-map programs, render switches, a colour and
// free string keys. Materials are shared through a cache keyed by resolved
// path; creating any material first drops cached ones nothing else holds.
class TMaterial : public Object {
public:
  // A material with the defaults (one slot per texture unit); runs the cache
  // sweep. Needs a GL context for the slot count.
  TMaterial();
  ~TMaterial() override;

  TMap<std::string> keys;
  std::vector<Ref<TTexture>> texture;              // slot i is bound to unit i
  std::vector<std::array<int32_t, 3>> clampMode;   // per slot, axes S, T, R: 1 clamps
  Ref<TShader> shader;
  Ref<TShader> shadowshader;
  std::string name;  // cache key while cached
  int32_t depthmask = 1;
  int32_t colormask[4] = {1, 1, 1, 1};
  int32_t alphatest = 0;
  int32_t usenormals = 1;
  int32_t depthtest = 1;
  int32_t cullface = 1;
  int32_t blendmode = 0;
  TVec4 color{1, 1, 1, 1};
  int32_t collisionType = -1;
  int32_t lighting = 1;
  int32_t castshadows = 1;
  int32_t zsort = 0;
  int32_t overlay = 0;
  int32_t invisible = 0;

  // The number of texture slots.
  int32_t Slots() const { return int32_t(texture.size()); }

  // Takes the material out of the cache (when it is the entry under its name)
  // and clears its name.
  virtual void Free();
  // Stores value under name (case-sensitive); the empty value clears it.
  virtual void SetKey(const std::string& name, const std::string& value);
  // The stored value when not empty, else defaultvalue.
  virtual std::string GetKey(const std::string& name, const std::string& defaultvalue = "");
  // Binds the textures with the material's wrap overrides and switches on the
  // GL state the material differs in from the engine's defaults; a slot whose
  // texture lost its GL object is emptied. Leaves unit 0 active.
  virtual void Enable();
  // Switches back exactly what Enable changed; textures stay bound.
  virtual void Disable();

  // The cached material under the lower-cased name, or Null.
  static TMaterial* Find(const std::string& name);
  // The material cache, keyed by resolved path.
  static TMap<Ref<TMaterial>>& map();
};

// A new uncached material with the defaults.
Ref<TMaterial> CreateMaterial();
std::string MaterialName(TMaterial* material);
// Sets a texture slot (Null clears it); a stage outside the slots is ignored.
void SetMaterialTexture(TMaterial* material, TTexture* texture, int32_t stage);
// The texture of a slot; Null outside the slots.
TTexture* GetMaterialTexture(TMaterial* material, int32_t stage);
void SetMaterialKey(TMaterial* material, const std::string& keyname, const std::string& value);
std::string GetMaterialKey(TMaterial* material, const std::string& keyname,
                           const std::string& defaultvalue = "");
// shadow not 0 sets the shadow-map program, else the normal one.
void SetMaterialShader(TMaterial* material, TShader* shader, int32_t shadow = 0);
// A TVec4 is copied; a TVec3 sets x, y, z and w = 1.
void SetMaterialColor(TMaterial* material, const TVec4& color);
void SetMaterialColor(TMaterial* material, const TVec3& color);
void FreeMaterial(TMaterial* material);

// Drops every cached material; call before the context goes.
void ClearMaterialCache();
