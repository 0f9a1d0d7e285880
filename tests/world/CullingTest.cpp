#include "support/SceneGraphTestSupport.h"
#include "WorldTestSupport.h"
#include "render/Light.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "world/Renderer.h"

namespace {
// Each Culled call below is a new render pass unless a test says otherwise.
int Pass(TEntity* e, TCamera* camera) {
  ++CurrentCullTicks;
  return e->Culled(camera);
}

// Lights whose view volumes hold everything, so that only distances cull.
template <class L>
class OpenLight : public L {
public:
  int CullsPoint(const TVec3&, float) override { return 0; }
  int CullsAABB(const TAABB&) override { return 0; }
};

class CullingTest : public WorldTest {
protected:
  void SetUp() override {
    WorldTest::SetUp();
    camera = new BoxViewCamera();
    camera->projMode = 0;
  }
  void TearDown() override {
    camera = nullptr;
    OcclusionCullingMode = 1;
    WorldTest::TearDown();
  }
  Ref<BoxViewCamera> camera;
};
}  // namespace

TEST_F(CullingTest, ViewAndFarDistancesCullAtTheirLimits) {
  TPivot* e = CreatePivot();
  struct Case {
    float viewDistance, z;
    int culled;
  } viewCases[] = {{100, 100, 1}, {100, 99.9f, 0}, {0, 999, 0}};
  for (const Case& c : viewCases) {
    e->viewDistance2 = c.viewDistance;
    e->SetPosition(Vec3(0, 0, c.z));
    EXPECT_EQ(Pass(e, camera), c.culled) << c.viewDistance << " at " << c.z;
  }
  // The far range counts the box radius, and only beyond it.
  e->viewDistance2 = 0;
  camera->farRange = 1000;
  TMesh* m = MakeBoxMesh(Vec3(0, 0, 0), Vec3(2.8868f, 2.8868f, 2.8868f));
  const float r = m->aabb.radius;
  EXPECT_NEAR(r, 5, 0.05f);
  m->SetPosition(Vec3(0, 0, 1000 + r - 1));
  EXPECT_EQ(Pass(m, camera), 0);
  m->SetPosition(Vec3(0, 0, 1000 + r + 1));
  EXPECT_EQ(Pass(m, camera), 1);
  // The distance is measured from the cull position when the camera has one.
  camera->cullposition = Vec3(0, 0, 900);
  EXPECT_EQ(Pass(m, camera), 0);
}

TEST_F(CullingTest, TheResultIsCachedForTheRenderPass) {
  TPivot* e = CreatePivot();
  e->viewDistance2 = 10;
  e->SetPosition(Vec3(0, 0, 50));
  Ref<BoxViewCamera> nearby(new BoxViewCamera());
  nearby->projMode = 0;
  nearby->SetPosition(Vec3(0, 0, 49));
  EXPECT_EQ(Pass(e, camera), 1);
  EXPECT_EQ(e->Culled(nearby), 1) << "same pass: the first answer stands";
  EXPECT_EQ(Pass(e, nearby), 0);
  EXPECT_EQ(e->Culled(camera), 0);
  nearby->Free();
}

TEST_F(CullingTest, LightsCullByShadowRangeAndCascadeRange) {
  Ref<TLight> light(new OpenLight<TLight>());
  light->projMode = 0;
  Ref<TDirectionalLight> sun(new OpenLight<TDirectionalLight>());
  sun->projMode = 0;
  TPivot* e = CreatePivot();
  struct Case {
    TCamera* light;
    float shadowdistance, z;
    int culled;
  } cases[] = {{light, 50, 50, 0},   {light, 50, 50.1f, 1}, {light, 0, 5000, 0},
               {sun, 0, 80, 0},      {sun, 0, 80.1f, 1},    {sun, 100, 90, 1}};
  for (const Case& c : cases) {
    e->shadowdistance = c.shadowdistance;
    e->SetPosition(Vec3(0, 0, c.z));
    EXPECT_EQ(Pass(e, c.light), c.culled) << c.shadowdistance << " at " << c.z;
  }
  light->Free();
  sun->Free();
}

TEST_F(CullingTest, TheViewVolumeAndClipPlanesCull) {
  TMesh* m = MakeBoxMesh(Vec3(0, 0, 10), Vec3(1, 1, 1));
  camera->view = Box(-5, -5, 0, 5, 5, 20);
  EXPECT_EQ(Pass(m, camera), 0);
  m->SetPosition(Vec3(20, 0, 10));
  EXPECT_EQ(Pass(m, camera), 1);
  // Clip planes count only for entities that ask for box culling.
  m->SetPosition(Vec3(0, 0, 10));
  camera->clipPlane[1] = TPlane{0, 0, -1, 5};  // keeps z <= 5; slot 0 stays empty
  EXPECT_EQ(Pass(m, camera), 0);
  m->cullaabb = 1;
  EXPECT_EQ(Pass(m, camera), 1);
  EXPECT_EQ(EntityCulled(m, camera), 1);
}

TEST_F(CullingTest, WithoutAnsweredQueriesOrWithOcclusionOffEntitiesCountAsVisible) {
  TMesh* m = MakeBoxMesh(Vec3(0, 0, 10), Vec3(1, 1, 1));
  EXPECT_EQ(m->OcclusionCulled(camera), 0);
  EXPECT_EQ(EntityCulled(m, camera), 0);
  // Switched off: nothing is issued (no GL context is needed to say so).
  OcclusionCulling(0);
  EXPECT_EQ(m->PerformQuery(camera), 0);
  EXPECT_EQ(world->queriesperformed, 0);
  // A camera within near range + 2.001 of the box issues nothing either and
  // forgets what it had.
  OcclusionCulling(1);
  camera->nearRange = 0.1f;
  camera->SetPosition(Vec3(0, 0, 10 - 1 - 2.1f + 0.01f));
  m->query[camera.Get()] = nullptr;
  EXPECT_EQ(m->PerformQuery(camera), 0);
  EXPECT_EQ(world->queriesperformed, 0);
  EXPECT_EQ(m->query.count(camera.Get()), 0u);
  // Query slots: 0 the newest, 1 the one before, others nothing.
  EXPECT_EQ(m->GetQuery(camera, 2), nullptr);
  EXPECT_EQ(m->SetQuery(camera, nullptr, 5), nullptr);
  m->EnableQueries();
  EXPECT_EQ(m->QueriesEnabled(), 1);
  EXPECT_EQ(world->queriedentities.First(), m);
  m->DisableQueries();
  EXPECT_EQ(m->QueriesEnabled(), 0);
}
