#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "physics/NewtonBinding.h"
#include "platform/Window.h"
#include "support/EnvironmentCheck.h"
#include "support/TestWindow.h"
#include "startup/Engine.h"

// For GL test programs that make worlds: starts the engine, loads the physics
// library and opens one hidden window with a compatibility context for the
// whole program. A program registers it once:
//   const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));
class EngineWindowEnvironment : public ::testing::Environment {
public:
  EngineWindowEnvironment(int width, int height) : width_(width), height_(height) {}
  void SetUp() override {
    // Mesa's shader disk cache writes from a thread of its own; with it the
    // leak checker was seen to fault at the end of a run ("Tracer caught
    // signal 11"). The tests also stay clear of the user's cache this way.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    InitEngine();
    RequireForAllTests(InitNewton() != 0, "the physics library beside the test program did not load");
    RequireForAllTests(OpenTestWindow(width_, height_),
                       "no OpenGL window (run the GL tests under xvfb-run)");
  }
  void TearDown() override { CloseGraphicsWindow(); }

private:
  int width_, height_;
};
