/*
 * Tests how a world becomes the current one, is emptied, and goes away together with its entities.
 * A new world makes itself current and new entities join the current world, so the order of
 * construction, SetWorld and FreeWorld decides what each test sees. The teardown tests compare
 * Object::LiveObjects before and after, because a world and its entities hold each other by
 * reference and a missed release shows only in that count.
 */
#include "support/SceneGraphTestSupport.h"
#include "WorldTestSupport.h"
#include "core/AppLog.h"
#include "core/Error.h"
#include "entity/Pivot.h"
#include "support/LogCapture.h"

TEST_F(WorldTest, NewWorldIsCurrentWithDefaults) {
  EXPECT_EQ(CurrentWorld(), world.Get());
  EXPECT_EQ(world->gravity, (TVec3{0, -9.81f, 0}));
  EXPECT_EQ(world->ambientlight, (TVec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(world->usescenegraph, 1);
  ASSERT_TRUE(world->scenegraph);
  // The grid is centred on the origin: 50 cells of 81.92 span 4096 units, so cell (0, 0) starts at
  // -2048. It covers less than the world's size of 8192.
  EXPECT_EQ(world->scenegraph->resolution, 50);
  EXPECT_FLOAT_EQ(world->scenegraph->cellsize, 81.92f);
  EXPECT_FLOAT_EQ(world->scenegraph->Cell(0, 0)->bounds.x0, -2048.0f);
  EXPECT_EQ(world->size, (TVec3{8192, 1000, 8192}));
  EXPECT_TRUE(world->entities.IsEmpty());
}

TEST_F(WorldTest, FreeOfTheCurrentWorldLeavesNoneNotThePreviousOne) {
  Ref<TWorld> second(new TWorld());
  EXPECT_EQ(CurrentWorld(), second.Get());
  // Constructing `second` took the place of the fixture's world, which still exists here; after
  // the free nothing is current, and TearDown frees the fixture's world through its own handle.
  FreeWorld(second);
  EXPECT_EQ(CurrentWorld(), nullptr);
  EXPECT_FALSE(second->scenegraph);
}

TEST_F(WorldTest, FreeOfAnotherWorldLeavesTheCurrentOne) {
  Ref<TWorld> second(new TWorld());
  SetWorld(world);
  FreeWorld(second);
  EXPECT_EQ(CurrentWorld(), world.Get());
}

TEST_F(WorldTest, SetWorldRefusesNull) {
  {
    LogCapture log;
    SetWorld(nullptr);
    EXPECT_NE(log.Text().find("Warning: "), std::string::npos);
  }
  EXPECT_EQ(CurrentWorld(), world.Get());
}

TEST_F(WorldTest, SetGravityCopiesThreeFloats) {
  const float g[3] = {1, 2, 3};
  world->SetGravity(g);
  EXPECT_EQ(world->gravity, (TVec3{1, 2, 3}));
}

TEST(WorldPhysics, AWorldWithoutThePhysicsLibraryFailsLoudly) {
  StartEngineWithPhysics();
  // No physics world may outlive the library's unloading, so none exists here.
  ASSERT_EQ(CurrentWorld(), nullptr);
  const auto before = Object::LiveObjects();
  EndNewton();
  try {
    new TWorld();
    ADD_FAILURE() << "a world was made without the physics library";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Attempt to call uninitialized function pointer");
  }
  EXPECT_EQ(CurrentWorld(), nullptr);
  EXPECT_EQ(Object::LiveObjects(), before);
  // Loads the library again, since EndNewton unloaded it for the whole process and other tests
  // make worlds.
  ASSERT_NE(InitNewton(), 0);
}

TEST(WorldPhysics, AnEntityNeedsACurrentWorld) {
  StartEngineWithPhysics();
  ASSERT_EQ(CurrentWorld(), nullptr);
  const auto before = Object::LiveObjects();
  EXPECT_THROW(new TPivot(), FatalError);
  EXPECT_EQ(Object::LiveObjects(), before);
}

TEST_F(WorldTest, SetSizeKeepsACopy) {
  TVec3 s{100, 50, 100};
  world->SetSize(s);
  s.x = 7;
  EXPECT_EQ(world->size, (TVec3{100, 50, 100}));
}

namespace {
int gFreed = 0;
int CountFree(TEntity*) { return ++gFreed; }
}  // namespace

TEST_F(WorldTest, ClearFreesEveryEntityOnceAndTheWorldTakesNewOnes) {
  gFreed = 0;
  TPivot* root = CreatePivot();
  TPivot* a = CreatePivot(root);
  TPivot* b = CreatePivot(root);
  TPivot* grandchild = CreatePivot(a);
  for (TEntity* e : {(TEntity*)root, (TEntity*)a, (TEntity*)b, (TEntity*)grandchild}) e->FreeCallback = CountFree;
  // The extra reference keeps the grandchild's memory alive past Clear, so that its dropped links
  // can be read afterwards.
  Ref<TEntity> held(grandchild);
  world->Clear();
  EXPECT_EQ(gFreed, 4);
  EXPECT_TRUE(world->entities.IsEmpty());
  EXPECT_EQ(held->valid, 0);
  EXPECT_FALSE(held->parent);
  EXPECT_FALSE(held->world);
  TPivot* fresh = CreatePivot();
  EXPECT_EQ(world->entities.First(), fresh);
  EXPECT_EQ(fresh->world.Get(), world.Get());
}

TEST(WorldTeardown, LiveObjectsReturnAfterFreeWorldAndDroppingHandles) {
  StartEngineWithPhysics();
  const auto before = Object::LiveObjects();
  {
    Ref<TWorld> w(new TWorld());
    TPivot* root = CreatePivot();
    // At i = 0 the root has no child yet, so the pivot goes under the root. Later even ones go
    // under the root's child 1 and odd ones under the root, which gives a tree two levels deep
    // below it.
    for (int i = 0; i < 20; ++i) CreatePivot(i % 2 ? root : root->GetChild(1) ? root->GetChild(1) : root);
    Ref<TEntity> handle(root->GetChild(1));
    root->EmitSound(nullptr, 1, 1, 0);
    FreeWorld(w);
  }
  EXPECT_EQ(Object::LiveObjects(), before);
}

TEST(WorldTeardown, DroppingTheWorldWithoutFreeKeepsTheCycleUntilFreed) {
  StartEngineWithPhysics();
  const auto before = Object::LiveObjects();
  TWorld* raw = new TWorld();
  CreatePivot();
  // The entity holds the world and the world its entity: nothing is freed
  // until Free breaks the cycle.
  TWorld::SetCurrent(nullptr);
  EXPECT_GT(Object::LiveObjects(), before);
  // The raw pointer is still good here because the pivot holds the world; after this call both are
  // gone and it must not be used.
  raw->Free();
  EXPECT_EQ(Object::LiveObjects(), before);
}

TEST(WorldTeardown, AnEntityFreedLastAfterARenderLetsItsWorldGoSafely) {
  StartEngineWithPhysics();
  const auto before = Object::LiveObjects();
  TWorld* raw = new TWorld();
  TMesh* mesh = MakeBoxMesh(Vec3(5, 0, 5), Vec3(1, 1, 1));
  // Queued by its move, then filed by the render: the entity keeps a place
  // the render's queue handed out.
  mesh->SetPosition(Vec3(50, 0, 50));
  raw->Render(RENDER_ALL);
  ASSERT_TRUE(mesh->node);
  TWorld::SetCurrent(nullptr);
  // Only the entity holds its world now; its Free lets the world go.
  mesh->Free();
  EXPECT_EQ(Object::LiveObjects(), before);
}
