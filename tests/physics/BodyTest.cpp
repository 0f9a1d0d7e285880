#include <cmath>
#include <random>
#include <string>

#include "PhysicsTestSupport.h"
#include "audio/Sound.h"
#include "core/MathTestUtil.h"
#include "mesh/Surface.h"
#include "mesh/SurfaceCollision.h"
#include "physics/Shape.h"
#include "support/FatalText.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"

namespace {
// A free-floating sphere: no gravity, so only what the test adds moves it.
TBody* Floater(float mass) {
  TBody* body = CreateBodySphere(0.5f);
  body->SetMass(mass);
  body->usegravity = 0;
  return body;
}

TVec3 LibraryPosition(TBody* body) {
  TMat4 m;
  NewtonBodyGetMatrix(body->newtonBody, m.Pointer());
  return m.Translation();
}

int tweens = 0;
int CountTween(TEntity*) { return ++tweens; }
}  // namespace

// --- Forces through the world update ------------------------------------------------

TEST_F(PhysicsTest, AForceAddedBeforeAnUpdateActsInEveryStepOfIt) {
  struct Case {
    float stepsize;
    float velocity;  // F / m x steps x 1/60
  } cases[] = {{1, 0.05f}, {2, 0.1f}, {3, 0.15f}};
  for (const Case& c : cases) {
    TBody* body = Floater(2);
    body->AddForce(Vec3(6, 0, 0));
    UpdateWorld(c.stepsize);
    EXPECT_NEAR(body->velocity.x, c.velocity, 1e-5f) << c.stepsize;
    // Spent: the next update adds nothing, and the body shows no force.
    EXPECT_EQ(body->force, (TVec3{0, 0, 0}));
    UpdateWorld(1);
    EXPECT_NEAR(body->velocity.x, c.velocity, 1e-5f) << c.stepsize;
    body->Free();
    world->accumulatedPhysicsSteps = 0;
  }
}

TEST_F(PhysicsTest, AForceAddedEveryFrameGivesTheSamePushPerSecondAtAnyFrameRate) {
  // One second of frames at 30, 60, 120 and 240 frames per second.
  for (float stepsize : {2.0f, 1.0f, 0.5f, 0.25f}) {
    TBody* body = Floater(2);
    world->accumulatedPhysicsSteps = 0;
    for (int frame = 0; frame < int(60 / stepsize); ++frame) {
      body->AddForce(Vec3(6, 0, 0));
      UpdateWorld(stepsize);
    }
    EXPECT_NEAR(body->velocity.x, 3.0f, 1e-3f) << stepsize;
    body->Free();
  }
}

TEST_F(PhysicsTest, AForceAddedOnceActsForItsFrameLength) {
  TBody* body = Floater(1);
  world->accumulatedPhysicsSteps = 0;
  // A frame of half a step takes no step: its push waits for the next step.
  body->AddForce(Vec3(0, 0, 6));
  UpdateWorld(0.5f);
  EXPECT_EQ(body->velocity.z, 0.0f);
  UpdateWorld(0.5f);
  EXPECT_NEAR(body->velocity.z, 6 * 0.5f * kStep, 1e-5f);
  // Twice between updates: handed over together.
  body->AddForce(Vec3(0, 0, 6));
  body->AddForce(Vec3(0, 0, 6));
  EXPECT_EQ(body->force, (TVec3{0, 0, 12}));
  UpdateWorld(1);
  EXPECT_NEAR(body->velocity.z, 6 * 0.5f * kStep + 12 * kStep, 1e-5f);
}

TEST_F(PhysicsTest, HiddenBodiesFeelNoForceNorGravityAndKeepTheirForceUntilShown) {
  struct Case {
    bool hideParent;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    TPivot* parent = CreatePivot();
    TBody* body = Floater(1);
    body->usegravity = 1;
    body->SetParent(parent, 0);
    body->SetPosition(Vec3(0, 10, 0));
    (c.hideParent ? static_cast<TEntity*>(parent) : body)->Hide();
    body->AddForce(Vec3(60, 0, 0));
    UpdateWorld(2);
    EXPECT_TRUE(VecNear(LibraryPosition(body), Vec3(0, 10, 0))) << c.hideParent;
    (c.hideParent ? static_cast<TEntity*>(parent) : body)->Show();
    UpdateWorld(1);
    EXPECT_NEAR(body->velocity.x, 60 * kStep, 1e-4f) << c.hideParent;
    EXPECT_NEAR(body->velocity.y, -10 * kStep, 1e-4f) << c.hideParent;
    parent->Free();
  }
}

TEST_F(PhysicsTest, GravityModeScalesOrSwitchesOffGravity) {
  for (float mode : {0.0f, 1.0f, 2.0f}) {
    TBody* body = Floater(3);
    SetBodyGravityMode(body, int(mode));
    UpdateWorld(1);
    EXPECT_NEAR(body->velocity.y, -10 * mode * kStep, 1e-5f) << mode;
    body->Free();
  }
}

TEST_F(PhysicsTest, AForceAtAPointPushesAlongTheForceAndTurnsAboutTheCentreOfMass) {
  struct Case {
    TVec3 origin, centre, point;
    float torqueZ;  // r x f, r from the centre of mass
  } cases[] = {{Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(1, 0, 0), 10},
               {Vec3(5, 0, 0), Vec3(0, 0, 0), Vec3(6, 0, 0), 10},
               {Vec3(0, 0, 0), Vec3(0.5f, 0, 0), Vec3(1, 0, 0), 5},
               {Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(-2, 0, 0), -20}};
  for (const Case& c : cases) {
    TBody* body = Floater(1);
    body->SetPosition(c.origin);
    body->SetMassCenter(c.centre);
    body->AddForceAtPosition(Vec3(0, 10, 0), c.point);
    EXPECT_EQ(body->force, (TVec3{0, 10, 0}));
    EXPECT_TRUE(VecNear(body->torque, Vec3(0, 0, Degrees(c.torqueZ)), 1e-3f)) << c.torqueZ;
    UpdateWorld(1);
    EXPECT_GT(body->velocity.y, 0.0f);
    EXPECT_EQ(body->omega.z > 0, c.torqueZ > 0) << c.torqueZ;
    body->Free();
  }
}

// --- Steps and interpolation ---------------------------------------------------------------

TEST_F(PhysicsTest, TwoStepsShiftTheStepResultsAndTweenOnce) {
  TBody* body = CreateBodyBox(1, 1, 1);
  body->SetMass(1);
  body->SetPosition(Vec3(0, 50, 0));
  body->UpdateMatrixCallback = CountTween;
  tweens = 0;
  UpdateWorld(2);
  // Semi-implicit steps under g = 10: v1 = -10/60, v2 = -20/60.
  const float y1 = 50 - 10 * kStep * kStep, y2 = y1 - 20 * kStep * kStep;
  EXPECT_NEAR(body->prevmat.ty, y1, 1e-4f);
  EXPECT_NEAR(body->nextmat.ty, y2, 1e-4f);
  EXPECT_EQ(world->ActiveBodies(), 1);
  EXPECT_EQ(tweens, 1);
  // Nothing carried: the body is drawn exactly at the earlier result.
  EXPECT_EQ(body->mat.ty, body->prevmat.ty);
  EXPECT_TRUE(SameRotation(body->quaternion, body->prevquat));
}

// The local Euler angles are those given to RotateEntity, as given, until
// the orientation changes otherwise; then they are the new orientation's,
// whoever changed it: a step's interpolation, a turn, a quaternion, a matrix,
// a new parent, an animation frame. Seeded sweep over bodies with and without
// a turned parent, spinning or not, and sequences of those changes.
TEST_F(PhysicsTest, EntityRotationIsTheAnglesGivenOrTheOrientationsAfterAnyChange) {
  std::mt19937 rng(20261218);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto angles = [&](float reach) { return Vec3(uniform(-reach, reach), uniform(-reach, reach), uniform(-reach, reach)); };
  auto turn = [&] { return angles(180).ToQuat(); };
  const char* const names[] = {"update", "rotate", "rotate glob", "turn", "turn glob", "quat", "matrix", "parent", "animate"};
  int failed = 0;
  for (int n = 0; n < 300; ++n) {
    TPivot* parent = nullptr;
    if (rng() % 2) {
      parent = CreatePivot();
      parent->SetRotation(angles(180));
    }
    TBody* body = CreateBodyBox(1, 1, 1, parent);
    body->SetMass(1);
    body->SetRotation(angles(400));
    if (rng() % 4) SetBodyOmega(body, angles(400));
    auto keys = std::make_shared<std::vector<float>>();
    for (int k = 0; k < 3; ++k) {
      const TQuat q = turn();
      keys->insert(keys->end(), {0, 0, 0, q.x, q.y, q.z, q.w});
    }
    body->animkeys = keys;
    std::string done = "case " + std::to_string(n) + (parent ? ", turned parent" : "") + ":";
    TVec3 given;
    for (int step = 0; step < 8; ++step) {
      const int op = int(rng() % 9);
      const TVec3 r = angles(400);
      const TQuat q = turn();
      bool exact = false;
      switch (op) {
        case 0: UpdateWorld(uniform(0.3f, 2.5f)); break;
        case 1: RotateEntity(body, r, 0), given = r, exact = true; break;
        case 2: RotateEntity(body, r, 1); break;
        case 3: TurnEntity(body, r, 0); break;
        case 4: TurnEntity(body, r, 1); break;
        case 5: body->SetQuat(q, 0); break;
        case 6: SetEntityMatrix(body, TMat4::FromTransRotScale(Vec3(1, 2, 3), q, Vec3(1, 1, 1))); break;
        case 7: EntityParent(body, rng() % 2 ? parent : nullptr, 1); break;
        case 8: Animate(body, uniform(0, 3), uniform(0.2f, 1), 0); break;
      }
      done += ' ';
      done += names[op];
      if (op >= 1 && op <= 4) done += ' ' + r.ToString();
      if (op == 5 || op == 6) done += ' ' + q.ToString();
      // Asked now and then: a change is followed by others before the angles
      // are asked for.
      if (step < 7 && rng() % 2) continue;
      const TVec3 got = EntityRotation(body);
      const bool ok = exact ? got == given : bool(SameRotation(got.ToQuat(), EntityQuat(body), 1e-3f));
      if (!ok && ++failed <= 10)
        ADD_FAILURE() << done << ": angles " << got.ToString() << ", orientation " << EntityQuat(body).ToString();
      if (!ok) break;
    }
    FreeEntity(body);
    if (parent) FreeEntity(parent);
  }
  EXPECT_EQ(failed, 0);
}

TEST_F(PhysicsTest, FramesShorterThanAStepTweenTheLastStepsAgain) {
  TBody* body = Floater(1);
  body->SetOmega(Vec3(0, 90, 0));
  body->SetVelocity(Vec3(6, 0, 0));
  UpdateWorld(1);
  UpdateWorld(1);
  const TMat4 prev = body->prevmat, next = body->nextmat;
  const TQuat prevq = body->prevquat, nextq = body->nextquat;
  // At 120 frames per second: no step, drawn half way between the same two results.
  UpdateWorld(0.5f);
  EXPECT_EQ(world->ActiveBodies(), 1);
  EXPECT_NEAR(body->mat.tx, (prev.tx + next.tx) / 2, 1e-5f);
  EXPECT_TRUE(QuatNear(body->quaternion, prevq.Slerp(nextq, 0.5f), 1e-5f));
  // The next frame takes a step: the new results, drawn at the earlier one.
  UpdateWorld(0.5f);
  EXPECT_EQ(body->prevmat.tx, next.tx);
  EXPECT_GT(body->nextmat.tx, next.tx);
  EXPECT_EQ(body->mat.tx, next.tx);
}

TEST_F(PhysicsTest, ADrawnBodyKeepsItsScale) {
  TBody* body = CreateBodyBox(1, 1, 1);
  body->SetMass(1);
  body->SetScale(Vec3(2, 3, 4));
  body->SetRotation(Vec3(0, 30, 0));
  UpdateWorld(1);
  UpdateWorld(1.5f);
  EXPECT_TRUE(VecNear(body->mat.Scale(), Vec3(2, 3, 4), 1e-4f));
  EXPECT_LT(body->mat.ty, 0.0f);
}

TEST_F(PhysicsTest, BetweenUpdatesMatricesReachTheLibraryAgain) {
  TBody* body = CreateBodyBox(1, 1, 1);
  body->SetMass(1);
  UpdateWorld(1);
  EXPECT_EQ(TWorld::physicsUpdating, 0);
  body->SetMatrix(TMat4::FromTranslation(Vec3(0, 7, 0)));
  EXPECT_TRUE(VecNear(LibraryPosition(body), Vec3(0, 7, 0)));
  // The drawn state starts there too, also for a frame without a step.
  UpdateWorld(0.5f);
  EXPECT_NEAR(body->mat.ty, 7.0f, 1e-5f);
  // A body made after an update starts where it is put.
  TBody* late = CreateBodyBox(1, 1, 1);
  late->SetMatrix(TMat4::FromTranslation(Vec3(3, 0, 0)));
  EXPECT_TRUE(VecNear(LibraryPosition(late), Vec3(3, 0, 0)));
}

TEST_F(PhysicsTest, ACopyStandsWhereItsOriginalStandsAtRest) {
  TBody* body = CreateBodyBox(1, 2, 1);
  body->SetMass(2);
  body->SetPosition(Vec3(3, 4, 5));
  body->SetVelocity(Vec3(1, 0, 0));
  UpdateWorld(1);
  Ref<TEntity> copied = body->Copy(1);
  auto* copy = static_cast<TBody*>(copied.Get());
  EXPECT_EQ(copy->shape, body->shape);
  EXPECT_EQ(copy->mass, 2.0f);
  EXPECT_TRUE(VecNear(LibraryPosition(copy), body->mat.Translation()));
  EXPECT_EQ(copy->GetVelocity(), (TVec3{0, 0, 0}));
  EXPECT_TRUE(world->bodies.Contains(copy));
}

TEST_F(PhysicsTest, EachBodyStepsInItsOwnWorld) {
  TBody* body = Floater(1);
  body->usegravity = 1;
  Ref<TWorld> other(new TWorld());  // current from now on
  other->gravity = Vec3(0, -1, 0);
  world->Update(1);
  EXPECT_NEAR(body->velocity.y, -10 * kStep, 1e-5f);
  EXPECT_EQ(world->ActiveBodies(), 1);
  EXPECT_EQ(other->ActiveBodies(), 0);
  FreeWorld(other);
  SetWorld(world);
}

// --- Motion operations --------------------------------------------------------------------

TEST_F(PhysicsTest, VelocitiesInBodySpaceAndWaking) {
  TBody* body = Floater(1);
  body->SetRotation(Vec3(0, 90, 0));
  body->SetVelocity(Vec3(1, 0, 0));
  EXPECT_TRUE(VecNear(body->GetVelocity(1), Vec3(1, 0, 0)));
  // Turned 90 degrees about Y, the body's +Z is the world's -X.
  EXPECT_TRUE(VecNear(body->GetVelocity(0), Vec3(0, 0, -1), 1e-5f));
  body->SetOmega(Vec3(0, 0, 45), 0);
  EXPECT_TRUE(VecNear(body->GetOmega(1), Vec3(-45, 0, 0), 1e-3f));
  // A zero velocity leaves a frozen body asleep; any angular velocity wakes it.
  body->Freeze();
  EXPECT_EQ(body->Frozen(), 1);
  body->SetVelocity(Vec3(0, 0, 0));
  EXPECT_EQ(body->Frozen(), 1);
  body->SetOmega(Vec3(0, 0, 0));
  EXPECT_EQ(body->Frozen(), 0);
  EXPECT_EQ(body->Active(), 1);
}

TEST_F(PhysicsTest, RayTestsHitTheShapeWhereTheBodyStands) {
  TBody* body = CreateBodyBox(1, 1, 1);
  body->SetPosition(Vec3(10, 0, 0));
  struct Case {
    TVec3 a, b;
    int hit;
    TVec3 position, normal;
  } cases[] = {{Vec3(10, 5, 0), Vec3(10, -5, 0), 1, Vec3(10, 0.5f, 0), Vec3(0, 1, 0)},
               {Vec3(10, 5, 0), Vec3(10, 0.5f, 0), 1, Vec3(10, 0.5f, 0), Vec3(0, 1, 0)},  // ends on the face
               {Vec3(13, 0, 0), Vec3(8, 0, 0), 1, Vec3(10.5f, 0, 0), Vec3(1, 0, 0)},
               {Vec3(10, 5, 0), Vec3(10, 1, 0), 0, Vec3(0, 0, 0), Vec3(0, 0, 0)}};
  for (const Case& c : cases) {
    TVec3 position{0, 0, 0}, normal{0, 0, 0};
    EXPECT_EQ(body->RayCast(c.a, c.b, position, normal, 0, 0), c.hit);
    if (!c.hit) continue;
    EXPECT_TRUE(VecNear(position, c.position, 1e-4f)) << c.b.y;
    EXPECT_TRUE(VecNear(normal, c.normal, 1e-4f)) << c.b.y;
  }
  Ref<TBody> bare(new TBody());
  TVec3 p, n;
  EXPECT_EQ(bare->RayCast(Vec3(0, 5, 0), Vec3(0, -5, 0), p, n, 0, 0), 0);
  bare->Free();
}

TEST_F(PhysicsTest, ImpactSoundsArePickedFromTheBodysOwn) {
  TBody* body = CreateBodyBox();
  EXPECT_EQ(body->GetImpactSound(), nullptr);
  Ref<TSound> sound(new TSound());
  SetBodyImpactSound(body, {sound});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(body->GetImpactSound(), sound.Get());
}

// --- Body functions --------------------------------------------------------------------------

TEST_F(PhysicsTest, CreatorsMakeBodiesInTheCurrentWorld) {
  TBody* box = CreateBodyBox(1, 2, 3);
  EXPECT_EQ(box->mass, 0.0f);
  EXPECT_EQ(box->parent, nullptr);
  EXPECT_TRUE(world->bodies.Contains(box));
  EXPECT_EQ(box->GetKey("class"), "Body");
  EXPECT_TRUE(VecNear(box->mat.Translation(), Vec3(0, 0, 0)));
  EXPECT_NEAR(box->aabb.w, 1, 0.05f);
  EXPECT_NEAR(box->aabb.h, 2, 0.05f);
  EXPECT_NEAR(box->aabb.d, 3, 0.05f);
  TPivot* pivot = CreatePivot();
  pivot->SetPosition(Vec3(5, 0, 0));
  TBody* ball = CreateBodySphere(1, pivot);
  EXPECT_EQ(ball->parent, pivot);
  EXPECT_TRUE(VecNear(LibraryPosition(ball), Vec3(5, 0, 0)));
  // Upright shapes stand along Y.
  TBody* cylinder = CreateBodyCylinder(0.5f, 4);
  EXPECT_NEAR(cylinder->aabb.h, 4, 0.05f);
  EXPECT_NEAR(cylinder->aabb.w, 1, 0.05f);
  TBody* pivotBody = CreateBodyPivot();
  EXPECT_NE(pivotBody->newtonBody, nullptr);
  EXPECT_EQ(FatalText([] { AddBodyForce(nullptr, Vec3(1, 0, 0)); }),
            "Attempt to access field or method of Null object in AddBodyForce");
}

TEST_F(PhysicsTest, DampingSetsAllThreeAngularAxes) {
  static float angular[3];
  auto saved = NewtonBodySetAngularDamping;
  NewtonBodySetAngularDamping = [](const NewtonBody*, const float* a) {
    for (int i = 0; i < 3; ++i) angular[i] = a[i];
  };
  SetBodyDamping(CreateBodyBox(), 0.1f, 0.2f);
  NewtonBodySetAngularDamping = saved;
  for (float a : angular) EXPECT_EQ(a, 0.2f);
}

// A body made from a surface's triangles collides where the triangles lie:
// the tree is carried through the matrix it was built with, and a surface
// without triangles (or a hull, which surfaces do not build) makes no body.
TEST_F(PhysicsTest, BodiesFromSurfacesCollideWithTheirTriangles) {
  Ref<TSurface> quad(new TSurface());
  for (const TVec3& p : {Vec3(-5, 0, -5), Vec3(-5, 0, 5), Vec3(5, 0, -5), Vec3(5, 0, 5)})
    quad->AddVertex2(p.x, p.y, p.z);
  quad->AddTriangle(0, 1, 2);
  quad->AddTriangle(2, 1, 3);
  TBody* ground = CreateBodyTree(quad);
  ASSERT_NE(ground, nullptr);
  TVec3 hit, normal;
  ASSERT_EQ(ground->RayCast(Vec3(1, 10, 1), Vec3(1, -10, 1), hit, normal, 0, 1), 1);
  EXPECT_NEAR(hit.y, 0, 1e-4f);
  const TMat4 up = TMat4::FromTranslation(Vec3(0, 5, 0));
  Ref<TShape> raised = quad->ToShape(&up);
  ASSERT_TRUE(raised);
  TBody* shelf = TBody::Create(raised);
  ASSERT_EQ(shelf->RayCast(Vec3(1, 10, 1), Vec3(1, -10, 1), hit, normal, 0, 1), 1);
  EXPECT_NEAR(hit.y, 5, 1e-4f);
  EXPECT_EQ(CreateBodyHull(quad), nullptr);
  Ref<TSurface> empty(new TSurface());
  empty->AddVertex2(0, 0, 0);
  EXPECT_EQ(CreateBodyTree(empty), nullptr);
  EXPECT_FALSE(empty->ToShape());
}

// Every change of an entity's place keeps its drawn matrix the parent's
// times its local position, orientation and scale, and a body it moves (or
// moves with it) where it is drawn in the library. Seeded sweep over chains
// of three (a scaled pivot, a pivot or body under it or alone, a pivot or
// body of uneven scale under that; bodies static or dynamic, spinning or
// not) and eight changes drawn from every writer of a place: world updates
// (speed 0.3-2.5), positions, rotations and turns (local and global),
// moves, translations, scales, alignments and pointing (every axis, rate
// 0.1-1), matrices, new parents (keeping the local or the global place),
// animation frames and quaternions. A matrix given carries the entity's own
// scale: the local scale is not read back from one.
TEST_F(PhysicsTest, EveryWriterKeepsTheDrawnMatrixTheLocalPlaceAndTheLibraryTogether) {
  std::mt19937 rng(20261218);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto angles = [&](float reach) { return Vec3(uniform(-reach, reach), uniform(-reach, reach), uniform(-reach, reach)); };
  const char* const names[] = {"update", "position", "position glob", "rotate", "rotate glob", "turn", "turn glob", "move",
                               "translate", "translate glob", "scale", "align", "point", "matrix", "parent", "parent glob",
                               "animate", "quat"};
  int failed = 0;
  for (int n = 0; n < 400; ++n) {
    TPivot* top = CreatePivot();
    top->SetPosition(angles(5));
    top->SetRotation(angles(180));
    const float s0 = uniform(0.5f, 2);
    top->SetScale(Vec3(s0, s0, s0));
    auto make = [&](TEntity* parent) -> TEntity* {
      if (rng() % 2) {
        TBody* b = CreateBodyBox(uniform(0.3f, 2), uniform(0.3f, 2), uniform(0.3f, 2), parent);
        b->SetMass(rng() % 3 ? 1.0f : 0.0f);
        if (rng() % 2) SetBodyOmega(b, angles(200));
        return b;
      }
      return CreatePivot(parent);
    };
    TEntity* mid = make(rng() % 2 ? top : nullptr);
    const float s1 = uniform(0.5f, 2);
    mid->SetScale(Vec3(s1, s1, s1));
    TEntity* leaf = make(mid);
    leaf->SetScale(Vec3(uniform(0.5f, 2), uniform(0.5f, 2), uniform(0.5f, 2)));
    TEntity* all[3] = {top, mid, leaf};
    for (TEntity* e : all) {
      auto keys = std::make_shared<std::vector<float>>();
      for (int k = 0; k < 3; ++k) {
        const TVec3 p = angles(3);
        const TQuat q = angles(180).ToQuat();
        keys->insert(keys->end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w});
      }
      e->animkeys = keys;
    }
    std::string done = "case " + std::to_string(n) + ":";
    for (int step = 0; step < 8; ++step) {
      const int op = int(rng() % 18);
      const int who = int(rng() % 3);
      TEntity* e = all[who];
      const TVec3 v = angles(4);
      const TVec3 r = angles(400);
      const TQuat q = angles(180).ToQuat();
      switch (op) {
        case 0: UpdateWorld(uniform(0.3f, 2.5f)); break;
        case 1: PositionEntity(e, v, 0); break;
        case 2: PositionEntity(e, v, 1); break;
        case 3: RotateEntity(e, r, 0); break;
        case 4: RotateEntity(e, r, 1); break;
        case 5: TurnEntity(e, r, 0); break;
        case 6: TurnEntity(e, r, 1); break;
        case 7: MoveEntity(e, v); break;
        case 8: TranslateEntity(e, v, 0); break;
        case 9: TranslateEntity(e, v, 1); break;
        case 10: if (who == 2) ScaleEntity(e, Vec3(uniform(0.5f, 2), uniform(0.5f, 2), uniform(0.5f, 2))); break;
        case 11: AlignToVector(e, v, 1 + int(rng() % 3), uniform(0.1f, 1), uniform(-90, 90)); break;
        case 12: PointEntity(e, all[(who + 1) % 3], 1 + int(rng() % 3), uniform(0.1f, 1), 0); break;
        case 13: {
          const float ps = e->parent ? e->parent->mat.Scale().x : 1.0f;
          SetEntityMatrix(e, TMat4::FromTransRotScale(v, q, Vec3(e->scale.x * ps, e->scale.y * ps, e->scale.z * ps)));
          break;
        }
        case 14: if (who == 2) EntityParent(e, rng() % 2 ? mid : nullptr, 0); break;
        case 15: if (who == 2) EntityParent(e, rng() % 2 ? mid : nullptr, 1); break;
        case 16: Animate(e, uniform(0, 3), uniform(0.2f, 1), int(rng() % 2)); break;
        case 17: e->SetQuat(q, int(rng() % 2)); break;
      }
      done += ' ';
      done += names[op];
      done += " of " + std::to_string(who);
      for (int k = 0; k < 3; ++k) {
        TEntity* x = all[k];
        TMat4 trs = TMat4::FromTransRotScale(x->position, x->quaternion, x->scale);
        TMat4 want = x->parent ? x->parent->mat.Times(trs) : trs;
        float size = 1;
        for (int i = 0; i < 16; ++i) size = std::max(size, std::fabs(want.Pointer()[i]));
        if (!MatNear(x->mat, want, 2e-3f * size)) {
          if (++failed <= 12)
            ADD_FAILURE() << done << ": entity " << k << (x->newtonBody ? " (body)" : "") << " mat " << x->mat.ToString()
                          << " local TRS gives " << want.ToString();
          step = 99;
          break;
        }
        // A body moved by the program stands in the library where it is drawn.
        bool moved = op != 0 && !((op == 10 || op == 14 || op == 15) && who != 2);
        if (moved) {
          moved = false;
          for (TEntity* a = x; a; a = a->parent.Get()) moved = moved || a == e;
        }
        if (moved && x->newtonBody) {
          TMat4 lib;
          NewtonBodyGetMatrix(x->newtonBody, lib.Pointer());
          const bool same = VecNear(lib.Translation(), x->mat.Translation(), 2e-3f * size) &&
                            SameRotation(lib.Rotation(), x->mat.Rotation(), 2e-3f);
          if (!same) {
            if (++failed <= 12)
              ADD_FAILURE() << done << ": body " << k << " drawn " << x->mat.ToString() << " library " << lib.ToString();
            step = 99;
            break;
          }
        }
      }
    }
    FreeEntity(leaf);
    FreeEntity(mid);
    FreeEntity(top);
  }
  EXPECT_EQ(failed, 0);
}
