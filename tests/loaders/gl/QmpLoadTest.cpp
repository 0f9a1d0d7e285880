// QMP scenes built into a world: models with their nesting, transforms and
// entity keys; terrains with their maps and detail levels; refused values;
// and damaged scenes that load capped or not at all.
#include <cmath>
#include <filesystem>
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
#include "terrain/Layer.h"
#include "terrain/MeshLayer.h"
#include "terrain/Terrain.h"
#include "world/LinePick.h"
#include "entity/EntityFunctions.h"
#include "entity/EntitySpace.h"

using namespace assetgen;

namespace {
// Adds up the differences along the three axes instead of taking a distance, so the tolerance is
// shared: being off by 0.0004 on each axis sums to 0.0012 and fails. A NaN in either vector fails
// as well, because the comparison is then false.
bool NearVec(const TVec3& a, const TVec3& b) {
  return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) < 1e-3f;
}

// The generator's height function of the test terrains (normalised).
float HeightAt(int x, int y) { return 0.5f + 0.3f * std::sin(float(x) * 0.11f) * std::cos(float(y) * 0.07f); }

// Fixture for scenes loaded from text. A test writes its asset files, calls Assets(), then Load();
// each Load replaces the scene before it, so one test can run many scenes in the same world. The
// crate is on disk for every test, but the asset lookup finds it only after Assets().
class SceneGL : public LoaderGL {
protected:
  void SetUp() override {
    LoaderGL::SetUp();
    loadertest::Save(dir, "assets/crate.gmf", WriteGmf(loadertest::GmfCube()));
  }
  // The scene goes first: FreeScene walks world->terrains, and the base class frees the world and
  // clears the pointer to it.
  void TearDown() override {
    FreeScene();
    LoaderGL::TearDown();
  }
  // Registers the asset folder (after the test has written its files).
  void Assets() { RegisterAbstractPath(dir / "assets"); }
  // Writes the text under the test folder and loads it. The old scene is freed before the new one
  // is read, so terrain counts afterwards speak of this scene alone. A refused file leaves root
  // null, which is also what the caller gets.
  TEntity* Load(const std::string& name, const std::string& text) {
    FreeScene();
    root = LoadScene(dir.Write(name, text));
    return root;
  }
  // Terrains are not children of the root, so freeing the root leaves them in the world and they
  // are freed one by one. The list is copied first because freeing a terrain takes it out of
  // world->terrains, which must not change while it is walked. Root is cleared so that the next
  // call, from Load or TearDown, does not free it twice.
  void FreeScene() {
    if (root) root->Free();
    root = nullptr;
    std::vector<TEntity*> terrains;
    for (TEntity* t : world->terrains) terrains.push_back(t);
    for (TEntity* t : terrains) t->Free();
  }
  // The count is checked without ending the test, so callers assert on the result: with no terrain
  // they get null, with several they get the first and a recorded failure.
  TTerrain* OnlyTerrain() {
    EXPECT_EQ(world->terrains.Count(), 1u);
    return world->terrains.Count() ? static_cast<TTerrain*>(*world->terrains.begin()) : nullptr;
  }
  // Writes the height samples beside the scene and the two images into the asset folder, so a test
  // that uses them covers both places a map can come from. It must run before Assets(). The images
  // have one colour throughout, so reading back any pixel is enough to tell that the right file
  // was loaded.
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

  // Root of the scene loaded last, or null when there is none. It is a plain pointer, so anything
  // that frees the root must clear it too, as FreeScene does.
  TEntity* root = nullptr;
};

}  // namespace

// One text holds the odd spellings the reader has to cope with, and the checks below read the
// outcome from the tree of entities: who hangs below whom, in which order, and with which keys.
TEST_F(SceneGL, ModelsNestKeepTheirLocalTransformsAndTakeQuotedKeys) {
  Assets();
  LogCapture log;
  const std::string path = dir / "keys.qmp";
  // The line "} // not the end" does not close a block. If it did, it would end the crate, and
  // "second" would land on the root instead of inside the crate. The opening line "Model { // the
  // crate" does count, in spite of its capital and its trailing comment.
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
  // The four are the crate, "orphan", "in a thing" and "last". The model with the empty path makes
  // no entity, so its child moves up to the root, as does the model inside the unknown "thing"
  // block. "last" loads although its path value carries a second equals sign.
  ASSERT_EQ(root->CountChildren(), 4);
  TEntity* crate = root->GetChild(1);
  // Key names are stored in lower case while values keep their case: "ClassName" is found as
  // "classname", still holding "Light_Point".
  EXPECT_EQ(crate->GetKey("classname"), "Light_Point");
  // A key with an empty value is not stored at all, so the map is asked directly; GetKey could not
  // tell an absent key from an empty one.
  EXPECT_EQ(crate->keys.count("empty"), 0u);
  EXPECT_TRUE(NearVec(EntityPosition(crate), TVec3{10, 0, 0}));
  EXPECT_TRUE(NearVec(EntityRotation(crate), TVec3{0, 90, 0}));
  EXPECT_TRUE(NearVec(EntityScale(crate), TVec3{2, 2, 2}));
  // Nested models hang below the model (beside its level-of-detail mesh),
  // the last read attached first, with their positions taken in its space.
  std::vector<TEntity*> nested;
  // Children are counted from 1. The mesh of the crate's own detail level is a child too but has
  // no name key, which is how it is told from the nested models.
  for (int i = 1; i <= crate->CountChildren(); ++i)
    if (!crate->GetChild(i)->GetKey("name").empty()) nested.push_back(crate->GetChild(i));
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0]->GetKey("name"), "second");
  TEntity* first = nested[1];
  EXPECT_EQ(first->GetKey("name"), "first");
  EXPECT_TRUE(NearVec(EntityPosition(first), TVec3{1, 2, 3}));
  // The crate is scaled by 2, turned by 90 degrees and moved to x = 10, so the place in the world
  // must differ from the local 1,2,3. The check after this one makes sure of that; without it, a
  // reader that took nested positions as world positions could slip through if the crate's
  // transform were lost.
  EXPECT_TRUE(NearVec(EntityPosition(first, 1), TFormPoint(TVec3{1, 2, 3}, crate, nullptr)));
  EXPECT_FALSE(NearVec(EntityPosition(first, 1), TVec3{1, 2, 3}));
  // The crate has two nested models more than a bare one, so its count less 2 is what a model
  // without nested ones has. The other three must match it, which shows that nothing was attached
  // to them by mistake.
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(root->GetChild(i)->CountChildren(), crate->CountChildren() - 2) << i;
  EXPECT_EQ(root->GetChild(2)->GetKey("name"), "orphan");
  EXPECT_EQ(root->GetChild(3)->GetKey("name"), "in a thing");
  TEntity* last = root->GetChild(4);
  EXPECT_EQ(last->GetKey("name"), "last");
  EXPECT_TRUE(NearVec(EntityPosition(last), TVec3{0, 0, 0})) << "two parts are no vector";
}

// A refused file must leave no trace: no log line, and no half-built root in the world.
TEST_F(SceneGL, FilesThatAreNoScenesGiveNullAndLogNothing) {
  LogCapture log;
  // Each text misses the header in its own way: cut short, in the wrong case, empty, or with more
  // behind it. The last one shows that starting with the right header is not enough when the line
  // goes on.
  for (const char* text : {"QMP_1\nmodel {\n}\n", "qmp_1_0\n", "", "QMP_1_0_1\n"})
    EXPECT_FALSE(Load("bad.qmp", text)) << text;
  EXPECT_FALSE(LoadScene(dir / "none.qmp"));
  EXPECT_TRUE(log.lines.empty()) << log.Text();
  EXPECT_EQ(world->entities.Count(), 0u);
}

// A full round trip: the generator writes a scene with nearly every terrain key set, and the
// loaded terrain is compared with the values put in.
TEST_F(SceneGL, AGeneratedTerrainLoadsItsMapsAndHeights) {
  WriteMaps(256);
  Ref<TPixmap> image = CreatePixmap(8, 8, PF_RGB888);
  image->ClearPixels(0xFF808080u);
  for (const char* name : {"grass.png", "rock.png", "rock_bump.png", "density.png"})
    SavePixmapPNG(image, dir / ("assets/" + std::string(name)));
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
  // The four layers differ on purpose: only the second has a bump map and vertical mapping, and
  // the first and third leave out their limits. A value read under the wrong layer number
  // therefore shows up in the checks below.
  t.layers = {QmpLayer{"abstract::grass.png", "", 0, 8.0f, 0.0f, {}},
              QmpLayer{"abstract::rock.png", "abstract::rock_bump.png", 1, 12.0f, 45.0f, Float4{1, 40, 24, 90}},
              QmpLayer{"abstract::grass.png", "", 0, 6.0f, 0.0f, {}},
              QmpLayer{"abstract::rock.png", "", 0, 6.0f, 0.0f, Float4{0, 10, 0, 40}}};
  // The second mesh layer leaves its resolution, size and limits unset, so its checks show the
  // reader's defaults (50, 200 and an open lower height), while the first one shows that written
  // values win.
  t.meshLayers = {QmpMeshLayer{"abstract::crate.gmf", 20, 60.0f, Float4{2, 30, 0, 32}, 1, "abstract::density.png", 0},
                  QmpMeshLayer{"abstract::crate.gmf", {}, {}, {}, 0, "abstract::density.png", 1}};
  scene.objects.push_back(QmpTerrainObject(t));
  QmpModel crate;
  crate.path = "crate.gmf";
  crate.position = Float3{3, 4, 5};
  crate.entityKeys = {{"classname", "prop"}};
  scene.objects.push_back(QmpModelObject(crate));
  // The same crate goes in twice, so the root must end up with two children: equal models are not
  // merged.
  scene.objects.push_back(QmpModelObject(crate));
  LogCapture log;
  ASSERT_TRUE(Load("scene/scene.qmp", QmpText(scene)));
  EXPECT_FALSE(log.HasPrefix("Warning")) << log.Text();
  EXPECT_EQ(root->CountChildren(), 2);
  TTerrain* terrain = OnlyTerrain();
  ASSERT_TRUE(terrain);
  EXPECT_EQ(terrain->parent.Get(), nullptr) << "terrains are not below the root";
  EXPECT_EQ(terrain->resolution, 256);
  // 256 tiles of 2 metres each make 512.
  EXPECT_EQ(terrain->size, 512.0f);
  EXPECT_EQ(terrain->castShadows, 1);
  EXPECT_EQ(GetEntityType(terrain), 1);
  EXPECT_EQ(terrain->sectors, 2);
  EXPECT_EQ(terrain->detaillevels, 2);
  EXPECT_EQ(terrain->alphamap->ReadPixel(3, 3), 0x80402010u);
  ASSERT_EQ(terrain->layer_count, 4);
  TLayer* rock = terrain->layer[1];
  ASSERT_TRUE(rock->texture && rock->bumpmap);
  EXPECT_FALSE(terrain->layer[0]->bumpmap);
  EXPECT_EQ(rock->verticalMapping, 1);
  EXPECT_EQ(rock->scale, 12.0f);
  EXPECT_EQ(rock->rotation, 45.0f);
  EXPECT_EQ(rock->minheight, 1.0f);
  EXPECT_EQ(rock->maxheight, 40.0f);
  EXPECT_EQ(rock->minslope, 24.0f);
  EXPECT_EQ(rock->maxslope, 90.0f);
  EXPECT_EQ(terrain->layer[3]->maxslope, 40.0f);
  ASSERT_EQ(terrain->meshlayers.Count(), 2u);
  EXPECT_EQ(world->meshlayers.Count(), 2u);
  // Each new mesh layer goes to the front of the terrain's list.
  auto* second = static_cast<TMeshLayer*>(*terrain->meshlayers.begin());
  auto* first = static_cast<TMeshLayer*>(*std::next(terrain->meshlayers.begin()));
  EXPECT_EQ(first->resolution, 20);
  EXPECT_EQ(first->size, 60.0f);
  EXPECT_EQ(first->subdivision, 8);
  EXPECT_EQ(first->minheight, 2.0f);
  EXPECT_EQ(first->maxslope, 32.0f);
  EXPECT_EQ(first->aligntonormal, 1);
  EXPECT_EQ(first->castShadows, 0);
  ASSERT_TRUE(first->pixmap);
  EXPECT_EQ(first->pixmap->Width(), 8);
  EXPECT_EQ(second->resolution, 50);
  EXPECT_EQ(second->size, 200.0f);
  EXPECT_EQ(second->castShadows, 1);
  EXPECT_EQ(second->minheight, -8388610.0f);
  // The expected height goes through the generator's own rounding to a sample: at 0,0 the function
  // gives 0.5, which is about 25 at altitude 50. One sample step is 50 / 65535, roughly 0.0008, so
  // the tolerance allows little more than one step. Points such as 17,200 and 254,3 would expose
  // swapped or mirrored axes.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {17, 200}, {128, 128}, {254, 3}})
    EXPECT_NEAR(terrain->CalcHeight(terrain->GridX(x), terrain->GridZ(y)),
                float(HeightSample(HeightAt(x, y))) / 65535.0f * 50.0f, 1e-3f)
        << x << "," << y;
}

// A refused value must not spoil the terrain: it is still built, with the default in place of the
// bad value, and the log names the key and what was written.
TEST_F(SceneGL, TerrainValuesThatCannotWorkAreRefusedForTheirDefaults) {
  Assets();
  struct Case {
    std::string keys;
    std::function<void(TTerrain*)> check;
    std::vector<std::string> warnings;
  };
  const std::string maps = "Warning: Failed to load heightmap \"\".|Warning: Failed to load normalmap \"\".|"
                           "Warning: Failed to load alphamap \"\".";
  // The first case writes the resolution alone and so fixes the defaults: one metre per tile (size
  // 16), 3 detail levels, no shadows and altitude 100. The cases after it must fall back to these
  // same numbers.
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
       {"Warning: Failed to load heightmap \"../../etc/h.raw\": Path not found.",
        "Warning: Failed to load normalmap \"/etc/n.png\": Path not found."}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ASSERT_TRUE(Load("t.qmp", "QMP_1_0\nterrain {\n" + c.keys + "}\n")) << c.keys;
    TTerrain* t = OnlyTerrain();
    ASSERT_TRUE(t) << c.keys;
    c.check(t);
    for (const std::string& w : c.warnings) {
      // Warnings listed without the "Warning: " prefix are the scene reader's own and get the
      // scene's path put in front; the others come complete and are compared as they stand.
      const bool own = w.rfind("Warning: ", 0) != 0;
      EXPECT_TRUE(own ? log.Has("Warning: QMP scene \"" + dir / "t.qmp" + "\": " + w) : log.Has(w))
          << c.keys << w << "\n" << log.Text();
    }
  }
  LogCapture log;
  // 46341 is the smallest side whose square, 2147488281, no longer fits a signed 32-bit int. The
  // terrain is refused, but the scene is not: the root still comes back, with nothing below it.
  ASSERT_TRUE(Load("t.qmp", "QMP_1_0\nterrain {\nresolution=46341\n}\n"));
  EXPECT_EQ(world->terrains.Count(), 0u);
  EXPECT_TRUE(log.HasPrefix("Warning: Terrain resolution 46341 is outside 2 to ")) << log.Text();
  EXPECT_EQ(root->CountChildren(), 0);
}

TEST_F(SceneGL, LayerKeysTakeTheirDefaultsAndCountsAreCapped) {
  Assets();
  LogCapture log;
  // Layer 0 exists although the text asks for 0 layers, and its numbered keys are still read: the
  // mapping value 7 becomes 1, while the three constraints are dropped as a whole because four are
  // needed.
  ASSERT_TRUE(Load("l.qmp",
                   "QMP_1_0\n"
                   "terrain {\n"
                   "resolution=16\n"
                   "layers=0\n"
                   "constraints0=1,2,3\n"
                   "triplanarmapping0=7\n"
                   "meshlayers=1\n"
                   "mesh0=abstract::crate.gmf\n"
                   "meshlayerresolution0=1\n"
                   "meshlayersize0=0\n"
                   "}\n"));
  TTerrain* t = OnlyTerrain();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->layer_count, 1) << "layers 0 makes one";
  TLayer* base = t->layer[0];
  EXPECT_EQ(base->scale, 0.0f) << "no texturescale reads as 0";
  EXPECT_EQ(base->verticalMapping, 1);
  EXPECT_EQ(base->minheight, 0.0f) << "three constraints leave the limits";
  EXPECT_EQ(base->maxheight, 8388610.0f);
  ASSERT_EQ(t->meshlayers.Count(), 1u);
  auto* ml = static_cast<TMeshLayer*>(*t->meshlayers.begin());
  EXPECT_EQ(ml->resolution, 50);
  EXPECT_EQ(ml->size, 200.0f);
  // Without a density map the layer gets a full one of the terrain's size.
  ASSERT_TRUE(ml->pixmap);
  // The width equals the terrain's resolution of 16, and the low byte of an I8 pixel at full value
  // means the layer is dense everywhere. The missing map is still reported, under its empty name.
  EXPECT_EQ(ml->pixmap->Width(), 16);
  EXPECT_EQ(ml->pixmap->Format(), PF_I8);
  EXPECT_EQ(ml->pixmap->ReadPixel(5, 7) & 0xFF, 0xFFu);
  const std::string scene = "Warning: QMP scene \"" + dir / "l.qmp" + "\": ";
  EXPECT_TRUE(log.Has(scene + "meshlayerresolution0 \"1\" is refused; 50 is used.")) << log.Text();
  EXPECT_TRUE(log.Has(scene + "meshlayersize0 \"0\" is refused; 200 is used.")) << log.Text();
  EXPECT_TRUE(log.Has("Warning: Failed to load density map \"\".")) << log.Text();

  // The log object is kept for the second load, so the old lines go first; otherwise a warning
  // from the first load could satisfy the checks below.
  log.lines.clear();
  // Both counts are far over their caps. Mesh 3 lies within the 16 mesh layers that are read, so
  // it must still load; the numbers without a mesh add no layer.
  ASSERT_TRUE(Load("l.qmp", "QMP_1_0\nterrain {\nresolution=16\nlayers=2000000000\nmeshlayers=99\n"
                            "mesh3=abstract::crate.gmf\n}\n"));
  t = OnlyTerrain();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->layer_count, TTerrain::MaxLayers);
  EXPECT_EQ(t->meshlayers.Count(), 1u) << "only mesh 3 loads";
  EXPECT_TRUE(log.Has(scene + "layers \"2000000000\" is more than 5; the first 5 are read.")) << log.Text();
  EXPECT_TRUE(log.Has(scene + "meshlayers \"99\" is more than 16; the first 16 are read.")) << log.Text();
}

// Each file a scene names is looked for in several places; the places tried
// before the one that holds it log nothing, and a file found nowhere gives
// one warning of the scene's own.
TEST_F(SceneGL, PlacesTriedBeforeTheOneThatLoadsLogNothing) {
  // The three maps go beside the scene and the layer images into the asset folder, so the two
  // searches are both needed for the scene to load in full.
  dir.Write("scene/heights.raw",
            loadertest::Text(WriteHeightRaw(HeightSamples(128, [](int x, int y) { return HeightAt(x, y); }))));
  Ref<TPixmap> normals = CreatePixmap(128, 128, PF_RGB888);
  normals->ClearPixels(0xFF7FFF7Fu);
  SavePixmapPNG(normals, dir / "scene/flat.png");
  Ref<TPixmap> alpha = CreatePixmap(128, 128, PF_RGBA8888);
  alpha->ClearPixels(0x80402010u);
  SavePixmapPNG(alpha, dir / "scene/alpha.png");
  for (const char* name : {"grass.png", "bump.png", "density.png"}) SavePixmapPNG(normals, dir / ("assets/" + std::string(name)));
  Assets();
  // Builds the same scene for two runs. With an empty stem each name ends in a file that exists,
  // so "maps/alpha.png" is found as scene/alpha.png once the folder is dropped; with the stem
  // "no_" none of the names can be found anywhere.
  auto text = [](const std::string& stem) {
    // Bare names and names in folders that do not exist: found beside the
    // scene (maps) or through the asset lookup (the rest).
    return "QMP_1_0\nterrain {\nresolution=128\n"
           "heightmap=" + stem + "heights.raw\nnormalmap=" + stem + "flat.png\nalphamap=maps/" + stem + "alpha.png\n"
           "texture0=textures/" + stem + "grass.png\nbumpmap0=" + stem + "bump.png\n"
           "meshlayers=1\nmesh0=models/" + stem + "crate.gmf\ndensitymap0=maps/" + stem + "density.png\n}\n"
           "model {\npath=models/" + stem + "crate.gmf\n}\n";
  };
  {
    LogCapture log;
    ASSERT_TRUE(Load("scene/found.qmp", text("")));
    EXPECT_FALSE(log.HasPrefix("Warning")) << log.Text();
    TTerrain* t = OnlyTerrain();
    ASSERT_TRUE(t);
    // A quiet log alone would also fit maps that were skipped in silence, so the maps and textures
    // are checked to be there.
    EXPECT_TRUE(t->normalmap && t->alphamap && t->layer[0]->texture && t->layer[0]->bumpmap);
    EXPECT_EQ(t->meshlayers.Count(), 1u);
    EXPECT_EQ(root->CountChildren(), 1);
  }
  LogCapture log;
  ASSERT_TRUE(Load("scene/missing.qmp", text("no_")));
  // The scene names eight files but seven warnings are expected, as the density map is not looked
  // for. The bump map is reported as a texture.
  const std::vector<std::string> expected = {
      "Warning: Failed to load heightmap \"no_heights.raw\": Path not found.",
      "Warning: Failed to load normalmap \"no_flat.png\": Path not found.",
      "Warning: Failed to load alphamap \"maps/no_alpha.png\": Path not found.",
      "Warning: Failed to load texture \"textures/no_grass.png\": Path not found.",
      "Warning: Failed to load texture \"no_bump.png\": Path not found.",
      "Warning: Failed to load mesh \"models/no_crate.gmf\": Path not found.",
      "Warning: Failed to load model \"models/no_crate.gmf\": Path not found.",
  };
  for (const std::string& w : expected) EXPECT_EQ(log.Count(w), 1) << w << "\n" << log.Text();
  // A mesh that loads nowhere makes no layer, so no density map is looked for.
  int warnings = 0;
  // Counts every warning, listed or not, so an extra one from a place tried along the way fails
  // the test even when each expected line appears exactly once.
  for (const std::string& line : log.lines) warnings += line.rfind("Warning", 0) == 0 ? 1 : 0;
  EXPECT_EQ(warnings, int(expected.size())) << log.Text();
}

// Damaged scenes: every truncation and random damage of a small scene, and
// numbers meant to hurt, give Null or a capped scene, without a hang.
// A scene is ready to pick when LoadScene returns: every level of every
// model, and every mesh below a level, has its pick tree, also when the
// model was loaded before the scene (LoadMesh and LoadModel leave the trees
// to the first pick), and a pick then builds none. The mesh a vegetation
// layer scatters is hidden, only its layer's copies show and no pick tests
// those, so its tree is left alone.
TEST_F(SceneGL, ModelsOfASceneHaveTheirPickTreesWhenItHasLoaded) {
  // The tower has a cube with a second cube nested two units above it, so the test reaches meshes
  // below a level and not just the level itself. The parts are put together from the inside out,
  // since each assignment copies the entity as it is at that moment.
  GmfModel tower;
  GmfEntity base, top;
  base.surfaces = {loadertest::GmfCubeSurface()};
  top.surfaces = {loadertest::GmfCubeSurface()};
  top.matrix = TranslationMatrix(0, 2, 0);
  base.children = {top};
  tower.entities = {base};
  loadertest::Save(dir, "assets/tower.gmf", WriteGmf(tower));
  // The file named after the tower with "lod1" becomes its second detail level, which the level
  // count of 2 confirms further down.
  loadertest::Save(dir, "assets/towerlod1.gmf", WriteGmf(loadertest::GmfCube()));
  loadertest::Save(dir, "assets/bush.obj", WriteObj(loadertest::ObjCube()));
  Assets();
  world->usescenegraph = 0;  // every mesh is tested, without a render to file them
  // Every surface of the meshes in the levels' hierarchies.
  auto surfaces = [](TModel* model) {
    std::vector<TSurface*> out;
    // Walks the whole hierarchy, since a level may carry more meshes below it. The lambda is held
    // in a std::function so that it can call itself by name.
    std::function<void(TEntity*)> walk = [&](TEntity* e) {
      if (TMesh* mesh = e->AsMesh())
        for (TSurface* s : mesh->surfaces) out.push_back(s);
      for (TEntity* kid : e->kids) walk(kid);
    };
    for (const Ref<TEntity>& level : model->LODEntity)
      if (level) walk(level);
    return out;
  };
  Ref<TModel> early = LoadModel("abstract::crate.gmf");
  ASSERT_TRUE(early);
  for (TSurface* s : surfaces(early)) EXPECT_EQ(s->newtonCollision, nullptr) << "a model alone stays lazy";
  // The crate spans 0 to 1 on each axis. Left at the origin, it would lie on the first pick's line
  // at x = 0.5, y = 0.5 and be hit long before the tower at z = 10.
  early->SetPosition(TVec3{-20, 0, 0}, 1);  // out of the picks' way

  ASSERT_TRUE(Load("pick.qmp",
                   "QMP_1_0\n"
                   "model {\n\tpath=tower.gmf\n\tposition=0,0,10\n}\n"
                   "model {\n\tpath=crate.gmf\n\tposition=5,0,10\n}\n"
                   "terrain {\n\tresolution=16\n\tmeshlayers=1\n\tmesh0=abstract::bush.obj\n}\n"));
  ASSERT_EQ(root->CountChildren(), 2);
  auto* towerModel = static_cast<TModel*>(root->GetChild(1));
  auto* crateModel = static_cast<TModel*>(root->GetChild(2));
  ASSERT_EQ(towerModel->LODCount(), 2);
  std::vector<TSurface*> picked = surfaces(towerModel), crate = surfaces(crateModel);
  ASSERT_EQ(picked.size(), 3u) << "two cubes in the finest level, one in the coarser";
  ASSERT_EQ(crate.size(), 1u);
  // Compares the surface pointers themselves. As they are shared, the trees the scene load builds
  // also serve the early model, whose surfaces had none until then.
  EXPECT_EQ(crate, surfaces(early)) << "the crate loaded before shares its surfaces";
  picked.insert(picked.end(), crate.begin(), crate.end());
  // Remembers each tree's address now, so that the loop after the picks can tell a tree that was
  // reused from one that was built again.
  std::vector<NewtonCollision*> trees;
  for (TSurface* s : picked) {
    EXPECT_NE(s->newtonCollision, nullptr);
    EXPECT_EQ(s->updateCollisionNeeded, 0);
    trees.push_back(s->newtonCollision);
  }
  TTerrain* terrain = OnlyTerrain();
  ASSERT_TRUE(terrain);
  ASSERT_EQ(terrain->meshlayers.Count(), 1u);
  TMesh* bush = static_cast<TMeshLayer*>(*terrain->meshlayers.begin())->mesh[0].Get();
  ASSERT_TRUE(bush);
  EXPECT_TRUE(bush->Hidden());
  for (TSurface* s : bush->surfaces) EXPECT_EQ(s->newtonCollision, nullptr);

  // Picks through the shown level of each model hit it with the trees the
  // load built.
  for (const float x : {0.5f, 5.5f}) {
    // The tower covers x from 0 to 1 and the crate from 5 to 6, so the two lines meet one model
    // each, at the near face z = 10.
    TVec3 a = TVec3{x, 0.5f, 0}, b = TVec3{x, 0.5f, 20};
    TPick* pick = LinePick(a, b);
    ASSERT_NE(pick, nullptr) << x;
    EXPECT_NEAR(pick->z, 10.0f, 1e-4f) << x;
  }
  for (size_t i = 0; i < picked.size(); ++i) EXPECT_EQ(picked[i]->newtonCollision, trees[i]) << i;
  // The global pick result still refers to the crate hit last, so it is cleared before the models
  // are freed.
  PickResult = nullptr;
  // This model was loaded outside the scene and is not below the root, so FreeScene would not take
  // it along.
  early->Free();
}

// The checks are loose on purpose: damaged text may load or not, but it must never leave more than
// one terrain or change the current world.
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
  // The copy is taken before the child is set, so outer is a crate holding one crate. The terrain
  // gets a nested model too, which lets the damage hit blocks within both kinds of object.
  QmpModel outer = inner;
  outer.children = {QmpModelObject(inner)};
  t.children = {QmpModelObject(inner)};
  scene.objects = {QmpTerrainObject(t), QmpModelObject(outer)};
  const std::vector<uint8_t> text = WriteQmp(scene);

  std::vector<std::string> notices;
  // The handler refers to a local vector, so it has to be removed before the test returns. Only
  // non-fatal checks stand between here and the reset, and so a failed one cannot skip it or leave
  // the log mode off.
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
  // The fixed seed gives the same 300 copies on each run. How many load is not checked, since the
  // damage may fall on the header.
  loadAll(loadertest::RandomDamage(text, 300, 5));
  std::vector<std::vector<uint8_t>> lies;
  const std::string base = loadertest::Text(text);
  for (const char* lie : {"resolution=2147483647", "resolution=-16", "resolution=46341", "detaillevels=99999999999",
                          "meterspertile=1e38", "altitude=-1e38", "detaillevels=-1", "layers=2000000000",
                          "meshlayers=2000000000", "meshlayers=3\nmesh2=abstract::crate.gmf\nmeshlayerresolution2=99999",
                          "triplanarmapping0=-7", "meshlayersize0=nan"}) {
    std::string s = base;
    // "terrain {" and its line break are 10 characters, so the lie becomes the first line inside
    // the block.
    s.insert(s.find("terrain {\n") + 10, std::string(lie) + "\n");
    lies.push_back(std::vector<uint8_t>(s.begin(), s.end()));
  }
  std::string deep = "QMP_1_0\n";
  // 5000 models, each opened inside the one before and none closed: this tests how deep the
  // nesting may go, and that the end of the file ends the open blocks.
  for (int i = 0; i < 5000; ++i) deep += "model {\npath=crate.gmf\n";
  lies.push_back(std::vector<uint8_t>(deep.begin(), deep.end()));
  loadAll(lies);
  AppLogMode(1);
  SetNotifyHandler(nullptr);
  EXPECT_EQ(CurrentWorld(), world.Get());
}

// Values written as asset names: one that no asset answers is looked for
// under its bare file name beside the scene, and one found nowhere is
// reported by its own name; nothing asks for the asset prefix twice.
TEST_F(SceneGL, AssetNamesAreLookedForBesideTheSceneAndReportedByTheirOwnName) {
  // Registering this early is fine here: the crate is already written, and the one file added
  // below goes beside the scene, not into the asset folder.
  Assets();
  // The image is saved before Load writes the scene file, so the folder has to be made by hand.
  std::filesystem::create_directories(dir / "scene");
  Ref<TPixmap> alpha = CreatePixmap(16, 16, PF_RGBA8888);
  alpha->ClearPixels(0x80402010u);
  SavePixmapPNG(alpha, dir / "scene/beside_alpha.png");
  LogCapture log;
  ASSERT_TRUE(Load("scene/missing.qmp",
                   "QMP_1_0\n"
                   "terrain {\n"
                   "resolution=16\n"
                   "heightmap=abstract::gone.r16\n"
                   "normalmap=Abstract::gone_normal.png\n"
                   "alphamap=abstract::beside_alpha.png\n"
                   "texture0=abstract::grass.dds\n"
                   "bumpmap0=abstract::grassdot3.dds\n"
                   "meshlayers=1\n"
                   "mesh0=abstract::crate.gmf\n"
                   "densitymap0=abstract::gone_density.png\n"
                   "}\n"
                   "model {\n"
                   "\tpath=abstract::gone.gmf\n"
                   "}\n"));
  // Lines are lowered before the search because one name is written with "Abstract::" in capitals.
  // Neither a doubled prefix nor a prefix glued behind a folder may appear. The cast keeps bytes
  // above 127 from reaching tolower as negative numbers.
  for (const std::string& line : log.lines) {
    std::string lower = line;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find("abstract::abstract::"), std::string::npos) << line;
    EXPECT_EQ(lower.find("/abstract::"), std::string::npos) << line;
  }
  // Names are reported as written, with prefix and case kept, and once each however many places
  // were tried. The density map is reported here because its mesh did load.
  for (const char* w : {"Warning: Failed to load heightmap \"abstract::gone.r16\": Path not found.",
                        "Warning: Failed to load normalmap \"Abstract::gone_normal.png\": Path not found.",
                        "Warning: Failed to load texture \"abstract::grass.dds\": Path not found.",
                        "Warning: Failed to load texture \"abstract::grassdot3.dds\": Path not found.",
                        "Warning: Failed to load density map \"abstract::gone_density.png\": Path not found.",
                        "Warning: Failed to load model \"abstract::gone.gmf\": Path not found."})
    EXPECT_EQ(log.Count(w), 1) << w << "\n" << log.Text();
  TTerrain* t = OnlyTerrain();
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->alphamap) << "found beside the scene\n" << log.Text();
  // The pixel matches the fill colour, so the map really is the file beside the scene and not some
  // default.
  EXPECT_EQ(t->alphamap->ReadPixel(3, 3), 0x80402010u);
  EXPECT_FALSE(log.HasPrefix("Warning: Failed to load alphamap")) << log.Text();
  // The mesh that the asset name finds still makes its layer.
  EXPECT_EQ(t->meshlayers.Count(), 1u);
}
