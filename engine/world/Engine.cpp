#include "world/Engine.h"

#include "audio/Sound.h"
#include "audio/SoundCache.h"
#include "core/Maths.h"
#include "core/Startup.h"
#include "core/Vec.h"
#include "gfx/Shader.h"
#include "loaders/MeshLoader.h"
#include "resources/AbstractStream.h"
#include "world/World.h"

// The texture and material loader registries come with the graphics code;
// they are registered here once that code is part of the build.
#if __has_include("gfx/TextureLoader.h")
#include "gfx/TextureLoader.h"
#define ENGINE_HAS_TEXTURE_LOADERS 1
#endif
#if __has_include("gfx/MaterialLoader.h")
#include "gfx/MaterialLoader.h"
#define ENGINE_HAS_MATERIAL_LOADERS 1
#endif

// Generated from assets/shaders by the build (engine_incbin).
void RegisterEngineShaders();

float PhysicsSpeed = 0;
int OcclusionCullingMode = 0;
int PickClosestPoint = 0;
int PickAbort = 0;
int qnLightQuality = 0;

namespace {
void BindImportIfFree(const char* unit, void (*startup)()) {
  if (!ImportStartups().Bound(unit)) BindImportStartup(unit, startup);
}
}  // namespace

int InitEngine() {
  static bool done = false;
  if (!RunOnce(done)) return 0;
  RegisterEngineShaders();
  InitAudio();
  BindImportIfFree("AbstractStream", InitAbstractStream);
  BindImportIfFree("Maths", InitMaths);
  BindImportIfFree("Maths3D", InitMaths3D);
  InitImports();
  InitSoundCache();
  SceneGraphRes = 50;
  PhysicsSpeed = 1.0f;
  OcclusionCullingMode = 1;
  PickClosestPoint = 1;
  PickAbort = 0;
  qnLightQuality = 2;
  ATTRIBUTE_BONEARRAY = -1;
#ifdef ENGINE_HAS_TEXTURE_LOADERS
  InitTextureLoaders();
#endif
  InitMeshLoaders();
#ifdef ENGINE_HAS_MATERIAL_LOADERS
  InitMaterialLoaders();
#endif
  TWorld::SetCurrent(nullptr);
  return 0;
}
