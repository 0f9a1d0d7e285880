/*
 * Shared support for the GL tests: a process-wide environment opens one window and initialises the
 * loaders before the tests, then empties the caches and closes the window afterwards. Each
 * fixture's teardown drains the GL error queue, so an error is charged to the test that raised it.
 * TestFramebuffer gives a test its own drawing surface, and the two file helpers prepare scratch
 * input on disk.
 */
#include "GLTest.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/AppLog.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Query.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "platform/Window.h"
#include "resources/AbstractStream.h"
#include "support/EnvironmentCheck.h"
#include "support/TestWindow.h"

namespace {

class GLEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // Mesa's shader disk cache writes from a thread of its own, which the
    // leak checker's exit scan was seen to fault on.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    RequireForAllTests(OpenTestWindow(64, 64),
                       "no OpenGL window (run the GL tests under xvfb-run)");
    InitAbstractStream();
    InitTextureLoaders();
  }
  void TearDown() override {
    ClearShaderCache();
    ClearTextureCache();
    TQuery::Dump();
    CloseGraphicsWindow();
  }
};

// Registered during static initialisation, before RUN_ALL_TESTS; googletest takes ownership of the
// object, so it is not deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GLEnvironment);

}  // namespace

void GLTest::TearDown() {
  // Unbinding comes before the drain so that an error it raises is caught too.
  SetShader(nullptr);
  EXPECT_EQ(DrainGLErrors(), "") << "GL error left pending";
}

std::string DrainGLErrors() {
  std::string all;
  // Bounded because glGetError can keep reporting an error when no context is current, which would
  // loop forever.
  for (int i = 0; i < 32; ++i) {
    GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    if (!all.empty()) all += ", ";
    all += std::to_string(e);
  }
  return all;
}

TestFramebuffer::TestFramebuffer(int w, int h) : width(w), height(h) {
  glGenFramebuffersEXT(1, &fbo_);
  glGenRenderbuffersEXT(1, &color_);
  glGenRenderbuffersEXT(1, &depth_);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo_);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, color_);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, w, h);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, color_);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth_);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, w, h);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth_);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
  EXPECT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

TestFramebuffer::~TestFramebuffer() {
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glDeleteRenderbuffersEXT(1, &color_);
  glDeleteRenderbuffersEXT(1, &depth_);
  glDeleteFramebuffersEXT(1, &fbo_);
}

std::vector<uint8_t> TestFramebuffer::Read() const {
  // Widened before multiplying so that the product is not computed in int; 64 x 48 needs 12288
  // bytes.
  std::vector<uint8_t> px(size_t(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  return px;
}

// Reads the currently bound framebuffer, with y counted from the bottom. Bytes 255, 0, 0, 255 give
// 0xFF0000FF; a failed read leaves 0, which differs from kBlack.
uint32_t TestFramebuffer::Pixel(int x, int y) const {
  uint8_t p[4] = {0, 0, 0, 0};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string TestDir(const std::string& name) {
  namespace fs = std::filesystem;
  // In the program's own temporary folder, which goes when the program ends.
  fs::path dir = fs::temp_directory_path() / "gl-tests" / name;
  // A second call with the same name deletes what the first one's user wrote there.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

