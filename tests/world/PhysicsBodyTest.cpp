/*
 * Checks how an entity's matrix and its Newton body are kept in step. Changes made on the entity
 * are compared with the matrix read straight from Newton, and one test goes the opposite way, from
 * the body to the entity. The rest covers the physicsUpdating flag, freeing, and bodies in the
 * middle of a hierarchy.
 */
#include "WorldTestSupport.h"
#include "core/MathTestUtil.h"
#include "physics/Body.h"
#include "physics/BodyFunctions.h"
#include "entity/Pivot.h"

namespace {
// A body entity with a physics body of a unit box.
TBody* MakeBody(TWorld*) { return CreateBodyBox(1, 1, 1); }

// Asks Newton instead of reading body->mat, so a test can tell when the two differ.
TVec3 BodyPosition(TBody* body) {
  TMat4 m;
  NewtonBodyGetMatrix(body->newtonBody, m.Pointer());
  return m.Translation();
}
}  // namespace

TEST_F(WorldTest, MatrixChangesReachTheBodyExceptDuringTheWorldUpdate) {
  TBody* body = MakeBody(world);
  EXPECT_TRUE(world->bodies.Contains(body));
  body->SetPosition(Vec3(1, 2, 3));
  EXPECT_TRUE(VecNear(BodyPosition(body), Vec3(1, 2, 3)));
  // During the update a new matrix stays away from the body, except a
  // placement (which puts the body there at rest).
  TWorld::physicsUpdating = 1;
  body->SetMatrix(TMat4::FromTranslation(Vec3(5, 5, 5)));
  EXPECT_EQ(body->mat.Translation(), (TVec3{5, 5, 5}));
  EXPECT_TRUE(VecNear(BodyPosition(body), Vec3(1, 2, 3)));
  body->SetPosition(Vec3(4, 4, 4));
  // The flag is static and outlives this test's world, so it must be cleared before anything else
  // runs.
  TWorld::physicsUpdating = 0;
  EXPECT_TRUE(VecNear(BodyPosition(body), Vec3(4, 4, 4)));
  body->SetMatrix(TMat4::FromTranslation(Vec3(5, 5, 5)));
  EXPECT_TRUE(VecNear(BodyPosition(body), Vec3(5, 5, 5)));
  body->SetPosition(Vec3(6, 5, 5));
  EXPECT_TRUE(VecNear(BodyPosition(body), Vec3(6, 5, 5)));
}

TEST_F(WorldTest, GetNewtonBodyMatrixReadsOnlyTheMatrix) {
  TBody* body = MakeBody(world);
  body->SetPosition(Vec3(1, 0, 0));
  const TMat4 moved = TMat4::FromTranslation(Vec3(0, 9, 0));
  // Moves the body without telling the entity, so the two disagree until the matrix is fetched.
  NewtonBodySetMatrix(body->newtonBody, moved.Pointer());
  body->GetNewtonBodyMatrix();
  EXPECT_EQ(body->mat.Translation(), (TVec3{0, 9, 0}));
  EXPECT_EQ(body->position, (TVec3{1, 0, 0}));
}

TEST_F(WorldTest, FreeDestroysTheBodyAndLeavesTheBodyList) {
  TBody* body = MakeBody(world);
  // Keeps the entity alive after Free, so that its newtonBody can still be read.
  Ref<TEntity> held(body);
  EXPECT_EQ(NewtonBodyGetUserData(body->newtonBody), body);
  body->Free();
  EXPECT_EQ(body->newtonBody, nullptr);
  EXPECT_FALSE(world->bodies.Contains(body));
  EXPECT_EQ(NewtonWorldGetFirstBody(world->newtonWorld), nullptr);
}

TEST_F(WorldTest, BodiesInsideAHierarchyFollowTheirParentsAndLeadTheirChildren) {
  TPivot* root = CreatePivot();
  TBody* body = MakeBody(world);
  body->SetParent(root, 0);
  body->SetPosition(Vec3(0, 0, 2));
  TPivot* tip = CreatePivot(body);
  tip->SetPosition(Vec3(1, 0, 0));
  // Only the root moves: the body lands at (10,0,0) + (0,0,2) = (10,0,2), and the tip adds its own
  // (1,0,0) to reach (11,0,2).
  root->SetPosition(Vec3(10, 0, 0));
  EXPECT_TRUE(VecNear(BodyPosition(body), Vec3(10, 0, 2)));
  EXPECT_TRUE(VecNear(tip->mat.Translation(), Vec3(11, 0, 2)));
}
