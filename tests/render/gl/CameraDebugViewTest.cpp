// The camera's debug views drawn into a pass: physics shapes, light reach,
// entity boxes, scene-graph cells and bones, each in its colour, only while
// its switch is on.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>

#include "Colours.h"
#include "PassScene.h"
#include "physics/BodyFunctions.h"
#include "entity/EntityFunctions.h"
#include "render/Light.h"
#include "terrain/Terrain.h"
#include "entity/Pivot.h"

namespace {
constexpr uint32_t kYellow = 0xFFFF00, kBoxBlue = 0x8080FF, kMagenta = 0xFF00FF;

class DebugView : public PassScene {
protected:
  void SetUp() override {
    PassScene::SetUp();
    camera->clscolor = Vec4(0, 0, 0, 1);
  }
  void TearDown() override {
    for (auto* set : {&DebugPhysics, &DebugEntities, &DebugLights, &DebugSceneGraph}) (*set)(0);
    PassScene::TearDown();
  }
  // Pixels of colour in a frame drawn with the switch on, and in one with it off.
  std::pair<int, int> Lines(int (*set)(int), uint32_t colour) {
    set(1);
    Frame();
    const int on = CountNear(colour);
    set(0);
    Frame();
    return {on, CountNear(colour)};
  }
};
}  // namespace

TEST_F(DebugView, PhysicsShapesAreRedAtRestGreenWhileMovingAndNeverForHiddenBodies) {
  TBody* body = CreateBodyBox(2, 2, 2);
  body->SetPosition(Vec3(0, 0, 8));
  auto [rest, off] = Lines(DebugPhysics, kRed);
  EXPECT_GT(rest, 20);
  EXPECT_EQ(off, 0);
  EntityType(body, 1);
  SetBodyMass(body, 1);
  UpdateWorld(1);
  auto [moving, _] = Lines(DebugPhysics, kGreen);
  EXPECT_GT(moving, 20);
  body->Hide();
  EXPECT_EQ(Lines(DebugPhysics, kGreen).first, 0);
}

TEST_F(DebugView, TerrainCollisionIsNeverOutlined) {
  TTerrain* terrain = CreateTerrain(16, 1);
  ASSERT_TRUE(terrain);
  camera->SetPosition(Vec3(0, 3, -10));
  DebugPhysics(1);
  Frame(RENDER_MESHES);
  EXPECT_EQ(CountNear(0x000000), kW * kH);
}

TEST_F(DebugView, ASpotLightOf45DegreesAndRange10ShowsACircleOfRadius10AtDistance10) {
  Ref<TLight> spot(new TSpotLight());
  spot->castShadows = 0;
  spot->range = 10;
  spot->outerconeangle = 45;
  spot->SetPosition(Vec3(0, 0, 5));
  DebugLights(1);
  Frame();
  // Some pixel next to where the rim crosses the x axis is yellow; none
  // where a wider circle would be.
  auto yellowNear = [&](const TVec3& p) {
    const TVec3 s = camera->FromWorld(p);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (Pixel(int(s.x) + dx, int(s.y) + dy) == kYellow) return true;
    return false;
  };
  EXPECT_TRUE(yellowNear(Vec3(10, 0, 15)));
  EXPECT_TRUE(yellowNear(Vec3(-10, 0, 15)));
  EXPECT_FALSE(yellowNear(Vec3(12, 0, 15)));
}

TEST_F(DebugView, ShownPointAndSpotLightsShowTheirReach) {
  Ref<TLight> point(new TPointLight()), spot(new TSpotLight()), sun(new TDirectionalLight());
  for (TLight* l : {point.Get(), spot.Get()}) l->castShadows = 0;  // no shadow maps in this test
  sun->castShadows = 0;
  point->range = 2;
  point->SetPosition(Vec3(-3, 0, 10));
  spot->range = 3;
  spot->SetPosition(Vec3(3, 0, 6));
  const auto [both, off] = Lines(DebugLights, kYellow);
  EXPECT_GT(both, 40);
  EXPECT_EQ(off, 0);
  // A hidden light is not outlined, and the directional one never is.
  point->Hide();
  const int spotOnly = Lines(DebugLights, kYellow).first;
  EXPECT_GT(spotOnly, 10);
  EXPECT_LT(spotOnly, both);
  spot->Hide();
  EXPECT_EQ(Lines(DebugLights, kYellow).first, 0);
}

TEST_F(DebugView, EntityBoxesAreOutlined) {
  Ref<TMaterial> grey = Colour(0x404040);
  Ref<TMesh> cube = Cube(Vec3(0, 0, 8), Vec3(2), grey);
  const auto [boxes, noBoxes] = Lines(DebugEntities, kBoxBlue);
  EXPECT_GT(boxes, 20);
  EXPECT_EQ(noBoxes, 0);
}

TEST_F(DebugView, SceneGraphCellsAreOutlined) {
  Ref<TMaterial> grey = Colour(0x404040);
  Ref<TMesh> cube = Cube(Vec3(0, 0, 8), Vec3(2), grey);
  const auto [cells, noCells] = Lines(DebugSceneGraph, kMagenta);
  EXPECT_GT(cells, 20);
  EXPECT_EQ(noCells, 0);
}

TEST_F(DebugView, BonesAreLinesFromTheirParentsForCallersThatAskForThem) {
  TBone* root = CreateBone();
  root->SetPosition(Vec3(-2, -1, 8));
  TBone* tip = CreateBone(root);
  tip->SetPosition(Vec3(4, 2, 0));
  SetDrawCameraHook([](TCamera* c) { return c->DrawBones(); });
  Frame();
  EXPECT_GT(CountNear(kBlue), 20);
}
