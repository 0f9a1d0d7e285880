#include "world/Pick.h"

#include <algorithm>
#include <cmath>

#include "core/Error.h"
#include "core/Maths.h"
#include "core/TForm.h"
#include "mesh/Mesh.h"
#include "physics/Collision.h"
#include "physics/Newton.h"
#include "render/Camera.h"
#include "terrain/Terrain.h"
#include "entity/World.h"
#include "world/detail/NodeFiling.h"
#include "entity/detail/SceneBoxes.h"

TVec3* PickStart = nullptr;
TVec3* PickEnd = nullptr;
float PickRadius = 0;
int PickCollisionType = 0;
PickFilterFunc PickFilter = nullptr;
float PickIntersectParam = 0;
Ref<TPick> PickResult;
int PickAbort = 0;
int PickClosestPoint = 1;

using scene_detail::FiniteBox;
using scene_detail::FinitePoint;

namespace {
// Contacts the physics pick reads per cast.
constexpr int kMaxCastContacts = 100;
// Steeper contacts (in degrees) are not walkable ground.
constexpr float kMaxSlope = 45.01f;

void SetPickGlobals(TVec3& a, TVec3& b, float radius, int collisionType, PickFilterFunc filter) {
  PickFilter = filter;
  PickRadius = radius;
  PickIntersectParam = Infinity;
  PickResult = nullptr;
  PickStart = &a;
  PickEnd = &b;
  PickCollisionType = collisionType;
}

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

TEntity* EntityOfBody(const NewtonBody* body) { return dynamic_cast<TEntity*>(NewtonBodyGetUserData(body)); }
}  // namespace

int RecordPick(TEntity* entity, TSurface* surface, const TVec3& position, const TVec3& normal) {
  if (!PickResult) PickResult = new TPick();
  PickResult->entity = entity;
  PickResult->surface = surface;
  PickResult->x = position.x;
  PickResult->y = position.y;
  PickResult->z = position.z;
  PickResult->nx = normal.x;
  PickResult->ny = normal.y;
  PickResult->nz = normal.z;
  return 0;
}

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

unsigned TPick::NewtonWorldRayPrefilterCallback(const NewtonBody* body, const NewtonCollision*, void*) {
  TEntity* entity = EntityOfBody(body);
  if (!entity) return 0;
  if (PickCollisionType != 0 && TCollision::GetResponse(PickCollisionType, int(entity->collisionType)) == 0)
    return 0;
  if (entity->Hidden()) return 0;
  if (PickFilter && PickFilter(entity) == 0) return 0;
  return 1;
}

float TPick::NewtonWorldRayFilterCallback(const NewtonBody* body, const float* normal, int, void*, float intersectParam) {
  if (intersectParam < PickIntersectParam) {
    PickIntersectParam = intersectParam;
    // A fresh result: one handed out earlier stays as it was.
    PickResult = new TPick();
    const float t = intersectParam;
    const TVec3 hit{PickStart->x * (1 - t) + PickEnd->x * t, PickStart->y * (1 - t) + PickEnd->y * t,
                    PickStart->z * (1 - t) + PickEnd->z * t};
    RecordPick(EntityOfBody(body), nullptr, hit, TVec3{normal[0], normal[1], normal[2]});
  }
  return intersectParam;
}

TPick* NewtonLinePick(TVec3& a, TVec3& b, const NewtonCollision* shape, int collisionType, PickFilterFunc filter) {
  TWorld* world = TWorld::Require("NewtonLinePick");
  SetPickGlobals(a, b, PickRadius, collisionType, filter);
  if (collisionType == 0) return nullptr;
  TMat4 cast = TMat4::Identity();
  cast.tx = a.x;
  cast.ty = a.y;
  cast.tz = a.z;
  NewtonWorldConvexCastReturnInfo contacts[kMaxCastContacts] = {};
  float hitParam = 0;
  const int count = NewtonWorldConvexCast(world->newtonWorld, cast.Pointer(), b.Pointer(), shape,
                                          &hitParam, nullptr, TPick::NewtonWorldRayPrefilterCallback, contacts,
                                          kMaxCastContacts);
  float maxy = -Infinity;
  for (int i = 0; i < std::min(count, kMaxCastContacts); ++i) {
    const NewtonWorldConvexCastReturnInfo& c = contacts[i];
    // Rounding can put a flat floor's normal a hair above 1.
    const float ny = std::clamp(c.normal1, -1.0f, 1.0f);
    const float slope = 90.0f - float(std::asin(double(ny)) * 180.0 / kPi);
    if (c.point1 > maxy && slope < kMaxSlope) {
      maxy = c.point1;
      RecordPick(c.m_hitBody ? EntityOfBody(c.m_hitBody) : nullptr, nullptr, TVec3{c.point0, c.point1, c.point2},
                 TVec3{c.normal0, c.normal1, c.normal2});
    }
  }
  return PickResult.Get();
}

TPick* NewtonLinePick2(TVec3& a, TVec3& b, float, int collisionType, PickFilterFunc filter) {
  // The radius is not used by the ray cast, and PickRadius keeps the last line pick's.
  TWorld* world = TWorld::Require("NewtonLinePick2");
  SetPickGlobals(a, b, PickRadius, collisionType, filter);
  NewtonWorldRayCast(world->newtonWorld, a.Pointer(), b.Pointer(), TPick::NewtonWorldRayFilterCallback, nullptr,
                     TPick::NewtonWorldRayPrefilterCallback);
  return PickResult.Get();
}
