// The water surface's shader as the frame renderer feeds it, read back: far
// away, where a pixel covers many wave lengths, the waves must not alias
// into rings.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "DemoTestSupport.h"
#include "gfx/Buffer.h"
#include "gfx/Graphics2D.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "render/Camera.h"
#include "terrain/Ground.h"
#include "entity/EntityFunctions.h"
#include "world/World.h"

namespace {

constexpr int kW = 320, kH = 240;

// A render target filled with one colour, to stand in for one of the
// renderer's targets.
Ref<TBuffer> Filled(const TVec4& colour) {
  Ref<TBuffer> b = CreateBuffer(kW, kH, BUFFER_COLOR0);
  SetBuffer(b);
  SetColor(colour);
  ClearBuffer(BUFFER_COLOR);
  SetColor(TVec4{1, 1, 1, 1});
  return b;
}

// The brightness of the current target, row by row from the top.
std::vector<double> Brightness() {
  std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  std::vector<double> l;
  for (int y = kH - 1; y >= 0; --y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* c = &rgba[(size_t(y) * kW + size_t(x)) * 4];
      l.push_back(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
    }
  return l;
}

// The mean size of what changes from one pixel to its neighbours (the
// difference to the mean of the four around it) over rows y0 to y1.
double Detail(const std::vector<double>& l, int y0, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = std::max(1, y0); y < std::min(kH - 1, y1); ++y)
    for (int x = 1; x < kW - 1; ++x) {
      const double around = (l[size_t(y * kW + x - 1)] + l[size_t(y * kW + x + 1)] + l[size_t((y - 1) * kW + x)] +
                             l[size_t((y + 1) * kW + x)]) /
                            4;
      sum += std::abs(l[size_t(y * kW + x)] - around);
      ++n;
    }
  return n ? sum / n : 0;
}

TEST(WaterShader, FarWaterDoesNotRing) {
  DemoAssets assets({});
  Ref<TWorld> world = CreateWorld();
  ASSERT_TRUE(world);
  Ref<TMaterial> water = LoadMaterial("abstract::water.mat", 0);
  ASSERT_TRUE(water && water->shader);
  // White reflection, black scene under a surface with nothing close
  // behind it (depth 1): the wave normal alone makes the picture, through
  // how much of the reflection shows.
  Ref<TBuffer> reflection = Filled(TVec4{1, 1, 1, 1});
  Ref<TBuffer> scene = Filled(TVec4{0, 0, 0, 1});
  Ref<TBuffer> depth = Filled(TVec4{1, 1, 1, 1});
  SetMaterialTexture(water, reflection->colorbuffer[0], 0);
  SetMaterialTexture(water, depth->colorbuffer[0], 2);
  SetMaterialTexture(water, scene->colorbuffer[0], 4);

  Ref<TEntity> ground = CreateGround();
  PaintEntity(ground, water, 0);
  EntityColor(ground, TVec4{0.2f, 0.4f, 0.6f, 1});
  Ref<TCamera> camera = CreateCamera();
  CameraRange(camera, 0.1f, 1000);
  // Two metres above the water, looking down a little: the horizon in the
  // top part of the picture, the water reaching up to it.
  PositionEntity(camera, TVec3{0, 2, 0});
  RotateEntity(camera, TVec3{8, 0, 0});

  Ref<TBuffer> target = CreateBuffer(kW, kH, BUFFER_COLOR0 | BUFFER_DEPTH);
  SetBuffer(target);
  SetColor(TVec4{0, 0, 0, 0});
  ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
  SetColor(TVec4{1, 1, 1, 1});
  RenderWorld(RENDER_ALL);
  const std::vector<double> l = Brightness();

  // Where the water is: the rows below the horizon.
  int horizon = kH;
  for (int y = 0; y < kH && horizon == kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (l[size_t(y * kW + x)] > 0) {
        horizon = y;
        break;
      }
  ASSERT_LT(horizon, kH / 2) << "the water reaches up to the top half";
  // Far water: the band below the horizon, where one pixel spans many
  // metres of water. Near water keeps its waves.
  const double far = Detail(l, horizon + 2, horizon + 40);
  const double nearby = Detail(l, kH - 60, kH);
  EXPECT_LT(far, 2.0) << "near water: " << nearby;
  EXPECT_GT(nearby, 0.05) << "the waves still show close by";

  SetBuffer(BackBuffer());
  FreeEntity(ground);
  FreeWorld(world);
}

}  // namespace
