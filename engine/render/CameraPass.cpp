// A camera's render pass: the visible lights and their shadow passes, the
// projection and view, the draw queues filled through the scene graph and
// drawn in a fixed order, and the occlusion queries and level-of-detail
// changes carried out once the scene's depth is complete.
#include <GL/glew.h>

#include <exception>

#include "core/AppTiming.h"
#include "core/Error.h"
#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Shader.h"
#include "mesh/Batch.h"
#include "mesh/Mesh.h"
#include "mesh/Model.h"
#include "render/Camera.h"
#include "render/Corona.h"
#include "render/Emitter.h"
#include "render/Light.h"
#include "render/TerrainHooks.h"
#include "entity/EntityFunctions.h"
#include "render/QueryDrawing.h"
#include "entity/Occlusion.h"
#include "entity/SceneGraph.h"
#include "entity/WorldBase.h"

namespace {
// The terrain hands a camera the sectors it sees as a batch of their own,
// which the pass draws after the emitters; mesh layers draw their scattered
// instances themselves. Both are reached through TerrainHooks.

// Puts a surface's instance into its batch; the surface joins the queue with
// its first instance of the pass.
void Batch(TList<TSurface>& queue, TSurface* surface, const TMat4& mat, const float* bones) {
  TBatch* batch = surface->batch.Get();
  if (!batch) return;
  if (batch->instance_count == 0) queue.AddFirst(surface);
  batch->AddInstance(mat, bones);
}

// Turns the colour writes back on and makes the render target current again.
// On the normal path `Finish` does it, so a GL error the passes left behind
// is raised to the caller. When a shadow pass ends in an error, the
// destructor does it while the error unwinds and swallows a second error
// (a throw from a destructor would end the program with no notice). A pass
// that failed after its walk leaves the instances it queued in the
// surfaces' batches, where they would keep those surfaces out of every later
// queue: its light lets go of them.
struct ShadowPassesDone {
  explicit ShadowPassesDone(TCamera* camera) : camera(camera) {}
  void Finish() {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (TBuffer* target = CurrentBuffer()) target->Restore();
    finished = true;
  }
  ~ShadowPassesDone() {
    if (finished) return;
    for (TList<TLight>* queue :
         {&camera->DirectionalLightDrawQueue, &camera->PointLightDrawQueue, &camera->SpotLightDrawQueue})
      for (TLight* light : *queue)
        if (light) light->ClearDrawQueues();
    try {
      if (TBuffer* target = CurrentBuffer()) target->Restore();
    } catch (...) {
      // The error already unwinding is the one the caller hears of.
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  TCamera* camera;
  bool finished = false;
};
}  // namespace

// --- The pass ---------------------------------------------------------------------------

int TCamera::Draw() {
  Ref<TEntity> self(this);
  DrawBegin();
  DrawMid();
  DrawEnd();
  return 0;
}

int TCamera::DrawBegin() {
  RequireGLContext();
  CurrentCamera = this;
  // Models still listed (a pass cut short by an error) wait on no list any more.
  for (int i = 0; i < LODUpdateModelCount && size_t(i) < LODUpdateModels.size(); ++i)
    if (TModel* model = LODUpdateModels[size_t(i)].Get()) model->updateflag = 0;
  ResetUpdateLists();
  // The camera's own mirrored axes, and one more when its parents turn the
  // count's parity over: the view mirrors as the global matrix does.
  flippedaxes = int(scale.x < 0) + int(scale.y < 0) + int(scale.z < 0);
  if ((flippedaxes % 2 == 1) != MirrorsView()) flippedaxes += 1;
  if (TWorldBase* current = TWorldBase::Current()) {
    const GLfloat ambient[4] = {current->ambientlight.x, current->ambientlight.y, current->ambientlight.z, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  }
  UpdateViewport();
  UpdateFrustum();
  if (!IsLight()) {
    DetermineVisibleLights();
    zsortobjects.emplace();
    if (qnLightQuality != 0) DrawShadows();
  }
  // The shadow passes ran code of their own meanwhile.
  CurrentCamera = this;
  CurrentCullTicks += 1;
  if (wireframemode) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  // A mirrored view turns the windings over.
  glFrontFace(flippedaxes % 2 == 1 ? GL_CCW : GL_CW);
  LoadProjection();
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  ClearBuffer();
  LoadView();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glAlphaFunc(GL_GREATER, 0.5f);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_NORMALIZE);
  EnableClipPlanes();
  TMat4 modelview;
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview.Pointer());
  glInverseMatrix = modelview.Inverse();
  DetermineVisibleObjects();
  return 0;
}

int TCamera::DrawShadows() {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_TRUE);
  ShadowPassesDone done(this);
  for (TLight* light : DirectionalLightDrawQueue)
    if (light && light->castShadows) light->RenderShadow(this);
  for (TList<TLight>* queue : {&PointLightDrawQueue, &SpotLightDrawQueue})
    for (TLight* light : *queue)
      if (light && light->castShadows && light->drawShadowNeeded) light->RenderShadow(this);
  done.Finish();
  return 0;
}

int TCamera::DetermineVisibleLights() {
  lightDrawQueue.Clear();
  DirectionalLightDrawQueue.Clear();
  PointLightDrawQueue.Clear();
  SpotLightDrawQueue.Clear();
  if (!world) return 0;
  for (TEntity* light : world->lights) {
    if (!light || light->Hidden()) continue;
    if (OcclusionCullingMode && light->OcclusionCulled(this)) continue;
    if (light->Culled(this)) continue;
    DrawQueue(light);
  }
  return 0;
}

int TCamera::DetermineVisibleObjects() {
  ClearDrawQueues();
  const int start = Millisecs();
  TWorldBase* w = world.Get();
  if (w && w->usescenegraph && w->scenegraph) {
    if (w->renderelements & (RENDER_MESHES | RENDER_EMITTERS | RENDER_CORONAS))
      w->scenegraph->ForEachVisibleNodeDo(this, PreDrawQueue, this);
    if (w->renderelements & RENDER_TERRAIN)
      for (TEntity* terrain : w->terrains)
        if (terrain) PreDrawQueue(terrain, this, 0);
    if (!IsLight())
      for (TEntity* ground : w->grounds)
        if (ground) PreDrawQueue(ground, this, 0);
  } else if (w) {
    for (TEntity* e : w->entities)
      if (e) PreDrawQueue(e, this, 0);
  }
  cullTime = Millisecs() - start;
  return 0;
}

int TCamera::PreDrawQueue(Object* o, Object* extra, int) {
  auto* entity = dynamic_cast<TEntity*>(o);
  auto* camera = static_cast<TCamera*>(extra);
  if (!entity || !camera) return 0;
  const bool lightpass = camera->IsLight();
  if (lightpass && entity->castShadows == 0) return 0;
  // Queries are collected for the viewing camera, also from a light's walk,
  // and also for entities that go no further: a hidden or culled entity
  // keeps asking whether it is seen.
  TCamera* viewer = CurrentCamera.Get();
  if (OcclusionCullingMode && entity->querylink && viewer) {
    TMesh* mesh = entity->AsMesh();
    const bool special = !mesh || TerrainHooks.isGround(mesh);
    auto& list = special ? viewer->OcclusionUpdateSpecialEntities : viewer->OcclusionUpdateEntities;
    int& count = special ? viewer->OcclusionUpdateSpecialEntityCount : viewer->OcclusionUpdateEntityCount;
    if (count < UPDATE_LIST_LENGTH - 1) {
      // An entity whose query is still out is not asked again.
      TQuery* pending = entity->GetQuery(viewer, 0);
      if (!pending || pending->Available()) AddToUpdateList(list, count, entity);
    }
  }
  if (dynamic_cast<TLight*>(entity)) return 0;
  if (entity->Hidden()) return 0;
  if (OcclusionCullingMode && !lightpass && entity->OcclusionCulled(camera)) return 0;
  if (entity->Culled(camera)) return 0;
  camera->DrawQueue(entity);
  return 0;
}

int TCamera::DrawQueue(TEntity* entity) {
  if (!entity) return 0;
  const int elements = world ? world->renderelements : 0;
  TMesh* mesh = entity->AsMesh();

  if (mesh && TerrainHooks.isGround(mesh)) {
    TMesh* ground = mesh;
    // One plane six far ranges across at the ground's height, whatever the
    // ground's own scale and turn. It follows the camera across the ground,
    // as the ground's query square does, so that it covers the view from
    // anywhere.
    TSurface* surface = ground->GetSurface(1);
    if (!surface) return 0;
    TMat4 m = TMat4::Identity();
    m.ix = m.kz = 3 * farRange;
    m.tx = mat.tx;
    m.ty = ground->mat.ty;
    m.tz = mat.tz;
    Batch(BatchDrawQueue, surface, m, nullptr);
    return 0;
  }
  if (zsortobjects && !mesh && entity->material && entity->material->zsort == 1) {
    zsortobjects->push_back(TZSortObject{entity, nullptr, EntityDistanceSqrd(this, entity)});
    return 0;
  }
  if (mesh) {
    if (!(elements & RENDER_MESHES)) return 0;
    const float* bones = mesh->animMatrix.empty() ? nullptr : mesh->animMatrix.data();
    for (TSurface* surface : mesh->surfaces) {
      if (!surface) continue;
      // A light's pass has no depth-sorted set: there transparent and
      // invisible surfaces cast shadows like any other.
      if (zsortobjects && surface->material) {
        if (surface->material->invisible) continue;
        if (surface->material->zsort == 1) {
          zsortobjects->push_back(TZSortObject{mesh, surface, EntityDistanceSqrd(this, mesh)});
          continue;
        }
      }
      Batch(BatchDrawQueue, surface, mesh->mat, bones);
    }
    // The model showing this mesh chooses its level of detail at the end of
    // the pass, once however many of its meshes are seen; a mirrored view
    // (a reflection) changes no levels.
    TModel* model = mesh->model.Get();
    TCamera* viewer = CurrentCamera.Get();
    if (model && viewer && viewer->flippedaxes == 0 && model->updateflag == 0 && model->reference &&
        model->reference->LOD_count > 1 && !IsLight() &&
        AddToUpdateList(LODUpdateModels, LODUpdateModelCount, model))
      model->updateflag = 1;
    return 0;
  }
  if (dynamic_cast<TEmitter*>(entity)) {
    if (elements & RENDER_EMITTERS) EmitterDrawQueue.AddFirst(entity);
    return 0;
  }
  if (auto* light = dynamic_cast<TLight*>(entity)) {
    lightDrawQueue.AddFirst(light);
    if (light->style == LIGHT_DIRECTIONAL)
      DirectionalLightDrawQueue.AddFirst(light);
    else if (light->style == LIGHT_POINT)
      PointLightDrawQueue.AddFirst(light);
    else if (light->style == LIGHT_SPOT)
      SpotLightDrawQueue.AddFirst(light);
    return 0;
  }
  if (TTerrain* terrain = entity->AsTerrain()) {
    if (elements & RENDER_TERRAIN)
      TerrainBatchDrawQueue[terrain] = {entity, TerrainHooks.visibleSectors(terrain, this)};
    return 0;
  }
  if (dynamic_cast<TCorona*>(entity)) {
    if (elements & RENDER_CORONAS) CoronaDrawQueue.AddFirst(entity);
    return 0;
  }
  return 0;
}

int TCamera::DrawMid() {
  Ref<TEntity> self(this);
  if (DebugPhysicsMode) DrawPhysics();
  if (DebugLightsMode) DrawLightHelpers();
  if (DebugEntitiesMode) DrawAABBs();
  if (DebugSceneGraphMode) DrawSceneGraph();
  for (TSurface* surface : BatchDrawQueue) {
    if (!surface || !surface->batch) continue;
    surface->batch->Draw(surface, 0);
    surface->batch->Clear();
  }
  for (TEntity* e : EmitterDrawQueue)
    if (auto* emitter = dynamic_cast<TEmitter*>(e)) emitter->Draw(this);
  for (auto& [terrain, entry] : TerrainBatchDrawQueue)
    if (entry.batch) TerrainHooks.drawSectors(entry.batch, this, 0);
  if (world && (world->renderelements & RENDER_MESHLAYERS))
    for (TEntity* layer : world->meshlayers)
      if (layer && !layer->Hidden()) TerrainHooks.drawMeshLayer(layer, this, 0);
  if (DrawCameraHook) DrawCameraHook(this);
  DrawZSortObjects();
  for (TEntity* e : CoronaDrawQueue)
    if (auto* corona = dynamic_cast<TCorona*>(e)) corona->Draw(this);
  return 0;
}

int TCamera::DrawZSortObjects() {
  if (!zsortobjects) return 0;
  SortZSortObjects(*zsortobjects);
  for (const TZSortObject& z : *zsortobjects) {
    TEntity* e = z.o.Get();
    if (!e) continue;
    if (TMesh* mesh = e->AsMesh()) {
      TSurface* surface = z.surface.Get();
      if (!surface || !surface->batch) continue;
      TBatch* batch = surface->batch.Get();
      batch->Clear();
      batch->AddInstance(mesh->mat, nullptr);
      batch->Draw(surface, 0);
      batch->Clear();
    } else if (auto* emitter = dynamic_cast<TEmitter*>(e)) {
      emitter->Draw(this);
    }
  }
  return 0;
}

int TCamera::DrawEnd() {
  Ref<TEntity> self(this);
  SetShader(nullptr);
  if (!IsLight()) {
    // Levels of detail change after the queues are drawn, never while.
    for (int i = 0; i < LODUpdateModelCount; ++i)
      if (TModel* model = LODUpdateModels[size_t(i)].Get()) {
        model->UpdateLOD(this);
        model->updateflag = 0;
      }
    LODUpdateModels.clear();
    LODUpdateModelCount = 0;
    // The queries test against the complete depth of the scene.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    if (world && world->scenegraph) world->scenegraph->PerformQueries(this);
    if (OcclusionUpdateEntityCount > 0) {
      TSurface* cube = QuerySurface();
      cube->DrawBegin();
      for (int i = 0; i < OcclusionUpdateEntityCount; ++i)
        if (TEntity* e = OcclusionUpdateEntities[size_t(i)].Get()) e->PerformQuery(this);
      cube->DrawEnd();
    }
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    OcclusionUpdateEntities.clear();
    OcclusionUpdateEntityCount = 0;
    for (int i = 0; i < OcclusionUpdateSpecialEntityCount; ++i)
      if (TEntity* e = OcclusionUpdateSpecialEntities[size_t(i)].Get()) e->PerformQuery(this);
    OcclusionUpdateSpecialEntities.clear();
    OcclusionUpdateSpecialEntityCount = 0;
  }
  SetShader(nullptr);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  // A 2D pixel projection of the whole target, y pointing down.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  TBuffer* target = CurrentBuffer();
  const int W = target ? target->width() : 0, H = target ? target->height() : 0;
  glViewport(0, 0, W, H);
  glOrtho(0, W, H, 0, -1, 1);
  if (wireframemode) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  const bool failed = glDisplayError() != 0;
  glFrontFace(GL_CW);
  DisableClipPlanes();
  // The notice has named the error; the program cannot draw on, and must
  // not end as if it had succeeded.
  if (failed) throw FatalError("OpenGL Error");
  return 0;
}

// --- Occlusion queries and levels of detail outside the pass ----------------------------

int TCamera::PerformQueriesCallback(Object* o, Object* extra) {
  auto* entity = dynamic_cast<TEntity*>(o);
  auto* camera = static_cast<TCamera*>(extra);
  if (!entity || !camera || entity->Hidden()) return 0;
  const bool light = dynamic_cast<TLight*>(entity) != nullptr;
  if (entity->Culled(camera)) {
    if (!light) entity->ClearQueries(camera);
    return 1;
  }
  if (light) {
    camera->abnormalqueries.AddFirst(entity);
    return 1;
  }
  entity->PerformQuery(camera);
  return 1;
}

int TCamera::PerformQueries() {
  if (OcclusionCullingMode == 0) return 0;
  for (TEntity* e : abnormalqueries)
    if (e) e->PerformQuery(this);
  abnormalqueries.Clear();
  return 0;
}

int TCamera::UpdateModelLODCallBack(Object* o, Object* extra) {
  auto* model = dynamic_cast<TModel*>(o);
  if (!model || model->Hidden()) return 0;
  model->UpdateLOD(static_cast<TCamera*>(extra));
  return 1;
}

int TCamera::UpdateCulling() {
  visibleEntities = (world && world->scenegraph) ? world->scenegraph->DetermineVisibleNodes(this) : nullptr;
  return 0;
}
