// The renderer's one-time start-up and the world's per-frame render entry.
#include "world/Renderer.h"

#include <GL/glew.h>

#include <chrono>
#include <cstdlib>

#include "core/AppLog.h"
#include "core/Error.h"
#include "gfx/Buffer.h"
#include "gfx/OpenGLHelper.h"
#include "mesh/Mesh.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "world/World.h"
#include "world/detail/CubeSurface.h"
#include "world/detail/RendererStartup.h"

int OcclusionCullingMode = 0;
int MaxPassSize = 0;
Ref<TShader> Shader_Query;
Ref<TSurface> AABBSurface;
// Light and shadow quality (2 after start-up).
int qnLightQuality = 0;

namespace {
bool startupRan = false;
bool startupRefused = false;

int Millisecs() {
  using namespace std::chrono;
  return int(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The built-in uniforms' view of the camera being rendered.
bool CameraState(TShaderCameraState& state) {
  TCamera* camera = CurrentCamera.Get();
  if (!camera) return false;
  state = ShaderCameraState(*camera);
  return true;
}

// The active lights' matrices: directional cascades (inverted), then point
// lights' matrices, then spot lights' projections (inverted).
int LightMatrices(float* block, int maxRows) {
  TWorld* world = CurrentWorld();
  if (!world) return 0;
  int n = 0;
  auto put = [&](const TMat4& m) {
    if (n >= maxRows) return;
    std::copy(m.Pointer(), m.Pointer() + 16, block + size_t(n) * 16);
    ++n;
  };
  for (TEntity* e : world->activelights)
    if (auto* sun = dynamic_cast<TDirectionalLight*>(e))
      for (const TMat4& m : sun->projectionMatrix) put(m.Inverse());
  for (TEntity* e : world->activelights)
    if (auto* point = dynamic_cast<TPointLight*>(e)) put(point->mat);
  for (TEntity* e : world->activelights)
    if (auto* spot = dynamic_cast<TSpotLight*>(e)) put(spot->projectionMatrix[0].Inverse());
  return n;
}
}  // namespace

void InstallBuiltInUniformSource() {
  BuiltInUniformSource().currentCamera = CameraState;
  BuiltInUniformSource().lightMatrices = LightMatrices;
}

int OcclusionCulling(int mode) {
  if (mode == OcclusionCullingMode) return 0;
  OcclusionCullingMode = mode;
  // Answers gathered under the other mode are stale: every queried entity
  // asks afresh.
  if (TWorld* world = CurrentWorld())
    for (TEntity* e : world->queriedentities)
      if (e) e->ClearQueries(nullptr);
  return 0;
}

TShader* QueryShader() {
  if (!Shader_Query) throw FatalError("Occlusion queries need the renderer start-up (a GL context with GLSL 1.20)");
  return Shader_Query.Get();
}

TSurface* QuerySurface() {
  if (!AABBSurface) throw FatalError("Box drawing needs the renderer start-up (a GL context with GLSL 1.20)");
  return AABBSurface.Get();
}

// --- Start-up ------------------------------------------------------------------

void TWorld::initRender() {
  if (startupRan) return;
  // The start-up needs the window's context; a world made without one (a
  // physics-only program or test) leaves it to a later world.
  if (!GLContextCurrent()) return;
  startupRan = true;
  if (!RunRendererStartup()) startupRefused = true;
}

int TWorld::RendererFailed() { return startupRefused ? 1 : 0; }

bool RunRendererStartup() {
  AppLog("Initializing Renderer...", 0);
  glewInit();
  AppLog("OpenGL Version: " + glGetVersion(), 0);
  AppLog("GLSL Version: " + glslGetVersion(), 0);
  AppLog("Render device: " + glGetDevice(), 0);
  AppLog("Vendor: " + glGetVendorName(), 0);
  if (std::atof(glslGetVersion().c_str()) < 1.2) {
    AppLog("GLSL 1.20 is not supported.  Please update your graphics drivers or replace your hardware.", 2);
    return false;
  }
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glAlphaFunc(GL_GREATER, 0.5f);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_NORMALIZE);
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);

  TWorld::instancing = 1;
  TWorld::shaderModel4 = glExtensionSupported("GL_EXT_gpu_shader4") ? 1 : 0;
  if (!TWorld::shaderModel4 || !glExtensionSupported("GL_EXT_draw_instanced") ||
      !glExtensionSupported("GL_EXT_bindable_uniform"))
    TWorld::instancing = 0;
  TWorld::cubeShadowmaps = TWorld::shaderModel4;
  AppLog(std::to_string(glMaxTextureUnits()) + " texture units supported.", 0);
  if (TWorld::instancing) {
    MaxPassSize = GLDriver().Integer(GL_MAX_BINDABLE_UNIFORM_SIZE_EXT) / 64;
    GLuint buffer = 0;
    glGenBuffersARB(1, &buffer);
    TWorld::instanceBuffer = int(buffer);
    glBindBufferARB(GL_UNIFORM_BUFFER_EXT, buffer);
    glBufferDataARB(GL_UNIFORM_BUFFER_EXT, GLsizeiptrARB(MaxPassSize) * 64, nullptr, GL_STATIC_READ_ARB);
  }
  AppLog("GPU instancing supported: " + std::to_string(TWorld::instancing), 0);
  AppLog("Shader model 4.0 supported: " + std::to_string(TWorld::shaderModel4), 0);
  // The shader variants take their defines from the hardware switches.
  TShaderHardware& hw = ShaderHardware();
  hw.instancing = TWorld::instancing;
  hw.shaderModel4 = TWorld::shaderModel4;
  hw.maxPassSize = MaxPassSize;
  hw.instanceBuffer = TWorld::instanceBuffer;

  Shader_Query = LoadShader("incbin::../query.vert", "", "", 0);
  if (!Shader_Query) AppLog("Failed to load occlusion query shader.", APPLOG_ERROR);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  // The mesh code's cube primitive cannot draw yet; the renderer's own cube
  // surface stands in for it.
  if (!AABBSurface) AABBSurface = new TCubeSurface();
  SetBuffer(BackBuffer());
  return true;
}

int TWorld::DeleteInstanceBuffer() {
  if (instanceBuffer != 0) {
    GLuint buffer = GLuint(instanceBuffer);
    if (GLContextCurrent()) glDeleteBuffersARB(1, &buffer);
    instanceBuffer = 0;
    ShaderHardware().instanceBuffer = 0;
  }
  return 0;
}

int TWorld::EndRender() { return DeleteInstanceBuffer(); }

// --- Render --------------------------------------------------------------------

int TWorld::Render(int elements) {
  Ref<TWorld> self(this);
  renderelements = (elements & RENDER_ALL) ? 63 : elements;
  renderTime = Millisecs();
  lastRenderWorldShadowQuality = qnLightQuality;

  ScenegraphTime = Millisecs();
  if (usescenegraph == 1 && scenegraph) {
    for (TEntity* e : nodeupdatelist) {
      if (!e) continue;
      Ref<TEntity> entity(e);
      if (entity->node) entity->node->Free();
      if (entity->Hidden()) continue;
      TMesh* mesh = entity->AsMesh();
      if (mesh && mesh->surfaces.IsEmpty()) continue;
      entity->node = scenegraph->InsertObject(entity, &entity->aabb, entity->sceneGraphID, entity->node);
      if (entity->nodeupdatelink) entity->nodeupdatelink->Remove();
      entity->nodeupdatelink = nullptr;
      if (mesh) mesh->UpdateAffectedLights();
    }
  }
  ScenegraphTime = Millisecs() - ScenegraphTime;

  BatchesDrawn = MeshesDrawn = BatchPassesDrawn = TerrainSectorsDrawn = LightsDrawn = ShadowsDrawn = 0;
  queriesperformed = 0;

  for (TEntity* e : meshupdatemap) {
    TMesh* mesh = e ? e->AsMesh() : nullptr;
    if (!mesh) continue;
    mesh->addedToUpdateList = 0;
    if (!mesh->valid) continue;
    if (mesh->lastRenderMatrix) {
      const float* a = mesh->lastRenderMatrix->Pointer();
      const float* b = mesh->mat.Pointer();
      // The w entries (3, 7, 11, 15) do not move the mesh.
      for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14})
        if (a[i] != b[i]) {
          mesh->UpdateAffectedLights();
          break;
        }
    } else {
      mesh->UpdateAffectedLights();
    }
    mesh->lastRenderMatrix = mesh->mat;
  }
  meshupdatemap.Clear();

  if (scenegraph) scenegraph->Update();

  for (TEntity* e : cameras) {
    TCamera* camera = dynamic_cast<TCamera*>(e);
    if (!camera || camera->projMode == 0 || camera->Hidden()) continue;
    camera->Draw();
  }

  // The 2D state: origin at the top left, y growing downwards. A world
  // rendered without a GL context (a headless program) has no state to leave.
  if (GLContextCurrent()) {
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    TBuffer* target = GetBuffer();
    const int w = target ? target->width() : 0;
    const int h = target ? target->height() : 0;
    glViewport(0, 0, w, h);
    glOrtho(0, w, h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  renderTime = Millisecs() - renderTime;
  return 0;
}
