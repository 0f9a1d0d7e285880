#pragma once
#include <gtest/gtest.h>

#include "physics/Newton.h"
#include "platform/Window.h"
#include "world/Engine.h"

// One hidden window with a compatibility context for a whole GL test
// program, with the engine and the physics library started. A program
// registers it once:
//   AddGlobalTestEnvironment(new WindowEnvironment())
class WindowEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    InitEngine();
    ASSERT_NE(InitNewton(), 0);
    ASSERT_TRUE(CreateGraphicsWindow(64, 64, 0, 60, GRAPHICS_HIDDEN));
  }
  void TearDown() override { CloseGraphicsWindow(); }
};
