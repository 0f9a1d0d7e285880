/*
 * Generates the demo assets once for the suite into a temporary folder, then loads them and the
 * hand-written assets through the engine's own loaders. SetUp registers both folders, so that
 * "abstract::" names are found in either, and TearDown empties the caches and the path list so
 * that the next test loads afresh. Each test holds a LogCapture while it loads and fails on a line
 * starting with Warning, besides checking the objects it gets back. Expected terrain heights come
 * from the generator's ValleyHeight.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "Generator.h"
#include "Valley.h"
#include "core/Stream.h"
#include "core/TempDir.h"
#include "core/Text.h"
#include "gfx/ImageCodecs.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "loaders/MeshLoader.h"
#include "loaders/QmpReader.h"
#include "mesh/Mesh.h"
#include "mesh/Model.h"
#include "physics/Shape.h"
#include "resources/AbstractStream.h"
#include "support/EngineWindow.h"
#include "support/LogCapture.h"
#include "terrain/Terrain.h"
#include "world/World.h"

// The demo's content on the GPU and in the engine's loaders: every
// generated image loads as a texture, every hand-written material with the
// textures and programs it names, every model and vegetation mesh with its
// levels, collision shape and materials, and the valley's maps into a
// terrain that stands at the generator's heights and computes the very
// normal map generated, all without a warning.

namespace {

namespace fs = std::filesystem;

// Registered while statics are initialised, because googletest sets up its environments before the
// first suite. The pointer only gives the call a place at namespace scope; googletest owns the
// object.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));

std::string HandWrittenAssets() {
  // Goes three folders up from this source's own folder, so the test does not depend on the
  // working directory when __FILE__ is absolute. Moving this source to another depth means
  // changing the path.
  return (fs::path(__FILE__).parent_path() / "../../../assets").lexically_normal().string();
}

class DemoAssetsGL : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The folder is shared by every test of the suite, so a test must not change or delete files
    // in it.
    dir_ = new TempDir;
    files_ = demoassets::GenerateDemoAssets(dir_->Path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    RegisterAbstractPath(dir_->Path());
    RegisterAbstractPath(HandWrittenAssets());
  }
  void TearDown() override {
    // Goes from users to used: the current shader is unbound first, and materials are dropped
    // before the shaders and textures they refer to.
    SetShader(nullptr);
    ClearMaterialCache();
    ClearShaderCache();
    ClearTextureCache();
    ClearAbstractPaths();
    // Asking here puts a pending GL error on the test that caused it; otherwise it would surface
    // in a later one.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  static TempDir* dir_;
  static std::vector<std::string> files_;
};

TempDir* DemoAssetsGL::dir_ = nullptr;
std::vector<std::string> DemoAssetsGL::files_;

TEST_F(DemoAssetsGL, EveryImageLoadsAsATexture) {
  LogCapture log;
  int loaded = 0;
  for (const std::string& f : files_) {
    const std::string name = fs::path(f).filename().string();
    const std::string ext = LowerAscii(fs::path(name).extension().string());
    // The generator's list also holds meshes, scenes and height data, which are left to the other
    // tests.
    if (ext != ".dds" && ext != ".png" && ext != ".bmp") continue;
    Ref<TTexture> t = LoadTexture("abstract::" + name);
    ASSERT_TRUE(t) << name;
    // The sky is the one image expected as a cube map.
    EXPECT_EQ(t->target(), name == "Ashgrove_Sky_001.dds" ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D) << name;
    ++loaded;
  }
  // Keeps the test from passing on an empty list or on extensions that no longer match.
  EXPECT_GT(loaded, 30);
  // With start position 0, rfind looks for a prefix only: it gives 0 when the line begins with
  // Warning and npos otherwise.
  for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
}

TEST_F(DemoAssetsGL, EveryMaterialLoadsWithItsTexturesAndPrograms) {
  // Captures the slot number, 2 in a line starting texture2=. The digits must be followed by the
  // equals sign, so longer keys that begin with texture do not match.
  const std::regex slot(R"(^texture([0-9]+)=)");
  int materials = 0;
  for (const auto& e : fs::directory_iterator(HandWrittenAssets() + "/materials")) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    // A capture per material lets the trace above name the file a warning belongs to.
    LogCapture log;
    Ref<TMaterial> m = LoadMaterial("abstract::" + name);
    ASSERT_TRUE(m);
    // Reads the same file again as plain text, independently of the loader, so that a slot the
    // file names but the loader left empty is noticed.
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, slot)) {
        const size_t n = std::stoul(match[1].str());
        // Must stop the test here, as the next line indexes with n.
        ASSERT_LT(n, m->texture.size());
        EXPECT_TRUE(m->texture[n]) << line;
      }
      // Matches at the start of the line only, so a shadowshader= line does not count as shader=.
      if (line.rfind("shader=", 0) == 0) {
        ASSERT_TRUE(m->shader) << line;
        EXPECT_EQ(m->shader->compiled, 1) << line;
      }
      if (line.rfind("shadowshader=", 0) == 0) {
        ASSERT_TRUE(m->shadowshader) << line;
        EXPECT_EQ(m->shadowshader->compiled, 1) << line;
      }
    }
    for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
    ++materials;
  }
  EXPECT_GT(materials, 15);
}

TEST_F(DemoAssetsGL, TheValleyLoadsIntoATerrainAtTheGeneratorsHeightsAndNormals) {
  using namespace demoassets;
  Ref<TWorld> world(new TWorld());
  LogCapture log;
  TTerrain* t = CreateTerrain(kTerrainResolution, kMetersPerTile);
  ASSERT_TRUE(t);
  // The height map holds fractions of full height, so this scale has to be set before the heights
  // are compared with ValleyHeight.
  t->SetScale(TVec3{1, kAltitude, 1});
  ASSERT_EQ(t->LoadHeightmap("abstract::harrowmere.r16"), 1);
  // Uneven steps of 7 and 5 spread the samples over the grid without testing every point.
  for (int gx = 0; gx < kTerrainResolution; gx += 7)
    for (int gy = 0; gy < kTerrainResolution; gy += 5) {
      const float x = GridWorld(gx), z = GridWorld(gy);
      ASSERT_NEAR(t->CalcHeight(x, z), ValleyHeight(x, z), 0.001f) << gx << ", " << gy;
    }
  // The normal map is what the terrain makes of its heights, byte for byte.
  Ref<TPixmap> generated = LoadPixmap("abstract::harrowmere_normal.png");
  ASSERT_TRUE(generated);
  t->UpdateNormals();
  // The formats must agree first: the comparison below counts three bytes per pixel in both maps.
  ASSERT_EQ(t->normalmap->Format(), generated->Format());
  // Goes row by row through PixelPtr, so padding at the end of a row would not matter, and a
  // failure names its row.
  for (int y = 0; y < kTerrainResolution; ++y)
    ASSERT_EQ(std::memcmp(t->normalmap->PixelPtr(0, y), generated->PixelPtr(0, y), size_t(kTerrainResolution) * 3),
              0)
        << "row " << y;
  // Loaded only after the comparison, so that the map compared above is the one the terrain
  // computed and not the generated file read back.
  EXPECT_EQ(t->LoadNormalMap("abstract::harrowmere_normal.png"), 1);
  EXPECT_EQ(t->LoadAlphaMap("abstract::harrowmere_alpha.png", 0), 1);
  for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
  FreeWorld(world);
}

// The demo's scene through the engine's scene reader: one model below the
// root for each top-level model object, the valley with its four texture
// layers and two vegetation layers at the generator's heights, all without
// a warning.
TEST_F(DemoAssetsGL, TheDemoSceneLoadsWholeThroughTheSceneReader) {
  using namespace demoassets;
  Ref<TWorld> world(new TWorld());
  LogCapture log;
  TEntity* root = LoadScene("abstract::harrowmere.qmp");
  ASSERT_TRUE(root);
  Ref<TStream> file(ReadStream("abstract::harrowmere.qmp"));
  ASSERT_TRUE(file);
  // The expected number comes from the scene file itself. Only lines with "model {" in the first
  // column count, as nested models are indented by a tab.
  int models = 0;
  while (!file->Eof()) models += file->ReadLine().rfind("model {", 0) == 0 ? 1 : 0;
  EXPECT_GT(models, 20);
  // The terrain is not among the root's children, so the numbers match exactly; it is found
  // through the world instead.
  EXPECT_EQ(root->CountChildren(), models);
  ASSERT_EQ(world->terrains.Count(), 1u);
  auto* t = static_cast<TTerrain*>(*world->terrains.begin());
  EXPECT_EQ(t->resolution, kTerrainResolution);
  EXPECT_EQ(t->layer_count, 4);
  EXPECT_EQ(t->meshlayers.Count(), 2u);
  EXPECT_GT(t->sectors, 0);
  // Pairs g with 255 - g, such as (0, 255) and (37, 218), so that x and z differ and a mix-up of
  // the two axes can show.
  for (int g = 0; g < kTerrainResolution; g += 37)
    EXPECT_NEAR(t->CalcHeight(GridWorld(g), GridWorld(255 - g)), ValleyHeight(GridWorld(g), GridWorld(255 - g)), 0.001f)
        << g;
  for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
  root->Free();
  FreeWorld(world);
}

// Every level the launcher lists loads through the scene reader without a
// warning, with its terrain layers, and its player start stands on the
// terrain at the generator's height.
TEST_F(DemoAssetsGL, EveryLevelLoadsWithItsPlayerStartOnTheValley) {
  using namespace demoassets;
  struct Case {
    const char* scene;
    int layers, meshlayers;
  };
  const Case cases[] = {{"harrowmere.qmp", 4, 2}, {"ashgrove.qmp", 2, 0}, {"default.qmp", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    // A new world for each level keeps the terrain count below at one.
    Ref<TWorld> world(new TWorld());
    LogCapture log;
    Ref<TEntity> root = LoadScene(std::string("abstract::") + c.scene);
    ASSERT_TRUE(root);
    ASSERT_EQ(world->terrains.Count(), 1u);
    auto* t = static_cast<TTerrain*>(*world->terrains.begin());
    EXPECT_EQ(t->layer_count, c.layers);
    EXPECT_EQ(t->meshlayers.Count(), size_t(c.meshlayers));
    std::vector<TEntity*> starts;
    for (TEntity* kid : root->kids)
      if (kid && kid->GetKey("classname", "") == "info_playerstart") starts.push_back(kid);
    // Must stop here on a wrong count, since the first entry is used next.
    ASSERT_EQ(starts.size(), 1u);
    const TVec3 p = starts[0]->mat.Translation();
    // Two separate checks: the terrain agrees with the generator at this spot, and the start's own
    // y lies on the terrain. The second alone would also pass on a wrong terrain with a start
    // placed to match.
    EXPECT_NEAR(t->CalcHeight(p.x, p.z), ValleyHeight(p.x, p.z), 0.002f);
    EXPECT_NEAR(p.y, t->CalcHeight(p.x, p.z), 0.01f) << "standing on the ground";
    for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
    root->Free();
    // Drops this test's reference to the freed scene before the world itself goes.
    root = nullptr;
    FreeWorld(world);
  }
}

// The triangles of a mesh's surfaces whose winding faces away from their
// first corner's normal (the engine draws (b - a) x (c - a) as the front).
int WindingsAgainstNormals(TMesh* mesh) {
  int against = 0;
  for (TSurface* s : mesh->surfaces)
    for (int t = 0; t < s->CountTriangles(); ++t) {
      const TVec3 a = s->GetVertexPosition(s->TriangleVertex(t, 0)), b = s->GetVertexPosition(s->TriangleVertex(t, 1)),
                  c = s->GetVertexPosition(s->TriangleVertex(t, 2)), n = s->GetVertexNormal(s->TriangleVertex(t, 0));
      const TVec3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
      // The cross product u x v. For a = (0,0,0), b = (0,0,1) and c = (1,0,0) it is (0,1,0), which
      // agrees with an upward normal; swapping b and c turns it round.
      const TVec3 face{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
      // Only the sign counts, so neither vector needs length 1. A triangle without area gives 0
      // and is not counted.
      if (face.x * n.x + face.y * n.y + face.z * n.z < 0) ++against;
    }
  return against;
}

// Every surface's material, by file name, in surface order.
std::vector<std::string> Materials(TMesh* mesh) {
  std::vector<std::string> names;
  // A surface without a material adds an empty string, so the list keeps one entry per surface and
  // the gap shows up as a mismatch.
  for (TSurface* s : mesh->surfaces) names.push_back(s->material ? fs::path(s->material->name).filename().string() : "");
  return names;
}

TEST_F(DemoAssetsGL, EveryModelLoadsWithItsLevelsShapeAndMaterials) {
  struct Case {
    const char* file;
    int levels;
    int shape;  // the kind of collision the model's bodies get
    std::vector<std::string> materials;
  };
  // The materials are expected in surface order and at every level: both levels of the tree need
  // bark first and leaves second.
  const Case cases[] = {
      {"marker.gmf", 1, SERIALIZE_ID_NULL, {"marker.mat"}},
      {"rock.gmf", 1, SERIALIZE_ID_TREE, {"rock.mat"}},
      {"wall.gmf", 1, SERIALIZE_ID_TREE, {"stonewall.mat"}},
      {"edgewall.gmf", 1, SERIALIZE_ID_BOX, {"edgewall.mat"}},
      {"mill.gmf", 1, SERIALIZE_ID_TREE, {"stonewall.mat", "wood.mat"}},
      {"millrotor.gmf", 1, SERIALIZE_ID_COMPOUND, {"wood.mat"}},
      {"gatepost.gmf", 1, SERIALIZE_ID_TREE, {"wood.mat"}},
      {"gate.gmf", 1, SERIALIZE_ID_BOX, {"wood.mat"}},
      {"crate.gmf", 1, SERIALIZE_ID_BOX, {"crate.mat"}},
      {"tree.gmf", 2, SERIALIZE_ID_TREE, {"bark.mat", "leaves.mat"}},
      {"barrel.obj", 1, SERIALIZE_ID_CYLINDER, {"barrel.mat"}},
      {"lantern.md3", 1, SERIALIZE_ID_BOX, {"lantern.mat"}},
  };
  Ref<TWorld> world(new TWorld());
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Ref<TModel> model = LoadModel(std::string("abstract::") + c.file);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->LODCount(), c.levels);
    for (int i = 0; i < c.levels; ++i) {
      // The cast gives null for a level that is no mesh, and the check below stops before it is
      // used.
      auto* mesh = dynamic_cast<TMesh*>(model->LODEntity[size_t(i)].Get());
      ASSERT_TRUE(mesh) << "level " << i;
      EXPECT_EQ(Materials(mesh), c.materials) << "level " << i;
      EXPECT_EQ(WindingsAgainstNormals(mesh), 0) << "level " << i;
    }
    // Holds for the marker as well: its expected kind is the null collision, which is still a
    // shape and not a missing one.
    ASSERT_TRUE(model->reference->shape);
    NewtonCollisionInfoRecord info{};
    // Asks Newton for the kind it really built instead of trusting a key of the model.
    NewtonCollisionGetInfo(model->reference->shape->newtonCollision, &info);
    EXPECT_EQ(info.m_collisionType, c.shape);
    model->Free();
  }
  // The keys every crate shares come from its .ini file.
  Ref<TModel> crate = LoadModel("abstract::crate.gmf");
  ASSERT_TRUE(crate);
  // Keys are held as text, so the numbers are compared as strings.
  EXPECT_EQ(crate->GetKey("mass"), "8");
  EXPECT_EQ(crate->GetKey("collisiontype"), "1");
  crate->Free();
  // The vegetation meshes the terrain's layers scatter.
  for (const char* file : {"grass.gmf", "bush.gmf"}) {
    Ref<TMesh> mesh = LoadMesh(std::string("abstract::") + file);
    ASSERT_TRUE(mesh) << file;
    // One surface is expected, with a material named after the file: grass.gmf needs grass.mat.
    EXPECT_EQ(Materials(mesh.Get()), std::vector<std::string>{fs::path(file).stem().string() + ".mat"});
    mesh->Free();
  }
  // One capture covers all models and meshes above, so this check has to come after the last load.
  for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
  FreeWorld(world);
}

}  // namespace
