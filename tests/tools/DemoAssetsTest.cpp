#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "Generator.h"
#include "Valley.h"
#include "audio/AudioSample.h"
#include "core/TempDir.h"
#include "core/Text.h"
#include "gfx/DdsReader.h"
#include "gfx/ImageCodecs.h"
#include "physics/Shape.h"
#include "resources/AbstractStream.h"
#include "support/LogCapture.h"
#include "startup/Engine.h"

// The demo's generated content: the same bytes on every run, every file
// readable by the engine's readers (loose or in data.pak), every name that
// a scene, a material or a model refers to present, and the scene's
// objects and terrain as the demo expects them.

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) { return TempDir::Read(path); }

std::string Ext(const std::string& name) { return LowerAscii(fs::path(name).extension().string()); }

// The folder of the hand-written shaders and materials.
std::string HandWrittenAssets() {
  return (fs::path(__FILE__).parent_path() / "../../assets").lexically_normal().string();
}

uint64_t Fnv(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Relative path -> hash of every file below root.
std::map<std::string, uint64_t> FolderHashes(const std::string& root) {
  std::map<std::string, uint64_t> hashes;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) hashes[fs::relative(e.path(), root).string()] = Fnv(ReadAll(e.path().string()));
  return hashes;
}

// One top-level object of a QMP file as the generator writes it: its name
// and its keys, entity keys with their quotes removed.
struct SceneObject {
  std::string name;
  std::map<std::string, std::string> keys;
  std::string Key(const std::string& k) const {
    auto it = keys.find(k);
    return it == keys.end() ? "" : it->second;
  }
};

std::vector<SceneObject> ReadScene(const std::string& path) {
  std::vector<SceneObject> objects;
  std::istringstream in(ReadAll(path));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    line = TrimBlank(line);
    if (line.size() > 1 && line.back() == '{') objects.push_back({TrimBlank(line.substr(0, line.size() - 1)), {}});
    const size_t eq = line.find('=');
    if (eq == std::string::npos || objects.empty()) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    key.erase(std::remove(key.begin(), key.end(), '"'), key.end());
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    objects.back().keys[key] = value;
  }
  return objects;
}

std::vector<float> Numbers(const std::string& text, char separator) {
  std::vector<float> v;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, separator))
    if (!part.empty()) v.push_back(std::stof(part));
  return v;
}

class DemoAssets : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    InitEngine();
    dir_ = new TempDir;
    files_ = demoassets::GenerateDemoAssets(dir_->Path());
  }
  static void TearDownTestSuite() {
    ClearAbstractPaths();
    delete dir_;
    dir_ = nullptr;
  }
  void TearDown() override { ClearAbstractPaths(); }

  static std::string Root() { return dir_->Path(); }
  static std::string ScenePath(const std::string& name) { return Root() + "/scenes/" + name; }
  // Every asset's bare name, lower-case: the generated files, the archive's
  // entries and the hand-written assets.
  static std::set<std::string> AssetNames() {
    std::set<std::string> names;
    for (const std::string& f : files_) names.insert(LowerAscii(fs::path(f).filename().string()));
    for (const auto& e : fs::recursive_directory_iterator(HandWrittenAssets()))
      if (e.is_regular_file()) names.insert(LowerAscii(e.path().filename().string()));
    return names;
  }

  static TempDir* dir_;
  static std::vector<std::string> files_;
};

TempDir* DemoAssets::dir_ = nullptr;
std::vector<std::string> DemoAssets::files_;

TEST_F(DemoAssets, SameBytesOnEveryRun) {
  TempDir second;
  EXPECT_EQ(demoassets::GenerateDemoAssets(second.Path()), files_);
  const auto first = FolderHashes(Root());
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(FolderHashes(second.Path()), first);
}

TEST_F(DemoAssets, EveryFileReadsWithTheEngineReadersLooseOrArchived) {
  RegisterAbstractPath(Root());
  LogCapture log;
  std::map<std::string, int> checked;
  for (const std::string& f : files_) {
    const std::string name = fs::path(f).filename().string(), ext = Ext(name);
    // Archive entries through the asset lookup, which maps them like files.
    const bool packed = f.rfind("data.pak//", 0) == 0;
    const std::string url = packed ? "abstract::" + name : Root() + "/" + f;
    SCOPED_TRACE(url);
    if (ext == ".dds") {
      const auto dds = LoadDDS(url);
      ASSERT_TRUE(dds.has_value());
      if (name == "Ashgrove_Sky_001.dds") {
        EXPECT_TRUE(dds->cubemap);
        EXPECT_EQ(dds->faces, 6);
      } else if (name == "post_Noise_D.dds") {
        // 64 x 64, uncompressed, random red.
        EXPECT_EQ(dds->width, 64);
        EXPECT_EQ(dds->format, DDS_RGB);
        std::set<uint8_t> reds;
        for (size_t i = 0; i < dds->Level(0, 0).data.size(); i += 3) reds.insert(dds->Level(0, 0).data[i]);
        EXPECT_GT(reds.size(), 200u);
      } else {
        EXPECT_FALSE(dds->cubemap);
        EXPECT_GT(dds->levels, 1) << "a mip chain";
      }
    } else if (ext == ".png" || ext == ".bmp") {
      Ref<TPixmap> p = LoadPixmap(url);
      ASSERT_TRUE(p);
      if (f.rfind("data/terrain/", 0) == 0) {
        EXPECT_EQ(p->Width(), demoassets::kTerrainResolution);
        EXPECT_EQ(p->Height(), demoassets::kTerrainResolution);
      }
      const std::map<std::string, int> formats = {{"harrowmere_alpha.png", PF_RGBA8888},
                                                  {"harrowmere_normal.png", PF_RGB888},
                                                  {"flashlight.bmp", PF_RGB888}};
      if (formats.count(name)) {
        EXPECT_EQ(p->Format(), formats.at(name));
      }
    } else if (ext == ".wav" || ext == ".ogg") {
      Ref<TAudioSample> s = LoadAudioSample(url);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->format, SF_MONO16LE);
      EXPECT_EQ(s->hertz, 22050);
      EXPECT_GT(s->length, 1000);
      if (name.find("_loop.") != std::string::npos) {
        // A loop joins up: the step from its last sample back to its first
        // is no larger than a typical step within it.
        auto at = [&](int i) { return float(int16_t(s->data[size_t(i) * 2] | s->data[size_t(i) * 2 + 1] << 8)); };
        double sum = 0;
        for (int i = 1; i < s->length; ++i) sum += std::fabs(at(i) - at(i - 1));
        const double mean = sum / (s->length - 1);
        EXPECT_LE(std::fabs(at(0) - at(s->length - 1)), 3.0 * mean);
      }
    } else if (ext == ".phy") {
      EXPECT_TRUE(LoadShape(url));
    } else if (ext == ".r16") {
      const int n = demoassets::kTerrainResolution;
      EXPECT_EQ(ReadAll(url).size(), size_t(n) * n * 2);
    } else if (ext == ".qmp") {
      EXPECT_EQ(ReadAll(url).rfind("QMP_1_0\n", 0), 0u);
    } else {
      continue;  // models, libraries and keys: read by the mesh loaders
    }
    ++checked[ext];
  }
  EXPECT_EQ(log.Text(), "") << "the readers stay silent";
  for (const char* ext : {".dds", ".png", ".bmp", ".wav", ".ogg", ".phy", ".r16", ".qmp"})
    EXPECT_GT(checked[ext], 0) << ext;
}

// Every name a scene, material, model, library or shader refers to exists
// once among the assets, and so do the names the demo itself loads.
TEST_F(DemoAssets, EveryNameReferredToExistsOnce) {
  std::set<std::string> names;
  {
    std::vector<std::string> all;
    for (const std::string& f : files_) all.push_back(LowerAscii(fs::path(f).filename().string()));
    for (const auto& e : fs::recursive_directory_iterator(HandWrittenAssets()))
      if (e.is_regular_file()) all.push_back(LowerAscii(e.path().filename().string()));
    for (const std::string& n : all) EXPECT_TRUE(names.insert(n).second) << "two assets named " << n;
  }
  // The files that name others: scenes, materials, keys, OBJ files and
  // libraries, shaders (include lines), and GMF models, whose surfaces name
  // their materials as the property "material".
  std::vector<std::string> texts;
  for (const std::string& f : files_)
    if (f.rfind("data.pak//", 0) != 0) texts.push_back(Root() + "/" + f);
  for (const auto& e : fs::recursive_directory_iterator(HandWrittenAssets()))
    if (e.is_regular_file()) texts.push_back(e.path().string());
  const std::set<std::string> named = {".qmp", ".mat", ".ini", ".obj", ".mtl", ".vert", ".frag", ".glsl", ".gmf"};
  const std::regex abstractName(R"(abstract::([A-Za-z0-9_.\-]+))", std::regex::icase);
  const std::regex modelPath(R"(\bpath=([A-Za-z0-9_.\-]+))");
  const std::regex gmfMaterial("material\n([A-Za-z0-9_.\\-]+)\n");
  int references = 0;
  for (const std::string& path : texts) {
    if (!named.count(Ext(path))) continue;
    const std::string text = ReadAll(path);
    const std::vector<const std::regex*> patterns =
        Ext(path) == ".gmf" ? std::vector<const std::regex*>{&gmfMaterial}
                            : std::vector<const std::regex*>{&abstractName, &modelPath};
    for (const std::regex* re : patterns)
      for (auto it = std::sregex_iterator(text.begin(), text.end(), *re); it != std::sregex_iterator(); ++it) {
        ++references;
        EXPECT_TRUE(names.count(LowerAscii((*it)[1].str()))) << (*it)[1].str() << " named in " << path;
      }
  }
  EXPECT_GT(references, 100);
  // What the demo, its renderer, player, bullets and scene processing load
  // by fixed names; the OBJ barrel's texture and the MD3 lantern find their
  // materials by base name; a model finds its levels by "lod" + number.
  for (const char* fixed :
       {"harrowmere.qmp", "Ashgrove_Sky_001.mat", "Ashgrove_Sky_001_bloom.mat", "water.mat", "softdust.mat",
        "cloud06.mat", "flare1.mat", "dev_decal.mat", "dust.mat", "flashlight.bmp", "footstep_dirt1.wav",
        "footstep_dirt2.wav", "footstep_dirt3.wav", "footstep_dirt4.wav", "flashlightswitch.wav", "post_Noise_D.dds",
        "postfilter.vert", "postfilter_distancefog_bloom.frag", "postfilter_distancefog_bloom_godrays.frag",
        "postfilter_distancefog_bloom_ssao.frag", "postfilter_distancefog_bloom_godrays_ssao.frag",
        "bloomblurx.frag", "CameraMotionBlur.vert", "CameraMotionBlur.frag", "barrel.mat", "lantern.mat",
        "treelod1.gmf"})
    EXPECT_TRUE(names.count(LowerAscii(fixed))) << fixed;
}

TEST_F(DemoAssets, PlayerStartsOnTheTerrainAtTheValleysHeight) {
  const std::vector<SceneObject> scene = ReadScene(ScenePath("harrowmere.qmp"));
  const auto start = std::find_if(scene.begin(), scene.end(),
                                  [](const SceneObject& o) { return o.Key("classname") == "info_playerstart"; });
  ASSERT_NE(start, scene.end());
  const std::vector<float> p = Numbers(start->Key("position"), ',');
  ASSERT_EQ(p.size(), 3u);
  // The terrain's height there, as it reads the raw file: sample row r,
  // column c is grid point (c, res - 1 - r); heights bilinear between grid
  // points, indices clamped to res - 1.
  const int n = demoassets::kTerrainResolution;
  const std::string raw = ReadAll(Root() + "/data/terrain/harrowmere.r16");
  ASSERT_EQ(raw.size(), size_t(n) * n * 2);
  auto height = [&](int gx, int gy) {
    gx = std::clamp(gx, 0, n - 1);
    gy = std::clamp(gy, 0, n - 1);
    const size_t at = (size_t(n - 1 - gy) * n + size_t(gx)) * 2;
    return float(uint8_t(raw[at]) | uint8_t(raw[at + 1]) << 8) / 65535.0f * demoassets::kAltitude;
  };
  const float gx = (p[0] + demoassets::kTerrainSize / 2) / demoassets::kMetersPerTile;
  const float gz = (p[2] + demoassets::kTerrainSize / 2) / demoassets::kMetersPerTile;
  const int x0 = int(std::floor(gx)), z0 = int(std::floor(gz));
  const float dx = gx - float(x0), dz = gz - float(z0);
  const float a = height(x0 + 1, z0) * dx + height(x0, z0) * (1 - dx);
  const float b = height(x0 + 1, z0 + 1) * dx + height(x0, z0 + 1) * (1 - dx);
  const float terrain = b * dz + a * (1 - dz);
  EXPECT_NEAR(terrain, demoassets::ValleyHeight(p[0], p[2]), 0.002f);
  EXPECT_NEAR(p[1], terrain, 0.006f) << "standing on the ground";
  EXPECT_GT(terrain, demoassets::kWaterLevel) << "on dry land";
}

TEST_F(DemoAssets, SceneHoldsOneObjectOfEveryClass) {
  const std::vector<SceneObject> scene = ReadScene(ScenePath("harrowmere.qmp"));
  std::map<std::string, int> classes;
  std::set<std::string> bodyNames;
  int terrains = 0, withoutGravity = 0, withoutOcclusion = 0, flickering = 0, unshadowed = 0;
  for (const SceneObject& o : scene) {
    if (o.name == "terrain") {
      ++terrains;
      EXPECT_EQ(o.Key("resolution"), "256");
      EXPECT_EQ(o.Key("meterspertile"), "2");
      EXPECT_EQ(o.Key("altitude"), "60");
      EXPECT_EQ(o.Key("layers"), "4");
      EXPECT_EQ(o.Key("meshlayers"), "2");
      EXPECT_EQ(o.Key("triplanarmapping1"), "1");
      for (const char* k : {"bumpmap0", "bumpmap1", "bumpmap2", "bumpmap3", "densitymap0", "densitymap1"})
        EXPECT_NE(o.Key(k), "") << k;
      continue;
    }
    ASSERT_EQ(o.name, "model");
    ++classes[o.Key("classname")];
    if (!o.Key("name").empty()) bodyNames.insert(o.Key("name"));
    if (o.Key("gravitymode") == "0") ++withoutGravity;
    if (o.Key("occlusionmode") == "0") ++withoutOcclusion;
    if (o.Key("classname") == "light_point" && o.Key("style") == "1") ++flickering;
    if (o.Key("classname") == "light_point" && o.Key("castshadows") == "0") ++unshadowed;
    // A body with mass collides by its .phy shape.
    if (!o.Key("mass").empty() || o.Key("path") == "crate.gmf") {
      EXPECT_TRUE(fs::exists(Root() + "/data/models/" + fs::path(o.Key("path")).stem().string() + ".phy"))
          << o.Key("path");
    }
    if (o.Key("classname").rfind("joint_", 0) == 0) {
      EXPECT_NE(o.Key("parent"), "");
      EXPECT_NE(o.Key("child"), "");
    }
  }
  for (const SceneObject& o : scene)
    if (o.Key("classname").rfind("joint_", 0) == 0) {
      EXPECT_TRUE(bodyNames.count(o.Key("parent"))) << o.Key("parent");
      EXPECT_TRUE(bodyNames.count(o.Key("child"))) << o.Key("child");
    }
  const std::map<std::string, int> expected = {
      // scenery: mill, rotor, gate and post, walls, crates, barrel, lantern,
      // trees, rocks, and the four walls along the terrain's edges
      {"", 45},
      {"info_world", 1},   {"info_playerstart", 1}, {"env_waterplane", 1}, {"light_directional", 1},
      {"light_ambient", 1}, {"light_point", 2},     {"light_spot", 1},     {"env_halo", 1},
      {"env_emitter", 2},  {"env_sound", 2},       {"joint_hinge", 1},    {"joint_motor", 1}};
  EXPECT_EQ(classes, expected);
  EXPECT_EQ(terrains, 1);
  EXPECT_EQ(withoutGravity, 1);
  EXPECT_EQ(withoutOcclusion, 5) << "the mill and the edge walls";
  EXPECT_EQ(flickering, 1);
  EXPECT_EQ(unshadowed, 1);
}

}  // namespace
