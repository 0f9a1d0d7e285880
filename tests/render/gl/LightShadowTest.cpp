// Shadow maps on Mesa, rendered through RenderWorld and read back as depth:
// the spot light's perspective map, the point light's cube faces and
// unwrapped tiles, the directional light's atlas and its texel snapping,
// the caching of point and spot maps, the maps' textures and framebuffers,
// the light volumes, and lights without a map.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Colours.h"
#include "PassScene.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/FramebufferStatus.h"
#include "render/LightFunctions.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"
#include "terrain/MeshLayer.h"
#include "terrain/Terrain.h"
#include "entity/EntityFunctions.h"

namespace {
// The depths of a rectangle of a framebuffer (GL window coordinates, rows
// from the bottom); the framebuffer bound before is bound again.
std::vector<float> Depths(int framebuffer, int x, int y, int w, int h) {
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(framebuffer));
  std::vector<float> d(size_t(w) * size_t(h));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x, y, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, d.data());
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
  return d;
}

float Depth(int framebuffer, int x, int y) { return Depths(framebuffer, x, y, 1, 1)[0]; }

// The nearest depth of a rectangle.
float Nearest(int framebuffer, int x, int y, int w, int h) {
  const std::vector<float> d = Depths(framebuffer, x, y, w, h);
  return *std::min_element(d.begin(), d.end());
}

// Lights and shadow casters in the camera pass's scene; the cube-map switch
// and the framebuffer probe are put back afterwards.
class LightShadow : public PassScene {
protected:
  void SetUp() override {
    PassScene::SetUp();
    cubeBefore_ = TWorld::cubeShadowmaps;
    grey = Colour(kGrey);
  }
  void TearDown() override {
    TWorld::cubeShadowmaps = cubeBefore_;
    FramebufferStatusProbe() = nullptr;
    grey = nullptr;
    PassScene::TearDown();
  }
  // A flat square of half side `half` at height y around (x, z), facing up.
  Ref<TMesh> Floor(float x, float y, float z, float half) {
    Ref<TMesh> plane = CreatePlane();
    plane->Paint(grey, 0);
    plane->SetScale(Vec3(half, 1, half));
    plane->SetPosition(Vec3(x, y, z));
    return plane;
  }

  Ref<TMaterial> grey;
  int cubeBefore_ = 0;
};
}  // namespace

TEST_F(LightShadow, TheVolumesAreBuiltOnceAsAConeAlongZAndAUnitSphereOfPositionsOnly) {
  ASSERT_TRUE(LightConeSurface && LightSphereSurface);
  TSurface* cone = LightConeSurface;
  Ref<TWorld> second(new TWorld());
  EXPECT_EQ(LightConeSurface.Get(), cone) << "a later world does not rebuild them";
  FreeWorld(second);
  SetWorld(world);
  for (TSurface* s : {LightConeSurface.Get(), LightSphereSurface.Get()}) {
    EXPECT_FALSE(s->normalarray || s->texcoordarray[0] || s->binormalarray || s->tangentarray);
    EXPECT_TRUE(s->indicearray);
    EXPECT_NE(s->vertexarray->buffer, 0) << "uploaded";
  }
  // The cone: apex at the origin, a base of radius 1 at z = 2 (capped).
  float zmin = 1e9f, zmax = -1e9f, rmax = 0;
  for (int v = 0; v < cone->CountVertices(); ++v) {
    const TVec3 p = cone->GetVertexPosition(v);
    zmin = std::min(zmin, p.z);
    zmax = std::max(zmax, p.z);
    rmax = std::max(rmax, std::sqrt(p.x * p.x + p.y * p.y));
    if (std::fabs(p.z - 2) > 1e-4f) {
      EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y), p.z / 2, 1e-4f) << v;
    }
  }
  EXPECT_NEAR(zmin, 0, 1e-5f);
  EXPECT_NEAR(zmax, 2, 1e-5f);
  EXPECT_NEAR(rmax, 1, 1e-5f);
  for (int v = 0; v < LightSphereSurface->CountVertices(); ++v)
    EXPECT_NEAR(LightSphereSurface->GetVertexPosition(v).Length(), 1, 1e-5f);
}

TEST_F(LightShadow, EachKindMakesItsDepthMapWithFramebuffersAndCompareMode) {
  TWorld::cubeShadowmaps = 1;
  struct Case {
    TLight* light;
    GLenum target;
    int width, height, framebuffers;
  } cases[] = {
      {CreatePointLight(10), GL_TEXTURE_CUBE_MAP, 256, 256, 6},
      {CreateSpotLight(10), GL_TEXTURE_2D, 256, 256, 1},
      // The atlas keeps the size CreateTexture gave it.
      {CreateDirectionalLight(), GL_TEXTURE_2D, 0, 0, 1},
  };
  for (const Case& c : cases) {
    TTexture* map = c.light->shadowmap;
    ASSERT_TRUE(map);
    EXPECT_EQ(GLenum(map->target()), c.target);
    EXPECT_EQ(map->_width, c.width);
    EXPECT_EQ(map->_height, c.height);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(map->framebuffer[i] != 0, i < c.framebuffers) << i;
    map->Bind(0);
    GLint compare = 0;
    glGetTexParameteriv(c.target, GL_TEXTURE_COMPARE_MODE, &compare);
    EXPECT_EQ(compare, GL_COMPARE_R_TO_TEXTURE);
    EXPECT_EQ(map->Format(0), GL_DEPTH_COMPONENT24);
    EXPECT_EQ(c.light->clscolor, Vec4(0, 1, 0, 1));
  }
  // The atlas holds 2 x 2 tiles of 1024.
  GLint w = 0;
  cases[2].light->shadowmap->Bind(0);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  EXPECT_EQ(w, 2048);
  // Making a map leaves the render target bound.
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
  EXPECT_NE(bound, 0);
}

TEST_F(LightShadow, ShadowmapSizeRebuildsTheMapOrKeepsTheOldOne) {
  TWorld::cubeShadowmaps = 1;
  TPointLight* point = CreatePointLight(10);
  Ref<TTexture> first = point->shadowmap;
  EXPECT_EQ(SetShadowmapSize(point, 256), 0) << "the size it has";
  EXPECT_EQ(point->shadowmap.Get(), first.Get());
  EXPECT_EQ(SetShadowmapSize(point, 512), 1);
  EXPECT_EQ(point->shadowmap->_width, 512);
  EXPECT_EQ(GLenum(point->shadowmap->target()), GLenum(GL_TEXTURE_CUBE_MAP));
  Ref<TTexture> second = point->shadowmap;
  LogCapture log;
  // Beyond the device's limits, and sizes that make no map: the light keeps
  // its map and its resolution.
  for (int size : {glMaxCubemapSize() + 1, 0, -4}) {
    EXPECT_EQ(SetShadowmapSize(point, size), 0) << size;
    EXPECT_EQ(point->shadowMapResolution, 512) << size;
    EXPECT_EQ(point->shadowmap.Get(), second.Get()) << size;
  }
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& l) { return l.rfind("Warning: Shadow map size", 0) == 0; }),
            3);
  TSpotLight* spot = CreateSpotLight(10);
  EXPECT_EQ(SetShadowmapSize(spot, 64), 1);
  EXPECT_EQ(spot->shadowmap->_width, 64);
}

TEST_F(LightShadow, ARefusedCubeFramebufferFallsBackToTheUnwrappedMapOnce) {
  TWorld::cubeShadowmaps = 1;
  FramebufferStatusProbe() = [](GLenum target) {
    GLint face = 0;
    glGetFramebufferAttachmentParameterivEXT(target, GL_DEPTH_ATTACHMENT_EXT,
                                             GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE_EXT, &face);
    return face != 0 ? GLenum(GL_FRAMEBUFFER_UNSUPPORTED_EXT) : glCheckFramebufferStatusEXT(target);
  };
  LogCapture log;
  TPointLight* first = CreatePointLight(10);
  TPointLight* second = CreatePointLight(10);
  EXPECT_EQ(log.Count("Warning: Cube shadowmap configuration not supported; falling back to unwrapped cubemap."), 1);
  EXPECT_EQ(TWorld::cubeShadowmaps, 0);
  for (TPointLight* l : {first, second}) {
    ASSERT_TRUE(l->shadowmap);
    EXPECT_EQ(GLenum(l->shadowmap->target()), GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(l->shadowmap->_width, 1024);
    EXPECT_EQ(l->shadowmap->_height, 512);
  }
  // A refused 2D map ends the program after the notice.
  FramebufferStatusProbe() = [](GLenum) { return GLenum(GL_FRAMEBUFFER_UNSUPPORTED_EXT); };
  EXPECT_EQ(FatalText([] { CreateSpotLight(10); }), "FBO configuration unsupported");
}

TEST_F(LightShadow, ASpotLightAboveAFloorSeesTheBoxNearerThanTheFloorAroundIt) {
  Ref<TMesh> floor = Floor(0, 0, 20, 10);
  Ref<TMesh> box = Cube(Vec3(0, 2, 20), Vec3(2), grey);
  TSpotLight* spot = CreateSpotLight(15);
  spot->SetPosition(Vec3(0, 10, 20));
  AlignToVector(spot, Vec3(0, -1, 0));
  const TMat4 before = spot->mat;
  Frame();
  ASSERT_EQ(spot->affectedMeshes.size(), 2u);
  const int fb = spot->shadowmap->framebuffer[0];
  const float centre = Depth(fb, 128, 128);
  EXPECT_LT(centre, 1.0f);
  for (auto [x, y] : {std::pair{128, 40}, {128, 216}, {40, 128}, {216, 128}}) {
    const float around = Depth(fb, x, y);
    EXPECT_LT(around, 1.0f) << "the floor is drawn at " << x << ", " << y;
    EXPECT_LT(centre, around) << x << ", " << y;
  }
  // The pass put the light back where it was, and colour writes on.
  EXPECT_EQ(spot->mat, before);
  EXPECT_EQ(spot->projMode, 0);
  EXPECT_EQ(spot->drawShadowNeeded, 0);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
  // The light pass's frame of the projection: the light's matrix with its
  // i and j axes times -tan(45).
  EXPECT_NEAR(spot->projectionMatrix[0].ix, -spot->mat.ix, 1e-5f);
  EXPECT_NEAR(spot->projectionMatrix[0].jy, -spot->mat.jy, 1e-5f);
  EXPECT_EQ(spot->projectionMatrix[0].Translation(), spot->mat.Translation());
}

TEST_F(LightShadow, APointLightSeesABoxOnPlusXInThatFaceOnly) {
  struct Case {
    int cube;
    // The face or tile (in faces, from the lower left) that looks along +X.
    int plusX, tileX, tileY;
  } cases[] = {{1, 0, 0, 0}, {0, 2, 2, 0}};
  for (const Case& c : cases) {
    TWorld::cubeShadowmaps = c.cube;
    TPointLight* point = CreatePointLight(10);
    point->SetPosition(Vec3(0, 0, 20));
    Ref<TMesh> box = Cube(Vec3(4, 0, 20), Vec3(2), grey);
    Frame();
    const int res = point->shadowMapResolution;
    TTexture* map = point->shadowmap;
    ASSERT_EQ(GLenum(map->target()), GLenum(c.cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D));
    if (c.cube) {
      EXPECT_LT(Depth(map->framebuffer[0], res / 2, res / 2), 1.0f);
      for (int face = 1; face < 6; ++face)
        EXPECT_EQ(Nearest(map->framebuffer[face], 0, 0, res, res), 1.0f) << "face " << face;
    } else {
      const int fb = map->framebuffer[0];
      EXPECT_LT(Depth(fb, c.tileX * res + res / 2, c.tileY * res + res / 2), 1.0f);
      for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 4; ++tx)
          if (tx != c.tileX || ty != c.tileY) {
            EXPECT_EQ(Nearest(fb, tx * res, ty * res, res, res), 1.0f) << "tile " << tx << ", " << ty;
          }
    }
    EXPECT_EQ(point->pass, 5);
    EXPECT_EQ(point->mat.Translation(), Vec3(0, 0, 20)) << "the light is back in place";
    box->Free();
    point->Free();
  }
}

TEST_F(LightShadow, CubeFacesHoldEachDirectionWhereACubeMapLookupReadsIt) {
  // The texel that GL's cube-map selection reads for a direction d from the
  // light: the face of d's major axis, with s and t from the other two
  // components. The framebuffers are in pass order +X, +Z, -X, -Z, -Y, +Y.
  struct Lookup {
    int framebuffer;
    float s, t;
  };
  auto lookup = [](const TVec3& d) {
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    float sc, tc, ma;
    int pass;
    if (ax >= ay && ax >= az) {
      pass = d.x > 0 ? 0 : 2, sc = d.x > 0 ? -d.z : d.z, tc = -d.y, ma = ax;
    } else if (ay >= az) {
      pass = d.y > 0 ? 5 : 4, sc = d.x, tc = d.y > 0 ? d.z : -d.z, ma = ay;
    } else {
      pass = d.z > 0 ? 1 : 3, sc = d.z > 0 ? d.x : -d.x, tc = -d.y, ma = az;
    }
    return Lookup{pass, (sc / ma + 1) / 2, (tc / ma + 1) / 2};
  };
  TWorld::cubeShadowmaps = 1;
  TPointLight* point = CreatePointLight(10);
  point->SetPosition(Vec3(0, 0, 20));
  const TVec3 directions[] = {{4, 1.5f, 1}, {-4, -1.2f, 1.5f}, {1.5f, 4, -1}, {-1, -4, 1.5f}, {1.2f, -1.5f, 4},
                              {-1.5f, 1, -4}};
  std::vector<Ref<TMesh>> boxes;
  for (const TVec3& d : directions) boxes.push_back(Cube(Vec3(0, 0, 20).Plus(d), Vec3(0.6f), grey));
  Frame();
  const int res = point->shadowMapResolution;
  for (const TVec3& d : directions) {
    const Lookup at = lookup(d);
    const int fb = point->shadowmap->framebuffer[at.framebuffer];
    const int x = int(at.s * float(res)), y = int(at.t * float(res));
    EXPECT_LT(Depth(fb, x, y), 1.0f) << d.x << ", " << d.y << ", " << d.z;
    EXPECT_EQ(Depth(fb, res - 1 - x, y), 1.0f) << "mirrored across " << d.x << ", " << d.y << ", " << d.z;
    EXPECT_EQ(Depth(fb, x, res - 1 - y), 1.0f) << "mirrored along " << d.x << ", " << d.y << ", " << d.z;
  }
}

TEST_F(LightShadow, PointAndSpotMapsAreRenderedAgainOnlyWhenACasterInReachChanges) {
  Ref<TMesh> box = Cube(Vec3(2, 0, 20), Vec3(1), grey);
  Ref<TMesh> far = Cube(Vec3(0, 0, 60), Vec3(1), grey);
  TPointLight* point = CreatePointLight(8);
  point->SetPosition(Vec3(0, 0, 20));
  TSpotLight* spot = CreateSpotLight(10);
  spot->SetPosition(Vec3(0, 6, 20));
  AlignToVector(spot, Vec3(0, -1, 0));
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 2);
  const int res = point->shadowMapResolution;
  const std::vector<float> firstFace = Depths(point->shadowmap->framebuffer[0], 0, 0, res, res);
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 0) << "a static scene keeps its maps";
  far->SetPosition(Vec3(0, 1, 60));
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 0) << "a caster out of reach";
  box->SetPosition(Vec3(3, 1, 20));
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 2) << "a caster in reach moved";
  EXPECT_NE(Depths(point->shadowmap->framebuffer[0], 0, 0, res, res), firstFace);
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 0);
  // Moving a light re-renders it alone.
  spot->Move(Vec3(0, 0, 0.5f));
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 1);
}

TEST_F(LightShadow, PointLightsLookForTheirCastersAgainWhenMovedFarSpotLightsWhenMovedOrTurned) {
  // A mesh far out of reach linked by hand stays among the affected meshes
  // until the light looks for its casters again.
  struct Case {
    const char* what;
    bool point;
    std::function<void(TLight*)> change;
    bool collected;
  } cases[] = {
      {"point moved 0.005 on every axis", true, [](TLight* l) { l->Move(Vec3(0.005f, -0.005f, 0.005f)); }, false},
      {"point moved 0.02 along y", true, [](TLight* l) { l->Move(Vec3(0, 0.02f, 0)); }, true},
      {"point turned", true, [](TLight* l) { l->Turn(Vec3(0, 90, 0)); }, false},
      {"spot moved 0.001", false, [](TLight* l) { l->Move(Vec3(0.001f, 0, 0)); }, true},
      {"spot turned", false, [](TLight* l) { l->Turn(Vec3(0, 0, 30)); }, true},
  };
  Ref<TMesh> box = Cube(Vec3(0, 0, 20), Vec3(1), grey);
  Ref<TMesh> far = Cube(Vec3(0, 0, 200), Vec3(1), grey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLight* light = c.point ? static_cast<TLight*>(CreatePointLight(8)) : CreateSpotLight(8);
    light->SetPosition(Vec3(0, 3, 20));
    if (!c.point) AlignToVector(light, Vec3(0, -1, 0));
    Frame();
    ASSERT_EQ(light->affectedMeshes.count(box.Get()), 1u);
    light->AddMesh(far);
    c.change(light);
    Frame();
    EXPECT_EQ(world->ShadowsDrawn, 1) << "the map is rendered again";
    EXPECT_EQ(light->affectedMeshes.count(far.Get()), c.collected ? 0u : 1u);
    EXPECT_EQ(light->affectedMeshes.count(box.Get()), 1u);
    light->Free();
  }
}

TEST_F(LightShadow, ADirectionalLightFillsThreeTilesOfItsAtlasAndLeavesTheFourthCleared) {
  camera->SetPosition(Vec3(0, 4, 0));
  Ref<TMesh> floor = Floor(0, 0, 0, 100);
  Ref<TMesh> box = Cube(Vec3(0, 1, 6), Vec3(2), grey);
  TDirectionalLight* sun = CreateDirectionalLight();
  AlignToVector(sun, Vec3(0.3f, -1, 0.2f));
  ASSERT_EQ(SetShadowmapSize(sun, 128), 1);
  const TMat4 before = sun->mat;
  const TVec3 position = sun->position;
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 1);
  const int fb = sun->shadowmap->framebuffer[0], res = 128;
  EXPECT_EQ(Nearest(fb, res, res, res, res), 1.0f) << "the unused tile";
  for (auto [tx, ty] : {std::pair{0, 0}, {1, 0}, {0, 1}})
    EXPECT_LT(Nearest(fb, tx * res, ty * res, res, res), 1.0f) << "tile " << tx << ", " << ty;
  EXPECT_EQ(sun->mat, before);
  EXPECT_EQ(sun->position, position);
  EXPECT_EQ(sun->currentCascadeLevel, 0);
  // The stages cover 8, 40 and 80 units ahead: their centres lie halfway.
  EXPECT_FLOAT_EQ(sun->center[0], 4);
  EXPECT_FLOAT_EQ(sun->center[1], 20);
  EXPECT_FLOAT_EQ(sun->center[2], 40);
  EXPECT_TRUE(sun->area[0] < sun->area[1] && sun->area[1] < sun->area[2]);
  EXPECT_EQ(sun->projectionMatrix[3], TMat4::Identity());
  // The caster clip planes: the far one at the stage-2 range, and the
  // outline of the view swept along the light.
  ASSERT_TRUE(sun->clipPlane[0]);
  EXPECT_NEAR(sun->clipPlane[0]->DistanceToPoint(Vec3(0, 4, 80)), 0, 1e-3f);
  EXPECT_LT(sun->clipPlane[0]->DistanceToPoint(Vec3(0, 4, 81)), 0);
  int outline = 0;
  for (int i = 1; i < 12; ++i)
    if (sun->clipPlane[size_t(i)]) {
      ++outline;
      EXPECT_GE(sun->clipPlane[size_t(i)]->DistanceToPoint(Vec3(0, 4, 500)), 0) << "keeps the view's middle";
    }
  EXPECT_GE(outline, 4);
  EXPECT_LE(outline, 6);
}

TEST_F(LightShadow, TerrainCastsIntoTheAtlasOnlyWhileTheLightsSwitchIsOn) {
  camera->SetPosition(Vec3(0, 4, 0));
  TTerrain* terrain = CreateTerrain(32, 1.0f);
  ASSERT_TRUE(terrain);
  ASSERT_EQ(terrain->Build(16, 1), 1);
  terrain->castShadows = 1;  // a terrain casts no shadows by default
  TDirectionalLight* sun = CreateDirectionalLight();
  AlignToVector(sun, Vec3(0.3f, -1, 0.2f));
  ASSERT_EQ(SetShadowmapSize(sun, 128), 1);
  for (int on : {1, 0}) {
    sun->castTerrainShadows = on;
    Frame();
    const float nearest = Nearest(sun->shadowmap->framebuffer[0], 0, 0, 256, 256);
    if (on) {
      EXPECT_LT(nearest, 1.0f);
    } else {
      EXPECT_EQ(nearest, 1.0f);
    }
  }
}

TEST_F(LightShadow, VegetationCastsIntoTheTwoNearerStagesOnly) {
  camera->SetPosition(Vec3(0, 4, 0));
  TTerrain* terrain = CreateTerrain(32, 1.0f);
  ASSERT_TRUE(terrain);
  ASSERT_EQ(terrain->Build(16, 1), 1);
  TMeshLayer* layer = CreateMeshLayer(CreateCube(), terrain, 16, 40, 8);
  ASSERT_TRUE(layer);
  layer->castShadows = 1;
  layer->Update(camera, 0);  // every cell placed at once
  TDirectionalLight* sun = CreateDirectionalLight();
  AlignToVector(sun, Vec3(0.3f, -1, 0.2f));
  ASSERT_EQ(SetShadowmapSize(sun, 128), 1);
  Frame();
  const int fb = sun->shadowmap->framebuffer[0], res = 128;
  EXPECT_LT(Nearest(fb, 0, 0, res, res), 1.0f) << "stage 0";
  EXPECT_LT(Nearest(fb, res, 0, res, res), 1.0f) << "stage 1";
  EXPECT_EQ(Nearest(fb, 0, res, res, res), 1.0f) << "stage 2";
  layer->castShadows = 0;
  Frame();
  EXPECT_EQ(Nearest(fb, 0, 0, 2 * res, 2 * res), 1.0f);
}

TEST_F(LightShadow, TheStagesMoveInWholeTexelsAsTheCameraMoves) {
  camera->SetPosition(Vec3(0.37f, 4, 0.21f));
  Ref<TMesh> floor = Floor(0, 0, 0, 100);
  // Straight down: a camera moving level moves the stages across the
  // light's view only (along the light they follow the camera freely).
  TDirectionalLight* sun = CreateDirectionalLight();
  AlignToVector(sun, Vec3(0, -1, 0));
  Frame();
  const int res = sun->shadowMapResolution;
  TMat4 stage[3];
  for (int n = 0; n < 3; ++n) stage[n] = sun->projectionMatrix[size_t(n)];
  const TVec3 i = sun->mat.I().Normalize(), j = sun->mat.J().Normalize();
  for (int n = 0; n < 3; ++n) {
    // The world origin lies on the texel grid of every stage.
    const float s = 2 * sun->area[n] / float(res / 2);
    const TVec3 t = stage[n].Translation();
    for (float along : {Dot(t, i) / s, Dot(t, j) / s}) EXPECT_NEAR(along, std::round(along), 2e-3f) << n;
  }
  // Less than a texel of the nearest stage leaves every stage where it was.
  const float s0 = 2 * sun->area[0] / float(res / 2);
  camera->Move(Vec3(s0 * 0.001f, 0, 0));
  Frame();
  for (int n = 0; n < 3; ++n) EXPECT_EQ(sun->projectionMatrix[size_t(n)].Translation(), stage[n].Translation()) << n;
  // Several texels move it.
  camera->Move(Vec3(s0 * 5.3f, 0, 0));
  Frame();
  EXPECT_NE(sun->projectionMatrix[0].Translation(), stage[0].Translation());
}

TEST_F(LightShadow, ALightWithoutAMapCastsNoShadowAndNothingBreaks) {
  Ref<TMesh> box = Cube(Vec3(0, 0, 20), Vec3(1), grey);
  TPointLight* point = CreatePointLight(8);
  point->SetPosition(Vec3(2, 0, 20));
  TSpotLight* spot = CreateSpotLight(8);
  spot->SetPosition(Vec3(0, 0, 15));
  TDirectionalLight* sun = CreateDirectionalLight();
  for (TLight* l : {(TLight*)point, (TLight*)spot, (TLight*)sun}) l->shadowmap = nullptr;
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 0);
  EXPECT_GT(sun->area[2], 0) << "the stages are fitted all the same";
  const TVec3 centre = camera->FromWorld(Vec3(0, 0, 20));
  EXPECT_EQ(Pixel(int(centre.x), int(centre.y)), kGrey);
}

// Mended: a range or far factor of 0 or less, or a closed cone (values a
// scene's light keys give), made a shadow projection that the device
// refuses; the error ended the program. Such a light casts no shadow.
TEST_F(LightShadow, ALightWhoseShadowProjectionHoldsNothingCastsNoShadow) {
  Ref<TMesh> box = Cube(Vec3(0, 0, 20), Vec3(1), grey);
  struct Case {
    const char* what;
    bool point;
    std::function<void(TLight*)> set;
  } cases[] = {
      {"point, range 0", true, [](TLight* l) { l->SetRange(0); }},
      {"point, range -3", true, [](TLight* l) { l->SetRange(-3); }},
      {"point, far factor 0", true, [](TLight* l) { SetShadowOffset(l, 0, 0, 0); }},
      {"spot, range -3", false, [](TLight* l) { l->SetRange(-3); }},
      {"spot, closed cone", false, [](TLight* l) { LightConeAngles(l, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLight* light = c.point ? static_cast<TLight*>(CreatePointLight(8)) : CreateSpotLight(8);
    light->SetPosition(Vec3(0, 3, 20));
    if (!c.point) AlignToVector(light, Vec3(0, -1, 0));
    c.set(light);
    EXPECT_FALSE(light->HasShadowVolume());
    EXPECT_EQ(FatalText([&] { Frame(); }), "(no error)");
    EXPECT_EQ(world->ShadowsDrawn, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    light->Free();
  }
  for (TLight* l : {(TLight*)CreatePointLight(8), (TLight*)CreateSpotLight(8), (TLight*)CreateDirectionalLight()})
    EXPECT_TRUE(l->HasShadowVolume()) << l->style;
}

TEST_F(LightShadow, TheVolumesAreDrawnWhereTheLightReaches) {
  // Drawn as the query geometry with the camera's view: a point light's
  // sphere around its position, a spot light's cone along its axis (here
  // +X) and nothing behind its apex.
  TPointLight* point = CreatePointLight(2);
  point->SetPosition(Vec3(-3, 0, 20));
  TSpotLight* spot = CreateSpotLight(4);
  spot->SetPosition(Vec3(2, 0, 20));
  AlignToVector(spot, Vec3(1, 0, 0));
  Frame();
  SetBuffer(target);
  camera->DoMatrix();
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  SetShader(nullptr);
  glColor3f(1, 1, 1);
  for (TLight* l : {(TLight*)point, (TLight*)spot}) l->DrawQueryGeometry();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glEnable(GL_CULL_FACE);
  for (const TVec3& inside : {Vec3(-3, 0, 20), Vec3(-3, 1.8f, 20), Vec3(4, 0, 20), Vec3(5.5f, 3, 20)}) {
    const TVec3 p = camera->FromWorld(inside);
    EXPECT_EQ(Pixel(int(p.x), int(p.y)), 0xFFFFFFu) << inside.x << ", " << inside.y << ", " << inside.z;
  }
  for (const TVec3& outside : {Vec3(-3, 2.4f, 20), Vec3(1, 0, 20), Vec3(3, 2, 20)}) {
    const TVec3 p = camera->FromWorld(outside);
    EXPECT_EQ(Pixel(int(p.x), int(p.y)), kClear) << outside.x << ", " << outside.y << ", " << outside.z;
  }
}
