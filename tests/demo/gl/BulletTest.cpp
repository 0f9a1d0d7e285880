// Bullets: steps that miss, the first hit with its push, bullet hole and
// dust, one decal mesh per struck entity, and the purge by distance.
#include <gtest/gtest.h>

#include "Bullet.h"
#include "DemoTestSupport.h"
#include "gfx/MaterialLoader.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"
#include "mesh/Surface.h"
#include "physics/Body.h"
#include "physics/BodyFunctions.h"
#include "physics/Collision.h"
#include "render/Camera.h"
#include "render/Emitter.h"
#include "entity/EntityFunctions.h"
#include "world/LinePick.h"
#include "world/World.h"

namespace {

// A main world with bodies to shoot at and a foreground world for the holes
// and the dust.
class BulletTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitBullets();
    front = CreateWorld();
    main = CreateWorld();
    ASSERT_TRUE(front && main);
    Collisions(1, 1, 1);
  }
  void TearDown() override {
    ResetBullets();
    PickResult = nullptr;  // the latest pick holds its entity
    TCollision::ClearResponses();
    for (Ref<TWorld>* w : {&front, &main}) {
      if (*w) FreeWorld(*w);
      *w = nullptr;
    }
  }

  // A weightless box body of mass 1 at (x, 0, z) with a unit cube mesh as
  // its child, which the bullets' picks see.
  TBody* Target(float z, TMesh** cube = nullptr, float x = 0) {
    TBody* body = CreateBodyBox(1, 1, 1);
    SetBodyMass(body, 1);
    SetBodyGravityMode(body, 0);
    PositionEntity(body, TVec3{x, 0, z});
    Ref<TMesh> mesh = CreateCube(body);
    EntityType(mesh, 1);
    if (cube) *cube = mesh;
    main->Render(RENDER_ALL);  // files the meshes in the scene graph the picks walk
    return body;
  }

  // Fires a bullet from the origin along +Z and steps it until it is gone.
  Ref<TBullet> Fire(float speedFactor = 1) {
    Ref<TBullet> b = TBullet::Create(TVec3{0, 0, 0}, TVec3{0, 0, speedFactor});
    for (int i = 0; i < 12 && b->link; ++i) b->Update(front);
    return b;
  }

  // Decals are unindexed: three vertices a triangle.
  static int Triangles(TMesh* mesh) {
    int n = 0;
    for (TSurface* s : mesh->surfaces)
      if (s) n += s->CountVertices() / 3;
    return n;
  }

  DemoAssets assets{};
  Ref<TWorld> front, main;
};

TEST_F(BulletTest, AMissMovesTenStepsAndTheEleventhUpdateFreesIt) {
  Ref<TBullet> b = TBullet::Create(TVec3{1, 2, 3}, TVec3{0, 0.5f, 0});
  ASSERT_EQ(BulletList->First(), b.Get());
  for (int i = 1; i <= 10; ++i) {
    b->Update(front);
    EXPECT_FLOAT_EQ(b->position.y, 2 + 5.0f * i);
    ASSERT_TRUE(b->link) << "step " << i;
  }
  EXPECT_EQ(b->origin, (TVec3{1, 2, 3}));
  b->Update(front);
  EXPECT_FALSE(b->link);
  EXPECT_TRUE(BulletList->IsEmpty());
  b->Free();  // a second Free does nothing
  EXPECT_TRUE(BulletList->IsEmpty());
  EXPECT_EQ(CurrentWorld(), main.Get());
}

TEST_F(BulletTest, AHitPushesTheBodyAwayLeavesAHoleAndDustAndEndsTheBullet) {
  TMesh* cube = nullptr;
  TBody* body = Target(15, &cube);
  Ref<TBullet> b = TBullet::Create(TVec3{0, 0, 0}, TVec3{0, 0, 1});
  b->Update(front);
  EXPECT_TRUE(b->link) << "nothing on the first ten units";
  b->Update(front);
  EXPECT_FALSE(b->link) << "the bullet ends at its first hit";
  EXPECT_EQ(CurrentWorld(), main.Get());

  // The cube is the body's child: the body takes the push, along the flight.
  EXPECT_GT(body->force.z, 0);
  UpdateWorld(1);
  EXPECT_GT(GetBodyVelocity(body).z, 0) << "pushed away from the shooter";

  ASSERT_EQ(BulletHoleMap->size(), 1u);
  const TBulletHoles& holes = BulletHoleMap->begin()->second;
  EXPECT_EQ(holes.entity.Get(), static_cast<TEntity*>(cube));
  ASSERT_TRUE(holes.decals);
  EXPECT_EQ(holes.decals->parent.Get(), static_cast<TEntity*>(cube));
  EXPECT_EQ(holes.decals->world.Get(), front.Get());
  EXPECT_EQ(CountSurfaces(holes.decals), 1);
  EXPECT_GT(Triangles(holes.decals), 0);
  EXPECT_EQ(front->meshes.Count(), 1u) << "the decal itself is freed once added";

  ASSERT_EQ(front->emitters.Count(), 2u);
  for (TEntity* e : front->emitters) {
    EXPECT_NEAR(e->mat.tz, 14.5f, 1e-4f);
    EXPECT_NEAR(e->mat.K().z, -1, 1e-4f) << "the dust leaves along the hit normal";
  }
}

TEST_F(BulletTest, HitsOnOneEntityShareOneDecalMesh) {
  TMesh* cube = nullptr;
  Target(15, &cube);
  Fire();
  ASSERT_EQ(BulletHoleMap->size(), 1u);
  Ref<TMesh> decals = BulletHoleMap->at(cube).decals;
  const int first = Triangles(decals);
  Fire();
  ASSERT_EQ(BulletHoleMap->size(), 1u);
  EXPECT_EQ(BulletHoleMap->at(cube).decals.Get(), decals.Get());
  EXPECT_EQ(CountSurfaces(decals), 1);
  EXPECT_EQ(Triangles(decals), 2 * first);

  // A decal mesh freed meanwhile: the next hit starts a new one.
  FreeEntity(decals);
  Fire();
  ASSERT_EQ(BulletHoleMap->size(), 1u);
  EXPECT_NE(BulletHoleMap->at(cube).decals.Get(), decals.Get());
  EXPECT_TRUE(EntityExists(BulletHoleMap->at(cube).decals));
}

TEST_F(BulletTest, TheFirstBodyOnTheLineIsStruckAndEachStruckEntityGetsItsOwnDecalMesh) {
  // Two bodies within one step of the flight: only the nearer is struck.
  TMesh* nearCube = nullptr;
  TMesh* farCube = nullptr;
  TBody* nearBody = Target(13, &nearCube);
  TBody* farBody = Target(16, &farCube);
  Fire();
  EXPECT_GT(nearBody->force.z, 0);
  EXPECT_EQ(farBody->force, (TVec3{0, 0, 0}));
  ASSERT_EQ(BulletHoleMap->size(), 1u);
  EXPECT_EQ(BulletHoleMap->count(nearCube), 1u);

  // Another entity struck: a decal mesh of its own beside the first one's.
  TMesh* sideCube = nullptr;
  Target(15, &sideCube, 4);
  Ref<TBullet> b = TBullet::Create(TVec3{4, 0, 0}, TVec3{0, 0, 1});
  for (int i = 0; i < 12 && b->link; ++i) b->Update(front);
  ASSERT_EQ(BulletHoleMap->size(), 2u);
  for (TMesh* cube : {nearCube, sideCube}) {
    ASSERT_EQ(BulletHoleMap->count(cube), 1u);
    TMesh* decals = BulletHoleMap->at(cube).decals;
    EXPECT_EQ(decals->parent.Get(), static_cast<TEntity*>(cube));
    EXPECT_EQ(CountSurfaces(decals), 1);
    EXPECT_GT(Triangles(decals), 0);
  }
  EXPECT_NE(BulletHoleMap->at(nearCube).decals.Get(), BulletHoleMap->at(sideCube).decals.Get());
  EXPECT_EQ(front->meshes.Count(), 2u);
}

TEST_F(BulletTest, AFarHitPushesAndRaisesDustButLeavesNoHole) {
  TBody* body = Target(25);
  Ref<TBullet> b = Fire();
  EXPECT_FALSE(b->link);
  EXPECT_GT(body->force.z, 0);
  EXPECT_TRUE(BulletHoleMap->empty()) << "24.5 units from where it was fired";
  EXPECT_EQ(front->emitters.Count(), 2u);
}

TEST_F(BulletTest, NothingIsKeptForAStruckEntityThatWasFreed) {
  TMesh* cube = nullptr;
  TBody* body = Target(15, &cube);
  Fire();
  ASSERT_EQ(BulletHoleMap->size(), 1u);
  Ref<TMesh> decals = BulletHoleMap->begin()->second.decals;
  FreeEntity(body);  // the cube and its decal mesh go with it
  EXPECT_FALSE(EntityExists(decals));
  EXPECT_EQ(front->meshes.Count(), 0u);

  Ref<TCamera> camera = CreateCamera();
  UpdateDecals(camera);
  EXPECT_TRUE(BulletHoleMap->empty());

  // A new target later: a hole of its own, nothing of the old entry.
  TMesh* other = nullptr;
  Target(15, &other);
  Fire();
  ASSERT_EQ(BulletHoleMap->size(), 1u);
  EXPECT_EQ(BulletHoleMap->begin()->second.entity.Get(), static_cast<TEntity*>(other));
}

TEST_F(BulletTest, DecalMeshesFarFromTheCameraArePurged) {
  TMesh* cube = nullptr;
  Target(15, &cube);
  Fire();
  ASSERT_EQ(BulletHoleMap->size(), 1u);
  Ref<TMesh> decals = BulletHoleMap->begin()->second.decals;
  const TVec3 centre = decals->aabb.Center();
  const float radius = decals->aabb.radius;

  Ref<TCamera> camera = CreateCamera();
  PositionEntity(camera, centre);
  UpdateDecals(camera);
  EXPECT_EQ(BulletHoleMap->size(), 1u);
  // Just inside and then beyond 10 units past the box's radius (the
  // distance is the engine's approximate one, within a few percent).
  PositionEntity(camera, centre.Plus(TVec3{0, 0, -(10 + radius) * 0.9f}));
  UpdateDecals(camera);
  EXPECT_EQ(BulletHoleMap->size(), 1u);
  PositionEntity(camera, centre.Plus(TVec3{0, 0, -(10 + radius) * 1.1f}));
  UpdateDecals(camera);
  EXPECT_TRUE(BulletHoleMap->empty());
  EXPECT_FALSE(EntityExists(decals));
  EXPECT_TRUE(EntityExists(cube));
}

TEST_F(BulletTest, UpdateBulletsStepsEveryBulletWhileSomeEndOnTheWay) {
  Target(5);
  Ref<TBullet> hits = TBullet::Create(TVec3{0, 0, 0}, TVec3{0, 0, 1});
  Ref<TBullet> misses = TBullet::Create(TVec3{5, 0, 0}, TVec3{0, 0, 1});
  Ref<TBullet> last = TBullet::Create(TVec3{-5, 0, 0}, TVec3{0, 0, 1});
  UpdateBullets(front);
  EXPECT_FALSE(hits->link);
  EXPECT_FLOAT_EQ(misses->position.z, 10);
  EXPECT_FLOAT_EQ(last->position.z, 10);
  EXPECT_EQ(BulletList->Count(), 2u);
  EXPECT_EQ(CurrentWorld(), main.Get());
}

}  // namespace
