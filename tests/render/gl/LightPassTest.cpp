// The deferred light pass on Mesa, through the whole chain: RenderWorld
// fills the geometry buffer, RenderLights lights it, the pixels are read
// back. Ambient, directional, point and spot lights, the light texture, the
// camera inside a volume, a mirrored camera, an uncleared target, and the
// state the pass leaves.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "LightScene.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Pixmap.h"
#include "gfx/Texture.h"
#include "support/FatalText.h"
#include "entity/Pivot.h"

namespace {

using LightPass = LightScene;

// |a - b| <= tolerance in each of the three channels.
::testing::AssertionResult Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
    if (d > tolerance || d < -tolerance) return ::testing::AssertionFailure() << std::hex << a << " vs " << b;
  }
  return ::testing::AssertionSuccess();
}

// rgb x light, per channel, rounded, as 0xRRGGBB.
uint32_t Times(uint32_t rgb, const TVec3& light) {
  const float f[3] = {light.x, light.y, light.z};
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const int shift = 16 - 8 * c;
    const int v = std::clamp(int(std::lround(float(rgb >> shift & 0xFF) * f[c])), 0, 255);
    out |= uint32_t(v) << shift;
  }
  return out;
}

float Off(float) { return 0; }
float Halve(float i) { return i * 0.5f; }

}  // namespace

TEST_F(LightPass, AmbientOnlyGivesTheSurfaceColourTimesTheAmbientLightAndTheSkyUnlit) {
  Ref<TMesh> wall = Wall(10, 0xE69A4C);
  wall->SetScale(Vec3(3, 1, 3));  // leaves sky around it
  world->ambientlight = Vec3(0.6f, 0.4f, 0.9f);
  LitFrame();
  const uint32_t albedo = Albedo(kW / 2, kH / 2);
  ASSERT_EQ(albedo, 0xE69A4Cu) << "the wall is in view";
  EXPECT_TRUE(Near(Pixel(kW / 2, kH / 2), Times(albedo, world->ambientlight), 2));
  EXPECT_TRUE(Near(Pixel(2, 2), kSky, 1)) << "the sky passes through unlit";
}

TEST_F(LightPass, EachCamerasFirstFullScreenPassReplacesWhatAnUnclearedTargetHeld) {
  // A reflection's light target is not cleared: blending the first pass
  // onto it would add last frame's light.
  Ref<TMesh> wall = Wall(10, 0x808080);
  wall->SetScale(Vec3(3, 1, 3));  // leaves sky around it
  world->ambientlight = Vec3(0.5f);
  for (bool directional : {false, true}) {
    SCOPED_TRACE(directional ? "directional" : "ambient");
    TDirectionalLight* sun = nullptr;
    if (directional) {
      sun = CreateDirectionalLight();
      sun->castShadows = 0;
      sun->color = Vec4(0, 0, 0, 0);  // no light of its own: ambient only
    }
    SetBuffer(target);
    SetColor(Vec4(1, 1, 1, 1));
    ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    LitFrame(false);
    EXPECT_TRUE(Near(Pixel(kW / 2, kH / 2), Times(Albedo(kW / 2, kH / 2), world->ambientlight), 2));
    EXPECT_TRUE(Near(Pixel(2, 2), kSky, 1)) << "the sky as well";
    if (sun) sun->Free();
  }
}

TEST_F(LightPass, ADirectionalLightFromPlusXLightsASphereByNDotL) {
  Ref<TMesh> sphere = CreateSphere(32);
  sphere->Paint(Colour(0xFFFFFF), 0);
  sphere->SetScale(Vec3(1.5f));
  sphere->SetPosition(Vec3(0, 0, 3.5f));
  world->ambientlight = Vec3(0.05f);
  TDirectionalLight* sun = CreateDirectionalLight();
  sun->castShadows = 0;
  sun->SetRotation(Vec3(0, 90, 0));
  ASSERT_NEAR(sun->mat.K().x, -1, 1e-4) << "the light shines along -x";
  LitFrame();

  // Along the sphere's horizontal diameter: each pixel against the
  // analytic normal where its ray meets the sphere.
  const TVec3 eye = camera->mat.Translation(), c = sphere->mat.Translation();
  const int row = kH / 2;
  double plus = 0, minus = 0;
  int checked = 0;
  for (int x = 0; x < kW; ++x) {
    const TVec3 d = camera->ToWorld(Vec3(float(x) + 0.5f, float(row) + 0.5f, 1)).Minus(eye).Normalize();
    const TVec3 oc = eye.Minus(c);
    const float b = Dot(oc, d), disc = b * b - (Dot(oc, oc) - 1.5f * 1.5f);
    if (disc <= 0.05f) continue;  // misses, or grazes the rim
    const TVec3 n = eye.Plus(d.Scale(-b - std::sqrt(disc))).Minus(c).Normalize();
    const float expected = std::min(255 * (0.05f + std::max(n.x, 0.0f)), 255.0f);
    const int got = Green(Pixel(x, row));
    EXPECT_NEAR(got, expected, 14) << "x " << x << ", n.x " << n.x;
    (n.x > 0 ? plus : minus) += got;
    ++checked;
  }
  EXPECT_GT(checked, 40);
  EXPECT_GT(plus, 3 * minus);
}

TEST_F(LightPass, TwoDirectionalLightsAddTheAmbientTermOnce) {
  Ref<TMesh> wall = Wall(10, 0xCCCCCC);
  world->ambientlight = Vec3(0.3f);
  // Both shine across the wall (N.L = 0): only the ambient term shows.
  for (float yaw : {90.0f, -90.0f}) {
    TDirectionalLight* sun = CreateDirectionalLight();
    sun->castShadows = 0;
    sun->SetRotation(Vec3(0, yaw, 0));
  }
  LitFrame();
  EXPECT_TRUE(Near(Pixel(kW / 2, kH / 2), Times(Albedo(kW / 2, kH / 2), world->ambientlight), 2));
}

TEST_F(LightPass, APointLightFadesWithDistanceToTheAmbientLevelAtItsRange) {
  FloorSeenFrom(Vec3(0, 6, 0), 0.1f);
  ASSERT_NEAR(camera->mat.K().y, -1, 1e-4);
  PointLight(Vec3(0, 1, 0), 4);
  LitFrame();

  const int ambient = Green(Times(Albedo(kW / 2, kH / 2), Vec3(0.1f)));
  std::vector<int> along;
  for (float x = 0; x <= 5.5f; x += 0.25f) along.push_back(GreenAt(Vec3(x, 0, 0)));
  EXPECT_GT(along.front(), ambient + 100);
  for (size_t i = 1; i < along.size(); ++i) EXPECT_LE(along[i], along[i - 1]) << "at x " << float(i) * 0.25f;
  // The floor leaves the light's reach at sqrt(4^2 - 1^2) = 3.87.
  for (float x : {4.0f, 4.5f, 5.5f}) EXPECT_NEAR(GreenAt(Vec3(x, 0, 0)), ambient, 2) << x;
  EXPECT_NEAR(GreenAt(Vec3(0, 0, 3.9f)), ambient, 2);

  // From inside the light's sphere the floor is lit the same way.
  const int below = along.front();
  LookDown(Vec3(0, 2, 0));
  LitFrame();
  EXPECT_NEAR(GreenAt(Vec3(0, 0, 0)), below, 3);
  EXPECT_GT(GreenAt(Vec3(1, 0, 0)), ambient + 60);
}

TEST_F(LightPass, InverseSquareFalloffIsSteeperAndEndsAtTheRange) {
  FloorSeenFrom(Vec3(0, 6, 0), 0);
  TPointLight* light = PointLight(Vec3(0, 0.5f, 0), 4);
  LitFrame();
  const int linearNear = GreenAt(Vec3(0.5f, 0, 0)), linearFar = GreenAt(Vec3(2.5f, 0, 0));
  light->inversesquarefalloff = 1;
  LitFrame();
  const int squareNear = GreenAt(Vec3(0.5f, 0, 0)), squareFar = GreenAt(Vec3(2.5f, 0, 0));
  EXPECT_GT(squareNear, squareFar);
  EXPECT_LT(double(squareFar) / squareNear, double(linearFar) / linearNear);
  EXPECT_LE(GreenAt(Vec3(4.2f, 0, 0)), 1);
}

TEST_F(LightPass, AnIntensityCallbackChangesTheLightEveryFrame) {
  FloorSeenFrom(Vec3(0, 6, 0), 0);
  TPointLight* light = PointLight(Vec3(0, 1, 0), 4);
  light->intensityCallback = Halve;
  std::vector<int> frames;
  for (int i = 0; i < 3; ++i) {
    LitFrame();
    frames.push_back(GreenAt(Vec3(0, 0, 0)));
  }
  EXPECT_FLOAT_EQ(light->intensity, 0.125f);
  EXPECT_NEAR(frames[0], 2 * frames[1], 2);
  EXPECT_NEAR(frames[1], 2 * frames[2], 2);
  light->intensityCallback = Off;
  LitFrame();
  EXPECT_EQ(GreenAt(Vec3(0, 0, 0)), 0);
}

// Mended: the volumes were drawn with counter-clockwise front faces for
// every camera, so a mirrored camera saw their near sides, which lie in
// front of the scene, and lit nothing.
// Mended as well: under a mirroring parent the camera pass drew nothing
// for the light pass to light.
TEST_F(LightPass, AMirroredCameraStillSeesPointAndSpotLightsFromOutsideAndInside) {
  Ref<TMesh> wall = Wall(10, 0xCCCCCC);
  world->ambientlight = Vec3(0);
  Ref<TPivot> mirror = CreatePivot();
  struct Case {
    const char* kind;
    std::function<TLight*()> make;
  } cases[] = {
      {"point", [] { return static_cast<TLight*>(PointLight(Vec3(0.5f, 0.5f, 9), 3)); }},
      // Along +z from 3 units before the wall: a lit circle of radius 3 there.
      {"spot",
       [] {
         TSpotLight* spot = CreateSpotLight(6);
         spot->castShadows = 0;
         spot->SetPosition(Vec3(0.5f, 0.5f, 7));
         return static_cast<TLight*>(spot);
       }},
  };
  for (bool byParent : {false, true}) {
    // A water reflection's camera, mirrored by its own scale or its parent's.
    SCOPED_TRACE(byParent ? "mirrored by its parent" : "mirrored by its own scale");
    camera->SetParent(byParent ? mirror.Get() : nullptr, 0);
    camera->SetScale(byParent ? Vec3(1, 1, 1) : Vec3(1, -1, 1));
    mirror->SetScale(byParent ? Vec3(1, -1, 1) : Vec3(1, 1, 1));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      camera->SetPosition(Vec3(0), 1);
      TLight* light = c.make();
      LitFrame();
      EXPECT_GT(GreenAt(Vec3(0.5f, 0.5f, 10)), 80);
      EXPECT_EQ(GreenAt(Vec3(4, 0.5f, 10)), 0);
      camera->SetPosition(Vec3(0.5f, 0.5f, 7.5f), 1);  // inside the volume
      LitFrame();
      EXPECT_GT(GreenAt(Vec3(0.5f, 0.5f, 10)), 80);
      light->Free();
    }
  }
}

namespace {
// The real device without depth clamping: its extension names dropped.
class NoDepthClampDriver : public TGLDriver {
public:
  std::string String(GLenum name) override {
    std::string s = TGLDriver::String(name);
    if (name != GL_EXTENSIONS) return s;
    std::string kept;
    size_t start = 0;
    while (start < s.size()) {
      size_t end = s.find(' ', start);
      if (end == std::string::npos) end = s.size();
      const std::string ext = s.substr(start, end - start);
      if (!ext.empty() && ext.find("depth_clamp") == std::string::npos) kept += (kept.empty() ? "" : " ") + ext;
      start = end + 1;
    }
    return kept;
  }
};
}  // namespace

// Mended: the pass drew a light's volume by its far side only, which the
// camera's far plane clips away where the volume reaches beyond it: a
// light larger than the view (a room light, a short far range) lit
// nothing there, not even the floor right under it.
TEST_F(LightPass, ALightWhoseVolumeReachesBeyondTheFarPlaneLightsWhatItCovers) {
  Ref<TMesh> ground = Floor(0), wall = Wall(45, 0xCCCCCC);
  world->ambientlight = Vec3(0.05f);
  auto spot = [](const TVec3& p, float range, float intensity) {
    TSpotLight* l = CreateSpotLight(range);
    l->castShadows = 0;
    l->intensity = intensity;
    l->SetPosition(p);  // shining along +z
    return static_cast<TLight*>(l);
  };
  struct Case {
    const char* what;
    std::function<void()> look;
    std::function<TLight*()> make;
    TVec3 points[2];
  } cases[] = {
      {"point light around the camera",
       [this] { LookDown(Vec3(0, 6, 0)); },
       [] { return static_cast<TLight*>(PointLight(Vec3(0, 1, 0), 60)); },
       {Vec3(0, 0, 0), Vec3(3, 0, 1)}},
      {"point light in front of the camera",
       [this] {
         camera->SetRotation(Vec3(0));
         camera->SetPosition(Vec3(0));
       },
       [] { return static_cast<TLight*>(PointLight(Vec3(0, 0, 40), 20)); },
       {Vec3(0, 0, 45), Vec3(6, -4, 45)}},
      {"spot light around the camera",
       [this] {
         camera->SetRotation(Vec3(0));
         camera->SetPosition(Vec3(0));
       },
       [spot] { return spot(Vec3(0, 0, -1), 60, 3); },  // brighter: the wall is far
       {Vec3(0, 0, 45), Vec3(8, 5, 45)}},
      {"spot light in front of the camera",
       [this] {
         camera->SetRotation(Vec3(0));
         camera->SetPosition(Vec3(0));
       },
       [spot] { return spot(Vec3(0, 0, 30), 30, 1); },
       {Vec3(0, 0, 45), Vec3(4, 3, 45)}},
  };
  NoDepthClampDriver noClamp;
  struct RealDriverAgain {
    ~RealDriverAgain() { SetGLDriver(nullptr); }
  } restore;
  for (bool clamping : {true, false}) {
    SCOPED_TRACE(clamping ? "with the device's depth clamping" : "without depth clamping");
    SetGLDriver(clamping ? nullptr : &noClamp);
    if (!clamping) {
      ASSERT_FALSE(glExtensionSupported("GL_ARB_depth_clamp") || glExtensionSupported("GL_NV_depth_clamp"));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      c.look();
      TLight* light = c.make();
      CameraRange(camera, 0.1f, 1000);
      LitFrame();  // the occlusion answers catch up with the turned camera
      LitFrame();
      int unclipped[2];
      for (int i = 0; i < 2; ++i) unclipped[i] = GreenAt(c.points[i]);
      CameraRange(camera, 0.1f, 50);  // the volume reaches beyond the far plane
      LitFrame();
      for (int i = 0; i < 2; ++i) {
        EXPECT_GT(unclipped[i], 40) << "point " << i << " is lit";
        EXPECT_NEAR(GreenAt(c.points[i]), unclipped[i], 3) << "point " << i;
      }
      EXPECT_FALSE(glIsEnabled(GL_DEPTH_CLAMP)) << "the pass leaves clipping as it found it";
      light->Free();
    }
  }
}

TEST_F(LightPass, ASpotLightLightsItsConeWithASmoothEdgeAndAmbientOutside) {
  FloorSeenFrom(Vec3(0, 8, 0), 0.1f);
  TSpotLight* spot = CreateSpotLight(10);
  spot->castShadows = 0;
  LightConeAngles(spot, 20, 30);
  spot->SetRotation(Vec3(90, 0, 0));
  spot->SetPosition(Vec3(0, 4, 0));
  ASSERT_NEAR(spot->mat.K().y, -1, 1e-4) << "the spot light shines down";
  LitFrame();

  const int ambient = Green(Times(Albedo(kW / 2, kH / 2), Vec3(0.1f)));
  const float inner = 4 * std::tan(20 * std::numbers::pi_v<float> / 180),
              outer = 4 * std::tan(30 * std::numbers::pi_v<float> / 180);
  std::vector<int> along;
  std::set<int> band;
  for (float r = 0; r <= 3.5f; r += 0.05f) {
    const int g = GreenAt(Vec3(r, 0, 0));
    if (!along.empty()) {
      EXPECT_LE(g, along.back() + 1) << "at r " << r;
    }
    along.push_back(g);
    if (r < inner - 0.1f) {
      EXPECT_GT(g, ambient + 80) << "inside the inner cone at r " << r;
    }
    if (r > outer + 0.1f) {
      EXPECT_NEAR(g, ambient, 2) << "outside the cone at r " << r;
    }
    if (r > inner + 0.1f && r < outer - 0.1f) {
      EXPECT_GT(g, ambient + 2) << r;
      band.insert(g);
    }
  }
  EXPECT_GE(band.size(), 4u) << "a smooth band, not a step";
  // The cone is round: its edge lies as far out along z as along x (within
  // a pixel, a tenth of a unit here).
  auto edge = [&](const TVec3& axis) {
    float r = 0;
    while (r < 3.5f && GreenAt(axis.Scale(r)) > ambient + 30) r += 0.02f;
    return r;
  };
  EXPECT_NEAR(edge(Vec3(0, 0, 1)), edge(Vec3(1, 0, 0)), 0.12f);
  EXPECT_NEAR(edge(Vec3(-1, 0, 0)), edge(Vec3(1, 0, 0)), 0.12f);
}

TEST_F(LightPass, ASpotLightProjectsItsMaterialsTexture) {
  FloorSeenFrom(Vec3(0, 8, 0), 0);
  floor->Paint(Colour(0xFFFFFF), 0);
  // Red on the left half (s < 0.5), green on the right.
  Ref<TPixmap> picture = CreatePixmap(4, 4, PF_RGBA8888);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) picture->WritePixel(x, y, x < 2 ? 0xFFFF0000 : 0xFF00FF00);
  Ref<TTexture> texture = CreateTexture(4, 4);
  texture->SetPixels(picture);
  texture->SetFilter(TEXFILTER_PIXEL);
  Ref<TMaterial> material = CreateMaterial();
  material->texture[0] = texture;
  TSpotLight* spot = CreateSpotLight(10);
  spot->castShadows = 0;
  spot->SetRotation(Vec3(90, 0, 0));
  spot->SetPosition(Vec3(0, 4, 0));
  spot->material = material;
  LitFrame();
  // The light's +x is the world's +x.
  const TVec3 s = camera->FromWorld(Vec3(-1, 0, 0)), t = camera->FromWorld(Vec3(1, 0, 0));
  const uint32_t left = Pixel(int(s.x), int(s.y)), right = Pixel(int(t.x), int(t.y));
  EXPECT_GT(Channel(left, 16), 100);
  EXPECT_LT(Channel(left, 8), 10);
  EXPECT_GT(Channel(right, 8), 100);
  EXPECT_LT(Channel(right, 16), 10);
}

TEST_F(LightPass, WithoutAShownCameraOnlyTheDepthIsCopiedAndThePassLeavesItsState) {
  Ref<TMesh> wall = Wall(10, 0xCCCCCC);
  LitFrame();
  camera->Hide();
  SetBuffer(target);
  SetColor(Vec4(0, 0, 1, 1));
  ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
  SetColor(Vec4(1, 1, 1, 1));
  RenderLights(gbuffer);
  EXPECT_EQ(Pixel(kW / 2, kH / 2), 0x0000FFu);
  float depth = 1;
  glReadPixels(kW / 2, kH / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_LT(depth, 1.0f) << "the scene's depth is copied";

  camera->Show();
  LitFrame();
  GLint program = -1, mode = 0, bound[3] = {-1, -1, -1};
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  for (int unit = 0; unit < 3; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound[unit]);
  }
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(program, 0);
  EXPECT_EQ(mode, GL_PROJECTION);
  EXPECT_EQ(bound[0] | bound[1] | bound[2], 0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(LightPass, ANullBufferOrNoCurrentWorldIsAFatalError) {
  EXPECT_NE(FatalText([] { RenderLights(nullptr); }).find("RenderLights"), std::string::npos);
  FreeWorld(world);
  world = nullptr;
  EXPECT_NE(FatalText([this] { RenderLights(gbuffer); }).find("RenderLights"), std::string::npos);
  world = new TWorld();
}
