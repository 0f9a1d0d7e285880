#include <algorithm>
#include <cmath>

#include "render/Camera.h"
#include "render/Light.h"
#include "entity/Entity.h"
#include "entity/EntityFunctions.h"
#include "entity/Occlusion.h"
#include "world/Renderer.h"
#include "entity/World.h"

namespace {
// How far from `from` the camera's view reaches: to the farthest corner of
// its frustum (the corners of the far plane lie beyond the far range), and
// at least the far range while no frustum has been built.
float ViewReach(const TCamera& camera, const TVec3& from) {
  float farthest = camera.farRange * camera.farRange;
  for (const float(&corner)[3] : camera.frustumpoints)
    farthest = std::max(farthest, PointDistanceSqrd(TVec3{corner[0], corner[1], corner[2]}, from));
  return std::sqrt(farthest);
}
}  // namespace

int TEntity::Culled(TCamera* camera) {
  if (cullticks == CurrentCullTicks) return cullstate;
  cullticks = CurrentCullTicks;
  cullstate = 0;
  auto culled = [this] {
    cullstate = 1;
    return 1;
  };
  const TVec3 campos = camera->cullposition ? *camera->cullposition : camera->mat.Translation();
  const float ds = PointDistanceSqrd(mat.Translation(), campos);
  if (viewDistance2 > 0 && ds >= viewDistance2 * viewDistance2) return culled();
  if (TLight* light = dynamic_cast<TLight*>(camera)) {
    if (shadowdistance > 0 && ds > shadowdistance * shadowdistance) return culled();
    if (TDirectionalLight* sun = dynamic_cast<TDirectionalLight*>(light))
      if (ds > sun->viewrange[2] * sun->viewrange[2]) return culled();
  }
  const TVec3 centre{aabb.cx, aabb.cy, aabb.cz};
  // The box's stored radius is a fast estimate that can fall a few percent
  // short of its half diagonal, and a sphere that short lets a corner of the
  // box reach into the view unseen.
  const float radius = 0.5f * std::sqrt(aabb.w * aabb.w + aabb.h * aabb.h + aabb.d * aabb.d);
  if (!dynamic_cast<TLight*>(camera)) {
    // Measured from the box's centre: the entity's position may lie
    // anywhere in or outside its box.
    const float reach = ViewReach(*camera, campos) + radius;
    if (PointDistanceSqrd(centre, campos) > reach * reach) return culled();
  }
  if (camera->CullsPoint(centre, radius)) return culled();
  if (cullaabb == 1) {
    for (const std::optional<TPlane>& plane : camera->clipPlane)
      if (plane && plane->DistanceToPoint(centre) < -radius) return culled();
    if (camera->CullsAABB(aabb)) return culled();
  }
  return 0;
}

int TEntity::OcclusionCulled(TCamera* camera) {
  if (OcclusionCullingMode == 0) return 0;
  for (int slot = 0; slot < 2; ++slot) {
    TQuery* q = GetQuery(camera, slot);
    if (q && q->Available()) return q->GetResult() < kVisibleSamples ? 1 : 0;
  }
  return 0;
}

int TEntity::PerformQuery(TCamera* camera) {
  if (OcclusionCullingMode == 0) return 0;
  if (QueryVolumeContainsPoint(camera->mat.Translation(), camera->nearRange + 0.001f + 2.0f)) {
    ClearQueries(camera);
    return 0;
  }
  if (world) world->queriesperformed += 1;
  TQuery* pending = GetQuery(camera, 0);
  if (pending && !pending->Available()) return 0;
  SetShader(QueryShader());
  Ref<TQuery> n(new TQuery());
  n->DrawBegin();
  DrawQueryGeometry();
  n->DrawEnd();
  SetQuery(camera, GetQuery(camera, 0), 1);
  SetQuery(camera, n, 0);
  return 0;
}

int TEntity::DrawQueryGeometry() {
  DrawQueryBox(aabb);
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
