// The pick result and the state of the running pick, which every pick
// shares, and the picks that ask the physics library.
#include "physics/PhysicsPick.h"

#include <algorithm>
#include <cmath>

#include "core/Maths.h"
#include "core/Mat4.h"
#include "entity/WorldBase.h"
#include "physics/Collision.h"
#include "physics/NewtonBinding.h"

TVec3* PickStart = nullptr;
TVec3* PickEnd = nullptr;
float PickRadius = 0;
int PickCollisionType = 0;
PickFilterFunc PickFilter = nullptr;
float PickIntersectParam = 0;
Ref<TPick> PickResult;
int PickAbort = 0;
int PickClosestPoint = 1;

namespace {
// Contacts the physics pick reads per cast.
constexpr int kMaxCastContacts = 100;
// Steeper contacts (in degrees) are not walkable ground.
constexpr float kMaxSlope = 45.01f;

// Null both for a body without user data and for one whose object is not a TEntity.
TEntity* EntityOfBody(const NewtonBody* body) { return dynamic_cast<TEntity*>(NewtonBodyGetUserData(body)); }
}  // namespace

void SetPickGlobals(TVec3& a, TVec3& b, float radius, int collisionType, PickFilterFunc filter) {
  PickFilter = filter;
  PickRadius = radius;
  // Starts above every possible ray parameter, so the first hit reported is accepted.
  PickIntersectParam = Infinity;
  PickResult = nullptr;
  PickStart = &a;
  PickEnd = &b;
  PickCollisionType = collisionType;
}

int RecordPick(TEntity* entity, const ForwardRef<TSurface>& surface, const TVec3& position, const TVec3& normal) {
  // Made once per pick here: a later, better contact of the same shape cast overwrites this
  // object.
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

unsigned TPick::NewtonWorldRayPrefilterCallback(const NewtonBody* body, const NewtonCollision*, void*) {
  TEntity* entity = EntityOfBody(body);
  if (!entity) return 0;
  // Type 0 skips the response table; for other types a response of 0 rules the body out.
  if (PickCollisionType != 0 && TCollision::GetResponse(PickCollisionType, int(entity->collisionType)) == 0)
    return 0;
  if (entity->Hidden()) return 0;
  // Asked last, so the caller's filter sees only visible entities that passed the type test, and
  // never Null.
  if (PickFilter && PickFilter(entity) == 0) return 0;
  return 1;
}

float TPick::NewtonWorldRayFilterCallback(const NewtonBody* body, const float* normal, int, void*, float intersectParam) {
  // Bodies may be reported in any order; only a strictly smaller parameter replaces the result, so
  // of two equal hits the first stays.
  if (intersectParam < PickIntersectParam) {
    PickIntersectParam = intersectParam;
    // A fresh result: one handed out earlier stays as it was.
    PickResult = new TPick();
    const float t = intersectParam;
    // Interpolates along the whole segment, whose ends this callback leaves in place: with x
    // running from 0 to 8, t = 0.25 gives x = 2.
    const TVec3 hit{PickStart->x * (1 - t) + PickEnd->x * t, PickStart->y * (1 - t) + PickEnd->y * t,
                    PickStart->z * (1 - t) + PickEnd->z * t};
    RecordPick(EntityOfBody(body), nullptr, hit, TVec3{normal[0], normal[1], normal[2]});
  }
  return intersectParam;
}

TPick* NewtonLinePick(TVec3& a, TVec3& b, const NewtonCollision* shape, int collisionType, PickFilterFunc filter) {
  TWorldBase* world = TWorldBase::Require("NewtonLinePick");
  SetPickGlobals(a, b, PickRadius, collisionType, filter);
  // Comes after SetPickGlobals, so even this early exit has dropped the previous result.
  if (collisionType == 0) return nullptr;
  // The shape is swept without rotation: the matrix carries only the start position.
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
  // The count is capped so the loop cannot run past the array.
  for (int i = 0; i < std::min(count, kMaxCastContacts); ++i) {
    const NewtonWorldConvexCastReturnInfo& c = contacts[i];
    // Rounding can put a flat floor's normal a hair above 1.
    const float ny = std::clamp(c.normal1, -1.0f, 1.0f);
    // The angle between the normal and straight up: ny = 1 gives 0 degrees, 0.7071 about 45 (still
    // accepted), 0 gives 90 and -1 gives 180, so walls and ceilings drop out.
    const float slope = 90.0f - float(std::asin(double(ny)) * 180.0 / kPi);
    // Height decides, not the order along the sweep; at equal height the earlier contact stays.
    if (c.point1 > maxy && slope < kMaxSlope) {
      maxy = c.point1;
      // A contact without a body is still recorded, so a result can have a Null entity.
      RecordPick(c.m_hitBody ? EntityOfBody(c.m_hitBody) : nullptr, nullptr, TVec3{c.point0, c.point1, c.point2},
                 TVec3{c.normal0, c.normal1, c.normal2});
    }
  }
  return PickResult.Get();
}

TPick* NewtonLinePick2(TVec3& a, TVec3& b, float, int collisionType, PickFilterFunc filter) {
  // The radius is not used by the ray cast, and PickRadius keeps the last line pick's.
  TWorldBase* world = TWorldBase::Require("NewtonLinePick2");
  SetPickGlobals(a, b, PickRadius, collisionType, filter);
  // No user data is passed: the callbacks read the pick globals set above and leave the nearest
  // hit in PickResult.
  NewtonWorldRayCast(world->newtonWorld, a.Pointer(), b.Pointer(), TPick::NewtonWorldRayFilterCallback, nullptr,
                     TPick::NewtonWorldRayPrefilterCallback);
  // Borrowed from PickResult, which the next pick clears; a caller that keeps the result needs its
  // own Ref.
  return PickResult.Get();
}
