/*
 * Checks the shader files in the asset folder three ways: by their text, by linking them as
 * programs, and by the pixels one of them draws. The fixture registers the asset folder, so an
 * "abstract::" name finds its file there. One table of vertex and fragment file pairs drives the
 * text and link tests. The link test overwrites the hardware record behind ShaderHardware() before
 * it loads anything, and the fixture puts a default record back afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "GLTest.h"
#include "RenderTestUtil.h"
#include "support/FullScreenQuad.h"
#include "core/AppLog.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/Uniform.h"
#include "resources/AbstractStream.h"

namespace {

struct Program {
  const char* vert;
  // An empty string means the program has no fragment file, so code that walks the table must test
  // for it before building a path or a prefixed name.
  const char* frag;
};

// Every program the materials, render-target copies, the engine's embedded
// guide and query shaders and the demo's post-processing build from these
// files.
const Program kPrograms[] = {
    {"mesh_diffuse.vert", "mesh_diffuse.frag"},
    {"mesh_diffuse_bumpmap.vert", "mesh_diffuse_bumpmap.frag"},
    {"mesh_diffuse_bumpmap.vert", "mesh_diffuse_bumpmap_specular.frag"},
    {"postfilter.vert", "DepthBlit.frag"},
    {"guide.vert", "guide.frag"},
    {"query.vert", ""},
    {"postfilter.vert", "postfilter_distancefog_bloom.frag"},
    {"postfilter.vert", "postfilter_distancefog_bloom_godrays.frag"},
    {"postfilter.vert", "postfilter_distancefog_bloom_ssao.frag"},
    {"postfilter.vert", "postfilter_distancefog_bloom_godrays_ssao.frag"},
    {"postfilter.vert", "bloomblurx.frag"},
    {"CameraMotionBlur.vert", "CameraMotionBlur.frag"},
    {"sky.vert", "sky.frag"},
    {"sky.vert", "sky_bloom.frag"},
    {"water.vert", "water.frag"},
    {"vegetation.vert", "vegetation.frag"},
    {"vegetation_shadow.vert", "vegetation_shadow.frag"},
    {"softparticle.vert", "softparticle.frag"},
    {"softparticle.vert", "litparticle.frag"},
    {"mesh.vert", "mesh.frag"},
    {"mesh_shadow.vert", ""},
};

class ShaderAssetTest : public GLTest {
protected:
  void SetUp() override {
    ResetAppLog();
    RegisterAbstractPath(ShaderAssetDir());
  }
  // The hardware record, the caches and the registered paths outlive a single test, so they are
  // reset here even when an assertion ended the test early.
  void TearDown() override {
    ShaderHardware() = TShaderHardware{};
    ClearShaderCache();
    ClearTextureCache();
    ClearAbstractPaths();
    GLTest::TearDown();
  }
};

TEST_F(ShaderAssetTest, FilesCarryNoVersionLine) {
  for (const Program& p : kPrograms)
    for (const char* f : {p.vert, p.frag}) {
      if (!*f) continue;
      std::ifstream in(ShaderAssetDir() + "/" + f);
      ASSERT_TRUE(in) << f;
      std::stringstream text;
      text << in.rdbuf();
      // The whole text is searched, so the word fails the test even inside a comment.
      EXPECT_EQ(text.str().find("#version"), std::string::npos) << f;
    }
}

TEST_F(ShaderAssetTest, EveryProgramLinksInEveryDefineCombination) {
  struct Variant {
    const char* label;
    TShaderHardware hw;
    const char* defines;
  };
  // The hardware numbers are given by position, so they must follow any change to the member order
  // of TShaderHardware.
  const Variant variants[] = {
      {"plain", {}, ""},
      {"instanced", {1, 0, 16, 0}, ""},
      {"instanced sm4", {1, 1, 16, 0}, ""},
  };
  for (const Variant& v : variants) {
    ShaderHardware() = v.hw;
    for (const Program& p : kPrograms) {
      // A fresh capture for each program keeps the lines checked below tied to that program.
      LogCapture log;
      // An absent fragment file stays an empty name; with the prefix added it would become a
      // request for a file.
      std::string frag = *p.frag ? std::string("abstract::") + p.frag : "";
      Ref<TShader> s = LoadShader(std::string("abstract::") + p.vert, frag, v.defines, 0);
      ASSERT_NE(s, nullptr) << v.label << " " << p.vert << " " << p.frag;
      EXPECT_EQ(s->compiled, 1) << v.label << " " << p.vert << " " << p.frag;
      // A program can count as compiled and still have logged a complaint, so the log is searched
      // too. The match is case-sensitive.
      for (const std::string& line : log.lines)
        EXPECT_EQ(line.find("Error"), std::string::npos) << v.label << ": " << line;
    }
    // The next variant asks for the same names, so the shader is unbound and the cache emptied to
    // have each program built again under the new hardware record.
    SetShader(nullptr);
    ClearShaderCache();
  }
}

// The geometry pass writes the layout its header documents: colour to output
// 0, the encoded eye-space normal and specular to output 1, nothing to 2.
TEST_F(ShaderAssetTest, DiffuseShaderWritesColourAndEncodedNormal) {
  GLuint fbo = 0, tex[3] = {0, 0, 0};
  glGenFramebuffersEXT(1, &fbo);
  glGenTextures(3, tex);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
  for (int i = 0; i < 3; ++i) {
    glBindTexture(GL_TEXTURE_2D, tex[i]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GLenum(GL_COLOR_ATTACHMENT0_EXT + i), GL_TEXTURE_2D, tex[i], 0);
  }
  const GLenum bufs[3] = {GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT, GL_COLOR_ATTACHMENT2_EXT};
  glDrawBuffers(3, bufs);
  ASSERT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
  glViewport(0, 0, 8, 8);
  // The clear value is stored as 0.2 * 255 = 51, which matches none of the values expected below.
  // A pixel the draw left untouched therefore fails, also in the third attachment, where zeros are
  // expected.
  glClearColor(0.2f, 0.2f, 0.2f, 0.2f);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  Ref<TTexture> red = CreateTexture(1, 1, GL_RGBA, GL_TEXTURE_2D);
  const uint8_t texel[4] = {255, 0, 0, 255};
  // This uploads to whichever texture is bound, so it relies on CreateTexture leaving its own
  // bound; otherwise it would replace the storage of tex[2], bound last in the loop.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  red->SetFilter(TEXFILTER_PIXEL);
  red->Bind(0);
  Ref<TShader> s = LoadShader("abstract::mesh_diffuse.vert", "abstract::mesh_diffuse.frag", "", 0);
  ASSERT_NE(s, nullptr);
  SetShader(s);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  SetUniformMatrix4f(GetUniform("MeshMatrix"), identity);
  glColor4f(1, 1, 1, 1);
  glNormal3f(0, 0, 1);
  DrawFullScreenQuad();
  SetShader(nullptr);

  auto read = [](GLenum attachment) {
    glReadBuffer(attachment);
    uint8_t p[4] = {0, 0, 0, 0};
    // Reads one pixel near the middle of the 8x8 target, from the framebuffer still bound, so the
    // reads must come before it is unbound.
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(read(GL_COLOR_ATTACHMENT0_EXT), (std::vector<int>{255, 0, 0, 255}));
  std::vector<int> n = read(GL_COLOR_ATTACHMENT1_EXT);
  // The normal (0, 0, 1) is stored as n * 0.5 + 0.5: x and y give 0.5 * 255 = 127.5, which may
  // round either way, hence the tolerance, while z gives exactly 255.
  EXPECT_NEAR(n[0], 128, 2);
  EXPECT_NEAR(n[1], 128, 2);
  EXPECT_EQ(n[2], 255);
  EXPECT_EQ(n[3], 0);
  EXPECT_EQ(read(GL_COLOR_ATTACHMENT2_EXT), (std::vector<int>{0, 0, 0, 0}));

  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glDeleteFramebuffersEXT(1, &fbo);
  glDeleteTextures(3, tex);
}

}  // namespace
