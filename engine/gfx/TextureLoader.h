#pragma once
#include <cstdint>
#include <string>

#include "core/List.h"
#include "core/Map.h"
#include "core/Object.h"
#include "gfx/Texture.h"
#include "resources/AbstractStream.h"

// A loader of texture files of one extension, registered in
// TTextureLoader::map() by that lower-case extension.
class TTextureLoader : public Object {
public:
  TTextureLoader();
  std::string extension;
  // The texture in the file at path, or Null.
  virtual Ref<TTexture> Load(const std::string& path) = 0;

  // Loaders by extension: the one lookup LoadTexture uses.
  static TMap<Ref<TTextureLoader>>& map();
  // Every loader ever made (nothing reads it).
  static TList<TTextureLoader>& list();
};

class TDDSTextureLoader : public TTextureLoader {
public:
  Ref<TTexture> Load(const std::string& path) override;
};
class TJPGTextureLoader : public TTextureLoader {
public:
  Ref<TTexture> Load(const std::string& path) override;
};
class TBMPTextureLoader : public TTextureLoader {
public:
  Ref<TTexture> Load(const std::string& path) override;
};
class TTGATextureLoader : public TTextureLoader {
public:
  Ref<TTexture> Load(const std::string& path) override;
};
class TPNGTextureLoader : public TTextureLoader {
public:
  Ref<TTexture> Load(const std::string& path) override;
};

// Creates the five loaders (dds, jpg, bmp, tga, png) and registers them; runs
// once.
void InitTextureLoaders();

// Flag of LoadTexture: no warning for a missing or unreadable file.
constexpr int32_t LOADTEXTURE_QUIET = 1;

// The cached or newly loaded texture at path (resolved first), or Null with a
// warning ("Path not found", no loader for the extension, or a failed load).
Ref<TTexture> LoadTexture(const std::string& path, int32_t flags = 0);
// LoadTexture of a location already worked out (LocateAsset, a scope's
// Confine): taken as it is, not worked out again.
Ref<TTexture> LoadTexture(const TAssetLocation& location, int32_t flags = 0);
// The most pixels a texture read from an image file may have (per cube face
// for a DDS cube map): 4096 x 4096. Such an image is decoded whole (and for
// PNG, JPEG, TGA and BMP then mip-mapped on the CPU) and stored again by the
// driver, several times its own size in memory; larger ones (and sides above
// the GL maximum texture size) are refused from the file's header, before
// any pixel is allocated.
constexpr int64_t kMaxTexturePixels = int64_t(1) << 24;

// A mip-mapped 2-D texture from any image file the pixel-map readers take;
// Null when it cannot be opened or read, or is larger than a texture may be.
Ref<TTexture> LoadTextureFromPixmap(const std::string& path);
// A 2-D or cube-map texture from a DDS file with its compressed or plain
// levels; Null for an unreadable, unsupported or damaged file, and for one
// larger than a texture may be.
Ref<TTexture> LoadTextureDDS(const std::string& path);
