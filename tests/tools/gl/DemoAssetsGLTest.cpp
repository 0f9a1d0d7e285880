#include <GL/glew.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "Generator.h"
#include "core/TempDir.h"
#include "core/Text.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "resources/AbstractStream.h"
#include "support/EngineWindow.h"
#include "support/LogCapture.h"

// The demo's textures and materials on the GPU: every generated image loads
// as a texture, and every hand-written material loads with the textures and
// programs it names, all without a warning.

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
  EXPECT_GT(loaded, 40);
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

}  // namespace
