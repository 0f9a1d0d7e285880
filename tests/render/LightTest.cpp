// Lights as data, without a GL context: the kinds' defaults, their volumes
// and culling tests, the affected meshes, the directional stages, and the
// light functions with their checks. (Made without a context, lights have
// no shadow map; the maps are tested on Mesa.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "render/LightFunctions.h"
#include "support/Boxes.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "world/Renderer.h"
#include "world/WorldTestSupport.h"

namespace {
// A mesh of one triangle in the scene graph at p (filed at the next render).
Ref<TMesh> Caster(const TVec3& p) {
  Ref<TMesh> mesh = CreateMesh();
  Ref<TSurface> s = mesh->AddSurface(nullptr);
  s->AddVertex2(-0.5f, 0, -0.5f);
  s->AddVertex2(0, 0, 0.5f);
  s->AddVertex2(0.5f, 0, -0.5f);
  s->AddTriangle(0, 1, 2);
  s->UpdateAABB();
  mesh->UpdateLocalAABB();
  mesh->SetPosition(p);
  return mesh;
}

int WarningsStartingWith(const LogCapture& log, const std::string& prefix) {
  return int(std::count_if(log.lines.begin(), log.lines.end(),
                           [&](const std::string& l) { return l.rfind("Warning: " + prefix, 0) == 0; }));
}
}  // namespace

TEST_F(WorldTest, EachKindOfLightStartsWithItsOwnSettings) {
  TPointLight* point = CreatePointLight(10);
  TSpotLight* spot = CreateSpotLight(10);
  TDirectionalLight* sun = CreateDirectionalLight();
  struct Case {
    TLight* light;
    const char* cls;
    int style, resolution;
    size_t matrices;
    float offset0, muloffset0;
  } cases[] = {{point, "Pointlight", LIGHT_POINT, 256, 6, 0, 0.96f},
               {spot, "Spotlight", LIGHT_SPOT, 256, 1, 0.01f, 1},
               {sun, "Directionallight", LIGHT_DIRECTIONAL, 1024, 4, 0.31f, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.light->GetKey("class"), c.cls);
    EXPECT_EQ(c.light->style, c.style);
    EXPECT_EQ(c.light->shadowMapResolution, c.resolution);
    EXPECT_EQ(c.light->projectionMatrix.size(), c.matrices);
    EXPECT_FLOAT_EQ(c.light->offset[0], c.offset0);
    EXPECT_FLOAT_EQ(c.light->muloffset[0], c.muloffset0);
    EXPECT_EQ(c.light->projMode, 0) << "never drawn as a camera";
    EXPECT_EQ(c.light->drawShadowNeeded, 1);
    EXPECT_EQ(c.light->sceneGraphID, 1);
    EXPECT_FALSE(c.light->shadowmap) << "no map without a GL context";
    EXPECT_FLOAT_EQ(c.light->intensity, 1);
    EXPECT_FLOAT_EQ(c.light->shadowsoftness, 1);
    EXPECT_FLOAT_EQ(c.light->innerconeangle, 35);
    EXPECT_FLOAT_EQ(c.light->outerconeangle, 45);
    EXPECT_TRUE(world->lights.Contains(c.light));
    EXPECT_TRUE(world->cameras.Contains(c.light));
  }
  EXPECT_EQ(world->lights.First(), sun) << "the newest light first";
  EXPECT_EQ(point->useSceneGraph, 1);
  EXPECT_EQ(spot->useSceneGraph, 1);
  EXPECT_EQ(point->clsmode, 1);
  // The directional light: no reach that matters, four stages.
  EXPECT_EQ(sun->useSceneGraph, 0);
  EXPECT_EQ(sun->clsmode, 0);
  EXPECT_FLOAT_EQ(sun->farRange, 500);
  EXPECT_FLOAT_EQ(sun->range, 500);
  const float offsets[4] = {0.31f, 0.4f, 0.7f, 1.5f}, ranges[4] = {8, 40, 80, 160};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(sun->offset[i], offsets[i]);
    EXPECT_FLOAT_EQ(sun->muloffset[i], 1);
    EXPECT_FLOAT_EQ(sun->viewrange[i], ranges[i]);
    EXPECT_EQ(sun->projectionMatrix[size_t(i)], TMat4::Identity());
  }
  EXPECT_EQ(sun->Culled(CreateCamera()), 0);
  EXPECT_FALSE(sun->Copy(0)) << "directional lights are not copied";
  // Box lights are not made.
  const size_t lights = world->lights.Count();
  EXPECT_EQ(CreateBoxLight(10, 1), nullptr);
  EXPECT_EQ(world->lights.Count(), lights);
}

TEST_F(WorldTest, TheCreationFunctionsSetTheRangeAndKeepTheLocalTransformUnderAParent) {
  TPivot* parent = CreatePivot();
  parent->SetPosition(Vec3(10, 0, 0));
  TPointLight* point = CreatePointLight(5, parent);
  TSpotLight* spot = CreateSpotLight(7, parent);
  TDirectionalLight* sun = CreateDirectionalLight(parent);
  for (TLight* l : {(TLight*)point, (TLight*)spot, (TLight*)sun}) {
    EXPECT_EQ(l->parent.Get(), parent);
    EXPECT_EQ(l->mat.Translation(), Vec3(10, 0, 0));
  }
  EXPECT_FLOAT_EQ(point->range, 5);
  EXPECT_FLOAT_EQ(point->farRange, 5);
  EXPECT_FLOAT_EQ(spot->range, 7);
  EXPECT_FALSE(CreateDirectionalLight()->parent);
  AmbientLight(Vec3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(world->ambientlight, Vec3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(FatalText([] { SetLightRange(nullptr, 1); }),
            "Attempt to access field or method of Null object in SetLightRange");
  FreeWorld(world);
  EXPECT_EQ(FatalText([] { CreateSpotLight(1); }), "CreateSpotLight needs a current world");
  world = new TWorld();
}

TEST_F(WorldTest, ASpotLightsConeHoldsWhatReachesIntoIt) {
  TSpotLight* spot = CreateSpotLight(10);
  // At the origin looking along +Z with a 45-degree half angle: the box of
  // the cone.
  const TAABB& b = spot->aabb;
  EXPECT_NEAR(b.x0, -10, 1e-4f);
  EXPECT_NEAR(b.x1, 10, 1e-4f);
  EXPECT_NEAR(b.y0, -10, 1e-4f);
  EXPECT_NEAR(b.y1, 10, 1e-4f);
  EXPECT_NEAR(b.z0, 0, 1e-4f);
  EXPECT_NEAR(b.z1, 10, 1e-4f);
  struct Case {
    TVec3 p;
    float radius;
    int inside;
    float volume;  // VolumeContainsPoint widens the rim by the radius times tan
  } cases[] = {
      {{0, 0, 10}, 0, 1, 1},       {{0, 0, 10.001f}, 0, 0, 0},  {{0, 0, -0.001f}, 0, 0, 0},
      {{5.5f, 0, 5}, 0, 0, 0},     {{4.9f, 0, 5}, 0, 1, 1},     {{5.3f, 0, 5}, 0.5f, 1, 1},
      {{5.6f, 0, 5}, 0.5f, 1, 0},  {{0, 0, 10.4f}, 0.5f, 1, 1}, {{0, 0, -0.4f}, 0.5f, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spot->QueryVolumeContainsPoint(c.p, c.radius), c.inside) << c.p.x << ", " << c.p.z << " r " << c.radius;
    EXPECT_EQ(spot->VolumeContainsPoint(c.p, c.radius), c.volume) << c.p.x << ", " << c.p.z << " r " << c.radius;
  }
  // A mesh whose centre lies outside the cone but whose box reaches in.
  Ref<TMesh> mesh = CreateMesh();
  mesh->aabb = Box(5, -0.5f, 4.5f, 6, 0.5f, 5.5f);
  EXPECT_EQ(spot->AffectsMesh(mesh), 1);
  mesh->aabb = Box(7, -0.5f, 4.5f, 8, 0.5f, 5.5f);
  EXPECT_EQ(spot->AffectsMesh(mesh), 0);
  // Turned and moved, the cone and its box go along.
  spot->SetPosition(Vec3(0, 10, 0));
  AlignToVector(spot, Vec3(0, -1, 0));
  EXPECT_EQ(spot->QueryVolumeContainsPoint(Vec3(0, 1, 0), 0), 1);
  EXPECT_EQ(spot->QueryVolumeContainsPoint(Vec3(0, 11, 0), 0), 0);
  EXPECT_NEAR(spot->aabb.y0, 0, 1e-4f);
  EXPECT_NEAR(spot->aabb.y1, 10, 1e-4f);
}

TEST_F(WorldTest, APointLightReachesASphereAndCullsByIt) {
  TPointLight* point = CreatePointLight(5);
  point->SetPosition(Vec3(1, 2, 3));
  EXPECT_EQ(point->aabb.x0, -4);
  EXPECT_EQ(point->aabb.z1, 8);
  EXPECT_FLOAT_EQ(point->aabb.radius, 5);
  EXPECT_EQ(point->AffectsMesh(nullptr), 1);
  struct Case {
    TVec3 p;
    float radius;
    int contains, culled;
  } cases[] = {{{1, 2, 9}, 1, 0, 0}, {{1, 2, 8.9f}, 1, 1, 0}, {{1, 2, 9.1f}, 1, 0, 1}, {{1, 2, 3}, 0, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(point->QueryVolumeContainsPoint(c.p, c.radius), c.contains) << c.p.z;
    EXPECT_EQ(point->CullsPoint(c.p, c.radius), c.culled) << c.p.z;
  }
  EXPECT_EQ(point->CullsAABB(Box(6, 2, 3, 7, 3, 4)), 0) << "touching boxes meet";
  EXPECT_EQ(point->CullsAABB(Box(6.1f, 2, 3, 7, 3, 4)), 1);
}

TEST_F(WorldTest, AffectedMeshesAreTheShownCastersInReach) {
  TSpotLight* spot = CreateSpotLight(10);
  spot->SetPosition(Vec3(0, 10, 0));
  AlignToVector(spot, Vec3(0, -1, 0));
  Ref<TMesh> lit = Caster(Vec3(0, 1, 0)), beside = Caster(Vec3(13, 1, 0)), hidden = Caster(Vec3(1, 1, 0)),
             quiet = Caster(Vec3(-1, 1, 0));
  quiet->castShadows = 0;
  world->Render(RENDER_ALL);
  hidden->Hide();
  spot->UpdateAffectedMeshes();
  ASSERT_EQ(spot->affectedMeshes.size(), 1u);
  EXPECT_EQ(spot->affectedMeshes.begin()->first, lit.Get());
  EXPECT_EQ(lit->affectedLights.count(spot), 1u);
  // Freed, the light is in no list and no mesh holds it.
  Ref<TSpotLight> held(spot);
  spot->Free();
  EXPECT_FALSE(world->lights.Contains(spot) || world->cameras.Contains(spot) || world->entities.Contains(spot));
  EXPECT_TRUE(lit->affectedLights.empty());
  EXPECT_TRUE(spot->affectedMeshes.empty());
  // Without the scene graph no mesh is found.
  TPointLight* point = CreatePointLight(10);
  world->usescenegraph = 0;
  point->UpdateAffectedMeshes();
  EXPECT_TRUE(point->affectedMeshes.empty());
  world->usescenegraph = 1;
}

TEST_F(WorldTest, TheLightFunctionsMarkTheMapStaleWhereTheyChangeIt) {
  TSpotLight* spot = CreateSpotLight(10);
  TDirectionalLight* sun = CreateDirectionalLight();
  struct Case {
    const char* name;
    std::function<void()> call;
    int stale;
  } cases[] = {
      {"SetLightRange", [&] { SetLightRange(spot, 12); }, 1},
      {"LightRange", [&] { LightRange(spot, 14); }, 1},
      {"LightConeAngles", [&] { LightConeAngles(spot, 20, 30); }, 1},
      {"SetShadowOffset", [&] { SetShadowOffset(spot, 0.2f, 0.9f, 1); }, 1},
      {"SetShadowSoftness", [&] { SetShadowSoftness(spot, 2); }, 1},
      {"LightFalloff", [&] { LightFalloff(spot, 1); }, 0},
      {"SetShadowDistance", [&] { SetShadowDistance(sun, 200, 3); }, 0},
  };
  for (const Case& c : cases) {
    spot->drawShadowNeeded = sun->drawShadowNeeded = 0;
    spot->lastRenderMatrix = spot->mat;
    c.call();
    EXPECT_EQ(spot->drawShadowNeeded + sun->drawShadowNeeded, c.stale) << c.name;
  }
  EXPECT_FLOAT_EQ(spot->range, 14);
  EXPECT_FLOAT_EQ(spot->farRange, 14);
  EXPECT_FLOAT_EQ(spot->innerconeangle, 20);
  EXPECT_FLOAT_EQ(spot->outerconeangle, 30);
  EXPECT_FLOAT_EQ(spot->offset[1], 0.2f);
  EXPECT_FLOAT_EQ(spot->muloffset[1], 0.9f);
  EXPECT_FLOAT_EQ(spot->shadowsoftness, 2);
  EXPECT_EQ(spot->inversesquarefalloff, 1);
  EXPECT_FLOAT_EQ(sun->viewrange[3], 200);
  EXPECT_FLOAT_EQ(sun->viewrange[2], 80) << "the other stages stay";
  // Range and cone rebuild the casters at the next pass; the others keep them.
  LightConeAngles(spot, 25, 35);
  EXPECT_FALSE(spot->lastRenderMatrix);
  // Moving or showing the light marks it stale too.
  spot->drawShadowNeeded = 0;
  spot->Move(Vec3(0, 0, 1));
  EXPECT_EQ(spot->drawShadowNeeded, 1);
  spot->Hide();
  spot->drawShadowNeeded = 0;
  spot->lastRenderMatrix = spot->mat;
  spot->Show();
  EXPECT_EQ(spot->drawShadowNeeded, 1);
  EXPECT_FALSE(spot->lastRenderMatrix);
}

// Mended: stages outside the four arrays and shadow distances of lights
// that have none are refused with a warning instead of writing past them,
// and so are shadow distances that are not positive numbers.
TEST_F(WorldTest, StagesOutsideTheArraysAndDistancesOfOtherKindsAreRefused) {
  TPointLight* point = CreatePointLight(10);
  TDirectionalLight* sun = CreateDirectionalLight();
  LogCapture log;
  for (int stage : {-1, 4}) {
    point->drawShadowNeeded = 0;
    SetShadowOffset(point, 5, 5, stage);
    SetShadowDistance(sun, 500, stage);
    EXPECT_EQ(point->drawShadowNeeded, 0);
  }
  SetShadowDistance(point, 50, 0);
  // Distances with no depth would give a projection the device refuses.
  const float before = sun->viewrange[0];
  for (float range : {0.0f, -10.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    SetShadowDistance(sun, range, 0);
  EXPECT_EQ(sun->viewrange[0], before);
  EXPECT_EQ(WarningsStartingWith(log, "SetShadowOffset"), 2);
  EXPECT_EQ(WarningsStartingWith(log, "SetShadowDistance"), 7);
  EXPECT_FLOAT_EQ(point->offset[0], 0);
  EXPECT_FLOAT_EQ(point->muloffset[0], 0.96f);
  for (int i = 0; i < 4; ++i) EXPECT_NE(sun->viewrange[i], 500);
}

// Mended: a refused map leaves the resolution as it was (not 0, which
// gave empty viewports and matrices that were not numbers).
TEST_F(WorldTest, ARefusedShadowMapKeepsTheResolution) {
  TSpotLight* spot = CreateSpotLight(10);
  LogCapture log;
  EXPECT_EQ(SetShadowmapSize(spot, 256), 0) << "the size it has";
  EXPECT_EQ(SetShadowmapSize(spot, 512), 0) << "no GL context: no map";
  EXPECT_EQ(SetShadowmapSize(spot, 0), 0);
  EXPECT_EQ(spot->shadowMapResolution, 256);
  EXPECT_EQ(WarningsStartingWith(log, "Shadow map size"), 2);
}

TEST_F(WorldTest, ShadowQualityAndIntensityCallback) {
  const int quality = GetShadowQuality();
  for (auto [set, got] : {std::pair{5, 0}, {3, 3}, {-1, 0}, {1, 1}, {0, 0}, {2, 2}}) {
    SetShadowQuality(set);
    EXPECT_EQ(GetShadowQuality(), got) << set;
    EXPECT_EQ(qnLightQuality, got);
  }
  SetShadowQuality(quality);
  TPointLight* point = CreatePointLight(10);
  point->intensity = 0.25f;
  float (*halve)(float) = [](float i) { return i / 2; };
  SetLightIntensityCallback(point, halve);
  EXPECT_FLOAT_EQ(point->intensity, 1);
  EXPECT_EQ(point->intensityCallback, halve);
  SetLightIntensityCallback(point, nullptr);
  EXPECT_EQ(point->intensityCallback, nullptr);
}

TEST_F(WorldTest, TheStagesAreFittedToTheViewingCamera) {
  TCamera* camera = CreateCamera();
  camera->SetViewport(0, 0, 800, 600);
  camera->UpdateViewport();
  camera->SetPosition(Vec3(3, 4, 5));
  TDirectionalLight* sun = CreateDirectionalLight();
  sun->Update(camera);
  EXPECT_EQ(sun->LODPosition, Vec3(3, 4, 5));
  const float ranges[4] = {8, 40, 80, 160};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(sun->center[i], ranges[i] / 2);
    // The corner at the stage's reach: (-r, 0.75 r, r) from the middle (0, 0, r / 2).
    const float r = ranges[i];
    EXPECT_NEAR(sun->area[i], std::sqrt(r * r + 0.5625f * r * r + 0.25f * r * r), 1e-3f * r) << i;
  }
}
