#include "loaders/QmpReader.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Stream.h"
#include "core/Text.h"
#include "core/Vec.h"
#include "gfx/ImageCodecs.h"
#include "gfx/Pixmap.h"
#include "gfx/TextureLoader.h"
#include "loaders/MeshLoader.h"
#include "loaders/detail/QmpParse.h"
#include "loaders/detail/ReaderLog.h"
#include "mesh/Mesh.h"
#include "mesh/Model.h"
#include "mesh/Surface.h"
#include "resources/AbstractStream.h"
#include "terrain/Layer.h"
#include "terrain/MeshLayer.h"
#include "terrain/Terrain.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "world/World.h"

std::string QMPReadFile;

namespace {

using QmpObject = qmp_detail::Object;
using qmp_detail::ReadablePath;

// The scene reader's own limits on what a file may ask for.
constexpr int kMaxTextureLayers = TTerrain::MaxLayers;
constexpr int kMaxMeshLayers = 16;

void Warn(const std::string& text) { AppLog("QMP scene \"" + QMPReadFile + "\": " + text, APPLOG_WARNING); }

const std::string* Find(const TMap<std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::string Value(const TMap<std::string>& map, const std::string& key) {
  const std::string* v = Find(map, key);
  return v ? *v : std::string();
}

std::string InSceneFolder(const std::string& value) { return qmp_detail::InSceneFolder(QMPReadFile, value); }

// The file name of the value as an asset name; "" when it has none.
std::string AsAsset(const std::string& value) {
  const std::string name = qmp_detail::FileNamePart(value);
  return name.empty() ? "" : "abstract::" + name;
}

// The value itself when the file may name it so, else "".
std::string AsGiven(const std::string& value) { return ReadablePath(value) ? value : ""; }

// What came of trying a value's candidates: one loaded, those that name a
// file did not load, or none names a file.
enum class Found { Loaded, NotLoaded, Nowhere };

// Tries the candidates in order, skipping the empty ones, those that name
// nothing (so that a candidate tried before the one that loads logs no "not
// found" of its loader; the caller warns once when none loads) and those
// that lead to a file tried already (an asset name given as the value is
// also its own asset candidate, and a path and an asset name may name the
// same file), so that a file its loader refuses is read and reported once.
Found LoadFirst(std::initializer_list<std::string> candidates, const std::function<bool(const std::string&)>& load) {
  std::vector<std::string> tried;
  for (const std::string& c : candidates) {
    if (c.empty()) continue;
    const std::string location = AbstractPath(c);
    if (location.empty() || std::find(tried.begin(), tried.end(), location) != tried.end()) continue;
    tried.push_back(location);
    if (load(c)) return Found::Loaded;
  }
  return tried.empty() ? Found::Nowhere : Found::NotLoaded;
}

// The one warning for a value that loaded under no candidate. A value that
// names no file anywhere reads as every loader reports a missing asset; a
// file that did not load has had its loader say why already.
void WarnNotLoaded(const std::string& what, const std::string& value, Found found) {
  if (found == Found::Loaded) return;
  const bool missing = found == Found::Nowhere && !value.empty();
  AppLog("Failed to load " + what + " \"" + value + (missing ? "\": Path not found." : "\"."), APPLOG_WARNING);
}

// A positive finite number from a key, or the default with a warning.
float PositiveFloat(const TMap<std::string>& map, const std::string& key, float fallback,
                    const std::string& fallbackText) {
  const std::string* text = Find(map, key);
  if (!text) return fallback;
  const float v = TextToFloat(*text);
  if (v > 0.0f && std::isfinite(v)) return v;
  Warn(key + " \"" + *text + "\" is refused; " + fallbackText + " is used.");
  return fallback;
}

// A layer's limits from a value of more than three characters holding at
// least four comma-separated numbers: minheight, maxheight, minslope,
// maxslope. Any other value leaves them.
template <class Layer>
void Constrain(Layer* layer, const std::string& value) {
  if (value.size() <= 3) return;
  const std::vector<std::string> parts = SplitText(value, ',');
  if (parts.size() < 4) return;
  layer->minheight = TextToFloat(parts[0]);
  layer->maxheight = TextToFloat(parts[1]);
  layer->minslope = TextToFloat(parts[2]);
  layer->maxslope = TextToFloat(parts[3]);
}

// Builds now the pick tree of every mesh in the hierarchy of each of a
// model's levels, where it is missing or stale. A mesh load leaves the
// trees to the first pick, which would then stall a frame of play for a
// large mesh; what comes with a scene pays at load instead. Each level
// shares its surfaces with the master, so a model loaded again finds them
// built.
void BuildPickTrees(TModel* model) {
  std::vector<TEntity*> todo;
  for (const Ref<TEntity>& level : model->LODEntity)
    if (level) todo.push_back(level);
  while (!todo.empty()) {
    TEntity* e = todo.back();
    todo.pop_back();
    if (TMesh* mesh = e->AsMesh())
      for (TSurface* s : mesh->surfaces)
        if (s->updateCollisionNeeded) s->UpdateCollision();
    for (TEntity* kid : e->kids) todo.push_back(kid);
  }
}

class SceneBuilder {
public:
  explicit SceneBuilder(TEntity* root) : root_(root) {}

  // Builds an object after its nested objects; returns its entity: the model
  // for "model", Null for everything else.
  Ref<TEntity> Build(const QmpObject& o) {
    // In the order read; attached from the last one read backwards.
    std::vector<Ref<TEntity>> subobjects;
    for (const QmpObject& child : o.children)
      if (Ref<TEntity> e = Build(child)) subobjects.push_back(e);
    Ref<TEntity> entity;
    if (o.name == "model") entity = Model(o.keys);
    else if (o.name == "terrain") Terrain(o.keys);
    if (!entity) return nullptr;
    if (root_) entity->SetParent(root_, 0);
    SetEntityPositionRotationScale(entity, o.keys);
    // The last nested object read is attached first.
    for (auto child = subobjects.rbegin(); child != subobjects.rend(); ++child) (*child)->SetParent(entity, 0);
    for (const auto& [key, value] : o.keys)
      if (!key.empty() && key[0] == '"') {
        std::string name;
        for (char c : key)
          if (c != '"') name.push_back(c);
        entity->SetKey(name, value);
      }
    return entity;
  }

  // Every terrain built so far (they are not below the root).
  std::vector<Ref<TTerrain>> terrains;

private:
  Ref<TEntity> Model(const TMap<std::string>& map) {
    const std::string path = Value(map, "path");
    Ref<TModel> model;
    const Found found =
        LoadFirst({AsAsset(path), AsGiven(path)}, [&](const std::string& c) { return bool(model = LoadModel(c)); });
    if (!model)
      WarnNotLoaded("model", path, found);
    else
      BuildPickTrees(model);
    return model;
  }

  void Terrain(const TMap<std::string>& map) {
    const float meterspertile = PositiveFloat(map, "meterspertile", 1.0f, "1");
    Ref<TTerrain> terrain(CreateTerrain(TextToInt(Value(map, "resolution")), meterspertile));
    if (!terrain) return;
    terrains.push_back(terrain);
    EntityType(terrain, 1, 0);
    if (const std::string* altitude = Find(map, "altitude")) {
      const float a = TextToFloat(*altitude);
      if (std::isfinite(a)) terrain->SetScale(TVec3{1.0f, a, 1.0f});
      else Warn("altitude \"" + *altitude + "\" is refused.");
    }
    Maps(terrain, map);
    Layers(terrain, map);
    MeshLayers(terrain, map);
    Build(terrain, map);
  }

  void Maps(TTerrain* terrain, const TMap<std::string>& map) {
    const std::string height = Value(map, "heightmap");
    WarnNotLoaded("heightmap", height,
                  LoadFirst({AsGiven(height), InSceneFolder(height), AsAsset(height)},
                            [&](const std::string& c) { return terrain->LoadHeightmap(c) != 0; }));
    const std::string normal = Value(map, "normalmap");
    WarnNotLoaded("normalmap", normal,
                  LoadFirst({AsGiven(normal), InSceneFolder(normal), AsAsset(normal)},
                            [&](const std::string& c) { return terrain->LoadNormalMap(c) != 0; }));
    terrain->castShadows = TextToInt(Value(map, "castshadows"));
    const std::string alpha = Value(map, "alphamap");
    WarnNotLoaded("alphamap", alpha,
                  LoadFirst({AsGiven(alpha), InSceneFolder(alpha), AsAsset(alpha)},
                            [&](const std::string& c) { return terrain->LoadAlphaMap(c, 0) != 0; }));
  }

  // The texture of a layer: the value as given, else its file name as an
  // asset; Null with a warning.
  static Ref<TTexture> LayerTexture(const std::string& value) {
    Ref<TTexture> texture;
    WarnNotLoaded("texture", value, LoadFirst({AsGiven(value), AsAsset(value)}, [&](const std::string& c) {
                    return bool(texture = LoadTexture(c, 0));
                  }));
    return texture;
  }

  void Layers(TTerrain* terrain, const TMap<std::string>& map) {
    int count = std::max(1, TextToInt(Value(map, "layers")));
    if (count > kMaxTextureLayers) {
      Warn("layers \"" + Value(map, "layers") + "\" is more than " + std::to_string(kMaxTextureLayers) + "; " +
           "the first " + std::to_string(kMaxTextureLayers) + " are read.");
      count = kMaxTextureLayers;
    }
    for (int i = 0; i < count; ++i) {
      Ref<TLayer> layer = CreateLayer(terrain, nullptr, nullptr);
      if (!layer) break;  // the terrain holds no more
      const std::string n = std::to_string(i);
      if (const std::string texture = Value(map, "texture" + n); !texture.empty()) layer->texture = LayerTexture(texture);
      if (const std::string bump = Value(map, "bumpmap" + n); !bump.empty()) layer->bumpmap = LayerTexture(bump);
      // Any value but 0 selects the vertical mapping; the drawing knows two modes.
      layer->verticalMapping = TextToInt(Value(map, "triplanarmapping" + n)) != 0 ? 1 : 0;
      layer->scale = TextToFloat(Value(map, "texturescale" + n));
      layer->rotation = TextToFloat(Value(map, "texturerotation" + n));
      Constrain(layer.Get(), Value(map, "constraints" + n));
    }
  }

  void MeshLayers(TTerrain* terrain, const TMap<std::string>& map) {
    int count = TextToInt(Value(map, "meshlayers"));
    if (count > kMaxMeshLayers) {
      Warn("meshlayers \"" + Value(map, "meshlayers") + "\" is more than " + std::to_string(kMaxMeshLayers) + "; " +
           "the first " + std::to_string(kMaxMeshLayers) + " are read.");
      count = kMaxMeshLayers;
    }
    for (int j = 0; j < count; ++j) {
      const std::string n = std::to_string(j);
      const std::string meshValue = Value(map, "mesh" + n);
      Ref<TMesh> mesh;
      const Found found = LoadFirst({AsGiven(meshValue), InSceneFolder(meshValue), AsAsset(meshValue)},
                                    [&](const std::string& c) { return bool(mesh = LoadMesh(c, nullptr, 0)); });
      if (!meshValue.empty()) WarnNotLoaded("mesh", meshValue, found);
      int resolution = 50;
      if (const std::string* text = Find(map, "meshlayerresolution" + n)) {
        resolution = TextToInt(*text);
        // A grid needs two cells a side: its cells lie size / (resolution - 1) apart.
        if (resolution <= 1) {
          Warn("meshlayerresolution" + n + " \"" + *text + "\" is refused; 50 is used.");
          resolution = 50;
        }
      }
      const float size = PositiveFloat(map, "meshlayersize" + n, 200.0f, "200");
      // A mesh that loads under no name makes no layer. The layer hides the
      // mesh and shows only its copies, which no pick tests, so the mesh's
      // pick trees are not built here.
      TMeshLayer* layer = CreateMeshLayer(mesh, terrain, resolution, size, 8);
      if (!layer) continue;
      Constrain(layer, Value(map, "meshconstraints" + n));
      layer->aligntonormal = TextToInt(Value(map, "aligntonormal" + n));
      // The asset comes before the scene's folder here.
      const std::string density = Value(map, "densitymap" + n);
      Ref<TPixmap> pixmap;
      const Found densityFound = LoadFirst({AsGiven(density), AsAsset(density), InSceneFolder(density)},
                                           [&](const std::string& c) { return bool(pixmap = LoadPixmap(c)); });
      if (pixmap) layer->pixmap = pixmap;
      else WarnNotLoaded("density map", density, densityFound);
      layer->castShadows = TextToInt(Value(map, "meshlayercastshadows" + n));
      if (!layer->pixmap) {
        // Without a density map the vegetation grows everywhere its limits allow.
        pixmap = CreatePixmap(terrain->resolution, terrain->resolution, PF_I8);
        pixmap->ClearPixels(0xFFFFFFFFu);
        layer->pixmap = pixmap;
      }
    }
  }

  void Build(TTerrain* terrain, const TMap<std::string>& map) {
    int levels = 3;
    const std::string text = Value(map, "detaillevels");
    if (!text.empty()) {
      levels = TextToInt(text);
      if (levels <= 0) {
        Warn("detaillevels \"" + text + "\" is refused; 3 is used.");
        levels = 3;
      }
    }
    terrain->Build(128, levels);
  }

  TEntity* root_;
};

}  // namespace

void SetEntityPositionRotationScale(TEntity* entity, const TMap<std::string>& map) {
  auto vector = [&](const char* key, TVec3& v) {
    const std::vector<std::string> parts = SplitText(Value(map, key), ',');
    if (parts.size() <= 2) return false;
    v = TVec3{TextToFloat(parts[0]), TextToFloat(parts[1]), TextToFloat(parts[2])};
    return true;
  };
  TVec3 v;
  if (vector("position", v)) entity->SetPosition(v, 0);
  if (vector("rotation", v)) entity->SetRotation(v, 0);
  if (vector("scale", v)) entity->SetScale(v);
}

TEntity* LoadScene(const std::string& path) {
  TWorld::Require("LoadScene");
  bool opened = false;
  Ref<TBank> bytes = reader_detail::ReadFileBytes("QMP", path, opened);
  if (!bytes) return nullptr;
  qmp_detail::Scene scene;
  if (!qmp_detail::Parse(reinterpret_cast<const char*>(bytes->Buf()), bytes->Size(), scene)) return nullptr;
  bytes = nullptr;
  QMPReadFile = path;
  if (scene.skipped)
    Warn(std::to_string(scene.skipped) + " object(s) nested deeper than " + std::to_string(qmp_detail::kMaxNesting) +
         " levels are left out.");

  Ref<TEntity> root(CreatePivot(nullptr));
  SceneBuilder builder(root);
  try {
    for (const QmpObject& o : scene.objects) builder.Build(o);
  } catch (...) {
    // A fatal error ends the program; what was built goes first.
    for (TTerrain* t : builder.terrains) t->Free();
    root->Free();
    throw;
  }
  return root;
}
