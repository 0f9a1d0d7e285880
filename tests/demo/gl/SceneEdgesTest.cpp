// The demo's scene keeps the player inside: the player's own controller,
// running from well inside the valley straight at each edge of the terrain
// for longer than it takes to get there, ends on the ground, inside the
// terrain, near the edge it ran at.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Demo.h"
#include "DemoTestSupport.h"
#include "Player.h"
#include "ProcessScene.h"
#include "core/AppTiming.h"
#include "core/FileSystem.h"
#include "loaders/QmpReader.h"
#include "physics/Collision.h"
#include "physics/Controller.h"
#include "platform/Input.h"
#include "render/Camera.h"
#include "resources/AbstractStream.h"
#include "terrain/Terrain.h"
#include "entity/EntityFunctions.h"
#include "world/LinePick.h"
#include "world/World.h"

namespace {

TEST(DemoSceneEdges, RunningAtEveryEdgeEndsOnTheGroundInsideTheTerrain) {
  double now = 0;
  SetAppClock([&now] { return now; });
  ResetInput();
  RegisterAbstractPath(AppDir());
  Ref<TWorld> foreground = CreateWorld();
  Ref<TWorld> world = CreateWorld();
  ASSERT_TRUE(foreground && world);
  Collisions(COLLISION_BODY, COLLISION_BODY, 1);
  Collisions(COLLISION_BODY, COLLISION_SCENE, 1);
  Ref<TCamera> camera = CreateCamera();
  Ref<TPlayer> player = TPlayer::Create(camera, foreground);
  ASSERT_TRUE(player && player->controller);
  Ref<TEntity> scene = LoadScene("abstract::harrowmere.qmp");
  ASSERT_TRUE(scene);
  ProcessScene(scene, foreground, nullptr);
  scene = nullptr;
  SetWorldGravity(TVec3{0, -19.62f, 0});
  ASSERT_EQ(world->terrains.Count(), 1u);
  auto* terrain = static_cast<TTerrain*>(*world->terrains.begin());
  const float half = terrain->size * 0.5f;
  ASSERT_TRUE(playerstart);
  const TVec3 start = EntityPosition(playerstart, 1);
  const float startYaw = EntityRotation(playerstart, 1).y;

  struct Run {
    const char* edge;
    float x, z, yaw;  // where the run starts, and the way it heads
  };
  // The first is a newcomer's first run: turned round at the player's start.
  const Run runs[] = {
      {"south, from the start", start.x, start.z, startYaw + 180.0f},
      {"north", -150.0f, 190.0f, 0.0f},
      {"west", -190.0f, -60.0f, 90.0f},
      {"east", 190.0f, -60.0f, -90.0f},
  };
  TController* controller = player->controller;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.edge);
    PositionEntity(controller, TVec3{run.x, terrain->CalcHeight(run.x, run.z) + 0.1f, run.z}, 1);
    controller->SetVelocity(TVec3{0, 0, 0}, 1);
    // Running (Shift and W) for 40 s of the demo's time, in frames of 50 ms.
    for (int frame = 0; frame < 800; ++frame) {
      now += 50;
      UpdateAppTime();
      UpdateWorld(AppSpeed());
      UpdateController(controller, run.yaw, 2.8f, 0, 0, 0.8f, 1.0f);
    }
    const TVec3 p = EntityPosition(controller, 1);
    EXPECT_LT(std::fabs(p.x), half) << p.x << ", " << p.y << ", " << p.z;
    EXPECT_LT(std::fabs(p.z), half) << p.x << ", " << p.y << ", " << p.z;
    if (std::fabs(p.x) < half && std::fabs(p.z) < half) {
      EXPECT_GT(p.y, terrain->CalcHeight(p.x, p.z) - 0.3f) << "above the ground";
      EXPECT_GT(std::max(std::fabs(p.x), std::fabs(p.z)), half - 20.0f) << "near the edge it ran at";
    }
    EXPECT_GT(p.y, 14.0f) << "above the water";
  }
  UpdateController(controller, 0, 0, 0, 0, 0.8f, 1.0f);
  player->Free();
  player = nullptr;
  camera = nullptr;
  PickResult = nullptr;
  playerstart = nullptr;
  TCollision::ClearResponses();
  FreeWorld(foreground);
  FreeWorld(world);
  ResetSceneGlobals();
  ClearAbstractPaths();
  ResetInput();
  SetAppClock({});
}

}  // namespace
