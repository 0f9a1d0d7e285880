#pragma once
// GL test programs of the mesh readers: a hidden window for the whole
// program (surfaces upload on load), a fresh current world per test, and
// the abstract lookup emptied afterwards.
#include <gtest/gtest.h>

#include "core/AppLog.h"
#include "loaders/LoaderTestSupport.h"
#include "loaders/MeshLoader.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "resources/AbstractStream.h"
#include "support/EngineWindow.h"
#include "support/LogCapture.h"
#include "world/World.h"

class LoaderGL : public ::testing::Test {
protected:
  void SetUp() override {
    AppLog("Test", 0);
    world = new TWorld();
  }
  void TearDown() override {
    ClearAbstractPaths();
    FreeWorld(world);
    world = nullptr;
  }
  // Entities the hidden world of master meshes holds now.
  static size_t HiddenEntities() {
    TWorld* hidden = MeshReferenceWorld().Get();
    return hidden ? hidden->entities.Count() : 0;
  }

  TempDir dir;
  Ref<TWorld> world;
};
