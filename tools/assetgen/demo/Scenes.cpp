#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Generator.h"
#include "Output.h"
#include "Random.h"
#include "Valley.h"
#include "assetgen/formats/Qmp.h"

// The levels. harrowmere.qmp, the demo's scene, holds one object of every
// class the scene processing knows, on the valley terrain with its four
// layers and two vegetation layers: the world's fog and sky, the player's
// start, the water, the sun with shadows, the ambient light, a flickering
// camp-fire light and a lamp without shadows, a spot light that projects a
// window's pattern, a halo, smoke and mist emitters, the wind heard
// everywhere and the stream heard near it, a gate on a hinge and a mill
// rotor on a motor, rocks, walls, the mill and a tree that collide as
// scenery, crates stacked to fall at the start, a barrel (OBJ), a lantern
// (MD3) without gravity, and the mill without occlusion culling. Point
// entities are models of the invisible marker. Every level stands on the
// same valley, closed by invisible walls along the terrain's edges.
//
// Every file is named through "abstract::", so each lookup succeeds at its
// first try and the scene loads without a warning.
namespace demoassets {

namespace {

using assetgen::Float3;
using assetgen::Float4;
using assetgen::KeyValue;
using assetgen::QmpObject;

float Round2(float v) { return std::round(v * 100.0f) / 100.0f; }
Float3 R(const Float3& v) { return {Round2(v[0]), Round2(v[1]), Round2(v[2])}; }

// A point `dy` above the valley's ground at world (x, z).
Float3 Ground(float x, float z, float dy = 0.0f) { return {x, ValleyHeight(x, z) + dy, z}; }

// The same where the ground is dry; throws for a place under water, so that
// a change of the valley cannot drown a hand-placed object unnoticed.
Float3 OnLand(float x, float z, float dy = 0.0f) {
  if (ValleyHeight(x, z) < kWaterLevel + 1.0f)
    throw std::runtime_error("scene object under water at " + std::to_string(x) + ", " + std::to_string(z));
  return Ground(x, z, dy);
}

// The yaw that turns an entity's forward axis (+Z) towards (dx, dz).
float YawTowards(float dx, float dz) { return std::atan2(-dx, dz) * 57.29578f; }

struct SceneBuilder {
  std::vector<QmpObject> objects;

  void Model(const std::string& path, const Float3& position, std::vector<KeyValue> keys,
             std::optional<Float3> rotation = {}, std::optional<Float3> scale = {}) {
    assetgen::QmpModel m;
    m.path = path;
    m.position = R(position);
    if (rotation) m.rotation = R(*rotation);
    if (scale) m.scale = R(*scale);
    m.entityKeys = std::move(keys);
    objects.push_back(QmpModelObject(m));
  }
  // A point entity: the invisible marker with a class.
  void Point(const std::string& classname, const Float3& position, std::vector<KeyValue> keys,
             std::optional<Float3> rotation = {}) {
    keys.insert(keys.begin(), {"classname", classname});
    Model("marker.gmf", position, std::move(keys), rotation);
  }
  std::vector<uint8_t> Bytes() const {
    assetgen::QmpScene scene;
    scene.objects = objects;
    return assetgen::WriteQmp(scene);
  }
};

assetgen::QmpLayer Layer(const std::string& name, float scale, int triplanar = 0,
                         std::optional<Float4> constraints = {}) {
  assetgen::QmpLayer l;
  l.texture = "abstract::" + name + ".dds";
  l.bumpmap = "abstract::" + name + "dot3.dds";
  l.scale = scale;
  l.triplanar = triplanar;
  l.constraints = constraints;
  return l;
}

// A vegetation layer of the mesh `name`.gmf, thinned by `name`_density.png.
assetgen::QmpMeshLayer VegetationLayer(const std::string& name, int resolution, float size,
                                       const Float4& constraints, int castShadows) {
  assetgen::QmpMeshLayer l;
  l.mesh = "abstract::" + name + ".gmf";
  l.resolution = resolution;
  l.size = size;
  l.constraints = constraints;
  l.densityMap = "abstract::" + name + "_density.png";
  l.castShadows = castShadows;
  return l;
}

// The valley terrain with the given layers; the vegetation only when asked.
QmpObject ValleyTerrain(std::vector<assetgen::QmpLayer> layers, bool vegetation) {
  assetgen::QmpTerrain t;
  t.resolution = kTerrainResolution;
  t.metersPerTile = kMetersPerTile;
  t.altitude = kAltitude;
  t.heightmap = "abstract::harrowmere.r16";
  t.normalmap = "abstract::harrowmere_normal.png";
  t.alphamap = "abstract::harrowmere_alpha.png";
  t.castShadows = 1;
  t.layers = std::move(layers);
  if (vegetation)
    t.meshLayers = {VegetationLayer("grass", 50, 60.0f, Float4{kWaterLevel + 1.0f, 50.0f, 0.0f, 32.0f}, 0),
                    VegetationLayer("bush", 20, 120.0f, Float4{kWaterLevel + 1.5f, 46.0f, 0.0f, 28.0f}, 1)};
  return QmpTerrainObject(t);
}

std::vector<assetgen::QmpLayer> ValleyLayers() {
  return {Layer("grass", 8.0f), Layer("rock", 12.0f, 1, Float4{0.0f, kAltitude, 24.0f, 90.0f}), Layer("dirt", 6.0f),
          Layer("sand", 6.0f, 0, Float4{0.0f, kWaterLevel + 3.0f, 0.0f, 40.0f})};
}

// The invisible walls along the terrain's four edges, colliding as scenery,
// so that no run leaves the valley.
void EdgeWalls(SceneBuilder& s) {
  const float at = kTerrainSize * 0.5f - kEdgeWallInset - kEdgeWallThickness * 0.5f;
  const float y = (kEdgeWallBottom + kEdgeWallTop) * 0.5f;
  for (float side : {-1.0f, 1.0f}) {
    s.Model("edgewall.gmf", {0, y, side * at}, {{"collisiontype", "2"}, {"occlusionmode", "0"}});
    s.Model("edgewall.gmf", {side * at, y, 0}, {{"collisiontype", "2"}, {"occlusionmode", "0"}}, Float3{0, 90, 0});
  }
}

const char* const kImpacts = "abstract::impact_wood1.wav,abstract::impact_wood2.wav,abstract::impact_wood3.ogg";

// Boulders on the hillsides and along the stream, placed by a seeded walk
// that skips the yard, the path and deep water.
void Rocks(SceneBuilder& s, uint64_t seed, int count) {
  Rng rng(seed);
  int placed = 0;
  for (int tries = 0; placed < count; ++tries) {
    if (tries == 10000) throw std::runtime_error("no room for the rocks");
    const float x = rng.Range(-170.0f, 120.0f), z = rng.Range(-190.0f, 150.0f);
    const float scale = rng.Range(0.6f, 2.2f), yaw = rng.Range(0.0f, 360.0f);
    if (std::hypot(x - kYardX, z - kYardZ) < kYardRadius + 6.0f || PathDistance(x, z) < 5.0f) continue;
    if (ValleyHeight(x, z) < kWaterLevel - 1.0f) continue;
    s.Model("rock.gmf", Ground(x, z, -0.25f * scale), {{"collisiontype", "2"}}, Float3{0, yaw, 0},
            Float3{scale, scale, scale});
    ++placed;
  }
}

std::vector<uint8_t> Harrowmere() {
  SceneBuilder s;
  s.objects.push_back(ValleyTerrain(ValleyLayers(), true));
  EdgeWalls(s);

  // The world's look.
  s.Point("info_world", {0, 40, 0}, {{"fogcolor", "196 206 216 255"}, {"fogrange", "40 420"}, {"skybox", "1"}});
  // The player starts at the foot of the path, on a grid point of the
  // terrain, looking up the path towards the yard.
  {
    const float x = GridWorld(63), z = GridWorld(53);
    const auto& path = ValleyPath();
    s.Point("info_playerstart", {x, GridHeight(63, 53), z}, {{"flashlight", "0"}},
            Float3{0, YawTowards(path[2][0] - x, path[2][1] - z), 0});
  }
  s.Point("env_waterplane", {0, kWaterLevel, 0}, {{"color", "46 78 84 255"}, {"intensity", "100"}});

  // Lights.
  s.Point("light_directional", {0, 60, 0},
          {{"color", "255 244 222 255"}, {"intensity", "100"}, {"shadowmapsize", "1024"}},
          Float3{kSunPitch, kSunYaw, 0});
  s.Point("light_ambient", {0, 40, 0}, {{"color", "70 76 90"}, {"intensity", "100"}});
  const Float3 fire = OnLand(-68.0f, -33.0f);
  s.Point("light_point", {fire[0], fire[1] + 0.9f, fire[2]},
          {{"color", "255 150 70 255"}, {"intensity", "140"}, {"range", "9"}, {"style", "1"},
           {"shadowmapsize", "512"}});
  const Float3 mill = OnLand(-52.0f, -27.0f);
  // A lamp on the mill's west wall, and its halo.
  const Float3 lamp = {mill[0] - 3.3f, mill[1] + 2.4f, mill[2] - 1.0f};
  s.Point("light_point", lamp,
          {{"color", "255 214 160 255"}, {"intensity", "90"}, {"range", "6"}, {"castshadows", "0"}});
  s.Point("env_halo", lamp, {{"radius", "0.2 1.4"}});
  const Float3 crates = OnLand(-58.0f, -46.0f);
  s.Point("light_spot", {crates[0], crates[1] + 7.0f, crates[2]},
          {{"material", "abstract::spotpattern.mat"}, {"color", "255 246 228 255"}, {"range", "12"},
           {"innerconeangle", "24"}, {"outerconeangle", "38"}, {"shadowmapsize", "512"}},
          Float3{90, 0, 0});

  // Particles: smoke over the fire, mist drifting over the stream.
  s.Point("env_emitter", {fire[0], fire[1] + 0.3f, fire[2]},
          {{"material", "abstract::cloud06.mat"}, {"particles", "40"}, {"lifetime", "5000"},
           {"velocity", "0 1.2 0"}, {"radius", "0.4 2.5"}, {"area", "0.4 0.1 0.4"}, {"rotationspeed", "0.2"},
           {"waver", "0.5"}, {"color", "180 180 185 160"}});
  s.Point("env_emitter", {StreamX(-5.0f), kWaterLevel + 0.6f, -5.0f},
          {{"material", "abstract::softdust.mat"}, {"particles", "60"}, {"lifetime", "9000"},
           {"velocity", "0.3 0.05 0.1"}, {"radius", "3 6"}, {"area", "24 0.5 24"}, {"waver", "0.2"},
           {"color", "220 225 230 110"}, {"castshadows", "0"}});

  // Sounds: the wind everywhere, the stream where it runs past the yard.
  s.Point("env_sound", {0, 40, 0},
          {{"sound", "abstract::wind_loop.ogg"}, {"range", "0"}, {"volume", "50"}, {"loop", "1"}});
  s.Point("env_sound", {StreamX(-40.0f), kWaterLevel + 0.2f, -40.0f},
          {{"sound", "abstract::stream_loop.wav"}, {"range", "30"}, {"volume", "100"}, {"loop", "1"}});

  // The mill: a static house without occlusion culling, its rotor turned by
  // a motor about the axis out of the house's front.
  s.Model("mill.gmf", mill, {{"name", "mill"}, {"collisiontype", "2"}, {"occlusionmode", "0"}});
  const Float3 hub = {mill[0], mill[1] + 3.6f, mill[2] - 3.45f};
  s.Model("millrotor.gmf", hub,
          {{"name", "millrotor"}, {"mass", "40"}, {"collisiontype", "1"}, {"impactsound", kImpacts}});
  s.Point("joint_motor", hub, {{"parent", "mill"}, {"child", "millrotor"}, {"speed", "1.5"}});

  // The gate on its post, hinged about the vertical at the post's side.
  const Float3 post = OnLand(-72.0f, -52.0f);
  s.Model("gatepost.gmf", post, {{"name", "gatepost"}, {"collisiontype", "2"}});
  s.Model("gate.gmf", {post[0] + 1.2f, post[1] + 0.85f, post[2]},
          {{"name", "gate"}, {"mass", "12"}, {"collisiontype", "1"}, {"impactsound", kImpacts}});
  s.Point("joint_hinge", {post[0] + 0.2f, post[1] + 0.85f, post[2]}, {{"parent", "gatepost"}, {"child", "gate"}},
          Float3{-90, 0, 0});

  // Walls along the yard's south and west sides, sunk a little into the ground.
  for (float x : {-78.0f, -82.2f, -86.4f}) s.Model("wall.gmf", Ground(x, -52.0f, -0.2f), {{"collisiontype", "2"}});
  for (float z : {-46.0f, -41.8f, -37.6f})
    s.Model("wall.gmf", Ground(-86.4f, z, -0.2f), {{"collisiontype", "2"}}, Float3{0, 90, 0});

  // Crates stacked with gaps, so that they fall and knock at the start; the
  // crate's .ini gives their mass, collision type and impact sounds.
  for (int i = 0; i < 4; ++i)
    s.Model("crate.gmf", {crates[0] + 0.08f * float(i), crates[1] + 0.8f + 1.4f * float(i), crates[2]}, {},
            Float3{0, 7.0f * float(i), 0});
  s.Model("crate.gmf", {crates[0] + 1.3f, crates[1] + 0.8f, crates[2] + 0.2f}, {}, Float3{0, 20, 0});

  s.Model("barrel.obj", OnLand(-55.0f, -47.5f, 0.56f),
          {{"mass", "15"}, {"collisiontype", "1"}, {"impactsound", kImpacts}});
  // The lantern hangs in the air: a body without gravity.
  s.Model("lantern.md3", OnLand(-60.0f, -36.0f, 2.2f),
          {{"mass", "1"}, {"gravitymode", "0"}, {"collisiontype", "1"}});

  // Trees with two levels of detail, and stones round the fire.
  s.Model("tree.gmf", OnLand(-78.0f, -28.0f, -0.1f), {{"collisiontype", "2"}, {"loddistance", "40 400"}},
          Float3{0, 20, 0});
  for (const auto& [x, z] : std::vector<std::pair<float, float>>{{-110.0f, -95.0f}, {-125.0f, -40.0f}, {-95.0f, 5.0f}})
    s.Model("tree.gmf", OnLand(x, z, -0.1f), {{"collisiontype", "2"}, {"loddistance", "40 400"}},
            Float3{0, x * 7.0f, 0});
  for (int k = 0; k < 6; ++k) {
    const float a = float(k) * 60.0f * 0.017453293f;
    s.Model("rock.gmf", Ground(fire[0] + 1.1f * std::cos(a), fire[2] + 1.1f * std::sin(a), -0.05f),
            {{"collisiontype", "2"}}, Float3{0, float(k) * 47.0f, 0}, Float3{0.18f, 0.18f, 0.18f});
  }
  Rocks(s, 0x80C5, 14);
  return s.Bytes();
}

// The second level: the same valley at night, lit by torches along the path.
std::vector<uint8_t> Ashgrove() {
  SceneBuilder s;
  s.objects.push_back(ValleyTerrain({Layer("grass", 8.0f), Layer("rock", 12.0f, 1)}, false));
  EdgeWalls(s);
  s.Point("info_world", {0, 40, 0}, {{"fogcolor", "20 24 36 255"}, {"fogrange", "10 160"}, {"skybox", "0"}});
  s.Point("info_playerstart", Ground(kYardX, kYardZ), {{"flashlight", "1"}}, Float3{0, 200, 0});
  s.Point("light_ambient", {0, 40, 0}, {{"color", "22 26 40"}, {"intensity", "100"}});
  s.Point("light_directional", {0, 60, 0}, {{"color", "120 140 200 255"}, {"intensity", "40"}}, Float3{60, 140, 0});
  const auto& path = ValleyPath();
  for (size_t i = 0; i < path.size(); i += 2) {
    const Float3 p = Ground(path[i][0] + 2.5f, path[i][1], 1.8f);
    s.Point("light_point", p, {{"color", "255 160 80 255"}, {"range", "8"}, {"style", "1"}});
    s.Point("env_halo", p, {{"radius", "0.2 1.0"}});
  }
  s.Point("env_sound", {0, 40, 0},
          {{"sound", "abstract::wind_loop.ogg"}, {"range", "0"}, {"volume", "35"}, {"loop", "1"}});
  for (int i = 0; i < 3; ++i) s.Model("crate.gmf", Ground(kYardX + 3.0f, kYardZ + 1.2f * float(i), 0.55f), {});
  Rocks(s, 0xA56, 10);
  return s.Bytes();
}

// The fallback level: the bare valley in daylight.
std::vector<uint8_t> Default() {
  SceneBuilder s;
  s.objects.push_back(ValleyTerrain({Layer("grass", 8.0f)}, false));
  EdgeWalls(s);
  s.Point("info_world", {0, 40, 0}, {{"skybox", "1"}});
  s.Point("info_playerstart", Ground(kYardX, kYardZ), {});
  s.Point("light_ambient", {0, 40, 0}, {{"color", "80 84 96"}});
  s.Point("light_directional", {0, 60, 0}, {}, Float3{kSunPitch, kSunYaw, 0});
  return s.Bytes();
}

}  // namespace

void WriteScenes(AssetOutput& out) {
  out.Write("scenes/harrowmere.qmp", Harrowmere());
  out.Write("scenes/ashgrove.qmp", Ashgrove());
  out.Write("scenes/default.qmp", Default());
}

}  // namespace demoassets
