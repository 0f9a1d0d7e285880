#pragma once
#include <gtest/gtest.h>

#include "core/Object.h"
#include "world/Engine.h"
#include "world/World.h"

// A test with the engine started and a fresh current world, torn down with
// FreeWorld; it checks that no engine object outlives the teardown.
class WorldTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitEngine();
    liveBefore_ = Object::LiveObjects();
    world = new TWorld();
  }
  void TearDown() override {
    FreeWorld(world);
    world = nullptr;
    EXPECT_EQ(Object::LiveObjects(), liveBefore_) << "engine objects outlived FreeWorld";
  }

  Ref<TWorld> world;
  int64_t liveBefore_ = 0;
};
