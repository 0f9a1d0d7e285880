// Calls made without what they need (a current world, an entity) raise the
// engine's fatal error naming the function, instead of crashing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "WorldTestSupport.h"
#include "core/Error.h"
#include "support/FatalText.h"
#include "entity/EntityFunctions.h"
#include "world/LinePick.h"
#include "entity/Pivot.h"

// A plain TEST instead of the WorldTest fixture, because these calls must run while no world is
// current. Physics is started all the same, so the missing world is the only thing they lack.
TEST(NoCurrentWorld, WorldFunctionsAndPicksNameThemselves) {
  StartEngineWithPhysics();
  ASSERT_EQ(CurrentWorld(), nullptr);
  // The picks may pull the end of the line back to a hit, so they are handed named variables,
  // which the lambdas capture by reference.
  TVec3 a{0, 0, 0}, b{0, 0, 10};
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"UpdateWorld", [] { UpdateWorld(1); }},
      {"RenderWorld", [] { RenderWorld(); }},
      {"ClearWorld", [] { ClearWorld(); }},
      {"SetWorldSize", [] { SetWorldSize(TVec3{1, 1, 1}); }},
      {"SetWorldGravity", [] { SetWorldGravity(TVec3{0, -1, 0}); }},
      {"SceneGraphMode", [] { SceneGraphMode(0); }},
      {"WorldDetail", [] { WorldDetail(1); }},
      {"LinePick", [&] { LinePick(a, b); }},
      {"PointVisible", [&] { PointVisible(a, b); }},
      {"EntityPick", [] { EntityPick(nullptr, 10); }},
      {"CameraPick", [] { CameraPick(nullptr, TVec3{0, 0, 1}); }},
      {"EntityVisible", [] { EntityVisible(nullptr, nullptr); }},
      {"NewtonLinePick", [&] { NewtonLinePick(a, b, nullptr, 1); }},
      {"NewtonLinePick2", [&] { NewtonLinePick2(a, b, 0, 1); }},
  };
  // The first member of each pair is the function name expected in the message, for example
  // "UpdateWorld needs a current world". EntityPick, CameraPick and EntityVisible also get null
  // entities here, so this shows that the world is checked before the entity.
  for (const auto& [name, call] : cases) EXPECT_EQ(FatalText(call), name + " needs a current world");
}

TEST_F(WorldTest, EntityFunctionsNameThemselvesWhenHandedNull) {
  const std::string prefix = "Attempt to access field or method of Null object in ";
  // A valid first argument for the two-entity calls, so that the null second argument is what
  // raises the error.
  TPivot* pivot = CreatePivot();
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"PositionEntity", [] { PositionEntity(nullptr, TVec3{1, 2, 3}); }},
      {"EntityPosition", [] { EntityPosition(nullptr, 1); }},
      {"FreeEntity", [] { FreeEntity(nullptr); }},
      {"GetParent", [] { GetParent(nullptr); }},
      {"GetEntityKey", [] { GetEntityKey(nullptr, "name"); }},
      {"PointEntity", [&] { PointEntity(pivot, nullptr); }},
      {"EntityDistance", [&] { EntityDistance(pivot, nullptr); }},
      {"SetEntityCallback", [] { SetEntityCallback(nullptr, 0, nullptr); }},
      {"EntityPick", [] { EntityPick(nullptr, 10); }},
      {"EntityVisible", [&] { EntityVisible(pivot, nullptr); }},
  };
  // With the fixture's world current, EntityPick(nullptr, 10) now reports the null object instead
  // of the missing world.
  for (const auto& [name, call] : cases) EXPECT_EQ(FatalText(call), prefix + name);
  // The exception to the rule: a null entity is a legitimate question here and gets the answer 0.
  EXPECT_EQ(EntityExists(nullptr), 0);
}
