#pragma once
// A scene for drawing terrains and mesh layers the way a camera pass does,
// without the pass: a world, a 200 x 200 render target with depth and a
// camera, made current with its matrices loaded and the GL state the pass
// leaves for its draw queues (depth test less-or-equal, back faces culled
// with clockwise front faces). The window and the engine come from the
// EngineWindowEnvironment that the program registers.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/gl/RenderTestUtil.h"
#include "mesh/Batch.h"
#include "render/Camera.h"
#include "resources/AbstractStream.h"
#include "terrain/TerrainBatch.h"
#include "terrain/TerrainShader.h"
#include "world/World.h"

class TerrainScene : public ::testing::Test {
protected:
  static constexpr int kSize = 200;
  static constexpr uint32_t kMagenta = 0xFF00FF;

  void SetUp() override {
    RegisterAbstractPath(ShaderAssetDir());
    world = new TWorld();
    target = CreateBuffer(kSize, kSize, BUFFER_COLOR | BUFFER_DEPTH);
    ASSERT_TRUE(target);
    SetBuffer(target);
    camera = CreateCamera();
    camera->nearRange = 0.5f;
    camera->farRange = 1000.0f;
  }
  void TearDown() override {
    SetShader(nullptr);
    SetBuffer(BackBuffer());
    CurrentCamera = nullptr;
    target = nullptr;
    FreeWorld(world);
    world = nullptr;
    ResetTerrainShaders();
    ResetGenericShaders();
    ClearShaderCache();
    ClearAbstractPaths();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  // The camera at p looking straight down (its up towards +z).
  void LookDown(const TVec3& p, float zoom = 1.0f) {
    camera->SetPosition(p);
    camera->SetRotation(Vec3(90, 0, 0));
    camera->SetZoom(zoom);
  }

  // Clears the target to magenta and loads the camera, as a camera pass does
  // before its queues are drawn.
  void BeginFrame() {
    SetBuffer(target);
    SetShader(nullptr);
    CurrentCamera = camera;
    camera->clscolor = Vec4(1, 0, 1, 1);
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

  // One frame of the terrain's batch for the camera; returns the batch.
  Ref<TTerrainBatch> DrawTerrain(TTerrain* t, int shadow = 0) {
    BeginFrame();
    Ref<TTerrainBatch> batch = t->DetermineVisibleSectors(camera);
    batch->Draw(camera, shadow);
    EndFrame();
    return batch;
  }

  // The colour at a pixel of the target (from the top left) as 0xRRGGBB.
  static uint32_t Pixel(float x, float y) { return TopPixel(int(x), int(y), kSize) >> 8; }
  // The colour where the world point p shows.
  uint32_t PixelAt(const TVec3& p) {
    const TVec3 s = camera->FromWorld(p);
    return Pixel(s.x, s.y);
  }
  // The depth-buffer value (0..1) at a pixel from the top left.
  static float Depth(int x, int y) {
    float d = 0;
    glReadPixels(x, kSize - 1 - y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
    return d;
  }

  // A 2 x 2 texture of one colour (0xRRGGBB).
  static Ref<TTexture> Colour(uint32_t rgb) {
    Ref<TPixmap> p = CreatePixmap(2, 2, PF_RGBA8888);
    p->ClearPixels(0xFF000000u | rgb);
    Ref<TTexture> t = CreateTexture(2, 2, GL_RGBA, GL_TEXTURE_2D);
    t->SetPixels(p, 0, 0);
    return t;
  }

  Ref<TWorld> world;
  Ref<TBuffer> target;
  TCamera* camera = nullptr;
};
