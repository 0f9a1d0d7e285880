#include "world/LinePick.h"

#include "core/Error.h"
#include "core/Maths.h"
#include "core/TForm.h"
#include "entity/SceneBoxes.h"
#include "mesh/Mesh.h"
#include "physics/Collision.h"
#include "render/Camera.h"
#include "terrain/Terrain.h"
#include "world/World.h"
#include "world/detail/NodeFiling.h"

using scene_boxes::FiniteBox;
using scene_boxes::FinitePoint;

namespace {
int TestMesh(TMesh* mesh) {
  // A mesh without a finite box (a NaN or infinite position, a zero-scaled
  // parent) is never ray-tested: its hit could only be a point that is not
  // finite, and the segment shortened to it would meet nothing after.
  if (!FiniteBox(mesh->aabb)) return 1;
  const TVec3 start = TFormPointm(*PickStart, nullptr, &mesh->mat);
  const TVec3 end = TFormPointm(*PickEnd, nullptr, &mesh->mat);
  // A space without an inverse (a zero scale) takes the segment nowhere.
  if (!FinitePoint(start) || !FinitePoint(end)) return 1;
  TVec3 position, normal;
  TVec3 bestPosition, bestNormal;
  TSurface* best = nullptr;
  float bestDistance = 0;
  for (TSurface* surface : mesh->surfaces) {
    if (!surface) continue;
    if (PickCollisionType != 0) {
      int type = int(mesh->collisionType);
      if (surface->material && surface->material->collisionType > -1) type = surface->material->collisionType;
      if (TCollision::GetResponse(PickCollisionType, type) == 0) continue;
    }
    if (!surface->RayCast(start, end, position, normal, PickRadius, PickClosestPoint)) continue;
    // Surfaces are tested against the segment as it was when the mesh's
    // test began; of their hits the one nearest the start wins.
    const float distance = PointDistanceSqrd(start, position);
    if (!best || distance < bestDistance) {
      best = surface;
      bestDistance = distance;
      bestPosition = position;
      bestNormal = normal;
    }
    if (PickAbort) break;
  }
  if (!best) return 1;
  const TVec3 hit = TFormPointm(bestPosition, &mesh->mat, nullptr);
  if (!FinitePoint(hit)) return 1;
  *PickEnd = hit;
  const TVec3 worldNormal = TFormNormalm(bestNormal, &mesh->mat, nullptr);
  RecordPick(mesh, best, *PickEnd, worldNormal);
  return PickAbort ? 0 : 1;
}

int TestTerrain(TTerrain* terrain) {
  if (PickCollisionType != 0 && TCollision::GetResponse(PickCollisionType, int(terrain->collisionType)) == 0)
    return 1;
  TVec3 position, normal;
  if (terrain->RayCast(*PickStart, *PickEnd, position, normal, PickRadius, PickClosestPoint)) {
    *PickEnd = position;
    RecordPick(terrain, nullptr, position, normal);
  }
  return PickAbort ? 0 : 1;
}

}  // namespace

int PickCallback(Object* node, Object*) {
  TEntity* entity = dynamic_cast<TEntity*>(node);
  if (!entity || entity->Hidden()) return 1;
  if (PickFilter && PickFilter(entity) == 0) return 1;
  if (TMesh* mesh = entity->AsMesh()) return TestMesh(mesh);
  if (TTerrain* terrain = dynamic_cast<TTerrain*>(entity)) return TestTerrain(terrain);
  return 1;
}

TPick* LinePick(TVec3& a, TVec3& b, float radius, int collisionType, PickFilterFunc filter) {
  TWorld* world = TWorld::Require("LinePick");
  SetPickGlobals(a, b, radius, collisionType, filter);
  if (world->usescenegraph && world->scenegraph) {
    // The graph files moved entities at the render; those moved since are
    // filed now, or the walk would look for them where they were.
    FileQueuedNodes(*world);
    // Only the cells the segment crosses, nearest first; every hit moves b
    // (PickEnd) closer, and the walk stops at the cells beyond it.
    world->scenegraph->ForEachNodeAlongLineDo(a, b, radius, PickCallback, nullptr, -1);
  } else {
    for (TEntity* mesh : world->meshes)
      if (mesh && PickCallback(mesh, nullptr) == 0) break;
  }
  // Terrains are tested whatever the meshes gave.
  for (TEntity* terrain : world->terrains)
    if (terrain) PickCallback(terrain, nullptr);
  return PickResult.Get();
}

TPick* EntityPick(TEntity* entity, float range, float radius, int collisionType, PickFilterFunc filter) {
  TWorld::Require("EntityPick");
  TVec3 a = NotNull(entity, "EntityPick")->mat.Translation();
  const TVec3 dir = TVec3{entity->mat.kx, entity->mat.ky, entity->mat.kz}.Normalize();
  TVec3 b{a.x + dir.x * range, a.y + dir.y * range, a.z + dir.z * range};
  return LinePick(a, b, radius, collisionType, filter);
}

TPick* CameraPick(TCamera* camera, const TVec3& p, float radius, int collisionType, PickFilterFunc filter) {
  TWorld::Require("CameraPick");
  TVec3 a = NotNull(camera, "CameraPick")->mat.Translation();
  TVec3 b = camera->ToWorld(p);
  return LinePick(a, b, radius, collisionType, filter);
}

int PointVisible(TVec3& a, TVec3& b, float radius, int collisionType, PickFilterFunc filter) {
  TWorld::Require("PointVisible");
  PickAbort = 1;
  PickClosestPoint = 0;
  struct Restore {
    ~Restore() {
      PickAbort = 0;
      PickClosestPoint = 1;
    }
  } restore;
  return LinePick(a, b, radius, collisionType, filter) ? 0 : 1;
}

int EntityVisible(TEntity* a, TEntity* b, float radius, int collisionType, PickFilterFunc filter) {
  TWorld::Require("EntityVisible");
  TVec3 pa = NotNull(a, "EntityVisible")->mat.Translation();
  TVec3 pb = NotNull(b, "EntityVisible")->mat.Translation();
  return PointVisible(pa, pb, radius, collisionType, filter);
}
