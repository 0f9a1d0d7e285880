#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "PassScene.h"
#include "gfx/Graphics2D.h"
#include "render/Light.h"
#include "render/LightFunctions.h"
#include "render/LightPass.h"

// The deferred chain on Mesa: RenderWorld draws the world through the
// camera into a 160 x 120 geometry buffer (colour, depth, normals) with the
// generic mesh shaders, then RenderLights lights it into the scene's target
// (the light target), which the tests read back. The camera clears the
// geometry buffer to kSky, so pixels showing nothing have that unlit colour.
class LightScene : public PassScene {
protected:
  static constexpr uint32_t kSky = 0x334C66;

  void SetUp() override {
    PassScene::SetUp();
    gbuffer = CreateBuffer(kW, kH, BUFFER_COLOR | BUFFER_DEPTH | BUFFER_NORMAL);
    ASSERT_TRUE(gbuffer);
    camera->clscolor = Vec4(0.2f, 0.3f, 0.4f, 1);
  }
  void TearDown() override {
    for (int unit = 0; unit < 5; ++unit) BindTexture(nullptr, unit);
    gbuffer = nullptr;
    floor = nullptr;
    PassScene::TearDown();
  }

  // Renders the world into the geometry buffer and lights it into the
  // light target, cleared to black first unless told otherwise.
  void LitFrame(bool clear = true) {
    SetBuffer(gbuffer);
    world->Render(RENDER_ALL);
    SetBuffer(target);
    if (clear) {
      SetColor(Vec4(0, 0, 0, 0));
      ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
      SetColor(Vec4(1, 1, 1, 1));
    }
    RenderLights(gbuffer);
    glFinish();
  }

  // The geometry buffer's colour at a pixel (from the top left), 0xRRGGBB.
  uint32_t Albedo(int x, int y) const {
    SetBuffer(gbuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    return TopPixel(x, y, kH) >> 8;
  }
  static int Channel(uint32_t rgb, int shift) { return int(rgb >> shift & 0xFF); }
  static int Green(uint32_t rgb) { return Channel(rgb, 8); }
  // The light target's green channel where the camera sees world point p,
  // interpolated between the four nearest pixel centres (so that points
  // placed alike about the view's centre read alike).
  int GreenAt(const TVec3& p) const {
    const TVec3 s = camera->FromWorld(p);
    const float fx = s.x - 0.5f, fy = s.y - 0.5f;
    const int x = int(std::floor(fx)), y = int(std::floor(fy));
    const float tx = fx - float(x), ty = fy - float(y);
    auto g = [&](int dx, int dy) { return float(Green(Pixel(x + dx, y + dy))); };
    const float top = g(0, 0) * (1 - tx) + g(1, 0) * tx, bottom = g(0, 1) * (1 - tx) + g(1, 1) * tx;
    return int(std::lround(top * (1 - ty) + bottom * ty));
  }

  // A floor: the plane y = height, 40 x 40, facing up, grey 0xCCCCCC.
  static Ref<TMesh> Floor(float height) {
    Ref<TMesh> plane = CreatePlane();
    plane->Paint(Colour(0xCCCCCC), 0);
    plane->SetScale(Vec3(20, 1, 20));
    plane->SetPosition(Vec3(0, height, 0));
    return plane;
  }
  // A wall: a 40 x 40 square at z facing the camera at the origin.
  static Ref<TMesh> Wall(float z, uint32_t rgb) {
    Ref<TMesh> plane = CreatePlane();
    plane->Paint(Colour(rgb), 0);
    plane->SetScale(Vec3(20, 1, 20));
    plane->SetRotation(Vec3(-90, 0, 0));
    plane->SetPosition(Vec3(0, 0, z));
    return plane;
  }
  // Puts the camera at p looking straight down.
  void LookDown(const TVec3& p) {
    camera->SetRotation(Vec3(90, 0, 0));
    camera->SetPosition(p);
  }
  // A point light at p without shadows.
  static TPointLight* PointLight(const TVec3& p, float range) {
    TPointLight* light = CreatePointLight(range);
    light->castShadows = 0;
    light->SetPosition(p);
    return light;
  }
  // The floor under a camera looking down from p, lit by the world's
  // ambient light alone (set to ambient).
  void FloorSeenFrom(const TVec3& p, float ambient) {
    floor = Floor(0);
    world->ambientlight = Vec3(ambient);
    LookDown(p);
  }

  Ref<TBuffer> gbuffer;
  Ref<TMesh> floor;
};
