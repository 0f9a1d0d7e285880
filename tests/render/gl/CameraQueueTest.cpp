// How a pass sorts what it sees into its queues, the shadow passes of the
// visible lights nested in the camera's pass, levels of detail changed at
// the end of a pass, and the render-element flags.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Colours.h"
#include "PassScene.h"
#include "core/Error.h"
#include "core/MathTestUtil.h"
#include "mesh/Model.h"
#include "render/Corona.h"
#include "render/Emitter.h"
#include "render/Light.h"
#include "support/FatalText.h"
#include "terrain/Ground.h"
#include "terrain/Terrain.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"

namespace {

// A light whose shadow pass finds its casters with the camera's queueing
// code and records what it met instead of rendering a shadow map. Its view
// holds everything; only distances cull.
template <class L>
class RecordingLight : public L {
public:
  int CullsPoint(const TVec3&, float) override { return 0; }
  int CullsAABB(const TAABB&) override { return 0; }
  int RenderShadow(TCamera* viewer) override {
    passes.push_back({CurrentCamera.Get(), viewer});
    this->cullposition = viewer->mat.Translation();
    this->Draw();
    this->drawShadowNeeded = 0;
    return 0;
  }
  int DrawBegin() override {
    CurrentCullTicks += 1;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    this->DetermineVisibleObjects();
    return 0;
  }
  int DrawMid() override {
    for (TSurface* s : this->BatchDrawQueue) {
      casters.push_back({s, s->batch->instance_count});
      s->batch->Clear();
    }
    return 0;
  }
  // Per shadow pass: CurrentCamera during it and the camera that asked.
  std::vector<std::pair<TCamera*, TCamera*>> passes;
  // Per surface queued by a shadow pass: its instances.
  std::vector<std::pair<TSurface*, int>> casters;
};

using CameraQueue = PassScene;

std::vector<TEntity*> Entities(const TList<TEntity>& list) {
  std::vector<TEntity*> v;
  for (TEntity* e : list) v.push_back(e);
  return v;
}
std::vector<TLight*> Lights(const TList<TLight>& list) {
  std::vector<TLight*> v;
  for (TLight* e : list) v.push_back(e);
  return v;
}
}  // namespace

TEST_F(CameraQueue, EachKindOfEntityGoesToItsQueue) {
  CurrentCamera = camera;
  camera->SetPosition(Vec3(30, 0, -40));
  camera->zsortobjects.emplace();
  world->renderelements = 63;
  Ref<TMaterial> plain = Colour(kRed), sorted = Colour(kGreen);
  sorted->zsort = 1;

  // The ground: its first surface, once, six far ranges across under the
  // camera at the ground's height, whatever the ground's own transform.
  TGround* ground = CreateGround();
  ground->SetPosition(Vec3(100, -3, 7));
  ground->SetScale(Vec3(2, 5, 2));
  camera->DrawQueue(ground);
  TSurface* plane = ground->GetSurface(1);
  ASSERT_EQ(camera->BatchDrawQueue.Count(), 1u);
  EXPECT_EQ(camera->BatchDrawQueue.First(), plane);
  ASSERT_EQ(plane->batch->instance_count, 1);
  TMat4 expected = TMat4::Identity();
  expected.ix = expected.kz = 3000;
  expected.tx = 30;
  expected.ty = -3;
  expected.tz = -40;
  TMat4 drawn;
  std::copy(plane->batch->instancematrix(), plane->batch->instancematrix() + 16, drawn.Pointer());
  EXPECT_TRUE(MatNear(drawn, expected, 0));

  // A mesh: opaque surfaces into their batches (a surface joins the queue
  // with its first instance), a depth-sorted one into the sorted set, an
  // invisible one nowhere.
  Ref<TMesh> mesh = Cube(Vec3(0, 0, 5), Vec3(1), plain);
  Ref<TMaterial> invisible = Colour(kRed);
  invisible->invisible = 1;
  Ref<TSurface> hidden = mesh->AddSurface(invisible), transparent = mesh->AddSurface(sorted);
  Ref<TEntity> copy = mesh->Copy(0);
  camera->DrawQueue(mesh);
  camera->DrawQueue(copy);
  EXPECT_EQ(camera->BatchDrawQueue.Count(), 2u);
  EXPECT_EQ(camera->BatchDrawQueue.First(), mesh->GetSurface(1)) << "queues fill at the front";
  EXPECT_EQ(mesh->GetSurface(1)->batch->instance_count, 2);
  EXPECT_EQ(hidden->batch->instance_count, 0);
  ASSERT_EQ(camera->zsortobjects->size(), 2u);
  EXPECT_EQ((*camera->zsortobjects)[0].surface.Get(), transparent.Get());
  EXPECT_FLOAT_EQ((*camera->zsortobjects)[0].distsqrd, EntityDistanceSqrd(camera, mesh));

  // Emitters, coronas and lights by kind; an emitter whose material sorts
  // by depth joins the sorted set instead.
  TEmitter* emitter = CreateEmitter(10, 1000);
  TEmitter* sortedEmitter = CreateEmitter(10, 1000);
  sortedEmitter->material = sorted;
  TCorona* corona = CreateCorona();
  Ref<TLight> sun(new TDirectionalLight()), point(new TPointLight()), spot(new TSpotLight());
  for (TEntity* e : {(TEntity*)emitter, (TEntity*)sortedEmitter, (TEntity*)corona, (TEntity*)sun.Get(),
                     (TEntity*)point.Get(), (TEntity*)spot.Get()})
    camera->DrawQueue(e);
  EXPECT_EQ(Entities(camera->EmitterDrawQueue), std::vector<TEntity*>{emitter});
  EXPECT_EQ(camera->zsortobjects->size(), 3u);
  EXPECT_EQ(Entities(camera->CoronaDrawQueue), std::vector<TEntity*>{corona});
  EXPECT_EQ(Lights(camera->lightDrawQueue), (std::vector<TLight*>{spot, point, sun}));
  EXPECT_EQ(Lights(camera->DirectionalLightDrawQueue), std::vector<TLight*>{sun});
  EXPECT_EQ(Lights(camera->PointLightDrawQueue), std::vector<TLight*>{point});
  EXPECT_EQ(Lights(camera->SpotLightDrawQueue), std::vector<TLight*>{spot});

  // Terrains hand over the batch of the sectors the camera sees.
  TTerrain* terrain = CreateTerrain(16, 1);
  ASSERT_TRUE(terrain);
  camera->DrawQueue(terrain);
  ASSERT_EQ(camera->TerrainBatchDrawQueue.count(terrain), 1u);
  EXPECT_TRUE(camera->TerrainBatchDrawQueue[terrain].batch);

  // Without their flags meshes, emitters, coronas and terrains stay out;
  // lights and grounds do not ask.
  camera->ClearDrawQueues();
  camera->zsortobjects.emplace();
  world->renderelements = 0;
  for (TEntity* e : {(TEntity*)mesh.Get(), (TEntity*)emitter, (TEntity*)corona, (TEntity*)terrain})
    camera->DrawQueue(e);
  EXPECT_TRUE(camera->BatchDrawQueue.IsEmpty() && camera->EmitterDrawQueue.IsEmpty() &&
              camera->CoronaDrawQueue.IsEmpty() && camera->TerrainBatchDrawQueue.empty());
  EXPECT_TRUE(camera->zsortobjects->empty());
  camera->DrawQueue(ground);
  EXPECT_EQ(camera->BatchDrawQueue.Count(), 1u);
  camera->ClearDrawQueues();
  EXPECT_EQ(plane->batch->instance_count, 0) << "clearing the queues empties their batches";
}

TEST_F(CameraQueue, AShadowPassBatchesTransparentAndInvisibleSurfacesAndSkipsNonCasters) {
  world->renderelements = 63;
  Ref<TLight> light(new RecordingLight<TPointLight>());
  CurrentCamera = camera;
  Ref<TMaterial> invisible = Colour(kRed), sorted = Colour(kGreen);
  invisible->invisible = 1;
  sorted->zsort = 1;
  Ref<TMesh> a = Cube(Vec3(0, 0, 5), Vec3(1), invisible), b = Cube(Vec3(2, 0, 5), Vec3(1), sorted);
  Ref<TMesh> noShadow = Cube(Vec3(-2, 0, 5), Vec3(1), sorted);
  noShadow->SetShadowMode(0, 0);
  Ref<TMesh> hidden = Cube(Vec3(0, 2, 5), Vec3(1), sorted);
  hidden->Hide();
  CurrentCullTicks += 1;
  for (TMesh* m : {a.Get(), b.Get(), noShadow.Get(), hidden.Get()}) TCamera::PreDrawQueue(m, light, 0);
  EXPECT_FALSE(light->zsortobjects) << "a light never sorts by depth";
  std::vector<TSurface*> queued;
  for (TSurface* s : light->BatchDrawQueue) queued.push_back(s);
  EXPECT_EQ(queued, (std::vector<TSurface*>{b->GetSurface(1), a->GetSurface(1)}));
  // Entities met by the light's walk are asked about for the viewing
  // camera, hidden ones too.
  EXPECT_EQ(camera->OcclusionUpdateEntityCount, 3) << "all but the one that casts no shadow";
  light->ClearDrawQueues();
  camera->ResetUpdateLists();
}

TEST_F(CameraQueue, AnEntityWhoseQueryIsStillOutIsNotAskedAgain) {
  // A query whose answer the test sets.
  class Query : public TQuery {
  public:
    explicit Query(int available) : available_(available) {}
    int32_t Available() override { return available_; }
    int32_t GetResult() override { return 100; }

  private:
    int available_;
  };
  CurrentCamera = camera;
  world->renderelements = 63;
  Ref<TMaterial> red = Colour(kRed);
  Ref<TMesh> pending = Cube(Vec3(0, 0, 5), Vec3(1), red), answered = Cube(Vec3(2, 0, 5), Vec3(1), red);
  Ref<TQuery> out(new Query(0)), in(new Query(1));
  pending->SetQuery(camera, out, 0);
  answered->SetQuery(camera, in, 0);
  CurrentCullTicks += 1;
  for (TMesh* m : {pending.Get(), answered.Get()}) TCamera::PreDrawQueue(m, camera, 0);
  ASSERT_EQ(camera->OcclusionUpdateEntityCount, 1);
  EXPECT_EQ(camera->OcclusionUpdateEntities[0].Get(), answered.Get());
  EXPECT_EQ(camera->BatchDrawQueue.Count(), 2u) << "both are drawn";
  camera->ClearDrawQueues();
  camera->ResetUpdateLists();
}

TEST_F(CameraQueue, ShadowPassesRunInsideTheCameraPassWithTheCameraCurrent) {
  Ref<TMaterial> red = Colour(kRed);
  Ref<TMesh> cube = Cube(Vec3(0, 0, 6), Vec3(2), red);
  auto* sun = new RecordingLight<TDirectionalLight>();
  auto* point = new RecordingLight<TPointLight>();
  auto* quiet = new RecordingLight<TPointLight>();  // casts no shadows
  auto* hidden = new RecordingLight<TSpotLight>();
  Ref<TLight> hold[] = {sun, point, quiet, hidden};
  for (TLight* l : {(TLight*)point, (TLight*)quiet, (TLight*)hidden}) l->SetPosition(Vec3(0, 2, 4));
  quiet->castShadows = 0;
  hidden->Hide();

  Frame();
  EXPECT_EQ(sun->passes, (std::vector<std::pair<TCamera*, TCamera*>>{{camera, camera}}));
  EXPECT_EQ(point->passes.size(), 1u);
  EXPECT_TRUE(quiet->passes.empty());
  EXPECT_TRUE(hidden->passes.empty());
  // The world lists its lights newest first; the queue turns that round.
  EXPECT_EQ(Lights(camera->lightDrawQueue), (std::vector<TLight*>{sun, point, quiet}));
  // The light's walk found the cube; the batches are empty again, and the
  // camera drew the cube in colour after the shadow passes.
  EXPECT_EQ(sun->casters, (std::vector<std::pair<TSurface*, int>>{{cube->GetSurface(1), 1}}));
  EXPECT_EQ(cube->GetSurface(1)->batch->instance_count, 0);
  const TVec3 centre = camera->FromWorld(Vec3(0, 0, 6));
  EXPECT_EQ(Pixel(int(centre.x), int(centre.y)), kRed);
  EXPECT_EQ(CurrentCamera.Get(), camera.Get());

  // Directional lights render every pass; point lights only while stale.
  Frame();
  EXPECT_EQ(sun->passes.size(), 2u);
  EXPECT_EQ(point->passes.size(), 1u);
  point->Refresh();
  Frame();
  EXPECT_EQ(point->passes.size(), 2u);

  // Without shadow quality no shadow map is rendered; the lights are still queued.
  const int quality = qnLightQuality;
  qnLightQuality = 0;
  point->Refresh();
  Frame();
  qnLightQuality = quality;
  EXPECT_EQ(sun->passes.size(), 3u);
  EXPECT_EQ(point->passes.size(), 2u);
  EXPECT_EQ(Lights(camera->lightDrawQueue).size(), 3u);
  EXPECT_EQ(Pixel(int(centre.x), int(centre.y)), kRed);
}

TEST_F(CameraQueue, AfterTheShadowPassesTheColourWritesAreOnAndTheTargetIsCurrent) {
  Ref<TMaterial> red = Colour(kRed);
  Ref<TMesh> cube = Cube(Vec3(0, 0, 6), Vec3(2), red);
  Ref<TLight> sun(new TDirectionalLight());
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 1);
  const TVec3 centre = camera->FromWorld(Vec3(0, 0, 6));
  EXPECT_EQ(Pixel(int(centre.x), int(centre.y)), kRed);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
  EXPECT_EQ(CurrentBuffer(), target.Get());
}

// A shadow pass that fails after its walk has filled the batches: the pass
// that ran it still hands back colour writes, its target and empty batches.
TEST_F(CameraQueue, AFailedShadowPassLeavesTheColourWritesTheTargetAndTheBatchesAsAPassWould) {
  class FailingLight : public RecordingLight<TDirectionalLight> {
  public:
    int DrawBegin() override {
      CurrentCullTicks += 1;
      DetermineVisibleObjects();
      throw FatalError("shadow pass failed");
    }
  };
  Ref<TMaterial> red = Colour(kRed);
  Ref<TMesh> cube = Cube(Vec3(0, 0, 6), Vec3(2), red);
  Ref<TLight> sun(new FailingLight());
  EXPECT_EQ(FatalText([&] { Frame(); }), "shadow pass failed");
  EXPECT_EQ(cube->GetSurface(1)->batch->instance_count, 0);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
  EXPECT_EQ(CurrentBuffer(), target.Get());
  // The next frame without the failing light draws the cube.
  sun->Free();
  Frame();
  const TVec3 centre = camera->FromWorld(Vec3(0, 0, 6));
  EXPECT_EQ(Pixel(int(centre.x), int(centre.y)), kRed);
}

// A GL error left by a shadow pass is an error the caller can catch, whether
// the pass ended normally or was already failing: it never ends the program
// from the guard that restores the target.
TEST_F(CameraQueue, AGLErrorLeftByAShadowPassIsRaisedToTheCaller) {
  struct Case {
    const char* name;
    bool throws;
    const char* expected;
  };
  for (const Case& c : {Case{"error left behind", false, "GL_INVALID_ENUM"},
                        Case{"error left, then a failure", true, "shadow pass failed"}}) {
    class ErringLight : public RecordingLight<TDirectionalLight> {
    public:
      bool throws = false;
      int DrawBegin() override {
        glEnable(GLenum(0xFFFF));  // not a capability: GL_INVALID_ENUM
        if (throws) throw FatalError("shadow pass failed");
        return 0;
      }
    };
    Ref<TMaterial> red = Colour(kRed);
    Ref<TMesh> cube = Cube(Vec3(0, 0, 6), Vec3(2), red);
    Ref<ErringLight> sun(new ErringLight());
    sun->throws = c.throws;
    EXPECT_EQ(FatalText([&] { Frame(); }), c.expected) << c.name;
    while (glGetError() != GL_NO_ERROR) {
    }
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]) << c.name;
    sun->Free();
    cube->Free();
  }
}

TEST_F(CameraQueue, RenderingOnlyTerrainDrawsTheGroundButNoMesh) {
  Ref<TMaterial> red = Colour(kRed), green = Colour(kGreen);
  Ref<TMesh> cube = Cube(Vec3(0, 0, 6), Vec3(2), red);
  TGround* ground = CreateGround();
  ground->Paint(green, 0);
  ground->SetPosition(Vec3(0, -2, 0));
  Frame(RENDER_TERRAIN);
  EXPECT_EQ(CountNear(kRed), 0);
  EXPECT_GT(CountNear(kGreen), kW * kH / 4) << "the lower half shows the ground";
  EXPECT_EQ(Pixel(kW / 2, 2), kClear);
  // The whole world without the scene graph: the same picture as with it.
  Frame();
  const std::vector<uint32_t> graph = Picture();
  EXPECT_GT(CountNear(kRed), 100);
  world->usescenegraph = 0;
  Frame();
  EXPECT_EQ(Picture(), graph);
}

// --- Levels of detail ------------------------------------------------------------------

namespace {
// A model of levels drawn red (the finest) and green, made by hand.
class LevelScene : public PassScene {
protected:
  void SetUp() override {
    PassScene::SetUp();
    red = Colour(kRed);
    green = Colour(kGreen);
  }
  void TearDown() override {
    for (Ref<TModel>& m : models)
      if (m) m->Free();
    models.clear();
    PassScene::TearDown();
  }
  // A model at p with the given number of levels; the coarsest shows first.
  TModel* Model(const TVec3& p, int levels) {
    Ref<TModelRef> ref(new TModelRef());
    for (int i = 0; i < levels; ++i) {
      Ref<TMesh> master = Cube(Vec3(0), Vec3(1), i == 0 ? red.Get() : green.Get());
      master->Hide();
      ref->AddLODEntity(master);
    }
    Ref<TModel> model = ref->Instance(nullptr);
    model->SetPosition(p);
    models.push_back(model);
    return model;
  }
  uint32_t CentreOf(TEntity* e) {
    const TVec3 s = camera->FromWorld(e->mat.Translation());
    return Pixel(int(s.x), int(s.y));
  }

  Ref<TMaterial> red, green;
  std::vector<Ref<TModel>> models;
};
}  // namespace

TEST_F(LevelScene, AVisibleModelTakesItsLevelAtTheEndOfThePass) {
  TModel* model = Model(Vec3(0, 0, 8), 2);  // nearer than the first switch at 20
  TModel* single = Model(Vec3(2, 0, 8), 1);
  SetBuffer(target);
  world->Render(0);  // files the models in the scene graph
  world->renderelements = 63;
  camera->DrawBegin();
  EXPECT_EQ(camera->LODUpdateModelCount, 1) << "a model of one level is never listed";
  EXPECT_EQ(model->updateflag, 1);
  EXPECT_EQ(single->updateflag, 0);
  camera->DrawMid();
  camera->DrawEnd();
  EXPECT_EQ(CentreOf(model), kGreen) << "the level changes after the queues are drawn";
  EXPECT_EQ(model->currentLODEntity, model->LODEntity[0]);
  EXPECT_EQ(model->updateflag, 0);
  EXPECT_EQ(camera->LODUpdateModelCount, 0);
  Frame();
  EXPECT_EQ(CentreOf(model), kRed);
}

// Mended: a pass cut short before its end (as an error cuts it) leaves no
// model marked as listed, so the next pass lists it again.
TEST_F(LevelScene, APassCutShortLeavesNoModelWaitingForItsLevel) {
  TModel* model = Model(Vec3(0, 0, 8), 2);
  SetBuffer(target);
  world->Render(0);  // files the model in the scene graph
  world->renderelements = 63;
  camera->DrawBegin();
  ASSERT_EQ(model->updateflag, 1);
  // The pass ends here: only the view it pushed is taken back.
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  Frame();
  EXPECT_EQ(model->currentLODEntity, model->LODEntity[0]);
  EXPECT_EQ(model->updateflag, 0);
  EXPECT_EQ(CentreOf(model), kGreen) << "the new level shows from the next pass on";
  Frame();
  EXPECT_EQ(CentreOf(model), kRed);
}

TEST_F(LevelScene, AMirroredCameraChangesNoLevel) {
  TModel* model = Model(Vec3(0, 0, 8), 2);
  camera->SetScale(Vec3(-1, 1, 1));
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(model->currentLODEntity, model->LODEntity[1]);
  EXPECT_EQ(CentreOf(model), kGreen);
}

TEST_F(LevelScene, EachCamerasPassChoosesTheLevelForItsOwnDistance) {
  TModel* model = Model(Vec3(0, 0, 8), 2);
  // A second camera 30 units away, beyond the first switch, drawn after the first.
  Ref<TCamera> far = CreateCamera();
  far->SetPosition(Vec3(0, 0, -22));
  far->clsmode = 0;
  // A level shown at the end of one pass joins the scene graph at the next
  // render, so the far camera first meets the model in the second frame.
  Frame();
  EXPECT_EQ(model->currentLODEntity, model->LODEntity[0]);
  Frame();
  EXPECT_EQ(model->currentLODEntity, model->LODEntity[1]) << "the far camera's pass came last";
  CameraProjMode(far, 0);
  Frame();
  EXPECT_EQ(model->currentLODEntity, model->LODEntity[0]);
}
