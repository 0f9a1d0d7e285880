// QMP scenes built into a world: models with their nesting, transforms and
// entity keys; terrains with their maps and detail levels; refused values;
// and damaged scenes that load capped or not at all.
#include <cmath>
#include <functional>

#include "assetgen/formats/Gmf.h"
#include "assetgen/formats/HeightRaw.h"
#include "assetgen/formats/Qmp.h"
#include "core/Notify.h"
#include "gfx/ImageCodecs.h"
#include "gfx/Pixmap.h"
#include "loaders/QmpReader.h"
#include "loaders/gl/LoaderGLSupport.h"
#include "mesh/Model.h"
#include "terrain/Terrain.h"
#include "world/EntityFunctions.h"
#include "world/EntitySpace.h"

using namespace assetgen;

namespace {
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));

bool Near(const TVec3& a, const TVec3& b) {
  return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) < 1e-3f;
}

// The generator's height function of the test terrains (normalised).
float HeightAt(int x, int y) { return 0.5f + 0.3f * std::sin(float(x) * 0.11f) * std::cos(float(y) * 0.07f); }

class SceneGL : public LoaderGL {
protected:
  void SetUp() override {
    LoaderGL::SetUp();
    loadertest::Save(dir, "assets/crate.gmf", WriteGmf(loadertest::GmfCube()));
  }
  void TearDown() override {
    FreeScene();
    LoaderGL::TearDown();
  }
  // Registers the asset folder (after the test has written its files).
  void Assets() { RegisterAbstractPath(dir / "assets"); }
  TEntity* Load(const std::string& name, const std::string& text) {
    FreeScene();
    root = LoadScene(dir.Write(name, text));
    return root;
  }
  void FreeScene() {
    if (root) root->Free();
    root = nullptr;
    std::vector<TEntity*> terrains;
    for (TEntity* t : world->terrains) terrains.push_back(t);
    for (TEntity* t : terrains) t->Free();
  }
  TTerrain* OnlyTerrain() {
    EXPECT_EQ(world->terrains.Count(), 1u);
    return world->terrains.Count() ? static_cast<TTerrain*>(*world->terrains.begin()) : nullptr;
  }
  void WriteMaps(int resolution) {
    dir.Write("scene/heights.raw",
              loadertest::Text(WriteHeightRaw(HeightSamples(resolution, [](int x, int y) { return HeightAt(x, y); }))));
    Ref<TPixmap> normals = CreatePixmap(resolution, resolution, PF_RGB888);
    normals->ClearPixels(0xFF7FFF7Fu);
    SavePixmapPNG(normals, dir / "assets/normals.png");
    Ref<TPixmap> alpha = CreatePixmap(resolution, resolution, PF_RGBA8888);
    alpha->ClearPixels(0x80402010u);
    SavePixmapPNG(alpha, dir / "assets/alpha.png");
  }

  TEntity* root = nullptr;
};

}  // namespace

TEST_F(SceneGL, ModelsNestKeepTheirLocalTransformsAndTakeQuotedKeys) {
  Assets();
  LogCapture log;
  const std::string path = dir / "keys.qmp";
  ASSERT_TRUE(Load("keys.qmp",
                   "QMP_1_0\n"
                   "// model {\n"
                   "Model { // the crate\n"
                   "\tpath=models/crate.gmf\n"
                   "\tposition=10,0,0\n"
                   "\trotation=0,90,0\n"
                   "\tscale=2,2,2\n"
                   "\t\"ClassName\"=\"Light_Point\"\n"
                   "\t\"Empty\"=\"\"\n"
                   "\tmodel {\n"
                   "\t\tpath=abstract::crate.gmf\n"
                   "\t\tposition=1,2,3\n"
                   "\t\t\"name\"=\"first\"\n"
                   "\t}\n"
                   "\t} // not the end\n"
                   "\tmodel {\n"
                   "\t\tpath=crate.gmf\n"
                   "\t\tposition=0,0,1\n"
                   "\t\t\"name\"=\"second\"\n"
                   "\t}\n"
                   "}\n"
                   "model {\n"
                   "\tpath =crate.gmf\n"
                   "\tmodel {\n"
                   "\t\tpath=crate.gmf\n"
                   "\t\t\"name\"=\"orphan\"\n"
                   "\t}\n"
                   "}\n"
                   "thing {\n"
                   "\tmodel {\n"
                   "\t\tpath=crate.gmf\n"
                   "\t\t\"name\"=\"in a thing\"\n"
                   "\t}\n"
                   "}\n"
                   "model {\n"
                   "\tpath=crate.gmf=more\n"
                   "\tposition=1,2\n"
                   "\t\"name\"=\"last\"\n"
                   "}\n"));
  EXPECT_EQ(QMPReadFile, path);
  // The model whose key was written "path " fails for an empty path.
  EXPECT_EQ(log.Count("Warning: Failed to load model \"\"."), 1) << log.Text();
  ASSERT_EQ(root->CountChildren(), 4);
  TEntity* crate = root->GetChild(1);
  EXPECT_EQ(crate->GetKey("classname"), "Light_Point");
  EXPECT_EQ(crate->keys.count("empty"), 0u);
  EXPECT_TRUE(Near(EntityPosition(crate), TVec3{10, 0, 0}));
  EXPECT_TRUE(Near(EntityRotation(crate), TVec3{0, 90, 0}));
  EXPECT_TRUE(Near(EntityScale(crate), TVec3{2, 2, 2}));
  // Nested models hang below the model (beside its level-of-detail mesh),
  // the last read attached first, with their positions taken in its space.
  std::vector<TEntity*> nested;
  for (int i = 1; i <= crate->CountChildren(); ++i)
    if (!crate->GetChild(i)->GetKey("name").empty()) nested.push_back(crate->GetChild(i));
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0]->GetKey("name"), "second");
  TEntity* first = nested[1];
  EXPECT_EQ(first->GetKey("name"), "first");
  EXPECT_TRUE(Near(EntityPosition(first), TVec3{1, 2, 3}));
  EXPECT_TRUE(Near(EntityPosition(first, 1), TFormPoint(TVec3{1, 2, 3}, crate, nullptr)));
  EXPECT_FALSE(Near(EntityPosition(first, 1), TVec3{1, 2, 3}));
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(root->GetChild(i)->CountChildren(), crate->CountChildren() - 2) << i;
  EXPECT_EQ(root->GetChild(2)->GetKey("name"), "orphan");
  EXPECT_EQ(root->GetChild(3)->GetKey("name"), "in a thing");
  TEntity* last = root->GetChild(4);
  EXPECT_EQ(last->GetKey("name"), "last");
  EXPECT_TRUE(Near(EntityPosition(last), TVec3{0, 0, 0})) << "two parts are no vector";
}

TEST_F(SceneGL, FilesThatAreNoScenesGiveNullAndLogNothing) {
  LogCapture log;
  for (const char* text : {"QMP_1\nmodel {\n}\n", "qmp_1_0\n", "", "QMP_1_0_1\n"})
    EXPECT_FALSE(Load("bad.qmp", text)) << text;
  EXPECT_FALSE(LoadScene(dir / "none.qmp"));
  EXPECT_TRUE(log.lines.empty()) << log.Text();
  EXPECT_EQ(world->entities.Count(), 0u);
}

TEST_F(SceneGL, AGeneratedTerrainLoadsItsMapsAndHeights) {
  WriteMaps(256);
  Assets();
  QmpScene scene;
  QmpTerrain t;
  t.resolution = 256;
  t.metersPerTile = 2.0f;
  t.altitude = 50.0f;
  t.heightmap = "heights.raw";  // beside the scene
  t.normalmap = "abstract::normals.png";
  t.alphamap = "abstract::alpha.png";
  t.castShadows = 1;
  t.detailLevels = 2;
  scene.objects.push_back(QmpTerrainObject(t));
  QmpModel crate;
  crate.path = "crate.gmf";
  crate.position = Float3{3, 4, 5};
  crate.entityKeys = {{"classname", "prop"}};
  scene.objects.push_back(QmpModelObject(crate));
  scene.objects.push_back(QmpModelObject(crate));
  LogCapture log;
  ASSERT_TRUE(Load("scene/scene.qmp", QmpText(scene)));
  EXPECT_FALSE(log.HasPrefix("Warning")) << log.Text();
  EXPECT_EQ(root->CountChildren(), 2);
  TTerrain* terrain = OnlyTerrain();
  ASSERT_TRUE(terrain);
  EXPECT_EQ(terrain->parent.Get(), nullptr) << "terrains are not below the root";
  EXPECT_EQ(terrain->resolution, 256);
  EXPECT_EQ(terrain->size, 512.0f);
  EXPECT_EQ(terrain->castShadows, 1);
  EXPECT_EQ(GetEntityType(terrain), 1);
  EXPECT_EQ(terrain->sectors, 2);
  EXPECT_EQ(terrain->detaillevels, 2);
  EXPECT_EQ(terrain->alphamap->ReadPixel(3, 3), 0x80402010u);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {17, 200}, {128, 128}, {254, 3}})
    EXPECT_NEAR(terrain->CalcHeight(terrain->GridX(x), terrain->GridZ(y)),
                float(HeightSample(HeightAt(x, y))) / 65535.0f * 50.0f, 1e-3f)
        << x << "," << y;
}

TEST_F(SceneGL, TerrainValuesThatCannotWorkAreRefusedForTheirDefaults) {
  Assets();
  struct Case {
    std::string keys;
    std::function<void(TTerrain*)> check;
    std::vector<std::string> warnings;
  };
  const std::string maps = "Warning: Failed to load heightmap \"\".|Warning: Failed to load normalmap \"\".|"
                           "Warning: Failed to load alphamap \"\".";
  const std::vector<Case> cases = {
      {"resolution=16\n",
       [](TTerrain* t) {
         EXPECT_EQ(t->size, 16.0f);
         EXPECT_EQ(t->detaillevels, 3);
         EXPECT_EQ(t->castShadows, 0);
         EXPECT_EQ(t->scale.y, 100.0f);
       },
       {}},
      {"resolution=16\nmeterspertile=-2\ndetaillevels=0\n",
       [](TTerrain* t) {
         EXPECT_EQ(t->size, 16.0f);
         EXPECT_EQ(t->detaillevels, 3);
       },
       {"meterspertile \"-2\" is refused; 1 is used.", "detaillevels \"0\" is refused; 3 is used."}},
      {"resolution=16\nmeterspertile=nan\naltitude=inf\n", [](TTerrain* t) { EXPECT_EQ(t->scale.y, 100.0f); },
       {"meterspertile \"nan\" is refused; 1 is used.", "altitude \"inf\" is refused."}},
      {"resolution=16\nheightmap=../../etc/h.raw\nnormalmap=/etc/n.png\n",
       [](TTerrain*) {},
       {"Warning: Failed to load heightmap \"../../etc/h.raw\".", "Warning: Failed to load normalmap \"/etc/n.png\"."}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ASSERT_TRUE(Load("t.qmp", "QMP_1_0\nterrain {\n" + c.keys + "}\n")) << c.keys;
    TTerrain* t = OnlyTerrain();
    ASSERT_TRUE(t) << c.keys;
    c.check(t);
    for (const std::string& w : c.warnings) {
      const bool own = w.rfind("Warning: ", 0) != 0;
      EXPECT_TRUE(own ? log.Has("Warning: QMP scene \"" + dir / "t.qmp" + "\": " + w) : log.Has(w))
          << c.keys << w << "\n" << log.Text();
    }
  }
  LogCapture log;
  ASSERT_TRUE(Load("t.qmp", "QMP_1_0\nterrain {\nresolution=46341\n}\n"));
  EXPECT_EQ(world->terrains.Count(), 0u);
  EXPECT_TRUE(log.HasPrefix("Warning: Terrain resolution 46341 is outside 2 to ")) << log.Text();
  EXPECT_EQ(root->CountChildren(), 0);
}

// Damaged scenes: every truncation and random damage of a small scene, and
// numbers meant to hurt, give Null or a capped scene, without a hang.
TEST_F(SceneGL, DamagedScenesGiveNullOrACappedScene) {
  WriteMaps(16);
  Assets();
  QmpScene scene;
  QmpTerrain t;
  t.resolution = 16;
  t.altitude = 20.0f;
  t.heightmap = "heights.raw";
  t.normalmap = "abstract::normals.png";
  t.detailLevels = 2;
  QmpModel inner;
  inner.path = "crate.gmf";
  inner.position = Float3{1, 2, 3};
  inner.entityKeys = {{"name", "inner"}};
  QmpModel outer = inner;
  outer.children = {QmpModelObject(inner)};
  t.children = {QmpModelObject(inner)};
  scene.objects = {QmpTerrainObject(t), QmpModelObject(outer)};
  const std::vector<uint8_t> text = WriteQmp(scene);

  std::vector<std::string> notices;
  SetNotifyHandler([&](const std::string& n, bool) { notices.push_back(n); });
  AppLogMode(0);
  auto loadAll = [&](const std::vector<std::vector<uint8_t>>& files) {
    int loaded = 0;
    for (const std::vector<uint8_t>& f : files) {
      if (Load("scene/d.qmp", loadertest::Text(f))) ++loaded;
      EXPECT_LE(world->terrains.Count(), 1u);
    }
    return loaded;
  };
  // Everything from the header on loads: a cut scene is a smaller scene.
  // ("QMP_1_" is already a header.)
  EXPECT_EQ(loadAll(loadertest::Truncations(text)), int(text.size()) - 6);
  loadAll(loadertest::RandomDamage(text, 300, 5));
  std::vector<std::vector<uint8_t>> lies;
  const std::string base = loadertest::Text(text);
  for (const char* lie : {"resolution=2147483647", "resolution=-16", "resolution=46341", "detaillevels=99999999999",
                          "meterspertile=1e38", "altitude=-1e38", "detaillevels=-1"}) {
    std::string s = base;
    s.insert(s.find("terrain {\n") + 10, std::string(lie) + "\n");
    lies.push_back(std::vector<uint8_t>(s.begin(), s.end()));
  }
  std::string deep = "QMP_1_0\n";
  for (int i = 0; i < 5000; ++i) deep += "model {\npath=crate.gmf\n";
  lies.push_back(std::vector<uint8_t>(deep.begin(), deep.end()));
  loadAll(lies);
  AppLogMode(1);
  SetNotifyHandler(nullptr);
  EXPECT_EQ(CurrentWorld(), world.Get());
}
