// The renderer's one-time start-up and the world's per-frame render entry.
#include "world/Renderer.h"

#include <GL/glew.h>

#include <cstdlib>

#include "core/AppTiming.h"
#include "core/AppLog.h"
#include "core/Error.h"
#include "gfx/Buffer.h"
#include "gfx/OpenGLHelper.h"
#include "mesh/Mesh.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "entity/SceneGraph.h"
#include "world/World.h"
#include "world/detail/CubeSurface.h"
#include "world/detail/NodeFiling.h"
#include "world/detail/RendererStartup.h"

namespace {
bool startupRan = false;
bool startupRefused = false;

// What the filing of the queued entities works with: the graph, and the
// meshes filed (kept bare: nothing that could free one runs until the
// filing ends).
struct Refiling {
  TSceneGraph* graph;
  std::vector<TMesh*>& filed;
};

// Whether any mesh of the world can have lights to collect or to let go.
bool LightsMatter(TWorld& world) {
  if (world.scenegraph && world.scenegraph->HoldsIds(1, 1)) return true;
  for (TEntity* e : world.lights) {
    const TLight* light = dynamic_cast<const TLight*>(e);
    if (light && !light->affectedMeshes.empty()) return true;
  }
  return false;
}

// Files one entity taken off the node-update queue (the render's steps for
// each): its old node leaves its cells; a hidden entity, or a mesh without
// surfaces, waits on the queue; any other is filed with its world box. An
// entity queued by its matrix update alone is filed with the box, id and
// node the queue kept, and is not read. A filed mesh is noted for its lights.
bool RefileRead(const TNodeUpdateQueue::Entry& q, Refiling& r);

inline bool RefileEntry(const TNodeUpdateQueue::Entry& q, Refiling& r) {
  if (!q.captured) return RefileRead(q, r);
  TEntity* e = q.entity;
  uint32_t record = q.record;
  TSceneNode* node = r.graph->File(e, &e->aabb, {q.x0, q.y0, q.z0, q.x1, q.y1, q.z1}, q.id, q.node, &record);
  if (node != q.node) e->node = node;
  if (record != q.record) e->noderecord = record;
  if (q.isMesh) r.filed.push_back(static_cast<TMesh*>(e));
  return false;
}

// An entity whose queue entry holds nothing to file it with: read afresh.
[[gnu::noinline]] bool RefileRead(const TNodeUpdateQueue::Entry& q, Refiling& r) {
  TEntity* e = q.entity;
  TMesh* mesh = e->AsMesh();
  if (e->Hidden() || (mesh && mesh->surfaces.IsEmpty())) {
    if (e->node) e->node->Free();
    return true;
  }
  // A node still filed is moved by InsertObject, which leaves it in its
  // cells when its range of cells did not change.
  TSceneNode* old = e->node.Get();
  TSceneNode* node = r.graph->InsertObject(e, &e->aabb, e->sceneGraphID, old);
  if (node != old) e->node = node;
  e->noderecord = r.graph->RecordOf(node);
  if (mesh) r.filed.push_back(mesh);
  return false;
}

}  // namespace

// In one pass; then the filed meshes collect their lights, when some light
// is filed or holds meshes: otherwise they would find none and drop none.
// Should filing fail, the entities not filed yet wait for the next filing
// (the meshes filed before still collect their lights).
void FileQueuedNodes(TWorld& world) {
  if (world.usescenegraph != 1 || !world.scenegraph || world.nodeupdatelist.IsEmpty()) return;
  static std::vector<TMesh*> filed;  // kept for its capacity; main thread only
  filed.clear();
  Refiling r{world.scenegraph.Get(), filed};
  auto collect = [&world] {
    if (filed.empty() || !LightsMatter(world)) return;
    std::vector<Ref<TMesh>> meshes(filed.begin(), filed.end());
    filed.clear();
    for (Ref<TMesh>& mesh : meshes) mesh->UpdateAffectedLights();
  };
  try {
    world.nodeupdatelist.Drain([&r](const TNodeUpdateQueue::Entry& q) { return RefileEntry(q, r); });
  } catch (...) {
    collect();
    throw;
  }
  collect();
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
  AppLog("Initializing Renderer...");
  glewInit();
  AppLog("OpenGL Version: " + glGetVersion());
  AppLog("GLSL Version: " + glslGetVersion());
  AppLog("Render device: " + glGetDevice());
  AppLog("Vendor: " + glGetVendorName());
  if (std::atof(glslGetVersion().c_str()) < 1.2) {
    // Flag 2 is no level of its own: the notice is written as information,
    // and the refusal is this function's result, not an error's end.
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

  // The shader variants take their defines from the hardware switches, the
  // one record of what the device offers.
  TShaderHardware& hw = ShaderHardware();
  hw.instancing = 1;
  hw.shaderModel4 = glExtensionSupported("GL_EXT_gpu_shader4") ? 1 : 0;
  if (!hw.shaderModel4 || !glExtensionSupported("GL_EXT_draw_instanced") ||
      !glExtensionSupported("GL_EXT_bindable_uniform"))
    hw.instancing = 0;
  TWorld::cubeShadowmaps = hw.shaderModel4;
  AppLog(std::to_string(glMaxTextureUnits()) + " texture units supported.");
  if (hw.instancing) {
    MaxPassSize = GLDriver().Integer(GL_MAX_BINDABLE_UNIFORM_SIZE_EXT) / 64;
    GLuint buffer = 0;
    glGenBuffersARB(1, &buffer);
    hw.instanceBuffer = int(buffer);
    GLDriver().BindUniformBuffer(buffer);
    GLDriver().UniformBufferData(GLsizeiptr(MaxPassSize) * 64, nullptr);
  }
  AppLog("GPU instancing supported: " + std::to_string(hw.instancing));
  AppLog("Shader model 4.0 supported: " + std::to_string(hw.shaderModel4));
  hw.maxPassSize = MaxPassSize;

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
  TShaderHardware& hw = ShaderHardware();
  if (hw.instanceBuffer != 0) {
    GLuint buffer = GLuint(hw.instanceBuffer);
    if (GLContextCurrent()) glDeleteBuffersARB(1, &buffer);
    hw.instanceBuffer = 0;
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
  FileQueuedNodes(*this);
  ScenegraphTime = Millisecs() - ScenegraphTime;

  BatchesDrawn = MeshesDrawn = BatchPassesDrawn = TerrainSectorsDrawn = LightsDrawn = ShadowsDrawn = 0;
  queriesperformed = 0;

  // Without a light that could touch a mesh, refreshing a moved mesh's
  // lights finds none and drops none: the queued meshes wait (each at most
  // once) until there is one, and compare their matrices then.
  if (!meshupdatemap.IsEmpty() && LightsMatter(*this)) {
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
  }

  // The graph refits the cells that moves changed as the cameras'
  // traversals reach them: most are never in view.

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
