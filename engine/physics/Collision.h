#pragma once
#include "core/ForwardRef.h"
#include "core/Vec.h"
#include "gfx/Material.h"
#include "entity/Entity.h"

class TSurface;

// One contact record as the collision functions hand it out, and the
// symmetric collision-type response table that decides which collision
// types collide (types 1 to 999; 0 = no response = no collision).
class TCollision : public Object {
public:
  // The response stored for the pair, looked up with the smaller type
  // first; 0 when either type is below 1 or above 999, or none is set.
  static int GetResponse(int type1, int type2);
  // Stores the response for the pair (in either order); pairs outside
  // 1..999 are ignored. Returns 0.
  static int SetResponse(int type1, int type2, int response);
  // Empties the table (every pair answers 0).
  static void ClearResponses();

  Ref<TEntity> entity[2];
  ForwardRef<TSurface> surface[2];  // the mesh surfaces hit, if any
  Ref<TMaterial> material[2];
  TVec3 position{0, 0, 0};
  TVec3 normal{0, 0, 0};
  TVec3 force{0, 0, 0};
  float speed = 0;
};

// The response of the pair of collision types (1..999, in either order)
// becomes the low byte of response; other types are ignored. Returns 0.
int Collisions(int src_type, int dst_type, int response);
// Every pair back to 0: nothing collides. Returns 0.
int ClearCollisions();
