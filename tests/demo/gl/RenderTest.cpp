// The frame renderer: its render targets for a frame size, the order of the
// passes of one frame with the worlds and targets they run in, what each
// target holds when its pass begins, the post filter's fog under water, the
// water shader's sun, and the statistics overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PassRecorder.h"
#include "Render.h"
#include "core/AppLog.h"
#include "core/AppTiming.h"
#include "gfx/Buffer.h"
#include "gfx/Graphics2D.h"
#include "gfx/Material.h"
#include "gfx/Pixmap.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "render/LightFunctions.h"
#include "resources/AbstractStream.h"
#include "entity/EntityFunctions.h"
#include "entity/WorldSwitch.h"
#include "terrain/Ground.h"
#include "world/World.h"

namespace {

std::string AssetDir() {
  return (std::filesystem::path(__FILE__).parent_path() / "../../../assets").lexically_normal().string();
}

// What a render target was made with.
struct TargetShape {
  TBuffer* buffer;
  int width, height;
  bool color0, color1, normal, depth;
};

void ExpectShape(const TargetShape& s, const char* name) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(s.buffer);
  EXPECT_EQ(s.buffer->width(), s.width);
  EXPECT_EQ(s.buffer->height(), s.height);
  EXPECT_EQ(bool(s.buffer->colorbuffer[0]), s.color0);
  EXPECT_EQ(bool(s.buffer->colorbuffer[1]), s.color1);
  EXPECT_EQ(bool(s.buffer->normalbuffer), s.normal);
  EXPECT_EQ(bool(s.buffer->depthbuffer), s.depth);
}

// The value of a vec-n uniform of a shader's program.
std::vector<float> Uniform(TShader* shader, const char* name, int n) {
  std::vector<float> v(16, -1.0f);
  const GLint at = glGetUniformLocation(GLuint(shader->program), name);
  if (at >= 0) glGetUniformfv(GLuint(shader->program), at, v.data());
  v.resize(size_t(n));
  return v;
}

// The brightness of each pixel of a picture, row by row from the top.
struct Luma {
  int width = 0, height = 0;
  std::vector<double> l;
  double at(int x, int y) const { return l[size_t(y) * size_t(width) + size_t(x)]; }
};

Luma Brightness(TPixmap* pixels) {
  Luma luma{pixels->Width(), pixels->Height(), {}};
  for (int y = 0; y < luma.height; ++y)
    for (int x = 0; x < luma.width; ++x) {
      const uint32_t argb = ReadPixel(pixels, x, y);
      luma.l.push_back(0.299 * ((argb >> 16) & 255) + 0.587 * ((argb >> 8) & 255) + 0.114 * (argb & 255));
    }
  return luma;
}

// The mean size of what changes from one pixel to its neighbours (the
// difference to the mean of the four around it) over columns x0 to x1 and
// rows y0 to y1: grain, which a smooth gradient does not have.
double Detail(const Luma& p, int x0, int x1, int y0, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = std::max(1, y0); y < std::min(p.height - 1, y1); ++y)
    for (int x = std::max(1, x0); x < std::min(p.width - 1, x1); ++x) {
      const double around = (p.at(x - 1, y) + p.at(x + 1, y) + p.at(x, y - 1) + p.at(x, y + 1)) / 4;
      sum += std::abs(p.at(x, y) - around);
      ++n;
    }
  return n ? sum / n : 0;
}

// A flat piece of scenery in one colour: the unit plane (or cube) scaled by
// size, turned by rotation and placed at position, in the current world.
Ref<TMesh> Scenery(Ref<TMesh> mesh, const TVec3& size, const TVec3& rotation, const TVec3& position,
                   const TVec3& colour) {
  Ref<TMaterial> paint = CreateMaterial();
  SetMaterialColor(paint, colour);
  PaintEntity(mesh, paint, 0);
  ScaleEntity(mesh, size);
  RotateEntity(mesh, rotation);
  PositionEntity(mesh, position);
  return mesh;
}

class RenderTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetAppLog();
    // The water's ripples follow the application clock: every test starts
    // it at 0, whatever ran before it in this program, so a picture does
    // not depend on the order the tests run in.
    SetAppClock({});
    RegisterAbstractPath(AssetDir());
    SetColor(TVec4{1, 1, 1, 1});
    main = CreateWorld();
    ASSERT_TRUE(main);
    render = new TRender();
  }
  void TearDown() override {
    SetShader(nullptr);
    for (int unit = 0; unit < 6; ++unit) BindTexture(nullptr, unit);
    SetBuffer(BackBuffer());
    SetColor(TVec4{1, 1, 1, 1});
    render = nullptr;
    for (Ref<TWorld>* w : {&waterworld, &foreground, &background, &main})
      if (*w) {
        FreeWorld(*w);
        *w = nullptr;
      }
    ClearMaterialCache();
    ClearShaderCache();
    ClearTextureCache();
    ClearAbstractPaths();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  // What TRender::Create builds, with a plain mesh in place of the sky box
  // until the cube primitive exists, and a water plane put together by hand
  // on a ground plane (painted with material, or unpainted): a ground, so
  // that the water is culled as the demo's is, by the heights the view
  // spans.
  void Assemble(int width, int height, TMaterial* waterMaterial) {
    ASSERT_TRUE(render->CreateBuffers(width, height));
    render->camera = CreateCamera();
    CameraClearMode(render->camera, 0);
    background = render->background = CreateWorld();
    render->skybox = CreateMesh();
    render->bgcam = CreateCamera();
    CameraClearMode(render->bgcam, 0);
    foreground = render->foreground = CreateWorld();
    render->fgcam = CreateCamera();
    CameraClearMode(render->fgcam, 0);
    waterworld = render->waterworld = CreateWorld();
    render->watercamera = CreateCamera();
    CameraClearMode(render->watercamera, 0);
    render->waterplane = new TWaterPlane();
    {
      WorldSwitch inWater(waterworld);
      render->waterplane->ground = CreateGround();
    }
    if (waterMaterial) PaintEntity(render->waterplane->ground, waterMaterial, 0);
    SetWorld(main);
    render->waterheight = 0;
    render->SetWaterColor(TVec3{0.2f, 0.4f, 0.6f});
    render->SetSky(1);
    render->useMotionBlur = 0;
  }

  // A real water surface (the ground plane painted with the water material)
  // in place of the stand-in of Assemble, in the given colour.
  void RealWater(TMaterial* water, const TVec3& colour) {
    WorldSwitch inWater(waterworld);
    render->waterplane->ground = CreateGround();
    PaintEntity(render->waterplane->ground, water, 0);
    render->SetWaterColor(colour);
  }

  // The demo's river: the water material on a real water surface in the
  // river's colour, under a white ambient light, with the fog out of view.
  void River(int width, int height) {
    Ref<TMaterial> water = LoadMaterial("abstract::water.mat", 0);
    ASSERT_TRUE(water && water->shader);
    Assemble(width, height, water);
    RealWater(water, TVec3{46 / 255.0f, 78 / 255.0f, 84 / 255.0f});
    render->SetFogRange(TVec2{900, 1000});
    AmbientLight(TVec3{1, 1, 1});
  }

  // A sky box in one colour behind everything, in the main view and in the
  // reflection alike; its material.
  TMaterial* PlainSky(const TVec3& colour) {
    {
      WorldSwitch inSky(background);
      render->skybox = CreateCube();
      FlipMesh(render->skybox);
    }
    render->SkyMaterials[0] = render->SkyMaterials[1] = CreateMaterial();
    SetMaterialColor(render->SkyMaterials[0], colour);
    render->SkyMaterials[0]->depthmask = 0;
    return render->SkyMaterials[0];
  }

  // One frame as the demo draws it, read back from the post filter's target.
  Luma Frame() {
    render->Draw();
    Ref<TPixmap> pixels = render->postbuffer->GetPixels();
    if (!pixels) return {};
    return Brightness(pixels);
  }

  // Fills a target with one colour, so that a clear shows.
  static void Fill(TBuffer* buffer, const TVec4& colour) {
    SetBuffer(buffer);
    SetColor(colour);
    ClearBuffer(BUFFER_COLOR);
    SetColor(TVec4{1, 1, 1, 1});
  }

  Ref<TWorld> main, background, foreground, waterworld;
  Ref<TRender> render;
};

TEST_F(RenderTest, TargetsFollowTheTableForTheFrameSize) {
  ASSERT_TRUE(render->CreateBuffers(641, 481));
  TRender& r = *render;
  ExpectShape({r.gbuffer, 641, 481, true, true, true, true}, "gbuffer");
  ExpectShape({r.lightbuffer, 641, 481, true, false, false, true}, "lightbuffer");
  ExpectShape({r.postbuffer, 641, 481, true, false, false, true}, "postbuffer");
  ExpectShape({r.waterbuffer, 641, 481, true, true, false, true}, "waterbuffer");
  ExpectShape({r.reflectionbuffer, 320, 240, true, false, true, true}, "reflectionbuffer");
  ExpectShape({r.reflectionlightbuffer, 320, 240, true, false, false, true}, "reflectionlightbuffer");
  ExpectShape({r.bloombuffer[0], 320, 240, true, false, false, false}, "bloom 0");
  ExpectShape({r.bloombuffer[1], 160, 120, true, false, false, false}, "bloom 1");
  ExpectShape({r.bloombuffer[2], 80, 60, true, false, false, false}, "bloom 2");
  // Shared attachments: the foreground is depth-tested against the scene,
  // and the water writes into the bloom source.
  EXPECT_EQ(r.postbuffer->depthbuffer.Get(), r.gbuffer->depthbuffer.Get());
  EXPECT_EQ(r.waterbuffer->colorbuffer[1].Get(), r.gbuffer->colorbuffer[1].Get());
  EXPECT_NE(r.waterbuffer->depthbuffer.Get(), r.gbuffer->depthbuffer.Get());
  EXPECT_EQ(r.reflectionlightbuffer->colorbuffer[0]->filter, TEXFILTER_SMOOTH);
  for (const Ref<TBuffer>& level : r.bloombuffer) EXPECT_EQ(level->colorbuffer[0]->filter, TEXFILTER_SMOOTH);

  // Without bloom: no bloom source, no levels; remade at the graphics size.
  r.SetBloom(0);
  const int w = GraphicsWidth(), h = GraphicsHeight();
  ExpectShape({r.gbuffer, w, h, true, false, true, true}, "gbuffer without bloom");
  ExpectShape({r.waterbuffer, w, h, true, false, false, true}, "waterbuffer without bloom");
  ExpectShape({r.reflectionbuffer, w / 2, h / 2, true, false, true, true}, "reflectionbuffer without bloom");
  for (const Ref<TBuffer>& level : r.bloombuffer) EXPECT_FALSE(level);
}

TEST_F(RenderTest, AFrameTooSmallForThreeBloomHalvingsLeavesNoTargets) {
  ASSERT_TRUE(render->CreateBuffers(640, 480));
  EXPECT_FALSE(render->CreateBuffers(7, 7));
  EXPECT_FALSE(render->HasBuffers());
  TRender& r = *render;
  for (TBuffer* b : {r.gbuffer.Get(), r.lightbuffer.Get(), r.postbuffer.Get(), r.waterbuffer.Get(),
                     r.reflectionbuffer.Get(), r.reflectionlightbuffer.Get(), r.bloombuffer[0].Get(),
                     r.bloombuffer[1].Get(), r.bloombuffer[2].Get()})
    EXPECT_FALSE(b);
  EXPECT_EQ(CurrentBuffer(), BackBuffer());

  EXPECT_TRUE(render->CreateBuffers(8, 8));
  ExpectShape({r.bloombuffer[2], 1, 1, true, false, false, false}, "last bloom level of 8 x 8");
  r.usebloom = 0;
  EXPECT_TRUE(render->CreateBuffers(7, 7)) << "without bloom nothing is halved three times";
  // Not even the reflection fits into a single pixel.
  EXPECT_FALSE(render->CreateBuffers(1, 1));
}

TEST_F(RenderTest, AFrameRunsItsPassesInOrder) {
  Assemble(64, 48, CreateMaterial());
  PositionEntity(render->camera, TVec3{0, 5, 0});
  PassRecorder recorder;
  render->Draw();

  TRender& r = *render;
  struct Expected {
    std::string what;
    TWorld* world;
    TBuffer* target;
    int elements;
    TBuffer* gbuffer;
  };
  const std::vector<Expected> expected = {
      // The water reflection: the sky, then the terrain, then its light.
      {"world", background, r.reflectionbuffer, RENDER_ALL, nullptr},
      {"world", main, r.reflectionbuffer, RENDER_TERRAIN, nullptr},
      {"lights", main, r.reflectionlightbuffer, 0, r.reflectionbuffer},
      // The sky and the scene into the geometry buffer, then its light.
      {"world", background, r.gbuffer, RENDER_ALL, nullptr},
      {"world", main, r.gbuffer, RENDER_ALL, nullptr},
      {"lights", main, r.lightbuffer, 0, r.gbuffer},
      // The water surface over the lit scene, the foreground over the post filter.
      {"world", waterworld, r.waterbuffer, RENDER_ALL, nullptr},
      {"world", foreground, r.postbuffer, RENDER_ALL, nullptr},
  };
  ASSERT_EQ(recorder.passes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("pass " + std::to_string(i));
    const Pass& p = recorder.passes[i];
    EXPECT_EQ(p.what, expected[i].what);
    EXPECT_EQ(p.world, expected[i].world);
    EXPECT_EQ(p.target, expected[i].target);
    if (p.what == "world") {
      EXPECT_EQ(p.elements, expected[i].elements);
    } else {
      EXPECT_EQ(p.gbuffer, expected[i].gbuffer);
    }
  }
  // The reflection draws through mirrored cameras only, without shadows.
  EXPECT_EQ(recorder.passes[0].shown, std::vector<TCamera*>{r.waterplane->ReflectionCamera(background)});
  EXPECT_EQ(recorder.passes[1].shown, std::vector<TCamera*>{r.waterplane->ReflectionCamera(main)});
  EXPECT_EQ(recorder.passes[1].shadowQuality, 0);
  EXPECT_EQ(recorder.passes[3].shown, std::vector<TCamera*>{r.bgcam.Get()});
  EXPECT_EQ(recorder.passes[4].shown, std::vector<TCamera*>{r.camera.Get()});
  EXPECT_EQ(recorder.passes[6].shown, std::vector<TCamera*>{r.watercamera.Get()});
  EXPECT_EQ(recorder.passes[7].shown, std::vector<TCamera*>{r.fgcam.Get()});
  EXPECT_EQ(CurrentWorld(), main.Get());
  EXPECT_EQ(CurrentBuffer(), BackBuffer());
  // The water sits at its rest height plus the bob, and its material reads
  // the reflection, the scene depth and the lit scene.
  TMaterial* water = r.waterplane->ground->material;
  EXPECT_EQ(water->texture[0].Get(), r.reflectionlightbuffer->colorbuffer[0].Get());
  EXPECT_EQ(water->texture[2].Get(), r.gbuffer->depthbuffer.Get());
  EXPECT_EQ(water->texture[4].Get(), r.lightbuffer->colorbuffer[0].Get());
  EXPECT_LE(std::abs(EntityPosition(r.waterplane->ground, 0).y), 0.3f + 1e-5f);
}

TEST_F(RenderTest, WithoutSkyOrWaterOnlyTheSceneAndTheForegroundRender) {
  Assemble(64, 48, CreateMaterial());
  render->SetSky(0);
  render->waterplane = nullptr;
  PassRecorder recorder;
  render->Draw();
  std::vector<TWorld*> worlds;
  for (const Pass& p : recorder.passes) worlds.push_back(p.world);
  EXPECT_EQ(worlds, (std::vector<TWorld*>{main, main, foreground}));
}

TEST_F(RenderTest, CameraAtOrBelowTheWaterRendersNoReflection) {
  Assemble(64, 48, CreateMaterial());
  render->waterheight = 3;
  PositionEntity(render->camera, TVec3{0, -2, 0});
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    PassRecorder recorder;
    render->Draw();
    ASSERT_FALSE(recorder.passes.empty());
    EXPECT_EQ(recorder.passes[0].target, render->gbuffer.Get()) << "the frame starts with the sky";
    // Then exactly at the surface (the clock stands still, so it does not bob).
    PositionEntity(render->camera, TVec3{0, EntityPosition(render->waterplane->ground, 0).y, 0});
  }
}

// The light pass adds every light onto black, whatever the drawing colour;
// the geometry buffer starts out clear and transparent.
TEST_F(RenderTest, TargetsAreClearedBeforeTheirPasses) {
  Assemble(64, 48, CreateMaterial());
  render->SetSky(0);
  render->waterplane = nullptr;
  Fill(render->gbuffer, TVec4{1, 0, 0, 1});
  Fill(render->lightbuffer, TVec4{0, 1, 0, 1});
  PassRecorder recorder;
  std::array<int, 4> gbufferPixel{}, lightPixel{};
  recorder.onWorld = [&](const Pass& p) {
    if (p.target == render->gbuffer.Get()) gbufferPixel = TargetPixel(10, 10);
  };
  recorder.onLights = [&](const Pass&) { lightPixel = TargetPixel(10, 10); };
  SetColor(TVec4{1, 1, 1, 1});
  render->Draw();
  EXPECT_EQ(gbufferPixel, (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(lightPixel[0], 0);
  EXPECT_EQ(lightPixel[1], 0);
  EXPECT_EQ(lightPixel[2], 0);
  EXPECT_EQ(DrawColor.x, 1);
  EXPECT_EQ(DrawColor.w, 1);
}

TEST_F(RenderTest, WithoutRenderTargetsNothingIsDrawn) {
  Assemble(64, 48, CreateMaterial());
  render->FreeBuffers();
  PassRecorder recorder;
  render->Draw();
  EXPECT_TRUE(recorder.passes.empty());
}

// Water without its material (it failed to load) or with a material without
// a shader: the frame goes on, and only what needs the material is skipped.
TEST_F(RenderTest, WaterWithoutMaterialOrShaderIsSkippedSafely) {
  Assemble(64, 48, nullptr);
  new TDirectionalLight();
  PositionEntity(render->camera, TVec3{0, 5, 0});
  {
    PassRecorder recorder;
    render->Draw();
    ASSERT_FALSE(recorder.passes.empty());
    EXPECT_EQ(recorder.passes[0].target, render->gbuffer.Get()) << "no reflection without the water material";
    EXPECT_EQ(recorder.passes[recorder.passes.size() - 2].world, waterworld.Get()) << "the surface still draws";
  }
  Ref<TMaterial> plain = CreateMaterial();
  PaintEntity(render->waterplane->ground, plain, 0);
  PassRecorder recorder;
  render->Draw();
  ASSERT_FALSE(recorder.passes.empty());
  EXPECT_EQ(recorder.passes[0].target, render->reflectionbuffer.Get()) << "the reflection without a shader";
}

TEST_F(RenderTest, WaterShaderGetsTheSunPosition) {
  Ref<TMaterial> water = LoadMaterial("abstract::water.mat", 0);
  ASSERT_TRUE(water && water->shader);
  Assemble(64, 48, water);
  TDirectionalLight* sun = new TDirectionalLight();
  RotateEntity(sun, TVec3{0, 180, 0});  // its light goes along -Z
  PositionEntity(render->camera, TVec3{1, 5, 2});
  PassRecorder recorder;
  render->Draw();
  const std::vector<float> p = Uniform(water->shader, "sunposition", 3);
  EXPECT_NEAR(p[0], 1, 0.1f);
  EXPECT_NEAR(p[1], 5, 0.1f);
  EXPECT_NEAR(p[2], 2 - 10000, 0.1f);
}

TEST_F(RenderTest, UnderWaterTheFogTurnsToTheDarkenedWaterColour) {
  Assemble(64, 48, CreateMaterial());
  render->SetSky(0);
  render->SetFogRange(TVec2{5, 500});
  render->SetFogColor(TVec3{0.5f, 0.6f, 0.7f});
  render->waterheight = 10;
  PositionEntity(render->camera, TVec3{0, 20, 0});
  {
    PassRecorder recorder;
    render->Draw();
  }
  ASSERT_TRUE(render->postfilter) << "the default post filter is loaded";
  EXPECT_EQ(Uniform(render->postfilter, "FogRange", 2), (std::vector<float>{5, 500}));
  EXPECT_EQ(Uniform(render->postfilter, "FogColor", 4), (std::vector<float>{0.5f, 0.6f, 0.7f, 1}));
  EXPECT_EQ(Uniform(render->postfilter, "exposure", 1), std::vector<float>{0.125f});

  PositionEntity(render->camera, TVec3{0, 2, 0});
  {
    PassRecorder recorder;
    render->Draw();
  }
  EXPECT_EQ(Uniform(render->postfilter, "FogRange", 2), (std::vector<float>{0, 40}));
  const std::vector<float> fog = Uniform(render->postfilter, "FogColor", 4);
  EXPECT_NEAR(fog[0], 0.2f * 0.45f, 1e-6f);
  EXPECT_NEAR(fog[1], 0.4f * 0.45f, 1e-6f);
  EXPECT_NEAR(fog[2], 0.6f * 0.45f, 1e-6f);
  EXPECT_EQ(fog[3], 1);
}

// Motion blur draws the finished image through its shader; a still camera
// keeps it sharp (no blur vectors).
TEST_F(RenderTest, MotionBlurOfAStillCameraIsZero) {
  Assemble(64, 48, CreateMaterial());
  render->useMotionBlur = 1;
  for (int frame = 0; frame < 3; ++frame) {
    PassRecorder recorder;
    render->Draw();
  }
  TShader* blur = LoadShader("abstract::CameraMotionBlur.vert", "abstract::CameraMotionBlur.frag", "", 0);
  ASSERT_TRUE(blur);
  EXPECT_EQ(Uniform(blur, "motionblurvector", 2), (std::vector<float>{0, 0}));
  EXPECT_EQ(Uniform(blur, "BlurWidth", 3), (std::vector<float>{0, 0, 0}));
  const float rnd = Uniform(blur, "rndS", 1)[0];
  EXPECT_GE(rnd, 0);
  EXPECT_LE(rnd, 2);
}

TEST_F(RenderTest, StatsAreGreenAtTheTopLeft) {
  Ref<TBuffer> target = CreateBuffer(200, 60, BUFFER_COLOR0);
  ASSERT_TRUE(target);
  SetBuffer(target);
  SetColor(TVec4{0, 0, 0, 1});
  ClearBuffer(BUFFER_COLOR);
  SetColor(TVec4{1, 1, 1, 1});
  render->DrawStats();
  Ref<TPixmap> pixels = target->GetPixels();
  ASSERT_TRUE(pixels);
  // Rows of the pixel map run top down: green text in the first line (the
  // frame rate) and in the second, 20 pixels lower; nothing else coloured.
  int line1 = 0, line2 = 0, other = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint32_t argb = ReadPixel(pixels, x, y);
      const int r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
      if (r == 0 && b == 0 && g == 0) continue;
      if (r == 0 && b == 0 && g > 0)
        (y < 20 ? line1 : y < 40 ? line2 : other) += 1;
      else
        ++other;
    }
  EXPECT_GT(line1, 20);
  EXPECT_GT(line2, 10);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(DrawColor.y, 1);
  EXPECT_EQ(DrawColor.x, 1) << "the drawing colour is white again";
  EXPECT_EQ(DrawBlend, 0);
}

// The river bank: the sand seen through the water takes on the water's tint
// as the water deepens, so the waterline is a gradient, not a step from the
// sand's brightness to the water's. Deep water keeps its dark tint.
TEST_F(RenderTest, TheShoreFadesIntoTheWaterAndDeepWaterKeepsItsTint) {
  Ref<TMaterial> water = LoadMaterial("abstract::water.mat", 0);
  ASSERT_TRUE(water && water->shader);
  constexpr int kW = 320, kH = 240;
  Assemble(kW, kH, water);
  const TVec3 river{46 / 255.0f, 78 / 255.0f, 84 / 255.0f};
  RealWater(water, river);
  render->SetFogRange(TVec2{900, 1000});
  AmbientLight(TVec3{1, 1, 1});
  // The sky in the colour of the sand, so the water mirrors the bank as a
  // real bank would be mirrored: at the waterline the bank meets its image.
  const TVec3 sandColour{0.62f, 0.56f, 0.42f};
  {
    WorldSwitch inSky(background);
    render->skybox = CreateCube();
    FlipMesh(render->skybox);
  }
  render->SkyMaterials[0] = render->SkyMaterials[1] = CreateMaterial();
  SetMaterialColor(render->SkyMaterials[0], sandColour);
  render->SkyMaterials[0]->depthmask = 0;  // behind everything, as the sky is
  // Sand meeting the water along a line across the centre column of the
  // picture, with no sky in view, and a sandy bottom 40 units down. Seen
  // from above, the water deepens slowly from pixel to pixel; seen at a
  // grazing angle across the river, by metres; at the edge of a quay over
  // deep water, all at once.
  struct View {
    const char* name;
    TVec3 size;  // of the bank
    float slope;
    TVec3 at;
    TVec3 camera;  // looking along +z
    float pitch;
  };
  const View views[] = {
      {"the near bank from above", TVec3{50, 1, 50}, 10, TVec3{0, 0, 3}, TVec3{0, 3, 0}, 45},
      {"the far bank at a grazing angle", TVec3{100, 1, 100}, 45, TVec3{0, 0, 40}, TVec3{0, 2, 0}, 10},
      {"a quay over deep water", TVec3{20, 1, 10}, 0, TVec3{0, 0.5f, 0}, TVec3{0, 3, 0}, 45},
  };
  Ref<TMesh> bank = Scenery(CreatePlane(), TVec3{1, 1, 1}, TVec3{}, TVec3{}, sandColour);
  Ref<TMesh> bottom = Scenery(CreatePlane(), TVec3{500, 1, 500}, TVec3{}, TVec3{0, -40, 0}, sandColour);
  CameraRange(render->camera, 0.1f, 1000);
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    ScaleEntity(bank, v.size);
    RotateEntity(bank, TVec3{-v.slope, 0, 0});
    PositionEntity(bank, v.at);
    PositionEntity(render->camera, v.camera);
    RotateEntity(render->camera, TVec3{v.pitch, 0, 0});
    const Luma shore = Frame();
    ASSERT_EQ(shore.width, kW);

    // Along the centre column, from the top of the picture over the
    // waterline to the bottom: sand at one end, water at the other, and the
    // largest step between neighbouring pixels a small part of the change
    // (today's step is all of it).
    const int x = kW / 2;
    double step = 0;
    int at = 0;
    for (int y = 1; y < kH; ++y)
      if (const double d = std::abs(shore.at(x, y) - shore.at(x, y - 1)); d > step) {
        step = d;
        at = y;
      }
    const double change = std::abs(shore.at(x, 5) - shore.at(x, kH - 5));
    EXPECT_GT(change, 30) << "sand at one end, water at the other";
    EXPECT_LT(step, change / 3) << "the largest step, at row " << at << ": " << shore.at(x, at - 1) << " to "
                                << shore.at(x, at) << "; the change " << change;
  }

  // A flat bottom far below the surface, seen from above: deep water
  // everywhere, the water colour darkened to a quarter, with only a trace of
  // the (white) reflection.
  HideEntity(bank);
  PositionEntity(render->camera, TVec3{0, 3, 0});
  RotateEntity(render->camera, TVec3{45, 0, 0});
  render->Draw();
  Ref<TPixmap> deep = render->postbuffer->GetPixels();
  ASSERT_TRUE(deep);
  const uint32_t argb = ReadPixel(deep, kW / 2, kH / 2);
  EXPECT_NEAR(double((argb >> 16) & 255), river.x * 0.25 * 255, 8);
  EXPECT_NEAR(double((argb >> 8) & 255), river.y * 0.25 * 255, 8);
  EXPECT_NEAR(double(argb & 255), river.z * 0.25 * 255, 8);
}

// Where something beside the water ends (a bank standing in front of it, a
// thin tuft standing in it, the ground sloping into it), the water's fade
// from that edge shows the edge's own colour going over into the water's:
// no pixel along the edge is brighter than both the water and what stands
// beside it, even where the bed under the shallow water is bright sand.
TEST_F(RenderTest, NoLightRimWhereTheWaterMeetsWhatStandsBesideIt) {
  constexpr int kW = 320, kH = 240;
  ASSERT_NO_FATAL_FAILURE(River(kW, kH));
  PlainSky(TVec3{0.3f, 0.4f, 0.5f});
  CameraRange(render->camera, 0.1f, 1000);
  render->Draw();  // places the water for the frame; the clock stands still
  const float s = EntityPosition(render->waterplane->ground, 0).y;
  // Three metres above the water, looking down at it (no sky in view), a
  // bright sand bed 1.5 m under it; what stands beside the water is darker
  // than the sand.
  PositionEntity(render->camera, TVec3{0, s + 3, 0});
  RotateEntity(render->camera, TVec3{40, 0, 0});
  const TVec3 sand{0.85f, 0.75f, 0.55f}, rock{0.36f, 0.36f, 0.3f}, blade{0.22f, 0.35f, 0.15f};
  Scenery(CreatePlane(), TVec3{250, 1, 250}, TVec3{}, TVec3{0, s - 1.5f, 0}, sand);
  // A rocky bank over the water: a block from the bed to half a metre above
  // the surface, the water behind it.
  Ref<TMesh> block = Scenery(CreateCube(), TVec3{3, 2, 1}, TVec3{}, TVec3{-0.5f, s - 0.5f, 4}, rock);
  // A tuft: a stalk 10 cm thick (two or three pixels) standing in the water.
  Ref<TMesh> tuft = Scenery(CreateCube(), TVec3{0.1f, 2.05f, 0.1f}, TVec3{}, TVec3{0.3f, s - 0.475f, 4.5f}, blade);
  // A bank rising out of the water at 20 degrees, away from the camera: rock
  // above the waterline, sand below it, meeting on the surface.
  const float slope = 20, rise = slope * 3.14159265f / 180, half = 3;
  const TVec3 up{0, std::sin(rise) * half, std::cos(rise) * half};
  const TVec3 waterline{0, s, 4.5f};
  Ref<TMesh> above = Scenery(CreatePlane(), TVec3{5, 1, half}, TVec3{-slope, 0, 0}, waterline.Plus(up), rock);
  Ref<TMesh> below = Scenery(CreatePlane(), TVec3{5, 1, half}, TVec3{-slope, 0, 0}, waterline.Minus(up), sand);

  struct Edge {
    const char* name;
    std::vector<TMesh*> shown;
  };
  const Edge edges[] = {
      {"a bank standing in front of the water", {block}},
      {"a thin tuft standing in the water", {tuft}},
      {"the waterline of ground sloping into the water", {above, below}},
  };
  const std::vector<TMesh*> all{block, tuft, above, below};
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    for (TMesh* m : all) HideEntity(m);
    for (TMesh* m : e.shown) ShowEntity(m);
    const Luma frame = Frame();
    ASSERT_EQ(frame.width, kW);
    // The scene without the water tells what stands beside it (dark) from
    // the sand bed under the water (bright); where it stands above the
    // surface the water leaves it as it is (under the surface the ripples
    // shift it).
    Ref<TPixmap> scene = render->lightbuffer->GetPixels();
    ASSERT_TRUE(scene);
    const Luma dry = Brightness(scene);
    auto standing = [&](int x, int y) { return dry.at(x, y) < 110; };
    auto dryAbove = [&](int x, int y) { return standing(x, y) && std::abs(frame.at(x, y) - dry.at(x, y)) < 4; };
    // Every edge from what stands above the water to the water, along rows
    // and columns both ways: the four pixels the water fades over must not
    // be brighter than both the edge's last pixel and the water beyond the
    // fade (six to ten pixels out).
    int edgesSeen = 0;
    double worst = -1e9;
    std::string where;
    const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& step : steps)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int ex = x + 10 * step[0], ey = y + 10 * step[1];
          if (ex < 0 || ex >= kW || ey < 0 || ey >= kH || !dryAbove(x, y)) continue;
          bool open = true;
          for (int k = 1; k <= 10 && open; ++k) open = !standing(x + k * step[0], y + k * step[1]);
          if (!open) continue;
          double rim = 0, beyond = 0;
          int at = 1;
          for (int k = 1; k <= 10; ++k) {
            const double l = frame.at(x + k * step[0], y + k * step[1]);
            if (k <= 4 && l > rim) {
              rim = l;
              at = k;
            }
            if (k >= 6) beyond = std::max(beyond, l);
          }
          const double excess = rim - std::max(frame.at(x, y), beyond);
          ++edgesSeen;
          if (excess > worst) {
            worst = excess;
            std::ostringstream text;
            text << "(" << x + at * step[0] << ", " << y + at * step[1] << "): " << int(rim) << " beside "
                 << int(frame.at(x, y)) << " and water up to " << int(beyond);
            where = text.str();
          }
        }
    EXPECT_GT(edgesSeen, 20) << "the edge is in view";
    EXPECT_LT(worst, 6) << "the brightest pixel along the edge, at " << where;
  }
}

// The water's textures are filled in the frame that reads them, the first
// one included: its water is as bright as the next frame's, not black.
TEST_F(RenderTest, TheFirstFrameShowsTheWaterAsTheSecondDoes) {
  constexpr int kW = 160, kH = 120;
  ASSERT_NO_FATAL_FAILURE(River(kW, kH));
  // The water well above the world's origin, seen from above at an angle,
  // over a sand bed: as the demo's river lies in its valley.
  render->SetWaterHeight(14);
  Scenery(CreatePlane(), TVec3{250, 1, 250}, TVec3{}, TVec3{0, 12, 0}, TVec3{0.85f, 0.75f, 0.55f});
  CameraRange(render->camera, 0.1f, 1000);
  PositionEntity(render->camera, TVec3{0, 17, 0});
  RotateEntity(render->camera, TVec3{40, 0, 0});
  auto mean = [&](const Luma& l) {
    double sum = 0;
    for (double v : l.l) sum += v;
    return l.l.empty() ? 0 : sum / double(l.l.size());
  };
  const double first = mean(Frame());
  const double second = mean(Frame());
  EXPECT_GT(second, 30) << "the water shows";
  EXPECT_GT(first, second * 0.9) << "the first frame's water: " << first << ", the second's: " << second;
}

// The frame in which the water comes back into view, after a frame that
// looked away from it, is drawn as the next frame at the same view is: its
// reflection is culled with the frame's own view, not with the view of the
// frame before, and its water surface is drawn over the lit scene, not left
// out for an occlusion answer asked while the water lay out of view. One
// seeded sweep over jumps: a view of the water (1 to 10 m over it, 2 to 30
// degrees down, any heading, anywhere within 50 m), a frame looking up away
// from it (50 to 89 degrees up), the sky turning to another colour (as a
// reflection changes with the view), and a view of the water again; oracle:
// that frame's reflection and its final picture, read back, are pixel for
// pixel the next frame's at the same view (the clock stands still).
TEST_F(RenderTest, TheWaterComingBackIntoViewIsDrawnAsInTheNextFrame) {
  constexpr int kW = 64, kH = 48;
  ASSERT_NO_FATAL_FAILURE(River(kW, kH));
  TMaterial* sky = PlainSky(TVec3{0.3f, 0.4f, 0.5f});
  CameraRange(render->camera, 0.1f, 1000);
  render->Draw();  // places the water for the frame; the clock stands still
  const float s = EntityPosition(render->waterplane->ground, 0).y;
  std::mt19937 random(76);
  std::uniform_real_distribution<float> unit(0, 1);
  auto between = [&](float a, float b) { return a + (b - a) * unit(random); };
  auto pixels = [](TBuffer* target) {
    Ref<TPixmap> p = target->GetPixels();
    std::vector<uint32_t> v;
    for (int y = 0; p && y < p->Height(); ++y)
      for (int x = 0; x < p->Width(); ++x) v.push_back(ReadPixel(p, x, y));
    return v;
  };
  // A frame's reflection and its final picture (motion blur is off, so the
  // post filter's target is what reaches the screen).
  struct Drawn {
    std::vector<uint32_t> reflection, picture;
  };
  auto draw = [&] {
    render->Draw();
    return Drawn{pixels(render->reflectionlightbuffer), pixels(render->postbuffer)};
  };
  // How many pixels of a differ from b, and by how many levels at most.
  struct Difference {
    int pixels = 0, largest = 0;
  };
  auto compare = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Difference d;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) {
        ++d.pixels;
        for (int shift = 0; shift < 24; shift += 8)
          d.largest = std::max(d.largest, std::abs(int((a[i] >> shift) & 255) - int((b[i] >> shift) & 255)));
      }
    return d;
  };
  constexpr int kCases = 100;
  int failed = 0;
  for (int c = 0; c < kCases; ++c) {
    const TVec3 first{between(-50, 50), s + between(1, 10), between(-50, 50)};
    const TVec3 firstTurn{between(2, 30), between(-180, 180), 0};
    const float away = -between(50, 89);
    const TVec3 before{between(0, 1), between(0, 1), between(0, 1)}, after{between(0, 1), between(0, 1), between(0, 1)};
    const TVec3 second{between(-50, 50), s + between(1, 10), between(-50, 50)};
    const TVec3 secondTurn{between(2, 30), between(-180, 180), 0};
    SetMaterialColor(sky, before);
    PositionEntity(render->camera, first);
    RotateEntity(render->camera, firstTurn);
    render->Draw();
    RotateEntity(render->camera, TVec3{away, firstTurn.y, 0});
    render->Draw();
    SetMaterialColor(sky, after);
    PositionEntity(render->camera, second);
    RotateEntity(render->camera, secondTurn);
    const Drawn back = draw(), next = draw();
    ASSERT_FALSE(back.reflection.empty());
    ASSERT_FALSE(back.picture.empty());
    ASSERT_EQ(back.reflection.size(), next.reflection.size());
    ASSERT_EQ(back.picture.size(), next.picture.size());
    const Difference reflected = compare(back.reflection, next.reflection);
    const Difference shown = compare(back.picture, next.picture);
    if (reflected.pixels == 0 && shown.pixels == 0) continue;
    ++failed;
    ADD_FAILURE() << "case " << c << ": " << reflected.pixels << " of " << back.reflection.size()
                  << " reflection pixels (by up to " << reflected.largest << ") and " << shown.pixels << " of "
                  << back.picture.size() << " picture pixels (by up to " << shown.largest
                  << ") differ from the next frame's; first view at (" << first.x << ", " << first.y << ", "
                  << first.z << ") turned (" << firstTurn.x << ", " << firstTurn.y << "), then " << away
                  << " degrees up, sky (" << before.x << ", " << before.y << ", " << before.z << ") then ("
                  << after.x << ", " << after.y << ", " << after.z << "), second view at (" << second.x << ", "
                  << second.y << ", " << second.z << ") turned (" << secondTurn.x << ", " << secondTurn.y
                  << "); water at " << s;
  }
  EXPECT_EQ(failed, 0) << "of " << kCases << " cases";
}

// Ambient occlusion darkens the floor at the foot of a block, and leaves
// open, fogged ground as smooth as without it: no grain where nothing
// occludes.
TEST_F(RenderTest, AmbientOcclusionDarkensCornersWithoutGrainOnOpenGround) {
  constexpr int kW = 320, kH = 240;
  Assemble(kW, kH, CreateMaterial());
  render->waterplane = nullptr;
  render->SetSky(0);
  render->SetFogRange(TVec2{5, 80});
  render->SetFogColor(TVec3{0.77f, 0.81f, 0.85f});
  AmbientLight(TVec3{1, 1, 1});
  Scenery(CreatePlane(), TVec3{500, 1, 500}, TVec3{0, 0, 0}, TVec3{0, 0, 0}, TVec3{0.5f, 0.5f, 0.5f});
  Scenery(CreateCube(), TVec3{1, 1, 1}, TVec3{0, 0, 0}, TVec3{-3, 1, 8}, TVec3{0.7f, 0.25f, 0.25f});
  CameraRange(render->camera, 0.1f, 1000);
  PositionEntity(render->camera, TVec3{0, 2, 0});
  RotateEntity(render->camera, TVec3{15, 0, 0});

  render->postfilter = LoadShader("abstract::postfilter.vert", "abstract::postfilter_distancefog_bloom.frag", "", 0);
  ASSERT_TRUE(render->postfilter);
  const Luma plain = Frame();
  render->postfilter =
      LoadShader("abstract::postfilter.vert", "abstract::postfilter_distancefog_bloom_ssao.frag", "", 0);
  ASSERT_TRUE(render->postfilter);
  const Luma ao = Frame();
  ASSERT_EQ(plain.width, kW);
  ASSERT_EQ(ao.width, kW);

  // Open floor right of the block, from just below the horizon (a third of
  // the way down) to the bottom: near, and far under thick fog.
  const int horizon = kH / 3 + 4, middle = kH / 2 + 10;
  const int clear = kW * 3 / 5;
  const double farPlain = Detail(plain, clear, kW, horizon, middle), farAo = Detail(ao, clear, kW, horizon, middle);
  const double nearPlain = Detail(plain, clear, kW, middle, kH), nearAo = Detail(ao, clear, kW, middle, kH);
  EXPECT_LT(farAo, farPlain + 0.2) << "fogged far floor: " << farPlain << " without occlusion, " << farAo << " with";
  EXPECT_LT(nearAo, nearPlain + 0.2) << "near floor: " << nearPlain << " without occlusion, " << nearAo << " with";

  // The foot of the block: its lowest red pixel in its middle column, and
  // the floor just below it in the picture.
  Ref<TPixmap> colours = render->postbuffer->GetPixels();
  ASSERT_TRUE(colours);
  int lowest = -1, column = -1;
  {
    int left = kW, right = -1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t c = ReadPixel(colours, x, y);
        if (int((c >> 16) & 255) > int((c >> 8) & 255) + 40) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    ASSERT_LT(left, right) << "the block shows";
    column = (left + right) / 2;
    for (int y = 0; y < kH; ++y) {
      const uint32_t c = ReadPixel(colours, column, y);
      if (int((c >> 16) & 255) > int((c >> 8) & 255) + 40) lowest = y;
    }
  }
  ASSERT_GT(lowest, 0);
  ASSERT_LT(lowest + 3, kH);
  double foot = 1;
  for (int k = 1; k <= 3; ++k) foot = std::min(foot, ao.at(column, lowest + k) / plain.at(column, lowest + k));
  EXPECT_LT(foot, 0.9) << "the floor at the foot of the block is darkened";
  // The same row of open floor, right of the block, is not.
  EXPECT_GT(ao.at(kW - 20, lowest + 2), plain.at(kW - 20, lowest + 2) * 0.97);
}

}  // namespace
