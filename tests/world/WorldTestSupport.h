#pragma once
#include <gtest/gtest.h>

#include "core/AppLog.h"
#include "core/AppLog.h"
#include "core/Object.h"
#include "physics/NewtonBinding.h"
#include "startup/Engine.h"
#include "world/World.h"

// Starts the engine and loads the physics library, as a program does before
// its first world.
inline void StartEngineWithPhysics() {
  InitEngine();
  ASSERT_NE(InitNewton(), 0) << "the physics library beside the test program did not load";
}

// A test with the engine started and a fresh current world, torn down with
// FreeWorld; it checks that no engine object outlives the teardown.
class WorldTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitEngine();
    ASSERT_NE(InitNewton(), 0) << "the physics library beside the test program did not load";
    // The log opens its file at its first line and keeps it for the run; open
    // it now, so that a test's first warning is not counted as a leak.
    AppLog(std::string("Test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
