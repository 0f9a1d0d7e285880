#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/AppTiming.h"
#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "gfx/Shader.h"
#include "gfx/gl/RenderTestUtil.h"
#include "mesh/Batch.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"
#include "render/Camera.h"
#include "resources/AbstractStream.h"
#include "world/Renderer.h"
#include "world/World.h"

// A world rendered through its cameras into a 160 x 120 target with depth,
// the way RenderWorld does it: a camera at the origin looking along +z,
// clearing to blue, and meshes drawn with the generic mesh shaders through
// plain-coloured materials. The window and the engine come from the
// EngineWindowEnvironment that the program's camera tests register.
class PassScene : public ::testing::Test {
protected:
  static constexpr int kW = 160, kH = 120;
  static constexpr uint32_t kClear = 0x0000FF;

  void SetUp() override {
    ResetAppTiming();
    RegisterAbstractPath(ShaderAssetDir());
    world = new TWorld();
    target = CreateBuffer(kW, kH, BUFFER_COLOR | BUFFER_DEPTH);
    ASSERT_TRUE(target);
    SetBuffer(target);
    camera = CreateCamera();
    camera->clscolor = Vec4(0, 0, 1, 1);
  }
  void TearDown() override {
    SetDrawCameraHook(nullptr);
    SetShader(nullptr);
    SetBuffer(BackBuffer());
    CurrentCamera = nullptr;
    target = nullptr;
    camera = nullptr;
    FreeWorld(world);
    world = nullptr;
    ResetGenericShaders();
    ClearShaderCache();
    ClearAbstractPaths();
    glMatrixMode(GL_MODELVIEW);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  // One render of the world, waited for, so that the occlusion queries it
  // issued have their answers by the next render.
  void Frame(int elements = RENDER_ALL) {
    SetBuffer(target);
    world->Render(elements);
    glFinish();
  }

  // A material of one opaque colour (0xRRGGBB), drawn by the generic shaders.
  static Ref<TMaterial> Colour(uint32_t rgb, float alpha = 1) {
    Ref<TMaterial> m = CreateMaterial();
    m->color = Vec4(float(rgb >> 16 & 0xFF) / 255, float(rgb >> 8 & 0xFF) / 255, float(rgb & 0xFF) / 255, alpha);
    return m;
  }
  // A cube of side `size` at p, painted.
  static Ref<TMesh> Cube(const TVec3& p, const TVec3& size, TMaterial* material) {
    Ref<TMesh> cube = CreateCube();
    cube->Paint(material, 0);
    cube->SetPosition(p);
    cube->SetScale(size);
    return cube;
  }
  // A one-sided square of half side `half` centred at p, facing the camera
  // at the origin (its front is towards -z).
  static Ref<TMesh> Square(const TVec3& p, float half, TMaterial* material) {
    Ref<TMesh> mesh = CreateMesh();
    Ref<TSurface> s = mesh->AddSurface(material);
    s->AddVertex2(-half, -half, 0, 0, 0, -1);
    s->AddVertex2(-half, half, 0, 0, 0, -1);
    s->AddVertex2(half, half, 0, 0, 0, -1);
    s->AddVertex2(half, -half, 0, 0, 0, -1);
    s->AddTriangle(0, 1, 2);
    s->AddTriangle(0, 2, 3);
    mesh->Update();
    mesh->SetPosition(p);
    return mesh;
  }

  // The colour at a pixel of the target (from the top left) as 0xRRGGBB.
  uint32_t Pixel(int x, int y) const {
    SetBuffer(target);
    return TopPixel(x, y, kH) >> 8;
  }
  // The whole picture, row by row from the top.
  std::vector<uint32_t> Picture() const {
    SetBuffer(target);
    std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint32_t> p;
    for (int y = kH - 1; y >= 0; --y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* c = &rgba[(size_t(y) * kW + size_t(x)) * 4];
        p.push_back(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
      }
    return p;
  }
  // How many pixels are within 8 of colour in each channel.
  int CountNear(uint32_t colour) const {
    int n = 0;
    for (uint32_t p : Picture()) {
      bool near = true;
      for (int shift : {0, 8, 16}) {
        const int a = int(p >> shift & 0xFF), b = int(colour >> shift & 0xFF);
        if (a - b > 8 || b - a > 8) near = false;
      }
      n += near ? 1 : 0;
    }
    return n;
  }

  Ref<TWorld> world;
  Ref<TBuffer> target;
  Ref<TCamera> camera;
};
