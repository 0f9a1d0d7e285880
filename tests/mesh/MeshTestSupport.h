#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/AppLog.h"
#include "core/Object.h"
#include "gfx/Material.h"
#include "mesh/Mesh.h"
#include "physics/NewtonBinding.h"
#include "startup/Engine.h"
#include "world/World.h"

// A test with the engine started, the physics library loaded and a fresh
// current world, torn down with FreeWorld; no engine object may outlive the
// teardown.
class MeshWorldTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitEngine();
    ASSERT_NE(InitNewton(), 0) << "the physics library beside the test program did not load";
    // The log opens its file at its first line; open it now, so that a
    // test's first warning is not counted as a leak.
    AppLog(std::string("Test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The renderer's one-time start-up (in a GL program) keeps its objects,
    // and so do the light volumes that the first world with a GL context makes.
    TWorld::initRender();
    FreeWorld(Ref<TWorld>(new TWorld()));
    BeforeCounting();
    liveBefore_ = Object::LiveObjects();
    world = new TWorld();
  }
  void TearDown() override {
    FreeWorld(world);
    world = nullptr;
    EXPECT_EQ(Object::LiveObjects(), liveBefore_) << "engine objects outlived FreeWorld";
  }
  // What a fixture makes once per process before the objects are counted.
  virtual void BeforeCounting() {}

  Ref<TWorld> world;
  int64_t liveBefore_ = 0;
};

// A surface of one triangle at height y over x, z in 0..1, facing +Y.
inline Ref<TSurface> FlatTriangle(float y, TMaterial* material = nullptr) {
  Ref<TSurface> s(new TSurface());
  s->AddVertex2(0, y, 0);
  s->AddVertex2(0, y, 1);
  s->AddVertex2(1, y, 0);
  s->AddTriangle(0, 1, 2);
  s->material = material;
  return s;
}

// A material that casts shadows or not; made without a GL context.
inline Ref<TMaterial> ShadowMaterial(int castshadows) {
  Ref<TMaterial> m(new TMaterial());
  m->castshadows = castshadows;
  return m;
}
