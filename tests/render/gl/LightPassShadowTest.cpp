// Shadows in the deferred light pass on Mesa, through the whole chain (the
// shadow maps rendered by RenderWorld, the geometry buffer lit by
// RenderLights, the pixels read back): a floor seen from above with a box
// floating between it and each kind of light; the floor behind the box
// against a floor point as far from the light in the open, at every light
// quality, with the quality switched off, and point lights with cube and
// unwrapped maps against each other.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

#include "LightScene.h"
#include "render/LightFunctions.h"

namespace {

class PassShadows : public LightScene {
protected:
  void SetUp() override {
    LightScene::SetUp();
    quality_ = GetShadowQuality();
    cube_ = TWorld::cubeShadowmaps;
    FloorSeenFrom(Vec3(0, 12, 0), 0.05f);
  }
  void TearDown() override {
    SetShadowQuality(quality_);
    TWorld::cubeShadowmaps = cube_;
    box = nullptr;
    LightScene::TearDown();
  }
  // A unit box floating at p, casting onto the floor.
  void Box(const TVec3& p) {
    box = CreateCube();
    box->Paint(Colour(0xCCCCCC), 0);
    box->SetPosition(p);
  }
  // The floor's brightness behind the box (at shadowed) and in the open (at
  // lit), after a frame at each light quality; quality 0 last.
  struct Sample {
    int quality, shadowed, lit;
  };
  std::vector<Sample> Samples(const TVec3& shadowed, const TVec3& lit) {
    std::vector<Sample> out;
    for (int q : {1, 2, 3, 0}) {
      SetShadowQuality(q);
      LitFrame();
      out.push_back({q, GreenAt(shadowed), GreenAt(lit)});
    }
    return out;
  }
  // Shadows at every quality halve the light at least; none at quality 0.
  static void ExpectShadows(const std::vector<Sample>& samples) {
    for (const Sample& s : samples) {
      SCOPED_TRACE("quality " + std::to_string(s.quality));
      EXPECT_GT(s.lit, 60);
      if (s.quality > 0)
        EXPECT_LE(s.shadowed, s.lit / 2);
      else
        EXPECT_NEAR(s.shadowed, s.lit, 2);
    }
  }

  Ref<TMesh> box;
  int quality_ = 0, cube_ = 0;
};

// The floor's green channel over the picture.
std::vector<int> Greens(const std::vector<uint32_t>& picture) {
  std::vector<int> g;
  for (uint32_t p : picture) g.push_back(int(p >> 8 & 0xFF));
  return g;
}

}  // namespace

TEST_F(PassShadows, APointLightsBoxShadowsTheFloorWithCubeAndUnwrappedMaps) {
  Box(Vec3(1.5f, 1.5f, 0));
  for (int cube : {1, 0}) {
    if (cube && !TWorld::cubeShadowmaps) continue;  // no cube maps on this device
    SCOPED_TRACE(cube ? "cube map" : "unwrapped map");
    TWorld::cubeShadowmaps = cube;
    TPointLight* light = CreatePointLight(10);
    light->SetPosition(Vec3(0, 3, 0));
    ASSERT_EQ(light->shadowmap->target(), cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D);
    // The box's shadow reaches from x 1.5 to 6 (the camera sees the floor
    // beyond x 3); (-4, 0, 0) is as far from the light in the open.
    ExpectShadows(Samples(Vec3(4, 0, 0), Vec3(-4, 0, 0)));
    light->Free();
  }
}

TEST_F(PassShadows, CubeAndUnwrappedPointShadowsAgree) {
  if (!TWorld::cubeShadowmaps) GTEST_SKIP() << "no cube maps on this device";
  // A box beside the light and one below it throw shadows across face edges.
  Box(Vec3(1.5f, 1.5f, 0.8f));
  Ref<TMesh> second = CreateCube();
  second->Paint(Colour(0xCCCCCC), 0);
  second->SetPosition(Vec3(-0.8f, 1.2f, -1.4f));
  std::vector<int> pictures[2];
  for (int cube : {1, 0}) {
    TWorld::cubeShadowmaps = cube;
    TPointLight* light = CreatePointLight(8);
    light->SetPosition(Vec3(0, 3, 0));
    ASSERT_EQ(light->shadowmap->target(), cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D);
    LitFrame();
    pictures[cube] = Greens(Picture());
    light->Free();
  }
  double difference = 0, shadowed = 0;
  for (size_t i = 0; i < pictures[0].size(); ++i) {
    difference += std::abs(pictures[0][i] - pictures[1][i]);
    shadowed += pictures[1][i] < 30 ? 1 : 0;
  }
  EXPECT_GT(shadowed, 200) << "the boxes cast shadows onto the floor";
  EXPECT_LT(difference / double(pictures[0].size()), 0.02 * 255);
}

TEST_F(PassShadows, ASpotLightsBoxShadowsTheFloorInsideItsCone) {
  // The shadow covers x 0.8 to 2.9; the camera sees the floor beyond x 1.6.
  Box(Vec3(0.6f, 3, 0));
  TSpotLight* light = CreateSpotLight(10);
  light->SetRotation(Vec3(90, 0, 0));
  light->SetPosition(Vec3(0, 4, 0));
  ExpectShadows(Samples(Vec3(2, 0, 0), Vec3(-2, 0, 0)));
}

TEST_F(PassShadows, ASpotLightsShadowAndItsTextureTogether) {
  Box(Vec3(0.6f, 3, 0));
  Ref<TTexture> white = CreateTexture(2, 2);
  Ref<TPixmap> p = CreatePixmap(2, 2, PF_RGBA8888);
  p->ClearPixels(0xFFFFFFFF);
  white->SetPixels(p);
  white->SetFilter(TEXFILTER_PIXEL);
  Ref<TMaterial> picture = CreateMaterial();
  picture->texture[0] = white;
  TSpotLight* light = CreateSpotLight(10);
  light->SetRotation(Vec3(90, 0, 0));
  light->SetPosition(Vec3(0, 4, 0));
  light->material = picture;
  ExpectShadows(Samples(Vec3(2, 0, 0), Vec3(-2, 0, 0)));
}

TEST_F(PassShadows, ADirectionalLightsBoxShadowsTheFloorAlongTheLight) {
  // The box at height 2 throws its shadow 2 / tan(pitch) units along the
  // light: 2 units along +x at 45 degrees, 1.15 along -z at 60 degrees.
  Box(Vec3(0, 2, 0));
  struct Case {
    TVec3 rotation, shadowed;
  } cases[] = {{Vec3(45, -90, 0), Vec3(2, 0, 0)}, {Vec3(60, 180, 0), Vec3(0, 0, -1.3f)}};
  for (const Case& c : cases) {
    TDirectionalLight* sun = CreateDirectionalLight();
    sun->SetRotation(c.rotation);
    const TVec3 k = sun->mat.K();
    ASSERT_NEAR(k.x * c.shadowed.x + k.z * c.shadowed.z,
                c.shadowed.Length() * std::cos(c.rotation.x * std::numbers::pi_v<float> / 180), 1e-3)
        << "the light runs towards the shadow";
    ExpectShadows(Samples(c.shadowed, c.shadowed.Scale(-1)));
    sun->Free();
  }
}

// Mended: a light whose shadow map is gone (freed, or its creation failed)
// was drawn with a shadow lookup in whatever unit 3 held (a directional
// light's Null map was bound as it stood), and one whose shadow projection
// holds nothing in a map never rendered: it casts no shadow instead.
TEST_F(PassShadows, ALightWithoutAShadowMapCastsNoShadowInThePass) {
  SetShadowQuality(SHADOW_QUALITY_HIGH);
  auto dropMap = [](TLight* l) { l->shadowmap = nullptr; };
  struct Case {
    const char* kind;
    TVec3 box;
    std::function<TLight*()> make;
    TVec3 shadowed, lit;
    std::function<void(TLight*)> lose = nullptr;
  } cases[] = {
      {"point", Vec3(1.5f, 1.5f, 0),
       [] {
         TPointLight* l = CreatePointLight(10);
         l->SetPosition(Vec3(0, 3, 0));
         return l;
       },
       Vec3(4, 0, 0), Vec3(-4, 0, 0)},
      {"spot", Vec3(0.6f, 3, 0),
       [] {
         TSpotLight* l = CreateSpotLight(10);
         l->SetRotation(Vec3(90, 0, 0));
         l->SetPosition(Vec3(0, 4, 0));
         return l;
       },
       Vec3(2, 0, 0), Vec3(-2, 0, 0)},
      {"directional", Vec3(0, 2, 0),
       [] {
         TDirectionalLight* l = CreateDirectionalLight();
         l->SetRotation(Vec3(45, -90, 0));
         return l;
       },
       Vec3(2, 0, 0), Vec3(-2, 0, 0)},
      {"point with a far factor of 0", Vec3(1.5f, 1.5f, 0),
       [] {
         TPointLight* l = CreatePointLight(10);
         l->SetPosition(Vec3(0, 3, 0));
         return l;
       },
       Vec3(4, 0, 0), Vec3(-4, 0, 0), [](TLight* l) { SetShadowOffset(l, 0, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Box(c.box);
    TLight* light = c.make();
    LitFrame();
    ASSERT_LE(GreenAt(c.shadowed), GreenAt(c.lit) / 2) << "with its map the box shadows the floor";
    (c.lose ? c.lose : dropMap)(light);
    LitFrame();
    EXPECT_GT(GreenAt(c.lit), 60);
    EXPECT_NEAR(GreenAt(c.shadowed), GreenAt(c.lit), 2);
    light->Free();
    box->Free();
  }
}

TEST_F(PassShadows, ALightThatCastsNoShadowsLightsTheFloorBehindTheBox) {
  Box(Vec3(1.5f, 1.5f, 0));
  TPointLight* light = CreatePointLight(10);
  light->SetPosition(Vec3(0, 3, 0));
  light->castShadows = 0;
  LitFrame();
  EXPECT_NEAR(GreenAt(Vec3(4, 0, 0)), GreenAt(Vec3(-4, 0, 0)), 2);
}

// Mended: a point or spot light whose map had been drawn got a new, empty
// map from SetShadowmapSize that nothing drew before the light pass read
// it, so everything it reached lay in shadow until something else moved.
TEST_F(PassShadows, AResizedShadowMapIsDrawnBeforeTheLightUsesIt) {
  SetShadowQuality(SHADOW_QUALITY_HIGH);
  struct Case {
    const char* kind;
    int cube;
    TVec3 box;
    std::function<TLight*()> make;
    TVec3 shadowed, lit;
  } cases[] = {
      {"point, cube map", 1, Vec3(1.5f, 1.5f, 0),
       [] {
         TPointLight* l = CreatePointLight(10);
         l->SetPosition(Vec3(0, 3, 0));
         return l;
       },
       Vec3(4, 0, 0), Vec3(-4, 0, 0)},
      {"point, unwrapped map", 0, Vec3(1.5f, 1.5f, 0),
       [] {
         TPointLight* l = CreatePointLight(10);
         l->SetPosition(Vec3(0, 3, 0));
         return l;
       },
       Vec3(4, 0, 0), Vec3(-4, 0, 0)},
      {"spot", 1, Vec3(0.6f, 3, 0),
       [] {
         TSpotLight* l = CreateSpotLight(10);
         l->SetRotation(Vec3(90, 0, 0));
         l->SetPosition(Vec3(0, 4, 0));
         return l;
       },
       Vec3(2, 0, 0), Vec3(-2, 0, 0)},
  };
  for (const Case& c : cases) {
    if (c.cube && !cube_) continue;  // no cube maps on this device
    SCOPED_TRACE(c.kind);
    TWorld::cubeShadowmaps = c.cube;
    Box(c.box);
    TLight* light = c.make();
    LitFrame();
    const int shadowed = GreenAt(c.shadowed), lit = GreenAt(c.lit);
    ASSERT_GT(lit, 60);
    ASSERT_LE(shadowed, lit / 2);
    for (int size : {512, 128}) {
      SCOPED_TRACE(size);
      ASSERT_EQ(SetShadowmapSize(light, size), 1);
      LitFrame();
      EXPECT_NEAR(GreenAt(c.lit), lit, 2);
      EXPECT_NEAR(GreenAt(c.shadowed), shadowed, 4);
    }
    light->Free();
    box->Free();
  }
}
