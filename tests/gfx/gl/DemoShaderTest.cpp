#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "GLTest.h"
#include "RenderTestUtil.h"
#include "support/FullScreenQuad.h"
#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Text.h"
#include "gfx/Buffer.h"
#include "gfx/DdsWriter.h"
#include "gfx/Graphics2D.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Pixmap.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "gfx/Uniform.h"
#include "resources/AbstractStream.h"

// The demo's own shaders and materials: they load, take the uniforms the
// frame renderer and the engine send without a GL error or a missing-uniform
// warning, and the post-processing passes do to pixels what they are for.

namespace {

// The depth-buffer value of a point z ahead of a camera with range (n, f).
float DepthOf(float z, float n, float f) { return (f - n * f / z) / (f - n); }

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Colour channels of a pixel, 0 to 255.
struct Rgba {
  int r = 0, g = 0, b = 0, a = 255;
};

class DemoShaderTest : public GLTest {
protected:
  void SetUp() override {
    ResetAppLog();
    InitRenderTargets();
    InitMaterialLoaders();
    RegisterAbstractPath(AssetDir());
    SetColor(TVec4{1, 1, 1, 1});
    SetBlend(0);
    filledSource_ = BuiltInUniformSource;
  }
  void TearDown() override {
    // Tests stand in for the camera being rendered; the start-up's entries
    // come back for the next test.
    BuiltInUniformSource = filledSource_;
    CurrentMeshLayerRange = 0;
    CurrentMeshLayerHeight = 0;
    SetShader(nullptr);
    for (int unit = 0; unit < 6; ++unit) BindTexture(nullptr, unit);
    SetBuffer(BackBuffer());
    glDisable(GL_DEPTH_TEST);
    ClearMaterialCache();
    ClearShaderCache();
    ClearTextureCache();
    ClearAbstractPaths();
    GLTest::TearDown();
  }

  // A w x h texture of the given level data, clamped at its edges.
  static Ref<TTexture> Texture(int w, int h, GLint internal, GLenum format, GLenum type, const void* data,
                               int filter) {
    Ref<TTexture> t = CreateTexture(w, h, GL_RGBA);
    t->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, data);
    t->SetFilter(filter);
    t->Clamp(1, 1, 1);
    return t;
  }
  // A w x h texture filled pixel by pixel (x from the left, y from the bottom,
  // the way texture coordinates run) with RGBA bytes.
  static Ref<TTexture> ColourTexture(int w, int h, const std::function<Rgba(int, int)>& texel,
                                     int filter = TEXFILTER_PIXEL) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Rgba c = texel(x, y);
        bytes.insert(bytes.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)});
      }
    return Texture(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data(), filter);
  }
  static Ref<TTexture> Flat(int w, int h, Rgba c, int filter = TEXFILTER_PIXEL) {
    return ColourTexture(w, h, [c](int, int) { return c; }, filter);
  }
  // A w x h depth texture of depth-buffer values.
  static Ref<TTexture> DepthTexture(int w, int h, const std::function<float(int, int)>& depth) {
    std::vector<float> values;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) values.push_back(depth(x, y));
    return Texture(w, h, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, values.data(), TEXFILTER_PIXEL);
  }

  // Draws `source` through the program over a new w x h target the way the
  // frame renderer draws its full-screen passes (DrawImage flipped), with the
  // given textures on units 0 to 5 (Null leaves a unit empty) and the
  // uniforms set by `uniforms` once the program is bound. Returns the target,
  // still current, to read back.
  Ref<TBuffer> RunPass(const std::string& vert, const std::string& frag, int w, int h, TTexture* source,
                       const std::vector<TTexture*>& units, const std::function<void(TShader*)>& uniforms) {
    Ref<TBuffer> target = CreateBuffer(w, h, BUFFER_COLOR);
    EXPECT_TRUE(target);
    if (!target) return nullptr;
    SetBuffer(target);
    for (int unit = 0; unit < 6; ++unit)
      BindTexture(unit < int(units.size()) ? units[size_t(unit)] : nullptr, unit);
    Ref<TShader> s = LoadShader("abstract::" + vert, "abstract::" + frag);
    EXPECT_TRUE(s);
    if (!s) return nullptr;
    SetShader(s);
    uniforms(s);
    DrawImage(source, 0, h, w, -h);
    SetShader(nullptr);
    return target;
  }
  Ref<TBuffer> RunPostFilter(const std::string& frag, int w, int h, const std::vector<TTexture*>& units,
                             const std::function<void(TShader*)>& uniforms) {
    return RunPass("postfilter.vert", frag, w, h, units[0], units, uniforms);
  }

  // Makes target current, clears its colour to `clear` and loads identity
  // matrices, or a frustum of near range n and far range f when f > 0.
  static void BeginScene(TBuffer* target, TVec4 clear, float n = 0, float f = 0) {
    SetBuffer(target);
    SetColor(clear);
    ClearBuffer(BUFFER_COLOR);
    SetColor(TVec4{1, 1, 1, 1});
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (f > 0) glFrustum(-n, n, -n, n, n, f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  // Pixel (x, y) of the current target, y from the bottom.
  static Rgba Read(int x, int y) {
    uint8_t p[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
  }

private:
  TBuiltInUniformSource filledSource_{};
};

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

void ExpectNear(const Rgba& got, const Rgba& want, int tolerance, const std::string& label) {
  EXPECT_NEAR(got.r, want.r, tolerance) << label << ": " << got;
  EXPECT_NEAR(got.g, want.g, tolerance) << label << ": " << got;
  EXPECT_NEAR(got.b, want.b, tolerance) << label << ": " << got;
}

// The uniforms the frame renderer sets on a post filter by name, with a sun
// in front of the camera (or behind it).
void SetPostFilterUniforms(TShader* s, TVec2 range, TVec2 fogrange, TVec4 fogcolor, bool sunInFront = false,
                           TVec2 sunOnScreen = TVec2{0.5f, 0.5f}) {
  SetShaderVec2(s, "camerarange", range);
  SetShaderVec2(s, "FogRange", fogrange);
  SetShaderVec4(s, "FogColor", fogcolor);
  SetShaderFloat(s, "exposure", 0.125f);
  float facing = sunInFront ? 1.0f : -1.0f;
  SetShaderVec3(s, "lightvector", TVec3{0, 0, -facing});
  TVec3 pos{sunOnScreen.x, sunOnScreen.y, facing};
  SetShaderVec3(s, "screenlightpos", pos);
  float len = std::sqrt(pos.x * pos.x + pos.y * pos.y + pos.z * pos.z);
  SetShaderVec3(s, "screenlightposn", TVec3{pos.x / len, pos.y / len, pos.z / len});
}

const char* const kPostFilters[] = {"postfilter_distancefog_bloom.frag", "postfilter_distancefog_bloom_godrays.frag",
                                    "postfilter_distancefog_bloom_ssao.frag",
                                    "postfilter_distancefog_bloom_godrays_ssao.frag"};

TEST_F(DemoShaderTest, AssetNamesAreUniqueByBareFileName) {
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(AssetDir())) {
    if (!entry.is_regular_file()) continue;
    std::string name = LowerAscii(entry.path().filename().string());
    EXPECT_TRUE(seen.insert(name).second) << "two assets named " << name;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("#version"), std::string::npos) << name;
  }
}

// Each demo material loads warning-free (given the textures the asset
// generator makes) with its shader linked and the render state it needs.
TEST_F(DemoShaderTest, MaterialsLoadWithTheirShadersAndStates) {
  std::string dir = TestDir("demomaterials");
  const uint32_t faces[6] = {0xFF8090A0, 0xFF8090A0, 0xFFA0C0FF, 0xFF405060, 0xFF8090A0, 0xFF8090A0};
  std::vector<uint8_t> cube = CubeMapDds(faces);
  WriteTextFile(dir + "/ashgrove_sky_001.dds", std::string(cube.begin(), cube.end()));
  Ref<TPixmap> sprite = CreatePixmap(8, 8, PF_RGBA8888);
  sprite->ClearPixels(0x80FFFFFF);
  ASSERT_EQ(SavePixmapDDS(sprite, dir + "/softdust.dds"), 1);
  ASSERT_EQ(SavePixmapDDS(sprite, dir + "/cloud06.dds"), 1);
  RegisterAbstractPath(dir);

  struct Case {
    const char* mat;
    const char* vert;
    const char* frag;
    int blend, depthmask, cullface, castshadows;
    GLenum texture0;
  };
  const Case cases[] = {
      {"Abstract::water.mat", "water.vert", "water.frag", 0, 1, 0, 0, 0},
      {"abstract::Ashgrove_Sky_001.mat", "sky.vert", "sky.frag", 0, 0, 1, 0, GL_TEXTURE_CUBE_MAP},
      {"abstract::Ashgrove_Sky_001_bloom.mat", "sky.vert", "sky_bloom.frag", 0, 0, 1, 0, GL_TEXTURE_CUBE_MAP},
      {"abstract::softdust.mat", "softparticle.vert", "softparticle.frag", BLEND_ALPHA, 0, 1, 0, GL_TEXTURE_2D},
      {"abstract::cloud06.mat", "softparticle.vert", "litparticle.frag", BLEND_ALPHA, 0, 1, 0, GL_TEXTURE_2D},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Ref<TMaterial> m = LoadMaterial(c.mat);
    ASSERT_TRUE(m) << c.mat;
    ASSERT_TRUE(m->shader) << c.mat;
    EXPECT_EQ(m->shader->compiled, 1) << c.mat;
    EXPECT_EQ(StripDir(m->shader->vertpath), LowerAscii(c.vert)) << c.mat;
    EXPECT_EQ(StripDir(m->shader->fragpath), LowerAscii(c.frag)) << c.mat;
    EXPECT_EQ(m->blendmode, c.blend) << c.mat;
    EXPECT_EQ(m->depthmask, c.depthmask) << c.mat;
    EXPECT_EQ(m->cullface, c.cullface) << c.mat;
    EXPECT_EQ(m->castshadows, c.castshadows) << c.mat;
    if (c.texture0) {
      ASSERT_TRUE(m->texture[0]) << c.mat;
      EXPECT_EQ(GLenum(m->texture[0]->target()), c.texture0) << c.mat;
    }
    for (const std::string& line : log.lines) {
      EXPECT_EQ(line.find("Warning"), std::string::npos) << c.mat << ": " << line;
      EXPECT_EQ(line.find("Error"), std::string::npos) << c.mat << ": " << line;
    }
  }
}

// Every program takes the uniforms that are sent to it, by name from the demo
// and through the cached built-in handles from the engine, with the types
// they are sent as: a type mismatch is a GL error, a misspelt or unused
// name a missing-uniform warning or an inactive built-in.
TEST_F(DemoShaderTest, ProgramsTakeTheirUniformsWithoutError) {
  BuiltInUniformSource.currentCamera = [](TShaderCameraState& state) {
    state.nearRange = 0.1f;
    state.farRange = 1000.0f;
    state.zoom = 1.0f;
    state.position = TVec3{1, 2, 3};
    return true;
  };
  CurrentMeshLayerRange = 40;
  CurrentMeshLayerHeight = 1.5f;
  auto postFilter = [](TShader* s) {
    SetPostFilterUniforms(s, TVec2{0.1f, 1000}, TVec2{0, 1000}, TVec4{1, 1, 1, 1}, true);
  };
  // What batch and emitter drawing send through the cached handles.
  auto batch = [](TShader* s) { SetUniformMatrix4f(s->uniform_MeshMatrix, kIdentity); };
  auto particles = [](TShader* s) {
    SetUniformf(s->uniform_particlecount, 10);
    SetUniformf(s->uniform_RotationSpeed, 1);
    SetUniformf(s->uniform_particlecycle, 0.5f);
    SetUniformf(s->uniform_particletick, 100);
    SetUniform2f(s->uniform_particleradius, 0.5f, 1.0f);
  };
  struct Case {
    const char* vert;
    const char* frag;
    std::function<void(TShader*)> set;
    std::vector<const char*> builtIns;  // engine uniforms the program must use
  };
  const Case cases[] = {
      {"postfilter.vert", kPostFilters[0], postFilter, {"buffersize"}},
      {"postfilter.vert", kPostFilters[1], postFilter, {"buffersize"}},
      {"postfilter.vert", kPostFilters[2], postFilter, {"buffersize", "camerazoom"}},
      {"postfilter.vert", kPostFilters[3], postFilter, {"buffersize", "camerazoom"}},
      {"postfilter.vert", "bloomblurx.frag", [](TShader*) {}, {"buffersize"}},
      {"CameraMotionBlur.vert", "CameraMotionBlur.frag",
       [](TShader* s) {
         SetShaderVec2(s, "motionblurvector", TVec2{0.001f, -0.002f});
         SetShaderFloat(s, "rndS", 1.5f);
         SetShaderVec3(s, "BlurWidth", TVec3{0.01f, 0, -0.05f});
       },
       {"buffersize"}},
      {"sky.vert", "sky.frag", batch, {"MeshMatrix"}},
      {"sky.vert", "sky_bloom.frag", batch, {"MeshMatrix"}},
      {"water.vert", "water.frag",
       [&](TShader* s) {
         batch(s);
         SetShaderVec3(s, "sunposition", TVec3{5000, 8000, 3000});
       },
       {"MeshMatrix", "CameraPosition", "camerarange", "buffersize", "AppTime"}},
      {"vegetation.vert", "vegetation.frag", batch,
       {"MeshMatrix", "CameraPosition", "AppTime", "meshlayerrange", "MeshLayerHeight"}},
      {"vegetation_shadow.vert", "vegetation_shadow.frag", batch, {"MeshMatrix", "AppTime", "MeshLayerHeight"}},
      {"softparticle.vert", "softparticle.frag",
       [&](TShader* s) {
         particles(s);
         SetShaderVec2(s, "camerarange", TVec2{0.1f, 1000});
       },
       {"ParticleOffset", "ParticleRadius", "ParticleCycle", "ParticleCount", "RotationSpeed", "buffersize"}},
      {"softparticle.vert", "litparticle.frag", particles,
       {"ParticleOffset", "ParticleRadius", "ParticleCycle", "ParticleCount", "RotationSpeed", "buffersize"}},
  };
  TestFramebuffer fb(8, 8);
  for (const Case& c : cases) {
    std::string label = std::string(c.vert) + " + " + c.frag;
    LogCapture log;
    Ref<TShader> s = LoadShader(std::string("abstract::") + c.vert, std::string("abstract::") + c.frag);
    ASSERT_TRUE(s) << label;
    SetShader(s);
    ASSERT_EQ(ActiveShader(), s.Get()) << label;
    c.set(s);
    for (const char* name : c.builtIns)
      EXPECT_GE(glGetUniformLocation(GLuint(s->program), name), 0) << label << " does not use " << name;
    DrawFullScreenQuad();
    SetShader(nullptr);
    EXPECT_EQ(DrainGLErrors(), "") << label;
    for (const std::string& line : log.lines) {
      EXPECT_EQ(line.find("Warning"), std::string::npos) << label << ": " << line;
      EXPECT_EQ(line.find("Error"), std::string::npos) << label << ": " << line;
    }
  }
}

// Distance fog: scenery before the fog's start keeps its colour, scenery past
// its end takes the fog colour, half-way gives half of each. The fog colour's
// alpha caps the share of fog. Sky pixels (depth 1) show the sky's unlit
// colour under at most a light haze: never more fog than scenery at the far
// range gets, and however thick the fog, most of the sky's own colour. Every
// post filter fogs alike.
TEST_F(DemoShaderTest, DistanceFogCoversFarSceneryAndHazesTheSkyLightly) {
  const float n = 1, f = 101;
  // Pixels: z = 1 (before the fog), 11 (half-way), 50 (past its end), sky.
  const float depth[4] = {DepthOf(1, n, f), DepthOf(11, n, f), DepthOf(50, n, f), 1.0f};
  Ref<TTexture> lit = Flat(4, 1, {255, 0, 0, 255});
  Ref<TTexture> z = DepthTexture(4, 1, [&](int x, int) { return depth[x]; });
  Ref<TTexture> normals = Flat(4, 1, {128, 128, 255, 0});
  Ref<TTexture> surface = Flat(4, 1, {0, 255, 0, 255});
  struct Case {
    float alpha;
    Rgba want[3];
  };
  const Case cases[] = {
      {1.0f, {{255, 0, 0}, {128, 0, 128}, {0, 0, 255}}},
      {0.5f, {{255, 0, 0}, {191, 0, 64}, {128, 0, 128}}},
      {0.0f, {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}}},
  };
  for (const char* filter : kPostFilters) {
    for (const Case& c : cases) {
      const std::string label = std::string(filter) + " fog alpha " + std::to_string(c.alpha);
      RunPostFilter(filter, 4, 1, {lit, z, normals, nullptr, nullptr, surface}, [&](TShader* s) {
        SetPostFilterUniforms(s, TVec2{n, f}, TVec2{6, 16}, TVec4{0, 0, 1, c.alpha});
      });
      for (int x = 0; x < 3; ++x) ExpectNear(Read(x, 0), c.want[x], 3, label + " pixel " + std::to_string(x));
      // The sky behind the fully fogged scenery keeps most of its green.
      const Rgba sky = Read(3, 0);
      EXPECT_EQ(sky.r, 0) << label << " sky " << sky;
      EXPECT_GE(sky.g, 0.7 * 255) << label << " sky " << sky;
      EXPECT_NEAR(sky.g + sky.b, 255, 3) << label << " sky " << sky;
      if (c.alpha == 0) ExpectNear(sky, {0, 255, 0}, 1, label + " unfogged sky");
    }
    // Fog that ends far beyond the camera's range: the sky gets the same thin
    // share as the farthest scenery, (101 - 6) / 1000 of the fog.
    RunPostFilter(filter, 4, 1, {lit, z, normals, nullptr, nullptr, surface}, [&](TShader* s) {
      SetPostFilterUniforms(s, TVec2{n, f}, TVec2{6, 1006}, TVec4{0, 0, 1, 1});
    });
    ExpectNear(Read(3, 0), {0, 231, 24}, 3, std::string(filter) + " sky under thin fog");
  }
}

// Bloom adds the blurred level (unit 3) four times and the full-size source
// (unit 4) once, both scaled by the exposure; with bloom off both units are
// empty and the scene is unchanged.
TEST_F(DemoShaderTest, BloomAddsBothLevelsScaledByExposure) {
  Ref<TTexture> lit = Flat(2, 1, {40, 40, 40, 255});
  Ref<TTexture> z = DepthTexture(2, 1, [](int, int) { return 0.5f; });
  Ref<TTexture> blurred = Flat(2, 1, {128, 0, 0, 255}, TEXFILTER_SMOOTH);
  Ref<TTexture> source = ColourTexture(2, 1, [](int x, int) { return x == 1 ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 0, 255}; });
  auto uniforms = [](TShader* s) { SetPostFilterUniforms(s, TVec2{1, 100}, TVec2{0, 10}, TVec4{1, 1, 1, 0}); };
  RunPostFilter(kPostFilters[0], 2, 1, {lit, z, nullptr, blurred, source, nullptr}, uniforms);
  ExpectNear(Read(0, 0), {40 + 64, 40, 40}, 2, "glow of the blurred level");
  ExpectNear(Read(1, 0), {40 + 64, 40 + 32, 40}, 2, "and of the source");
  RunPostFilter(kPostFilters[0], 2, 1, {lit, z, nullptr, nullptr, nullptr, nullptr}, uniforms);
  ExpectNear(Read(1, 0), {40, 40, 40}, 1, "bloom off");
}

// God rays: with the sun in front of the camera above a horizon, dark
// scenery just below the sky brightens towards the sun; with the sun behind
// the camera, or without the god-ray variant, it stays dark.
TEST_F(DemoShaderTest, GodRaysLightSceneryTowardsTheSun) {
  const int w = 16, h = 16;
  Ref<TTexture> lit = Flat(w, h, {0, 0, 0, 255});
  // Sky (depth 1, white) in the upper half, scenery in the lower.
  Ref<TTexture> z = DepthTexture(w, h, [](int, int y) { return y >= 8 ? 1.0f : 0.5f; });
  Ref<TTexture> surface = Flat(w, h, {255, 255, 255, 255});
  auto run = [&](const char* filter, bool inFront) {
    RunPostFilter(filter, w, h, {lit, z, nullptr, nullptr, nullptr, surface}, [&](TShader* s) {
      SetPostFilterUniforms(s, TVec2{1, 100}, TVec2{0, 10}, TVec4{1, 1, 1, 0}, inFront, TVec2{0.5f, 0.9f});
    });
    return Read(8, 6);
  };
  for (const char* filter : {kPostFilters[1], kPostFilters[3]}) {
    EXPECT_GT(run(filter, true).r, 20) << filter;
    EXPECT_EQ(run(filter, false).r, 0) << filter << " sun behind the camera";
  }
  EXPECT_EQ(run(kPostFilters[0], true).r, 0) << "no god rays in the plain filter";
}

// God rays read as light between occluders: under a sun just above a bar of
// scenery with one gap, dark ground in line with the gap is lit more than
// ground in line with the bar, while the open sky around the sun gains no
// more than a modest glow over the plain filter's and does not saturate.
TEST_F(DemoShaderTest, GodRaysShineThroughGapsWithoutWashingOutTheSky) {
  const int w = 32, h = 32;
  // Rows from the bottom: ground below 18, the bar from 18 to 23 with a gap
  // in columns 13 to 18, open sky from 24.
  auto isSky = [](int x, int y) { return y >= 24 || (y >= 18 && x >= 13 && x <= 18); };
  Ref<TTexture> lit = Flat(w, h, {20, 20, 20, 255});
  Ref<TTexture> z = DepthTexture(w, h, [&](int x, int y) { return isSky(x, y) ? 1.0f : 0.5f; });
  // The sky's own colour, as pale and bright near the sun as the demo's.
  Ref<TTexture> surface = Flat(w, h, {205, 212, 222, 255});
  auto run = [&](const char* filter) {
    RunPostFilter(filter, w, h, {lit, z, nullptr, nullptr, nullptr, surface}, [&](TShader* s) {
      SetPostFilterUniforms(s, TVec2{1, 100}, TVec2{0, 10}, TVec4{1, 1, 1, 0}, true, TVec2{0.5f, 0.95f});
    });
    std::vector<Rgba> pixels;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels.push_back(Read(x, y));
    return pixels;
  };
  const std::vector<Rgba> plain = run(kPostFilters[0]);
  auto at = [&](const std::vector<Rgba>& p, int x, int y) { return p[size_t(y * w + x)]; };
  for (const char* filter : {kPostFilters[1], kPostFilters[3]}) {
    const std::vector<Rgba> rays = run(filter);
    const Rgba gap = at(rays, 16, 12), barLeft = at(rays, 6, 12), barRight = at(rays, 26, 12);
    EXPECT_GT(gap.r, at(plain, 16, 12).r + 10) << filter << " ground below the gap " << gap;
    EXPECT_GT(gap.r, barLeft.r + 10) << filter << " " << gap << " against " << barLeft;
    EXPECT_GT(gap.r, barRight.r + 10) << filter << " " << gap << " against " << barRight;
    for (int y = 24; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgba sky = at(rays, x, y), before = at(plain, x, y);
        for (const auto& [with, without] : {std::pair{sky.r, before.r}, {sky.g, before.g}, {sky.b, before.b}}) {
          EXPECT_LT(with, 250) << filter << " open sky at " << x << "," << y << " " << sky;
          EXPECT_LE(with, without + 30) << filter << " open sky at " << x << "," << y << " " << sky << " without "
                                        << before;
        }
      }
  }
}

// Ambient occlusion darkens the floor of a trench between nearer ground and
// leaves open flat ground exactly as lit.
TEST_F(DemoShaderTest, AmbientOcclusionDarkensCreasesOnly) {
  const int w = 16, h = 16;
  const float n = 0.1f, f = 100;
  Ref<TTexture> lit = Flat(w, h, {200, 200, 200, 255});
  // Ground 2 units ahead facing the camera, with a trench 0.4 deeper in
  // columns 7 and 8.
  Ref<TTexture> z = DepthTexture(w, h, [&](int x, int) { return DepthOf(x == 7 || x == 8 ? 2.4f : 2.0f, n, f); });
  Ref<TTexture> normals = Flat(w, h, {128, 128, 255, 0});
  auto run = [&](const char* filter, int x) {
    RunPostFilter(filter, w, h, {lit, z, normals, nullptr, nullptr, nullptr}, [&](TShader* s) {
      SetPostFilterUniforms(s, TVec2{n, f}, TVec2{50, 60}, TVec4{1, 1, 1, 0});
    });
    return Read(x, 8);
  };
  for (const char* filter : {kPostFilters[2], kPostFilters[3]}) {
    EXPECT_LT(run(filter, 7).r, 185) << filter << " trench floor";
    ExpectNear(run(filter, 2), {200, 200, 200}, 0, std::string(filter) + " open ground");
  }
  ExpectNear(run(kPostFilters[0], 7), {200, 200, 200}, 0, "no occlusion in the plain filter");
}

// The last bloom level blurs: a bright spot of the level above (twice the
// size) spreads to pixels around it, dimmer than at its centre, and no more
// than two pixels away.
TEST_F(DemoShaderTest, BloomBlurSpreadsABrightSpot) {
  auto spot = [](int x, int y) {
    return x >= 14 && x < 18 && y >= 14 && y < 18 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
  };
  Ref<TTexture> above = ColourTexture(32, 32, spot, TEXFILTER_SMOOTH);
  RunPass("postfilter.vert", "bloomblurx.frag", 16, 16, above, {above}, [](TShader*) {});
  int centre = Read(8, 8).r, near = Read(10, 8).r, diagonal = Read(9, 9).r, far = Read(12, 8).r;
  EXPECT_GT(centre, near);
  EXPECT_LT(centre, 255);
  EXPECT_GT(near, 0);
  EXPECT_GT(diagonal, 0);
  EXPECT_EQ(far, 0);
}

// Motion blur with a still camera gives the image back unchanged; turning
// smears an edge across the turn, and leaves pixels away from it alone.
TEST_F(DemoShaderTest, MotionBlurKeepsAStillImageAndSmearsAMovingOne) {
  const int w = 16, h = 4;
  Ref<TTexture> image = ColourTexture(
      w, h, [](int x, int y) { return x < 8 ? Rgba{0, 10 * y, 0, 255} : Rgba{255, 10 * y, 255, 255}; }, TEXFILTER_SMOOTH);
  Ref<TTexture> noise = ColourTexture(4, 4, [](int x, int y) { return Rgba{(x * 67 + y * 131) % 256, 0, 0, 255}; });
  noise->SetFilter(TEXFILTER_PIXEL);
  auto run = [&](TVec2 turn) {
    RunPass("CameraMotionBlur.vert", "CameraMotionBlur.frag", w, h, image, {image, noise}, [&](TShader* s) {
      SetShaderVec2(s, "motionblurvector", turn);
      SetShaderFloat(s, "rndS", 0.7f);
      SetShaderVec3(s, "BlurWidth", TVec3{0, 0, 0});
    });
  };
  run(TVec2{0, 0});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ExpectNear(Read(x, y), x < 8 ? Rgba{0, 10 * y, 0} : Rgba{255, 10 * y, 255}, 0,
                 "still at " + std::to_string(x) + ", " + std::to_string(y));
  run(TVec2{0.25f, 0});
  EXPECT_GT(Read(7, 1).r, 20);
  EXPECT_LT(Read(8, 1).r, 235);
  EXPECT_EQ(Read(0, 1).r, 0);
  EXPECT_EQ(Read(15, 1).r, 255);
}

// The sky writes the geometry buffer as an unlit surface: the cube map's
// colour in the view direction, a normal facing the viewer without specular,
// and, in the main view's bloom form only, the part brighter than the bulk
// of the sky as bloom source.
TEST_F(DemoShaderTest, SkyWritesItsColourAndOnlyItsBrightPartGlows) {
  std::string dir = TestDir("skyshader");
  const uint32_t faces[6] = {0xFF204060, 0xFF204060, 0xFF204060, 0xFF204060, 0xFFE6E6FF, 0xFF204060};
  std::vector<uint8_t> bytes = CubeMapDds(faces);
  WriteTextFile(dir + "/sky.dds", std::string(bytes.begin(), bytes.end()));
  Ref<TTexture> cube = LoadTexture(dir + "/sky.dds");
  ASSERT_TRUE(cube);
  Ref<TBuffer> gbuffer = CreateBuffer(4, 4, BUFFER_COLOR0 | BUFFER_COLOR1 | BUFFER_NORMAL);
  ASSERT_TRUE(gbuffer);
  auto read = [](GLenum attachment) {
    glReadBuffer(attachment);
    Rgba c = Read(1, 2);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    return c;
  };
  for (const char* frag : {"sky.frag", "sky_bloom.frag"}) {
    BeginScene(gbuffer, TVec4{0, 0, 0, 0});
    BindTexture(cube, 0);
    Ref<TShader> s = LoadShader("abstract::sky.vert", std::string("abstract::") + frag);
    ASSERT_TRUE(s);
    SetShader(s);
    SetUniformMatrix4f(s->uniform_MeshMatrix, kIdentity);
    glColor4f(1, 1, 1, 1);
    // A square ahead: the pixels in its middle look along +z.
    glBegin(GL_QUADS);
    glVertex3f(-1, -1, 0.5f);
    glVertex3f(1, -1, 0.5f);
    glVertex3f(1, 1, 0.5f);
    glVertex3f(-1, 1, 0.5f);
    glEnd();
    SetShader(nullptr);
    ExpectNear(read(GL_COLOR_ATTACHMENT0_EXT), {230, 230, 255}, 4, std::string(frag) + " colour");
    Rgba normal = read(GL_COLOR_ATTACHMENT1_EXT);
    ExpectNear(normal, {128, 128, 255}, 1, std::string(frag) + " normal");
    EXPECT_EQ(normal.a, 0) << frag << " specular";
    Rgba glow = read(GL_COLOR_ATTACHMENT2_EXT);
    if (std::string(frag) == "sky.frag")
      ExpectNear(glow, {0, 0, 0}, 0, "no bloom from the reflection's sky");
    else
      ExpectNear(glow, {155, 155, 230}, 8, "the bright sky glows");
  }
}

// The water seen from above: where the scene lies right behind the surface
// (the shore) it shows the scene; over deep water a dark water colour with a
// little reflection straight down. Seen from below (the ground's triangles
// wind the other way on screen) it is a flat darkened water colour.
TEST_F(DemoShaderTest, WaterShowsShoreDepthAndUnderside) {
  const int w = 8, h = 8;
  const float n = 1, f = 100;
  Ref<TTexture> reflection = Flat(w, h, {0, 0, 255, 255});
  Ref<TTexture> scene = Flat(w, h, {200, 100, 50, 255});
  Ref<TBuffer> target = CreateBuffer(w, h, BUFFER_COLOR);
  ASSERT_TRUE(target);
  Ref<TShader> s = LoadShader("abstract::water.vert", "abstract::water.frag");
  ASSERT_TRUE(s);
  BuiltInUniformSource.currentCamera = [](TShaderCameraState& state) {
    state.nearRange = 1;
    state.farRange = 100;
    state.position = TVec3{0, 0, 0};
    return true;
  };
  // A camera at the origin looking straight down at water 5 units below, as
  // the camera pass loads it: engine x, z, y become OpenGL eye x, y, z.
  const float view[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  const float water[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -5, 0, 1};
  auto draw = [&](float sceneDistance, GLenum frontFace) {
    Ref<TTexture> depth = DepthTexture(w, h, [&](int, int) { return DepthOf(sceneDistance, n, f); });
    BeginScene(target, TVec4{0, 0, 0, 1}, n, f);
    glLoadMatrixf(view);
    BindTexture(reflection, 0);
    BindTexture(depth, 2);
    BindTexture(scene, 4);
    SetShader(s);
    SetUniformMatrix4f(s->uniform_MeshMatrix, water);
    glColor4f(1, 1, 1, 1);
    glFrontFace(frontFace);
    // One cell of the ground, wound as the ground's cells are.
    glBegin(GL_TRIANGLES);
    const float a[3] = {-0.5f, 0, -0.5f}, b[3] = {-0.5f, 0, 0.5f}, c[3] = {0.5f, 0, 0.5f}, d[3] = {0.5f, 0, -0.5f};
    for (const float* v : {a, b, c, a, c, d}) glVertex3fv(v);
    glEnd();
    glFrontFace(GL_CCW);
    SetShader(nullptr);
    glLoadIdentity();
    return Read(w / 2, h / 2);
  };
  ExpectNear(draw(5, GL_CW), {200, 100, 50}, 2, "shore");
  Rgba deep = draw(50, GL_CW);
  ExpectNear(deep, {64, 64, 64}, 8, "deep water");
  EXPECT_GT(deep.b, deep.r) << "deep water reflects a little";
  ExpectNear(draw(50, GL_CCW), {157, 107, 82}, 3, "underside");
}

// Vegetation fades out towards the edge of its layer's square: a plant at the
// camera is drawn whole, one in the last fifth of the range partly (dithered),
// one beyond the range not at all.
TEST_F(DemoShaderTest, VegetationFadesTowardsTheLayerEdge) {
  const int w = 16, h = 16;
  Ref<TBuffer> target = CreateBuffer(w, h, BUFFER_COLOR);
  ASSERT_TRUE(target);
  Ref<TTexture> leaf = Flat(2, 2, {0, 255, 0, 255});
  BindTexture(leaf, 0);
  CurrentMeshLayerRange = 50;
  CurrentMeshLayerHeight = 100;  // so tall that the quad barely sways
  Ref<TShader> s = LoadShader("abstract::vegetation.vert", "abstract::vegetation.frag");
  ASSERT_TRUE(s);
  auto drawn = [&](float cameraX) {
    static float camera = 0;
    camera = cameraX;
    BuiltInUniformSource.currentCamera = [](TShaderCameraState& state) {
      state.nearRange = 0.1f;
      state.farRange = 100;
      state.position = TVec3{camera, 0, 0};
      return true;
    };
    BeginScene(target, TVec4{1, 0, 0, 1});
    SetShader(s);
    SetUniformMatrix4f(s->uniform_MeshMatrix, kIdentity);
    glColor4f(1, 1, 1, 1);
    DrawFullScreenQuad();
    SetShader(nullptr);
    int count = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) count += Read(x, y).g == 255;
    return count;
  };
  EXPECT_EQ(drawn(0), w * h);
  int edge = drawn(45);  // fade 0.5
  EXPECT_GT(edge, w * h / 4);
  EXPECT_LT(edge, w * h * 3 / 4);
  EXPECT_EQ(drawn(60), 0);
}

// Soft particles fade where the scene lies just behind them, over the
// particle's radius; in the open they keep their full alpha.
TEST_F(DemoShaderTest, SoftParticlesFadeNearTheScene) {
  const int w = 8, h = 8;
  const float n = 1, f = 100;
  Ref<TTexture> scene = DepthTexture(w, h, [&](int, int) { return DepthOf(10, n, f); });
  Ref<TBuffer> target = CreateBuffer(w, h, BUFFER_COLOR);
  ASSERT_TRUE(target);
  Ref<TShader> s = LoadShader("abstract::softparticle.vert", "abstract::softparticle.frag");
  ASSERT_TRUE(s);
  auto alphaAt = [&](float distance) {
    BeginScene(target, TVec4{0, 0, 0, 0}, n, f);
    BindTexture(nullptr, 0);
    BindTexture(scene, 1);
    SetShader(s);
    SetShaderVec2(s, "camerarange", TVec2{n, f});
    SetUniformf(s->uniform_particlecount, 1);
    SetUniformf(s->uniform_particlecycle, 0.5f);  // half-way through its life: fully faded in
    SetUniformf(s->uniform_RotationSpeed, 0);
    SetUniform2f(s->uniform_particleradius, distance, distance);  // covers the view at any distance
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    for (int corner = 0; corner < 4; ++corner) glVertex4f(0, 0, -distance, float(corner));
    glEnd();
    SetShader(nullptr);
    return Read(w / 2, h / 2).a;
  };
  EXPECT_NEAR(alphaAt(2), 255, 1);  // 8 units in front of the scene, radius 2
  int close = alphaAt(9.5f);        // 0.5 in front, radius 9.5
  EXPECT_GT(close, 0);
  EXPECT_LT(close, 40);
}

}  // namespace
