// The hook tables before and after the engine's start-up. This program does
// not fill them for its tests, as the other engine test programs do.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Library.h"
#include "core/List.h"
#include "entity/EntityHooks.h"
#include "gfx/Shader.h"
#include "mesh/LightHooks.h"
#include "render/TerrainHooks.h"
#include "startup/Engine.h"
#include "support/FatalText.h"

namespace {
const std::string kUnbound = "Attempt to call uninitialized function pointer";
const std::string kNoQueryShader = "Occlusion queries need the renderer start-up (a GL context with GLSL 1.20)";
const std::string kNoBoxSurface = "Box drawing needs the renderer start-up (a GL context with GLSL 1.20)";

template <class F>
bool Unbound(F entry) {
  return entry == &UnboundEntry<F>::Call;
}

// Every entry that raises the unbound error until it is filled in.
struct Entry {
  const char* name;
  bool (*unbound)();
  std::function<void()> call;
};
#define HOOK_ENTRY(table, field, ...) \
  Entry { #table "." #field, [] { return Unbound(table.field); }, [] { table.field(__VA_ARGS__); } }

std::vector<Entry> UnboundEntries() {
  // Never deleted: no list is torn down by a static destructor at exit.
  static TList<TSource>* none = new TList<TSource>();
  static TShaderCameraState camera;
  static float block[16];
  return {
      HOOK_ENTRY(EntityHooks, destroyBody, nullptr, nullptr),
      HOOK_ENTRY(EntityHooks, setBodyMatrix, nullptr, nullptr),
      HOOK_ENTRY(EntityHooks, getBodyMatrix, nullptr, nullptr),
      HOOK_ENTRY(EntityHooks, terrainHeight, nullptr, 0, 0),
      HOOK_ENTRY(EntityHooks, cameraCullsAABB, nullptr, TAABB{}),
      HOOK_ENTRY(EntityHooks, cameraPosition, nullptr),
      HOOK_ENTRY(EntityHooks, cameraNearRange, nullptr),
      HOOK_ENTRY(EntityHooks, cameraCullsEntity, nullptr, nullptr),
      HOOK_ENTRY(EntityHooks, meshHasSurfaces, nullptr),
      HOOK_ENTRY(EntityHooks, writeBoneMatrix, nullptr, 0, nullptr, nullptr),
      HOOK_ENTRY(EntityHooks, emitSound, nullptr, nullptr, 0, 0, 0),
      HOOK_ENTRY(EntityHooks, updateSources, *none, nullptr),
      HOOK_ENTRY(EntityHooks, stopSources, *none),
      HOOK_ENTRY(MeshLightHooks, linkMesh, nullptr, nullptr),
      HOOK_ENTRY(MeshLightHooks, unlinkMesh, nullptr, nullptr),
      HOOK_ENTRY(MeshLightHooks, refreshLight, nullptr),
      HOOK_ENTRY(TerrainHooks, visibleSectors, nullptr, nullptr),
      HOOK_ENTRY(TerrainHooks, drawSectors, nullptr, nullptr, 0),
      HOOK_ENTRY(TerrainHooks, drawMeshLayer, nullptr, nullptr, 0),
      HOOK_ENTRY(BuiltInUniformSource, currentCamera, camera),
      HOOK_ENTRY(BuiltInUniformSource, lightMatrices, block, 1),
  };
}
#undef HOOK_ENTRY
}  // namespace

// Until the start-up, each entry raises the error of what it stands for (the
// stubs never touch their arguments); InitEngine fills in every one of them,
// and the query and box entries still name the renderer start-up they need.
TEST(HookTables, AnUnfilledEntryRaisesItsErrorUntilTheStartUpFillsItIn) {
  for (const Entry& e : UnboundEntries()) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(e.unbound());
    if (e.unbound()) {
      EXPECT_EQ(FatalText(e.call), kUnbound);
    }
  }
  EXPECT_EQ(FatalText([] { EntityHooks.bindQueryShader(); }), kNoQueryShader);
  EXPECT_EQ(FatalText([] { EntityHooks.beginQueryBoxes(); }), kNoQueryShader);
  EXPECT_EQ(FatalText([] { EntityHooks.drawQueryBox(TAABB{}); }), kNoBoxSurface);
  EXPECT_EQ(FatalText([] { EntityHooks.endQueryBoxes(); }), kNoBoxSurface);
  EXPECT_EQ(FatalText([] { EntityHooks.drawSolidBox(TAABB{}); }), kNoBoxSurface);
  EXPECT_EQ(MeshLightHooks.affectingLight(nullptr, nullptr), nullptr);
  EXPECT_EQ(TerrainHooks.isGround(nullptr), 0);

  InitEngine();
  for (const Entry& e : UnboundEntries()) {
    SCOPED_TRACE(e.name);
    EXPECT_FALSE(e.unbound()) << "left unfilled by the start-up";
  }
  // No GL context: the renderer start-up has made no query shader or cube.
  EXPECT_EQ(FatalText([] { EntityHooks.bindQueryShader(); }), kNoQueryShader);
  EXPECT_EQ(FatalText([] { EntityHooks.beginQueryBoxes(); }), kNoQueryShader);
  EXPECT_EQ(FatalText([] { EntityHooks.drawQueryBox(TAABB{}); }), kNoBoxSurface);
  EXPECT_EQ(FatalText([] { EntityHooks.drawSolidBox(TAABB{}); }), kNoBoxSurface);
  EXPECT_EQ(MeshLightHooks.affectingLight(nullptr, nullptr), nullptr);
  EXPECT_EQ(TerrainHooks.isGround(nullptr), 0);
  // No camera is being rendered and no world is current: the built-in
  // uniforms get no camera values and no light matrices.
  TShaderCameraState camera;
  EXPECT_FALSE(BuiltInUniformSource.currentCamera(camera));
  float block[16] = {};
  EXPECT_EQ(BuiltInUniformSource.lightMatrices(block, 1), 0);
}
