/*
 * Decides whether a camera can skip an entity, first by the camera's own test and then by the
 * samples counted for its box in an occlusion query. PerformQuery issues queries and
 * OcclusionCulled reads them, through two maps keyed by camera: the newest query and the one
 * before it. A result is read only once Available reports it.
 */
#include <map>

#include "entity/Entity.h"
#include "entity/EntityFunctions.h"
#include "entity/EntityHooks.h"
#include "entity/Occlusion.h"
#include "entity/WorldBase.h"
#include "gfx/Query.h"

int CurrentCullTicks = 0;

int TEntity::Culled(TCamera* camera) {
  if (cullticks == CurrentCullTicks) return cullstate;
  cullticks = CurrentCullTicks;
  cullstate = 0;
  cullstate = EntityHooks.cameraCullsEntity(camera, this) ? 1 : 0;
  return cullstate;
}

int TEntity::OcclusionCulled(TCamera* camera) {
  if (OcclusionCullingMode == 0) return 0;
  // The newest query may still be pending, so the previous one answers meanwhile; with neither
  // available the entity counts as visible.
  for (int slot = 0; slot < 2; ++slot) {
    TQuery* q = GetQuery(camera, slot);
    if (q && q->Available()) return q->GetResult() < kVisibleSamples ? 1 : 0;
  }
  return 0;
}

int TEntity::PerformQuery(TCamera* camera) {
  if (OcclusionCullingMode == 0) return 0;
  if (QueryVolumeContainsPoint(EntityHooks.cameraPosition(camera), EntityHooks.cameraNearRange(camera) + 0.001f + 2.0f)) {
    ClearQueries(camera);
    return 0;
  }
  if (world) world->queriesperformed += 1;
  TQuery* pending = GetQuery(camera, 0);
  if (pending && !pending->Available()) return 0;
  EntityHooks.bindQueryShader();
  Ref<TQuery> n(new TQuery());
  n->DrawBegin();
  DrawQueryGeometry();
  n->DrawEnd();
  // The newest query moves to the previous slot before n replaces it, or the last readable answer
  // would be lost. On a first call the Null just erases that slot.
  SetQuery(camera, GetQuery(camera, 0), 1);
  SetQuery(camera, n, 0);
  return 0;
}

int TEntity::DrawQueryGeometry() {
  EntityHooks.drawQueryBox(aabb);
  return 0;
}

int TEntity::QueryVolumeContainsPoint(const TVec3& p, float radius) { return aabb.IntersectsPoint(p, radius); }

TQuery* TEntity::GetQuery(TCamera* camera, int active) {
  std::map<TCamera*, Ref<TQuery>>* m = active == 0 ? &query : active == 1 ? &activequery : nullptr;
  if (!m) return nullptr;
  auto it = m->find(camera);
  return it == m->end() ? nullptr : it->second.Get();
}

TQuery* TEntity::SetQuery(TCamera* camera, TQuery* q, int active) {
  std::map<TCamera*, Ref<TQuery>>* m = active == 0 ? &query : active == 1 ? &activequery : nullptr;
  if (!m) return nullptr;
  if (q)
    (*m)[camera] = q;
  else
    m->erase(camera);
  return nullptr;
}

int EntityCulled(TEntity* entity, TCamera* camera) {
  if (entity->Culled(camera)) return 1;
  return entity->OcclusionCulled(camera);
}
