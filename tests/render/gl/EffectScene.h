#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "core/AppTiming.h"
#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/gl/RenderTestUtil.h"
#include "render/Camera.h"
#include "resources/AbstractStream.h"
#include "support/EngineWindow.h"
#include "world/World.h"

// A scene for drawing particles and coronas the way a camera pass does,
// without the pass: a world, a 200 x 200 render target with depth and a
// camera at the origin looking along +z, made current with its matrices
// loaded, and the GL state the pass leaves for its draw queues (depth test
// less-or-equal, back faces culled with clockwise front faces). The window
// and the engine come from the EngineWindowEnvironment that the program's
// camera tests register.
class EffectScene : public ::testing::Test {
protected:
  static constexpr int kSize = 200;
  static constexpr uint32_t kBackground = 0x0000FF;

  void SetUp() override {
    ResetAppTiming();  // AppSpeed 1
    RegisterAbstractPath(ShaderAssetDir());
    world = new TWorld();
    target = CreateBuffer(kSize, kSize, BUFFER_COLOR | BUFFER_DEPTH);
    ASSERT_TRUE(target);
    SetBuffer(target);
    camera = CreateCamera();
    camera->UpdateViewport();
  }
  void TearDown() override {
    SetShader(nullptr);
    SetBuffer(BackBuffer());
    CurrentCamera = nullptr;
    target = nullptr;
    FreeWorld(world);
    world = nullptr;
    ClearShaderCache();
    ClearAbstractPaths();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  // Clears the target to the background and loads the camera, as a camera
  // pass does before its queues are drawn.
  void BeginFrame() {
    SetBuffer(target);
    SetShader(nullptr);
    CurrentCamera = camera;
    camera->clscolor = Vec4(0, 0, 1, 1);
    camera->UpdateViewport();
    camera->UpdateFrustum();
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    camera->ClearBuffer();
    camera->DoMatrix();
  }
  // Pops the camera's view and waits until the GL has drawn everything.
  void EndFrame() {
    SetShader(nullptr);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glFinish();
  }

  // A grey square of half side `half` facing the camera at (x, y, z),
  // drawn with the fixed pipeline into colour and depth.
  static void DrawWall(float x, float y, float z, float half) {
    SetShader(nullptr);
    glColor3f(0.5f, 0.5f, 0.5f);
    glBegin(GL_QUADS);
    glVertex3f(x - half, y - half, z);
    glVertex3f(x - half, y + half, z);
    glVertex3f(x + half, y + half, z);
    glVertex3f(x + half, y - half, z);
    glEnd();
  }

  // The colour at a pixel of the target (from the top left) as 0xRRGGBB, and its alpha.
  static uint32_t Pixel(float x, float y) { return TopPixel(int(x), int(y), kSize) >> 8; }
  static int PixelAlpha(float x, float y) { return int(TopPixel(int(x), int(y), kSize) & 0xFF); }

  // A material with a 1 x 1 texture of one colour and no program of its own.
  static Ref<TMaterial> ColourMaterial(uint8_t r, uint8_t g, uint8_t b) {
    Ref<TTexture> t = CreateTexture(1, 1, GL_RGBA, GL_TEXTURE_2D);
    const uint8_t texel[4] = {r, g, b, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    t->SetFilter(TEXFILTER_PIXEL);
    Ref<TMaterial> m = CreateMaterial();
    SetMaterialTexture(m, t, 0);
    return m;
  }

  // Whether the square from (x0, y0) to (x1, y1) in target pixels is drawn in
  // colour: every pixel a margin inside it is, every pixel a margin outside is
  // the background.
  static ::testing::AssertionResult CoversSquare(float x0, float y0, float x1, float y1, uint32_t colour) {
    const float m = 1.5f;
    for (float t : {0.0f, 0.5f, 1.0f}) {
      const float x = x0 + m + (x1 - x0 - 2 * m) * t, y = y0 + m + (y1 - y0 - 2 * m) * t;
      const float in[4][2] = {{x, y0 + m}, {x, y1 - m}, {x0 + m, y}, {x1 - m, y}};
      const float out[4][2] = {{x, y0 - m}, {x, y1 + m}, {x0 - m, y}, {x1 + m, y}};
      for (const auto& p : in)
        if (Pixel(p[0], p[1]) != colour)
          return ::testing::AssertionFailure() << "(" << p[0] << ", " << p[1] << ") inside is " << std::hex
                                               << Pixel(p[0], p[1]);
      for (const auto& p : out)
        if (Pixel(p[0], p[1]) != kBackground)
          return ::testing::AssertionFailure() << "(" << p[0] << ", " << p[1] << ") outside is " << std::hex
                                               << Pixel(p[0], p[1]);
    }
    return ::testing::AssertionSuccess();
  }

  // CoversSquare for the square of half side `half` facing the camera at p.
  ::testing::AssertionResult CoversSquareAt(const TVec3& p, float half, uint32_t colour) {
    const TVec3 a = camera->FromWorld(p.Plus(Vec3(-half, half, 0)));
    const TVec3 b = camera->FromWorld(p.Plus(Vec3(half, -half, 0)));
    return CoversSquare(a.x, a.y, b.x, b.y, colour);
  }

  Ref<TWorld> world;
  Ref<TBuffer> target;
  TCamera* camera = nullptr;
};
