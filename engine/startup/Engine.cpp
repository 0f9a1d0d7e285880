#include "startup/Engine.h"

#include <functional>

#include "audio/Sound.h"
#include "audio/SoundCache.h"
#include "core/Maths.h"
#include "core/Startup.h"
#include "core/Vec.h"
#include "gfx/Buffer.h"
#include "gfx/Graphics2D.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "gfx/Uniform.h"
#include "loaders/MeshLoader.h"
#include "resources/AbstractStream.h"
#include "world/World.h"
#include "startup/Hooks.h"

// Generated from assets/shaders by the build (engine_incbin).
void RegisterEngineShaders();


namespace {
void BindImportIfFree(const char* unit, std::function<void()> startup) {
  if (!ImportStartups().Bound(unit)) BindImportStartup(unit, startup);
}
}  // namespace

int InitEngine() {
  static bool done = false;
  if (!RunOnce(done)) return 0;
  // Before anything can reach a lower layer's table.
  FillHookTables();
  RegisterEngineShaders();
  InitAudio();
  BindImportIfFree("AbstractStream", InitAbstractStream);
  BindImportIfFree("Maths", InitMaths);
  BindImportIfFree("Maths3D", InitMaths3D);
  // These units keep no state that needs preparing (the physics and joint
  // libraries are loaded by name later, when a world or vehicle is made):
  // their functions work from the first call.
  for (const char* unit : {"OpenGLHelper", "Shape", "Query", "SavePixmapTGA", "SavePixmapDDS", "SavePixmapBMP",
                           "VertexArray", "ElementArray", "JointLibrary"})
    BindImportIfFree(unit, [] {});
  InitImports();
  InitSoundCache();
  SceneGraphRes = 50;
  PhysicsSpeed = 1.0f;
  OcclusionCullingMode = 1;
  PickClosestPoint = 1;
  PickAbort = 0;
  qnLightQuality = 2;
  ATTRIBUTE_BONEARRAY = -1;
  AFilterEnabled = 1.0f;
  DrawColor = TVec4{1, 1, 1, 1};
  DrawRectTexCoordMultiplier = TVec2{1, 1};
  // The texture loader registry registers all five image loaders together;
  // each registry keeps its own order, so running it before the mesh
  // loaders keeps every registry's order.
  InitTextureLoaders();
  InitMeshLoaders();
  InitRenderTargets();
  InitMaterialLoaders();
  ShaderOptions = TVec4{0, 0, 0, 0};
  TWorld::SetCurrent(nullptr);
  return 0;
}
