#include <GL/glew.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <regex>

#include "Generator.h"
#include "Valley.h"
#include "core/TempDir.h"
#include "core/Text.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "gfx/ImageCodecs.h"
#include "terrain/Terrain.h"
#include "world/World.h"
#include "resources/AbstractStream.h"
#include "support/EngineWindow.h"
#include "support/LogCapture.h"

// The demo's textures and materials on the GPU: every generated image loads
// as a texture, every hand-written material loads with the textures and
// programs it names, and the valley's maps load into a terrain that stands
// at the generator's heights and computes the very normal map generated,
// all without a warning.

namespace {

namespace fs = std::filesystem;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));

std::string HandWrittenAssets() {
  return (fs::path(__FILE__).parent_path() / "../../../assets").lexically_normal().string();
}

class DemoAssetsGL : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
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
    SetShader(nullptr);
    ClearMaterialCache();
    ClearShaderCache();
    ClearTextureCache();
    ClearAbstractPaths();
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
    if (ext != ".dds" && ext != ".png" && ext != ".bmp") continue;
    Ref<TTexture> t = LoadTexture("abstract::" + name);
    ASSERT_TRUE(t) << name;
    EXPECT_EQ(t->target(), name == "Ashgrove_Sky_001.dds" ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D) << name;
    ++loaded;
  }
  EXPECT_GT(loaded, 30);
  for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
}

TEST_F(DemoAssetsGL, EveryMaterialLoadsWithItsTexturesAndPrograms) {
  const std::regex slot(R"(^texture([0-9]+)=)");
  int materials = 0;
  for (const auto& e : fs::directory_iterator(HandWrittenAssets() + "/materials")) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    LogCapture log;
    Ref<TMaterial> m = LoadMaterial("abstract::" + name);
    ASSERT_TRUE(m);
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, slot)) {
        const size_t n = std::stoul(match[1].str());
        ASSERT_LT(n, m->texture.size());
        EXPECT_TRUE(m->texture[n]) << line;
      }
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
  t->SetScale(TVec3{1, kAltitude, 1});
  ASSERT_EQ(t->LoadHeightmap("abstract::harrowmere.r16"), 1);
  for (int gx = 0; gx < kTerrainResolution; gx += 7)
    for (int gy = 0; gy < kTerrainResolution; gy += 5) {
      const float x = GridWorld(gx), z = GridWorld(gy);
      ASSERT_NEAR(t->CalcHeight(x, z), ValleyHeight(x, z), 0.001f) << gx << ", " << gy;
    }
  // The normal map is what the terrain makes of its heights, byte for byte.
  Ref<TPixmap> generated = LoadPixmap("abstract::harrowmere_normal.png");
  ASSERT_TRUE(generated);
  t->UpdateNormals();
  ASSERT_EQ(t->normalmap->Format(), generated->Format());
  for (int y = 0; y < kTerrainResolution; ++y)
    ASSERT_EQ(std::memcmp(t->normalmap->PixelPtr(0, y), generated->PixelPtr(0, y), size_t(kTerrainResolution) * 3),
              0)
        << "row " << y;
  EXPECT_EQ(t->LoadNormalMap("abstract::harrowmere_normal.png"), 1);
  EXPECT_EQ(t->LoadAlphaMap("abstract::harrowmere_alpha.png", 0), 1);
  for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
  FreeWorld(world);
}

}  // namespace
