#pragma once
#include <optional>
#include <string>
#include <vector>

#include "assetgen/formats/Bytes.h"

// QMP text scenes: a header line ("QMP_1_0"), then objects. An object is a
// name line ("model {"), its engine keys as key=value lines, its entity
// keys as "key"="value" lines, its nested objects, and a closing "}"; body
// lines are indented by one tab per level. Keys and values that the reader
// could not read back (an "=", a line break, a quote in an entity key or
// value, a quote opening an engine key) throw std::invalid_argument, as does
// an object name that is not one word.
namespace assetgen {

struct QmpObject {
  std::string name;  // "model", "terrain" or any other word
  std::vector<KeyValue> keys;        // engine keys, in this order
  std::vector<KeyValue> entityKeys;  // written with double quotes
  std::vector<QmpObject> children;

  // Replaces the engine key's value, or appends the key.
  void Set(const std::string& key, const std::string& value);
  // The engine key's value, or Null.
  const std::string* Get(const std::string& key) const;
};

struct QmpScene {
  std::string header = "QMP_1_0";
  std::vector<QmpObject> objects;
  std::string lineEnd = "\n";
};

std::string QmpText(const QmpScene& scene);
std::vector<uint8_t> WriteQmp(const QmpScene& scene);

// "x,y,z" of a vector, numbers as NumberText.
std::string QmpVector(const Float3& v);

// A "model" object.
struct QmpModel {
  std::string path;
  std::optional<Float3> position, rotation, scale;  // rotation: pitch, yaw, roll
  std::vector<KeyValue> entityKeys;  // e.g. {"classname", "light_point"}
  std::vector<QmpObject> children;   // nested objects keep local transforms
};
// Keys path, position, rotation, scale (those set), then the entity keys.
QmpObject QmpModelObject(const QmpModel& model);

// A texture layer of a terrain.
struct QmpLayer {
  std::string texture, bumpmap;
  int triplanar = 0;
  // Always written: the reader gives a layer without the key the scale 0.
  float scale = 1.0f;
  float rotation = 0.0f;
  std::optional<Float4> constraints;  // minheight, maxheight, minslope, maxslope
};

// A vegetation mesh layer of a terrain.
struct QmpMeshLayer {
  std::string mesh;
  std::optional<int> resolution;
  std::optional<float> size;
  std::optional<Float4> constraints;  // minheight, maxheight, minslope, maxslope
  int alignToNormal = 0;
  std::string densityMap;
  int castShadows = 0;
};

struct QmpTerrain {
  int resolution = 0;
  float metersPerTile = 1.0f;
  std::optional<float> altitude;
  std::string heightmap, normalmap, alphamap;
  int castShadows = 0;
  std::vector<QmpLayer> layers;          // "layers" is their count
  std::vector<QmpMeshLayer> meshLayers;  // "meshlayers" is their count
  std::optional<int> detailLevels;
  std::vector<QmpObject> children;
};
// A "terrain" object. Keys, each written when set, not empty or not 0:
// resolution and meterspertile (always), altitude, heightmap, normalmap,
// alphamap, castshadows; layers (when there are any), then per layer i
// texture<i>, bumpmap<i>, triplanarmapping<i>, texturescale<i> (always),
// texturerotation<i>, constraints<i>; meshlayers (when there are any), then
// per mesh layer j mesh<j> (always), meshlayerresolution<j>,
// meshlayersize<j>, meshconstraints<j>, aligntonormal<j>, densitymap<j>,
// meshlayercastshadows<j>; detaillevels.
QmpObject QmpTerrainObject(const QmpTerrain& terrain);

}  // namespace assetgen
