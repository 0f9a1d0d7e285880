// The water plane's reflection pass: the mirrored camera it keeps per world,
// what it renders with, and what it puts back afterwards.
#include <gtest/gtest.h>

#include "PassRecorder.h"
#include "WaterPlane.h"
#include "core/Error.h"
#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "render/Camera.h"
#include "render/LightFunctions.h"
#include "terrain/Ground.h"
#include "entity/EntityFunctions.h"
#include "world/World.h"

namespace {

// The tolerance of 1e-4 absorbs the rounding that comes with building positions and angles from
// float matrices, so exact equality is not asked for.
void ExpectVec(const TVec3& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-4f);
  EXPECT_NEAR(v.y, y, 1e-4f);
  EXPECT_NEAR(v.z, z, 1e-4f);
}

// A world with a viewing camera 2 units above a water surface at height 10.
// The water plane is put together by hand: its ground stands in for the
// ground plane, of which the reflection only reads the height.
class WaterPlaneTest : public ::testing::Test {
protected:
  // The world comes first because the mesh and the camera are created in whichever world is
  // current. With the surface at 10 and the camera at 12, a mirrored camera belongs at 2 * 10 - 12
  // = 8.
  void SetUp() override {
    world = CreateWorld();
    ASSERT_TRUE(world);
    water = new TWaterPlane();
    water->ground = CreateMesh();
    PositionEntity(water->ground, TVec3{0, 10, 0});
    camera = CreateCamera();
    CameraRange(camera, 0.5f, 300);
    PositionEntity(camera, TVec3{3, 12, -4});
    RotateEntity(camera, TVec3{20, 30, 5});
    // A quality other than 0 is needed here: the reflection renders with 0, so a pass that forgot
    // to restore the setting would show.
    SetShadowQuality(2);
  }
  // A test may end with one of its own buffers current, so the back buffer is bound again before
  // anything is released. The water plane and camera references are dropped while their worlds
  // still exist.
  void TearDown() override {
    SetBuffer(BackBuffer());
    water = nullptr;
    camera = nullptr;
    // The second world is null in tests that never create one, hence the check.
    for (TWorld* w : {other.Get(), world.Get()})
      if (w) FreeWorld(w);
    other = world = nullptr;
    SetShadowQuality(2);
  }

  Ref<TWorld> world, other;
  Ref<TWaterPlane> water;
  Ref<TCamera> camera;
};

TEST_F(WaterPlaneTest, ReflectionCameraIsMirroredInTheSurface) {
  PassRecorder recorder;
  TCamera* mirror = nullptr;
  // These checks run inside the pass, the only time the mirrored camera is visible and set up for
  // drawing.
  recorder.onWorld = [&](const Pass& p) {
    ASSERT_EQ(p.shown.size(), 1u) << "only the reflection camera draws";
    mirror = p.shown[0];
    EXPECT_NE(mirror, camera.Get());
    // Height 12 becomes 8 across the surface at 10, while x and z stay. The pitch changes sign,
    // yaw and roll are kept, and the negative y scale flips the picture.
    ExpectVec(EntityPosition(mirror, 0), 3, 8, -4);
    ExpectVec(EntityRotation(mirror, 0), -20, 30, 5);
    ExpectVec(mirror->scale, 1, -1, 1);
    EXPECT_EQ(mirror->clsmode, 0);
    EXPECT_FLOAT_EQ(mirror->nearRange, 0.5f);
    EXPECT_FLOAT_EQ(mirror->farRange, 300);
    ASSERT_TRUE(mirror->clipPlane[0]);
    EXPECT_FLOAT_EQ(mirror->clipPlane[0]->ny, 1);
    // With the normal pointing up, y + d = 0 puts the clip plane at y = 10, the water surface.
    EXPECT_FLOAT_EQ(mirror->clipPlane[0]->d, -10);
  };
  TBuffer* before = CurrentBuffer();
  water->Draw(camera, RENDER_TERRAIN, 1, nullptr);

  ASSERT_EQ(recorder.passes.size(), 1u) << "without a light buffer only the geometry pass runs";
  const Pass& pass = recorder.passes[0];
  EXPECT_EQ(pass.elements, RENDER_TERRAIN);
  EXPECT_EQ(pass.world, world.Get());
  EXPECT_EQ(pass.shadowQuality, 0) << "no shadow maps for the reflection";
  EXPECT_EQ(GetShadowQuality(), 2);
  EXPECT_FALSE(camera->Hidden());
  ASSERT_TRUE(mirror);
  EXPECT_TRUE(mirror->Hidden()) << "hidden between passes, so the world's own render never uses it";
  EXPECT_EQ(water->ReflectionCamera(world), mirror);
  EXPECT_EQ(CurrentBuffer(), before);
}

// With the third argument 0 the height stays 12 and the clip plane moves to the camera's own
// height, d = -12, instead of the water's. The pitch is still mirrored.
TEST_F(WaterPlaneTest, WithoutRepositionTheCameraStaysAndClipsBelowItself) {
  PassRecorder recorder;
  recorder.onWorld = [&](const Pass& p) {
    ASSERT_EQ(p.shown.size(), 1u);
    ExpectVec(EntityPosition(p.shown[0], 0), 3, 12, -4);
    ExpectVec(EntityRotation(p.shown[0], 0), -20, 30, 5);
    ASSERT_TRUE(p.shown[0]->clipPlane[0]);
    EXPECT_FLOAT_EQ(p.shown[0]->clipPlane[0]->d, -12);
  };
  water->Draw(camera, RENDER_ALL, 0, nullptr);
  ASSERT_EQ(recorder.passes.size(), 1u);
  EXPECT_EQ(recorder.passes[0].elements, RENDER_ALL);
}

TEST_F(WaterPlaneTest, KeepsOneReflectionCameraPerWorld) {
  PassRecorder recorder;
  water->Draw(camera, RENDER_TERRAIN, 1, nullptr);
  TCamera* first = water->ReflectionCamera(world);
  ASSERT_TRUE(first);
  // Counted after the first pass, so the mirrored camera is already included and a second one
  // would raise the number.
  const size_t cameras = world->cameras.Count();
  PositionEntity(camera, TVec3{0, 15, 0});
  water->Draw(camera, RENDER_TERRAIN, 1, nullptr);
  EXPECT_EQ(water->ReflectionCamera(world), first) << "the same camera again";
  EXPECT_EQ(world->cameras.Count(), cameras);
  // The kept camera is placed anew on each pass: 2 * 10 - 15 = 5.
  ExpectVec(EntityPosition(first, 0), 0, 5, 0);

  // Creating a world also makes it current, so the sky camera below lands in this one.
  other = CreateWorld();
  ASSERT_TRUE(other);
  Ref<TCamera> skyCamera = CreateCamera();
  water->Draw(skyCamera, RENDER_ALL, 0, nullptr);
  TCamera* second = water->ReflectionCamera(other);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->world.Get(), other.Get());
  EXPECT_EQ(first->world.Get(), world.Get());
  EXPECT_EQ(water->cameras.size(), 2u);
  EXPECT_EQ(recorder.passes.back().world, other.Get());
  // Makes the fixture's world current again after the work in the second one.
  SetWorld(world);
}

TEST_F(WaterPlaneTest, ShadowQualityAndCamerasComeBackAfterEveryPass) {
  for (int quality : {0, 1, 2, 3}) {
    SCOPED_TRACE(quality);
    SetShadowQuality(quality);
    PassRecorder recorder;
    water->Draw(camera, RENDER_TERRAIN, 1, nullptr);
    EXPECT_EQ(recorder.passes.at(0).shadowQuality, 0);
    EXPECT_EQ(GetShadowQuality(), quality);
  }
  // Also when the pass fails half-way.
  SetShadowQuality(3);
  {
    PassRecorder recorder;
    // Throwing from inside the render means the settings can only come back while the exception
    // unwinds.
    recorder.onWorld = [](const Pass&) { throw FatalError("render failed"); };
    EXPECT_THROW(water->Draw(camera, RENDER_TERRAIN, 1, nullptr), FatalError);
  }
  EXPECT_EQ(GetShadowQuality(), 3);
  EXPECT_FALSE(camera->Hidden());
  EXPECT_TRUE(water->ReflectionCamera(world)->Hidden());
  // A camera hidden before the pass stays hidden.
  HideEntity(camera);
  PassRecorder recorder;
  water->Draw(camera, RENDER_TERRAIN, 1, nullptr);
  EXPECT_TRUE(camera->Hidden());
}

TEST_F(WaterPlaneTest, LightPassFollowsIntoTheLightBuffer) {
  Ref<TBuffer> geometry = CreateBuffer(32, 32, BUFFER_DEPTH | BUFFER_COLOR0 | BUFFER_NORMAL);
  Ref<TBuffer> light = CreateBuffer(32, 32, BUFFER_DEPTH | BUFFER_COLOR0);
  ASSERT_TRUE(geometry && light);
  // The buffer current when Draw is called receives the geometry pass and is then handed to the
  // light pass as its source.
  SetBuffer(geometry);
  PassRecorder recorder;
  water->Draw(camera, RENDER_TERRAIN, 1, light);
  ASSERT_EQ(recorder.passes.size(), 2u);
  EXPECT_EQ(recorder.passes[0].what, "world");
  EXPECT_EQ(recorder.passes[0].target, geometry.Get());
  EXPECT_EQ(recorder.passes[1].what, "lights");
  EXPECT_EQ(recorder.passes[1].target, light.Get());
  EXPECT_EQ(recorder.passes[1].gbuffer, geometry.Get()) << "the light pass reads what the reflection drew";
  EXPECT_EQ(recorder.passes[1].shadowQuality, 0);
  // Unlike a pass without a light buffer, this one leaves the light buffer bound.
  EXPECT_EQ(CurrentBuffer(), light.Get());
  EXPECT_EQ(GetShadowQuality(), 2);
}

TEST_F(WaterPlaneTest, HandsTheWaterColourToItsMaterial) {
  Ref<TMaterial> material = CreateMaterial();
  PaintEntity(water->ground, material, 0);
  // Four different components, so a swapped or dropped channel would be noticed.
  EntityColor(water->ground, TVec4{0.1f, 0.2f, 0.3f, 0.4f});
  PassRecorder recorder;
  water->Draw(camera, RENDER_TERRAIN, 1, nullptr);
  EXPECT_FLOAT_EQ(material->color.x, 0.1f);
  EXPECT_FLOAT_EQ(material->color.y, 0.2f);
  EXPECT_FLOAT_EQ(material->color.z, 0.3f);
  EXPECT_FLOAT_EQ(material->color.w, 0.4f);
}

TEST_F(WaterPlaneTest, FreeLetsGoOfItsCamerasAndGround) {
  PassRecorder recorder;
  water->Draw(camera, RENDER_TERRAIN, 1, nullptr);
  // These references keep both objects alive past Free, so that asking whether the entities still
  // exist does not touch released memory.
  Ref<TCamera> mirror = water->ReflectionCamera(world);
  Ref<TMesh> ground = water->ground;
  water->Free();
  EXPECT_TRUE(water->cameras.empty());
  EXPECT_FALSE(water->ground);
  EXPECT_FALSE(EntityExists(mirror));
  EXPECT_FALSE(EntityExists(ground));
}

}  // namespace
