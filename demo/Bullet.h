#pragma once
// Simple projectiles: a bullet advances along its direction in fixed steps
// and tests each step with a line pick; a hit pushes the struck body, leaves
// a bullet hole on the struck surface and raises two puffs of dust. The holes
// of one struck entity gather in one decal mesh, a child of that entity, and
// UpdateDecals frees the decal meshes far from the camera.
//
// The main loop starts none of this: nothing in the demo fires a bullet.
#include <map>

#include "core/List.h"
#include "core/Object.h"
#include "core/Vec.h"

class TCamera;
class TEntity;
class TMesh;
class TWorld;

class TBullet : public Object {
public:
  // Length of one step, in units of direction.
  static constexpr float speed = 10.0f;

  // The defaults below, at the front of BulletList.
  TBullet();

  // A new bullet at position (also its origin) flying along direction (not
  // normalised: one step covers direction x speed). Both are copied.
  static Ref<TBullet> Create(const TVec3& position, const TVec3& direction);
  // Leaves BulletList; a second call does nothing. Returns 0.
  virtual int Free();
  // One step: the 11th call frees the bullet; otherwise the segment of this
  // step is picked (collision type 1). A miss moves the bullet on. A hit
  // pushes the topmost ancestor of the struck entity when that is a body
  // (along the flight), leaves a hole when the hit is within 20 units of the
  // origin and on a surface, raises the dust, and frees the bullet. New decal
  // meshes and the dust go into transparencyworld (Null: the current world);
  // the current world is the same afterwards. Returns 0.
  virtual int Update(TWorld* transparencyworld);

  Ref<TLink<TBullet>> link;  // in BulletList; Null after Free
  TVec3 position{0, 0, 0};
  TVec3 direction{0, 0, 0};
  float force = 50.0f;  // push of a hit, per unit of direction
  int life = 10;        // steps left
  TVec3 origin{0, 0, 0};
};

// One entry of BulletHoleMap: the struck entity and the mesh that gathers
// its holes. Both are held, so that an entity or decal mesh freed meanwhile
// (a decal mesh goes with its parent) is noticed and the entry dropped.
struct TBulletHoles {
  Ref<TEntity> entity;
  Ref<TMesh> decals;
  // Both still exist.
  bool Alive() const;
};

// Every live bullet, newest first.
extern TList<TBullet>* BulletList;
// The decal mesh of each struck entity, by the entity.
extern std::map<TEntity*, TBulletHoles>* BulletHoleMap;

// Module start-up (once): the bullet list and the bullet-hole map.
void InitBullets();
// One step of every bullet, front to back; a bullet that frees itself does
// not disturb the walk. Returns 0.
int UpdateBullets(TWorld* transparencyworld);
// Frees the decal meshes farther from camera than 10 units beyond their
// box's radius, and drops the entries whose entity or decal mesh no longer
// exists. Returns 0.
int UpdateDecals(TCamera* camera);
// Back to the state at start: no bullets, no bullet holes (the decal meshes
// stay where they are). For tests.
void ResetBullets();
