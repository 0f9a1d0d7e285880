#pragma once
#include <cstdint>
#include <string>

#include "core/List.h"
#include "core/Map.h"
#include "core/Object.h"
#include "gfx/Material.h"

// A loader of material files of one extension, registered in
// TMaterialLoader::map() by that lower-case extension.
class TMaterialLoader : public Object {
public:
  TMaterialLoader();
  std::string extension;
  // The material in the file at a resolved path, or Null.
  virtual Ref<TMaterial> Load(const std::string& path) = 0;

  // Loaders by lower-case extension: the one lookup LoadMaterial uses.
  static TMap<Ref<TMaterialLoader>>& map();
  // Every loader ever made (nothing reads it).
  static TList<TMaterialLoader>& list();
};

// Reads .mat text files.
class TMatMaterialLoader : public TMaterialLoader {
public:
  Ref<TMaterial> Load(const std::string& path) override;
};
// Image files become a material with that one texture (and a matching
// "dot3" normal map when one exists).
class TDDSMaterialLoader : public TMaterialLoader {
public:
  Ref<TMaterial> Load(const std::string& path) override;
};
class TPNGMaterialLoader : public TMaterialLoader {
public:
  Ref<TMaterial> Load(const std::string& path) override;
};
class TTGAMaterialLoader : public TMaterialLoader {
public:
  Ref<TMaterial> Load(const std::string& path) override;
};
class TBMPMaterialLoader : public TMaterialLoader {
public:
  Ref<TMaterial> Load(const std::string& path) override;
};
class TJPGMaterialLoader : public TMaterialLoader {
public:
  Ref<TMaterial> Load(const std::string& path) override;
};

// The registered loaders (Null before InitMaterialLoaders).
extern Ref<TMatMaterialLoader> MatMaterialLoader;
extern Ref<TDDSMaterialLoader> DDSMaterialLoader;
extern Ref<TPNGMaterialLoader> PNGMaterialLoader;
extern Ref<TTGAMaterialLoader> TGAMaterialLoader;
extern Ref<TBMPMaterialLoader> BMPMaterialLoader;
extern Ref<TJPGMaterialLoader> JPGMaterialLoader;

// Creates the six loaders (mat, dds, png, tga, bmp, jpg) and registers them;
// runs once.
void InitMaterialLoaders();

// Flag of LoadMaterial: no warning for a path that does not resolve or a
// file that does not load.
constexpr int32_t LOADMATERIAL_QUIET = 1;

// The cached or newly loaded material at path (resolved first); Null for an
// empty path, and Null with a warning when the path does not resolve, no
// loader takes its extension or the file does not load.
Ref<TMaterial> LoadMaterial(const std::string& path, int32_t flags = 0);
// Reads a .mat file at a resolved path; Null when it cannot be opened.
Ref<TMaterial> LoadMaterialMat(const std::string& path);
// A material from one image at a resolved path; Null when the image does not
// load.
Ref<TMaterial> LoadMaterialFromTexture(const std::string& path);
