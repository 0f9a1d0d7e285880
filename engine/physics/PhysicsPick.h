#pragma once
#include "core/ForwardRef.h"
#include "core/Vec.h"

class TEntity;
class TSurface;
struct NewtonCollision;
struct NewtonBody;

// The result of a line pick: what was hit, where, and the surface normal
// there, in world space. Each pick that hits makes a new TPick.
class TPick : public Object {
public:
  Ref<TEntity> entity;
  // The mesh surface hit (of the mesh layer above); Null for terrains and the
  // physics picks.
  ForwardRef<TSurface> surface;
  float x = 0, y = 0, z = 0;
  float nx = 0, ny = 0, nz = 0;

  // The physics library's callbacks of the physics picks (members, since
  // the library's header names its callback types the same): the prefilter
  // lets a body be tested (1) or not (0) by the pick's type, hidden state
  // and filter; the filter keeps the nearest hit and returns its parameter.
  static unsigned NewtonWorldRayPrefilterCallback(const NewtonBody* body, const NewtonCollision* collision,
                                                  void* userData);
  static float NewtonWorldRayFilterCallback(const NewtonBody* body, const float* normal, int collisionID,
                                            void* userData, float intersectParam);
};

// A filter of the picks: an entity for which it returns 0 is ignored. It
// must not start another pick.
using PickFilterFunc = int (*)(TEntity* entity);

// The state of the current pick. Picks run one at a time on the main thread.
// PickStart and PickEnd are the caller's own vectors: a hit moves PickEnd
// (and so the caller's end vector) to the hit point.
extern TVec3* PickStart;
extern TVec3* PickEnd;
extern float PickRadius;
extern int PickCollisionType;  // 0: no collision-type filtering
extern PickFilterFunc PickFilter;
extern float PickIntersectParam;
extern Ref<TPick> PickResult;
extern int PickAbort;         // 1: stop at the first accepted hit
extern int PickClosestPoint;  // handed to the ray tests

// Makes a the start and b the end of a new pick (both the caller's own
// vectors) with the given radius, collision type and filter, and drops the
// last result; every pick begins so.
void SetPickGlobals(TVec3& a, TVec3& b, float radius, int collisionType, PickFilterFunc filter);
// Stores a hit in PickResult (made when Null).
int RecordPick(TEntity* entity, const ForwardRef<TSurface>& surface, const TVec3& position, const TVec3& normal);

// Sweeps the physics shape from a to b and returns the highest contact on
// a slope below 45.01 degrees, or Null (always Null for collisionType 0).
TPick* NewtonLinePick(TVec3& a, TVec3& b, const NewtonCollision* shape, int collisionType,
                      PickFilterFunc filter = nullptr);
// The nearest physics body along the ray a..b, or Null; radius is unused.
TPick* NewtonLinePick2(TVec3& a, TVec3& b, float radius = 0, int collisionType = 0, PickFilterFunc filter = nullptr);
