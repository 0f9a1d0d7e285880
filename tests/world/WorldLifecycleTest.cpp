#include "WorldTestSupport.h"
#include "world/Pivot.h"

TEST_F(WorldTest, NewWorldIsCurrentWithDefaults) {
  EXPECT_EQ(CurrentWorld(), world.Get());
  EXPECT_EQ(world->gravity, (TVec3{0, -9.81f, 0}));
  EXPECT_EQ(world->ambientlight, (TVec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(world->usescenegraph, 1);
  ASSERT_TRUE(world->scenegraph);
  EXPECT_EQ(world->scenegraph->resolution, 50);
  EXPECT_FLOAT_EQ(world->scenegraph->cellSize, 81.92f);
  EXPECT_EQ(world->size, (TVec3{8192, 1000, 8192}));
}
