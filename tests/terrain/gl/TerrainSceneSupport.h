#pragma once
// The render tests' effect scene (a world, a 200 x 200 target with depth, a
// camera and the GL state of a camera pass) for terrains and mesh layers:
// cleared to magenta, with the terrain and mesh programs dropped after each
// test. The window and the engine come from the EngineWindowEnvironment
// that the program registers.
#include "mesh/Batch.h"
#include "render/gl/EffectScene.h"
#include "terrain/TerrainBatch.h"
#include "terrain/TerrainShader.h"

class TerrainScene : public EffectScene {
protected:
  static constexpr uint32_t kMagenta = 0xFF00FF;

  void SetUp() override {
    EffectScene::SetUp();
    camera->nearRange = 0.5f;
  }
  void TearDown() override {
    SetShader(nullptr);
    ResetTerrainShaders();
    ResetGenericShaders();
    EffectScene::TearDown();
  }

  // The camera at p looking straight down (its up towards +z).
  void LookDown(const TVec3& p, float zoom = 1.0f) {
    camera->SetPosition(p);
    camera->SetRotation(Vec3(90, 0, 0));
    camera->SetZoom(zoom);
  }

  // The scene's frame, cleared to magenta instead.
  void BeginFrame() {
    EffectScene::BeginFrame();
    camera->clscolor = Vec4(1, 0, 1, 1);
    camera->ClearBuffer();
  }

  // One frame of the terrain's batch for the camera; returns the batch.
  Ref<TTerrainBatch> DrawTerrain(TTerrain* t, int shadow = 0) {
    BeginFrame();
    Ref<TTerrainBatch> batch = t->DetermineVisibleSectors(camera);
    batch->Draw(camera, shadow);
    EndFrame();
    return batch;
  }

  // The colour where the world point p shows (0xRRGGBB).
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
};
