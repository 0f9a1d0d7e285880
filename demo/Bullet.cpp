/*
 * Moves fired bullets in straight steps and turns a hit into a push on the struck body, a hole
 * decal and dust. A bullet enters the shared list when constructed and leaves it when its life
 * runs out or it hits something. Holes gather in one mesh per struck entity, found through the
 * shared map, until the camera moves away. InitBullets creates both the list and the map, and the
 * other functions use them without a null check, so it must run first.
 */
#include "Bullet.h"

#include "entity/WorldSwitch.h"
#include "core/AppTiming.h"
#include "core/Startup.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "physics/Body.h"
#include "physics/BodyFunctions.h"
#include "render/Camera.h"
#include "render/Emitter.h"
#include "entity/EntityFunctions.h"
#include "entity/EntitySpace.h"
#include "world/LinePick.h"
#include "world/World.h"

TList<TBullet>* BulletList = nullptr;
std::map<TEntity*, TBulletHoles>* BulletHoleMap = nullptr;

namespace {

// Loaded at the first hit that needs them.
Ref<TMaterial>& DecalMaterial() {
  // The Ref is allocated and never deleted, so no static destructor releases the material at
  // program exit.
  static auto* material = new Ref<TMaterial>();
  return *material;
}
Ref<TMaterial>& EmitterMaterial() {
  static auto* material = new Ref<TMaterial>();
  return *material;
}

constexpr float kDecalRange = 20.0f;      // holes only this close to where the bullet was fired
constexpr float kDecalRadius = 0.0625f;   // half size of one hole
constexpr int kDecalTriangles = 32;
constexpr float kDecalKeepRange = 10.0f;  // beyond the decal mesh's radius

// Drops the entries whose entity or decal mesh was freed.
void DropStaleHoles() {
  for (auto it = BulletHoleMap->begin(); it != BulletHoleMap->end();)
    it = it->second.Alive() ? std::next(it) : BulletHoleMap->erase(it);
}

// The decal mesh of entity, made (in transparencyworld) when it has none or
// its old one is gone.
TMesh* DecalsOf(TEntity* entity, TWorld* transparencyworld) {
  // Stale entries go first, so the lookup below cannot return a freed mesh or match a new entity
  // at a reused address.
  DropStaleHoles();
  auto it = BulletHoleMap->find(entity);
  if (it != BulletHoleMap->end()) return it->second.decals;
  WorldSwitch into(transparencyworld);
  Ref<TMesh> decals = CreateMesh(entity);
  CreateSurface(decals, DecalMaterial());
  (*BulletHoleMap)[entity] = TBulletHoles{entity, decals};
  return decals;
}

// One burst of dust at the hit point, its Z axis along the hit normal.
TEmitter* Dust(int particles, int lifetime, const TVec3& at, const TVec3& normal) {
  const TVec3 forward{0, 0, 1};
  TEmitter* e = CreateEmitter(particles, lifetime, &forward, 1, nullptr);
  PositionEntity(e, at, 0);
  AlignToVector(e, normal, 3, 1.0f, 0);
  PaintEntity(e, EmitterMaterial(), 0);
  return e;
}

}  // namespace

bool TBulletHoles::Alive() const { return EntityExists(entity) && EntityExists(decals); }

// The link is kept so that Free can take the bullet out without searching the list.
TBullet::TBullet() { link = BulletList->AddFirst(this); }

Ref<TBullet> TBullet::Create(const TVec3& position, const TVec3& direction) {
  Ref<TBullet> bullet = new TBullet();
  bullet->position = position;
  bullet->origin = position;
  bullet->direction = direction;
  return bullet;
}

int TBullet::Free() {
  // Clearing the link makes a second Free do nothing.
  if (link) link->Remove();
  link = nullptr;
  return 0;
}

int TBullet::Update(TWorld* transparencyworld) {
  // Free may drop the last other reference, so this one keeps the bullet alive until Update
  // returns.
  Ref<TBullet> self(this);
  --life;
  // With life 1 the first update still flies (life 0) and the second one frees the bullet (life
  // -1).
  if (life < 0) return Free();

  TVec3 a = position;
  TVec3 b = position.Plus(direction.Scale(speed));
  // The pick spans the whole step, so a fast bullet cannot jump over a thin obstacle between two
  // updates.
  Ref<TPick> pick = LinePick(a, b, 0, 1, nullptr);
  if (!pick) {
    position = position.Plus(direction.Scale(speed));
    return 0;
  }

  const TVec3 hit{pick->x, pick->y, pick->z};
  const TVec3 normal{pick->nx, pick->ny, pick->nz};
  Ref<TEntity> struck = pick->entity;

  // The push goes to the body the struck entity belongs to, in the bullet's
  // direction of flight.
  TEntity* top = struck;
  while (top && top->parent) top = top->parent;
  if (TBody* body = top ? top->AsBody() : nullptr)
    AddBodyForceAtPoint(body, direction.Scale(force * AppSpeed()), hit);

  // Range counts from the firing point, not the camera: a hit 25 units away still pushes and
  // raises dust but leaves no hole.
  if (struck && pick->surface && PointDistance(hit, origin) < kDecalRange) {
    // Must be loaded before DecalsOf, which gives this material to the surface of a new mesh.
    if (!DecalMaterial()) DecalMaterial() = LoadMaterial("abstract::dev_decal.mat", 0);
    TMesh* decals = DecalsOf(struck, transparencyworld);
    Ref<TMesh> decal = CreateDecal(pick->surface, TFormPoint(hit, nullptr, struck), kDecalRadius, kDecalTriangles);
    if (decal) {
      PaintEntity(decal, DecalMaterial(), 0);
      // The hole joins the entity's shared mesh first; only then can its own mesh be freed.
      AddMesh(decal, decals);
      FreeEntity(decal);
    }
  }

  if (!EmitterMaterial()) EmitterMaterial() = LoadMaterial("abstract::dust.mat", 0);
  {
    WorldSwitch into(transparencyworld);
    TEmitter* burst = Dust(20, 500, hit, normal);
    SetEmitterVelocity(burst, TVec3{0, 0, 3.0f}, TVec3{1.0f, 1.0f, 0});
    SetEmitterAcceleration(burst, TVec3{0, -9.8f, 0});
    EntityColor(burst, TVec4{1.0f, 1.0f, 1.0f, 0.1f});

    TEmitter* cloud = Dust(5, 1000, hit, normal);
    SetEmitterVelocity(cloud, TVec3{0, 0, 0.2f}, TVec3{0.1f, 0.1f, 0});
    SetEmitterRadius(cloud, 0.5f, 0.5f);
    EntityColor(cloud, TVec4{1.0f, 1.0f, 1.0f, 0.1f});
    SetEmitterRotationSpeed(cloud, 0.1f);
  }
  return Free();
}

void InitBullets() {
  static bool done = false;
  if (!RunOnce(done)) return;
  BulletList = new TList<TBullet>();
  BulletHoleMap = new std::map<TEntity*, TBulletHoles>();
}

int UpdateBullets(TWorld* transparencyworld) {
  // Update may remove the current bullet from the list, so this walk depends on the list allowing
  // that.
  for (TBullet* bullet : *BulletList)
    if (bullet) bullet->Update(transparencyworld);
  return 0;
}

int UpdateDecals(TCamera* camera) {
  NotNull(camera, "UpdateDecals");
  DropStaleHoles();
  for (auto it = BulletHoleMap->begin(); it != BulletHoleMap->end();) {
    // This reference outlives the map entry, so the mesh can still be freed after the erase.
    Ref<TMesh> decals = it->second.decals;
    // A mesh of radius 2 goes once the camera is more than 12 from its centre, with all its holes;
    // the next hit in range starts a new one.
    if (PointDistance(camera->position, decals->aabb.Center()) > kDecalKeepRange + decals->aabb.radius) {
      it = BulletHoleMap->erase(it);
      FreeEntity(decals);
    } else {
      ++it;
    }
  }
  return 0;
}

void ResetBullets() {
  // Each Free unlinks the first bullet, which is what ends the loop.
  while (TBullet* bullet = BulletList->First()) {
    Ref<TBullet> keep(bullet);
    bullet->Free();
  }
  BulletHoleMap->clear();
}
