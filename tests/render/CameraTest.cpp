// The camera entity: its defaults, copying, freeing, the draw queues and
// update lists as data, the depth order of transparent objects and the
// camera functions.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "render/Camera.h"
#include "render/Light.h"
#include "support/FatalText.h"
#include "entity/Pivot.h"
#include "world/Renderer.h"
#include "entity/SceneGraph.h"
#include "world/WorldTestSupport.h"

namespace {
// The world's camera list, in order.
std::vector<TEntity*> Cameras(TWorld* w) {
  // The list is copied into a vector so that a test can compare the whole order at once. The
  // elements become TEntity pointers, which lets cameras and lights stand side by side in the
  // expected value.
  std::vector<TEntity*> v;
  for (TEntity* e : w->cameras) v.push_back(e);
  return v;
}
}  // namespace

TEST_F(WorldTest, ANewCameraHasItsDefaultsAndIsTheLastOfItsWorldsCameras) {
  TCamera* first = CreateCamera();
  TCamera* camera = CreateCamera();
  EXPECT_EQ(Cameras(world), (std::vector<TEntity*>{first, camera}));
  EXPECT_EQ(camera->GetKey("class"), "Camera");
  EXPECT_EQ(camera->projMode, 1);
  EXPECT_FLOAT_EQ(camera->nearRange, 0.1f);
  EXPECT_FLOAT_EQ(camera->farRange, 1000.0f);
  EXPECT_EQ(camera->clscolor, Vec4(0, 0, 0, 1));
  EXPECT_EQ(camera->clsmode, 3);
  EXPECT_EQ(camera->zoom, 1);
  EXPECT_EQ(camera->theta, 1);
  EXPECT_EQ(camera->aspect, 1);
  EXPECT_EQ(camera->viewportSpecified, 0);
  // Planes and edges start empty: a new camera has no frustum until UpdateFrustum has run, so
  // nothing may cull against them before that.
  for (const TPlane& p : camera->plane) EXPECT_EQ(p, TPlane{});
  for (const TEdge& e : camera->edge) EXPECT_TRUE(!e.plane[0] && !e.plane[1]);
  for (const auto& slot : camera->clipPlane) EXPECT_FALSE(slot);
  EXPECT_FALSE(camera->zsortobjects);
  EXPECT_FALSE(camera->cullposition || camera->LODPosition);
  // A light is a camera that the world never draws as one.
  TLight* light = new TLight();
  // The light joins the same list, behind both cameras, so code that walks world->cameras meets
  // lights too. Its projMode of 0 differs from the 1 a camera gets.
  EXPECT_EQ(light->projMode, 0);
  EXPECT_EQ(light->clsmode, 1);
  EXPECT_EQ(Cameras(world).back(), light);
}

TEST_F(WorldTest, CreateCameraAttachesToItsParentKeepingItsLocalTransform) {
  TPivot* parent = CreatePivot();
  parent->SetPosition(Vec3(10, 0, 0));
  TCamera* camera = CreateCamera(parent);
  EXPECT_EQ(camera->parent.Get(), parent);
  // The camera's local position stays at the origin, so its world position becomes the parent's.
  // Had the world position been kept instead, the translation would still be (0, 0, 0).
  EXPECT_EQ(camera->mat.Translation(), Vec3(10, 0, 0));
}

TEST_F(WorldTest, ACopyTakesTheProjectionAndViewportButFollowsTheTargetAgain) {
  TCamera* camera = CreateCamera();
  camera->SetViewport(10, 20, 300, 200);
  camera->UpdateViewport();
  camera->SetZoom(2);
  CameraRange(camera, 0.5f, 300);
  CameraProjMode(camera, 2);
  CameraClearMode(camera, 1);
  CameraClearColor(camera, Vec4(0.1f, 0.2f, 0.3f, 0.4f));
  // The clip plane and the frustum are filled in on the source so that finding them empty on the
  // copy means something. On a bare camera the last two checks would hold even if Copy took
  // nothing over or took everything.
  camera->SetClipPlane(0, Plane(0, 1, 0, 0));
  camera->SetPosition(Vec3(1, 2, 3));
  camera->UpdateFrustum();

  Ref<TEntity> copied = camera->Copy(0);
  TCamera* copy = dynamic_cast<TCamera*>(copied.Get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(Cameras(world).back(), copy);
  // The four viewport numbers come over, but the mark that they were set explicitly does not.
  EXPECT_EQ(copy->viewportSpecified, 0);
  EXPECT_EQ(std::vector<int>(copy->viewport, copy->viewport + 4), (std::vector<int>{10, 20, 300, 200}));
  // The derived values match the source's settings: 300 / 200 gives the aspect of 1.5, and a zoom
  // of 2 gives a theta of 1 / 2 = 0.5.
  EXPECT_FLOAT_EQ(copy->aspect, 1.5f);
  EXPECT_FLOAT_EQ(copy->zoom, 2);
  EXPECT_FLOAT_EQ(copy->theta, 0.5f);
  EXPECT_FLOAT_EQ(copy->nearRange, 0.5f);
  EXPECT_FLOAT_EQ(copy->farRange, 300);
  EXPECT_EQ(copy->projMode, 2);
  EXPECT_EQ(copy->clsmode, 1);
  EXPECT_EQ(copy->clscolor, Vec4(0.1f, 0.2f, 0.3f, 0.4f));
  EXPECT_EQ(copy->mat.Translation(), Vec3(1, 2, 3));
  // The frustum and the clip planes are the copy's own, made at its next pass.
  EXPECT_FALSE(copy->clipPlane[0]);
  EXPECT_EQ(copy->plane[0], TPlane{});
}

TEST_F(WorldTest, FreeingACameraDropsTheOcclusionAnswersKeptForIt) {
  TCamera* camera = CreateCamera();
  // This camera is held because it is used as a map key and compared after the other one is freed,
  // and is itself freed only at the end.
  Ref<TCamera> other(CreateCamera());
  TPivot* e = CreatePivot();
  TSceneCell* cell = world->scenegraph->Cell(0, 0);
  // An answer per camera, as a query pass leaves them (the values do not matter).
  for (TCamera* c : {camera, other.Get()}) {
    // Assigning through the index operator creates the entry even though its value is null. The
    // checks below therefore count keys and do not look at values.
    e->query[c] = nullptr;
    e->activequery[c] = nullptr;
    cell->query[0][c] = nullptr;
    cell->query[1][c] = nullptr;
  }
  // Free ends the camera's life in the world, and this reference keeps the object itself in
  // memory. Without it, reading camera->valid afterwards could touch released memory.
  Ref<TCamera> held(camera);
  camera->Free();
  EXPECT_EQ(e->query.count(camera), 0u);
  EXPECT_EQ(e->activequery.count(camera), 0u);
  EXPECT_EQ(cell->query[0].count(camera), 0u);
  EXPECT_EQ(cell->query[1].count(camera), 0u);
  EXPECT_EQ(e->query.count(other.Get()), 1u) << "another camera keeps its answers";
  EXPECT_EQ(cell->query[0].count(other.Get()), 1u);
  EXPECT_EQ(Cameras(world), std::vector<TEntity*>{other.Get()});
  EXPECT_EQ(camera->valid, 0);
  other->Free();
}

TEST_F(WorldTest, ClearingTheDrawQueuesKeepsTheLightQueues) {
  TCamera* camera = CreateCamera();
  TLight* light = new TLight();
  TPivot* e = CreatePivot();
  camera->EmitterDrawQueue.AddFirst(e);
  camera->CoronaDrawQueue.AddFirst(e);
  camera->batches.AddFirst(e);
  // This queue is a map, so a null key is enough to make it non-empty.
  camera->TerrainBatchDrawQueue[nullptr] = {e, nullptr};
  camera->lightDrawQueue.AddFirst(light);
  camera->PointLightDrawQueue.AddFirst(light);
  // The depth list is optional and absent on a new camera, so it has to be created before anything
  // is pushed. ClearDrawQueues leaves it alone, as the size of 1 at the end shows.
  camera->zsortobjects.emplace();
  camera->zsortobjects->push_back({e, nullptr, 1});
  camera->ClearDrawQueues();
  EXPECT_TRUE(camera->EmitterDrawQueue.IsEmpty() && camera->CoronaDrawQueue.IsEmpty() &&
              camera->batches.IsEmpty() && camera->TerrainBatchDrawQueue.empty());
  EXPECT_EQ(camera->lightDrawQueue.First(), light);
  EXPECT_EQ(camera->PointLightDrawQueue.First(), light);
  EXPECT_EQ(camera->zsortobjects->size(), 1u);
}

TEST_F(WorldTest, UpdateListsTakeAtMost9999EntriesPerPass) {
  TCamera* camera = CreateCamera();
  Ref<TModel> model(new TModel());
  // The references already held are measured, not assumed, so the later counts depend only on what
  // the list adds and releases.
  const int held = RefCount(model);
  // The same model goes in every time, and each call succeeds: the list does not filter
  // duplicates, and each entry takes a reference of its own.
  for (int i = 0; i < 9999; ++i)
    ASSERT_EQ(TCamera::AddToUpdateList(camera->LODUpdateModels, camera->LODUpdateModelCount, model.Get()), 1);
  // The 10000th entry is refused with 0 instead of growing the list. A refused call changes
  // neither the count nor the references.
  EXPECT_EQ(TCamera::AddToUpdateList(camera->LODUpdateModels, camera->LODUpdateModelCount, model.Get()), 0);
  EXPECT_EQ(camera->LODUpdateModelCount, 9999);
  EXPECT_EQ(RefCount(model), held + 9999);
  camera->ResetUpdateLists();
  EXPECT_EQ(camera->LODUpdateModelCount, 0);
  EXPECT_EQ(RefCount(model), held) << "a reset list lets go of what it listed";
  TPivot* e = CreatePivot();
  // The type is named because the list holds TEntity while e is a TPivot pointer.
  EXPECT_EQ(TCamera::AddToUpdateList<TEntity>(camera->OcclusionUpdateEntities, camera->OcclusionUpdateEntityCount, e), 1);
  EXPECT_EQ(camera->OcclusionUpdateEntities[0].Get(), e);
}

TEST_F(WorldTest, DepthSortedObjectsGoFarthestFirstAndTheLaterOfEqualDistancesFirst) {
  // NaN compares false with everything, so a bare greater-than test would treat it as equal to 1
  // and to 9 alike, which is no consistent order to sort by. The sort has to give it a place of
  // its own.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float dist[] = {4, 9, 4, 1, nan, 9, 4};  // in insertion order
  std::vector<TZSortObject> objects;
  std::vector<TEntity*> inserted;
  for (float d : dist) {
    inserted.push_back(CreatePivot());
    objects.push_back({inserted.back(), nullptr, d});
  }
  // Traced by insertion index: NaN at 4 leads, the two 9s follow as 5 then 1, the three 4s as 6,
  // 2, 0, and the 1 at index 3 ends the list.
  SortZSortObjects(objects);
  // A distance that is not a number counts as the farthest; of equal
  // distances the later inserted object comes first; none is dropped.
  const int expected[] = {4, 5, 1, 6, 2, 0, 3};
  // This has to stop the test on a mismatch, since the loop below uses objects.size() to index the
  // fixed array of expected positions.
  ASSERT_EQ(objects.size(), std::size(expected));
  for (size_t i = 0; i < objects.size(); ++i)
    EXPECT_EQ(objects[i].o.Get(), inserted[size_t(expected[i])]) << "position " << i;
}

TEST_F(WorldTest, SwitchingOcclusionCullingDropsTheQueriesOnlyOnAChange) {
  // The mode is global, so it is set to a known value first. Only then is the second call with 1
  // certain to be no change.
  OcclusionCulling(1);
  TPivot* queried = CreatePivot();
  queried->EnableQueries();
  TCamera* camera = CreateCamera();
  queried->query[camera] = nullptr;
  OcclusionCulling(1);
  EXPECT_EQ(queried->query.count(camera), 1u) << "the mode in force: queries kept";
  OcclusionCulling(0);
  EXPECT_EQ(queried->query.count(camera), 0u);
  EXPECT_EQ(OcclusionCullingMode, 0);
  // Culling is left switched on, because the mode outlives this test.
  OcclusionCulling(1);
}

TEST_F(WorldTest, CameraFunctionsSetTheirFieldsAndSwitches) {
  TCamera* camera = CreateCamera();
  CameraZoom(camera, 4);
  // Theta is the reciprocal of the zoom: 1 / 4 = 0.25.
  EXPECT_FLOAT_EQ(camera->theta, 0.25f);
  SetCameraClipPlane(camera, 3, Plane(1, 0, 0, 0));
  EXPECT_EQ(camera->clipPlane[3], Plane(1, 0, 0, 0));
  SetCameraClipPlane(camera, 3, std::nullopt);
  EXPECT_FALSE(camera->clipPlane[3]);
  SetDrawCameraHook([](TCamera*) { return 0; });
  EXPECT_TRUE(DrawCameraHook);
  // The hook is global too, and null removes it. Left in place, it would still be set for later
  // tests.
  SetDrawCameraHook(nullptr);
  EXPECT_FALSE(DrawCameraHook);
  // Four different values are used so that a function writing to another one's switch shows up.
  DebugPhysics(1);
  DebugEntities(2);
  DebugLights(3);
  DebugSceneGraph(4);
  EXPECT_EQ((std::vector<int>{DebugPhysicsMode, DebugEntitiesMode, DebugLightsMode, DebugSceneGraphMode}),
            (std::vector<int>{1, 2, 3, 4}));
  // Puts all four global switches back to 0 for the tests that follow.
  for (auto* set : {&DebugPhysics, &DebugEntities, &DebugLights, &DebugSceneGraph}) (*set)(0);

  // A Null camera is the caller's mistake, named in the error.
  struct Case {
    // Must match the function's name letter for letter, since it is appended to the common error
    // text and compared whole.
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"CameraRange", [] { CameraRange(nullptr, 1, 2); }},
      {"CameraProjMode", [] { CameraProjMode(nullptr, 1); }},
      {"CameraClearColor", [] { CameraClearColor(nullptr, Vec4(0)); }},
      {"CameraClearMode", [] { CameraClearMode(nullptr, 1); }},
      {"CameraZoom", [] { CameraZoom(nullptr, 1); }},
      {"CameraProject", [] { CameraProject(nullptr, Vec3(0)); }},
      {"CameraUnproject", [] { CameraUnproject(nullptr, Vec3(0)); }},
      {"SetCameraClipPlane", [] { SetCameraClipPlane(nullptr, 0, std::nullopt); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FatalText(c.call), std::string("Attempt to access field or method of Null object in ") + c.name);
}

TEST(CameraWithoutWorld, CreateCameraNamesItselfWithoutACurrentWorld) {
  // A plain TEST is used because the WorldTest fixture supplies a world. The assertion below stops
  // here if one is still current, as CreateCamera would then succeed and report nothing.
  InitEngine();
  ASSERT_EQ(CurrentWorld(), nullptr);
  EXPECT_EQ(FatalText([] { CreateCamera(); }), "CreateCamera needs a current world");
}
