/*
 * Tests what an update does with time, bodies and contacts. A step size is added to a carried
 * remainder, whole steps run the physics, and the fraction left over places a body's render matrix
 * between its last two states. Contacts reported during the steps become numbered records and may
 * choose an entity for an impact sound. Some tests run the real Newton library, while others swap
 * its function pointers for one scripted contact, so that speed, place and bodies are exact. The
 * response table and PhysicsSpeed are global, so the physics fixture resets them around its tests.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "WorldTestSupport.h"
#include "audio/Listener.h"
#include "audio/OpenAL.h"
#include "audio/Sound.h"
#include "core/AppTiming.h"
#include "physics/Body.h"
#include "physics/BodyFunctions.h"
#include "physics/Collision.h"
#include "support/Voices.h"
#include "entity/Pivot.h"

namespace {
// A body of a box shape with the engine's callbacks; mass 0 is static.
TBody* MakeBox(TWorld*, const TVec3& p, const TVec3& size, float mass) {
  // The world argument is not read: the body joins whichever world is current.
  TBody* body = CreateBodyBox(size.x, size.y, size.z);
  body->SetMass(mass);
  body->SetPosition(p);
  body->SetCollisionType(1, 0);
  return body;
}

// The box is 1 high and centred at y = -0.5, so its top face lies at y = 0; the heights in the
// tests below count from there.
TBody* MakeGround(TWorld* world) { return MakeBox(world, Vec3(0, -0.5f, 0), Vec3(200, 1, 200), 0); }

// Counts the calls of RegularUpdates and passes each on to the base, so that a test can compare
// them with the ticks.
class CountingWorld : public TWorld {
public:
  int RegularUpdates() override {
    ++regular;
    return TWorld::RegularUpdates();
  }
  int regular = 0;
};

// Physics worlds of the tests collide every pair of type 1 unless a test says otherwise.
class PhysicsWorldTest : public WorldTest {
protected:
  void SetUp() override {
    WorldTest::SetUp();
    TCollision::ClearResponses();
    TCollision::SetResponse(1, 1, 1);
    world->gravity = Vec3(0, -10, 0);
  }
  void TearDown() override {
    TCollision::ClearResponses();
    PhysicsSpeed = 1.0f;
    WorldTest::TearDown();
  }
};
}  // namespace

TEST_F(WorldTest, WholeStepsRunAndTheRemainderIsCarried) {
  Ref<CountingWorld> w(new CountingWorld());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float carried, stepsize;
    int steps;
    float carriedAfter;
  } cases[] = {{0, 0.5f, 0, 0.5f},   {0.5f, 0.5f, 1, 0},    {0, 2.25f, 2, 0.25f},  {0, -0.5f, 0, 0.5f},
               {0.25f, nan, 0, 0.25f}, {0.25f, inf, 0, 0.25f}, {0.25f, -inf, 0, 0.25f}, {0.75f, 3.5f, 4, 0.25f}};
  for (const Case& c : cases) {
    // Setting the carry by hand makes the cases independent. From 0.75, a step size of 3.5 makes
    // 4.25: four steps run and 0.25 stays. A negative size counts by its magnitude, so -0.5 leaves
    // 0.5, while a NaN or infinite size runs no step and keeps the carry as it was.
    w->accumulatedPhysicsSteps = c.carried;
    const int ticks = w->updatePhysicsTicks;
    w->regular = 0;
    w->Update(c.stepsize);
    EXPECT_EQ(w->updatePhysicsTicks - ticks, c.steps) << c.carried << " + " << c.stepsize;
    EXPECT_EQ(w->regular, c.steps) << c.carried << " + " << c.stepsize;
    EXPECT_FLOAT_EQ(w->accumulatedPhysicsSteps, c.carriedAfter) << c.carried << " + " << c.stepsize;
    EXPECT_EQ(TWorld::physicsUpdating, 0);
  }
  FreeWorld(w);
}

TEST_F(PhysicsWorldTest, BodiesFallAndRenderBetweenTheLastTwoSteps) {
  TBody* body = MakeBox(world, Vec3(0, 50, 0), Vec3(1, 1, 1), 1);
  UpdateWorld(1);
  UpdateWorld(1);
  UpdateWorld(1);
  EXPECT_EQ(world->ActiveBodies(), 1);
  EXPECT_EQ(world->LastUpdateActiveBodiesCount, 1);
  const float previous = body->prevmat.ty;
  const float current = body->nextmat.ty;
  EXPECT_LT(current, previous);
  EXPECT_LT(previous, 50.0f);
  // With nothing carried the render state is the previous step's.
  EXPECT_FLOAT_EQ(body->mat.ty, previous);
  EXPECT_LT(body->velocity.y, 0.0f);
  // A frame shorter than a step moves the render state towards the newest.
  UpdateWorld(0.5f);
  EXPECT_NEAR(body->mat.ty, (previous + current) / 2, 1e-4f);
  EXPECT_GT(body->mat.ty, current);
  EXPECT_LT(body->mat.ty, previous);
  // The interpolated matrix never went back into the physics body.
  TMat4 physics;
  NewtonBodyGetMatrix(body->newtonBody, physics.Pointer());
  EXPECT_FLOAT_EQ(physics.ty, current);
  UpdateWorld(0.25f);
  // The carry is now 0.5 + 0.25 = 0.75, so the render state lies three quarters of the way from
  // the previous state to the newest.
  EXPECT_NEAR(body->mat.ty, previous + (current - previous) * 0.75f, 1e-4f);
  // Between updates a move reaches the physics body at once.
  body->SetPosition(Vec3(0, 20, 0));
  NewtonBodyGetMatrix(body->newtonBody, physics.Pointer());
  EXPECT_FLOAT_EQ(physics.ty, 20.0f);
}

TEST_F(PhysicsWorldTest, ABodyMovedBySeveralStepsStandsInItsRowOnce) {
  TBody* a = MakeBox(world, Vec3(0, 50, 0), Vec3(1, 1, 1), 1);
  MakeBox(world, Vec3(10, 50, 0), Vec3(1, 1, 1), 1);
  struct Case {
    float stepsize;
    int active;
  } cases[] = {{3, 2}, {1, 2}, {0.5f, 2}, {4.5f, 2}};
  for (const Case& c : cases) {
    UpdateWorld(c.stepsize);
    // The third case runs no step, yet the two bodies of the step before still count. Its carry of
    // 0.5 joins the 4.5 of the last case to make five steps, and a body moved in each of them is
    // counted once, not five times.
    EXPECT_EQ(world->ActiveBodies(), c.active) << c.stepsize;
    EXPECT_EQ(world->LastUpdateActiveBodiesCount, c.active) << c.stepsize;
    EXPECT_EQ(a->isactive, 0) << c.stepsize;
  }
  // A full row takes no more bodies; the body's state is still recorded.
  world->countActiveBodies[0] = TWorld::kMaxActiveBodies;
  TMat4 moved = TMat4::FromTranslation(Vec3(0, 7, 0));
  TBody::NewtonSetTransform(a->newtonBody, moved.Pointer(), 0);
  EXPECT_EQ(world->countActiveBodies[0], TWorld::kMaxActiveBodies);
  EXPECT_EQ(a->isactive, 0);
  EXPECT_FLOAT_EQ(a->nextmat.ty, 7.0f);
  world->Clear();
}

TEST_F(PhysicsWorldTest, PhysicsSpeedScalesTheStepNotTheStepCount) {
  TBody* a = MakeBox(world, Vec3(0, 50, 0), Vec3(1, 1, 1), 1);
  UpdateWorld(1);
  const float v1 = a->velocity.y;
  a->Free();
  PhysicsSpeed = 2.0f;
  TBody* b = MakeBox(world, Vec3(10, 50, 0), Vec3(1, 1, 1), 1);
  const int ticks = world->updatePhysicsTicks;
  UpdateWorld(1);
  EXPECT_EQ(world->updatePhysicsTicks - ticks, 1);
  // One step runs at either speed, but at 2 it covers 2/60 second, so the velocity gained is -20 /
  // 60 instead of -10 / 60.
  EXPECT_NEAR(b->velocity.y / v1, 2.0f, 1e-3f);
  EXPECT_NEAR(v1, -10.0f / 60.0f, 1e-3f);
}

TEST_F(PhysicsWorldTest, APausedWorldKeepsItsBodiesStillButCountsSteps) {
  TBody* body = MakeBox(world, Vec3(0, 50, 0), Vec3(1, 1, 1), 1);
  UpdateWorld(2);
  world->PausePhysics();
  const float y = body->nextmat.ty;
  const int ticks = world->updatePhysicsTicks;
  UpdateWorld(3);
  EXPECT_EQ(world->updatePhysicsTicks - ticks, 3);
  EXPECT_FLOAT_EQ(body->nextmat.ty, y);
  // A force given during the pause must not act afterwards: ResumePhysics zeroes it before the
  // next step can apply it.
  body->force = Vec3(1, 2, 3);
  world->ResumePhysics();
  EXPECT_EQ(body->force, (TVec3{0, 0, 0}));
  UpdateWorld(1);
  EXPECT_LT(body->nextmat.ty, y);
}

TEST_F(PhysicsWorldTest, FreedBodiesAreSkippedAndClearForgetsRowsAndRecords) {
  MakeGround(world);
  // Centred at 0.45 with half a height of 0.5, the box starts 0.05 inside the ground, so contacts
  // arise without waiting for a fall.
  TBody* body = MakeBox(world, Vec3(0, 0.45f, 0), Vec3(1, 1, 1), 1);
  UpdateWorld(2);
  EXPECT_GT(world->ActiveBodies(), 0);
  EXPECT_GT(CountCollisions(), 0);
  body->Free();
  // No step: the rows of the last step are walked again, without the freed body.
  UpdateWorld(0.5f);
  world->Clear();
  EXPECT_EQ(world->ActiveBodies(), 0);
  EXPECT_EQ(CountCollisions(), 0);
  EXPECT_EQ(GetCollisionEntity(1, 0), nullptr);
  UpdateWorld(0.5f);
}

TEST_F(PhysicsWorldTest, TheResponseTableAndHiddenEntitiesDecideWhatCollides) {
  // The box can rest only if the pair responds and neither the box nor its parent is hidden; each
  // row after the first breaks one of these conditions.
  struct Case {
    int response;
    bool hideParent, hideSelf;
    bool rests;
  } cases[] = {{1, false, false, true}, {0, false, false, false}, {1, true, false, false}, {1, false, true, false}};
  for (const Case& c : cases) {
    world->Clear();
    TCollision::SetResponse(1, 1, c.response);
    TBody* ground = MakeGround(world);
    TEntity* parent = CreatePivot();
    TBody* box = MakeBox(world, Vec3(0, 1, 0), Vec3(1, 1, 1), 1);
    box->SetParent(parent, 1);
    if (c.hideParent) parent->Hide();
    if (c.hideSelf) box->Hide();
    // A hidden body feels no gravity; thrown down, it passes the ground.
    box->SetVelocity(Vec3(0, -5, 0));
    UpdateWorld(1);
    // Sixty steps make one second: thrown down at 5, a box that nothing stops goes from y = 1 to
    // about -4 even without gravity, while a resting one keeps its centre near 0.5.
    UpdateWorld(59);
    if (c.rests) {
      EXPECT_GT(box->nextmat.ty, 0.3f);
      ASSERT_GT(CountCollisions(), 0);
      // Records keep the library's body order, entity 0 first.
      TEntity* e0 = GetCollisionEntity(1, 0);
      TEntity* e1 = GetCollisionEntity(1, 1);
      EXPECT_TRUE((e0 == ground && e1 == box) || (e0 == box && e1 == ground));
      TVec3 normal, position;
      GetCollisionNormal(1, normal);
      GetCollisionPosition(1, position);
      EXPECT_NEAR(std::fabs(normal.y), 1.0f, 1e-3f);
      EXPECT_NEAR(position.y, 0.0f, 0.1f);
    } else {
      EXPECT_LT(box->nextmat.ty, -1.0f) << c.response << c.hideParent << c.hideSelf;
      EXPECT_EQ(CountCollisions(), 0);
    }
  }
}

TEST_F(PhysicsWorldTest, AVetoedContactIsRecordedButDoesNotPush) {
  MakeGround(world);
  TBody* box = MakeBox(world, Vec3(0, 0.6f, 0), Vec3(1, 1, 1), 1);
  static int calls;
  calls = 0;
  // Returns 0, the veto, only when both entities are passed in. With one missing it would return 1
  // and let the contact push, and the box would not fall through as the last check expects.
  box->ContactProcessCallback = [](const void*, TEntity* self, TEntity* other, const TVec3&, const TVec3&) {
    ++calls;
    return (self && other) ? 0 : 1;
  };
  // The box's bottom starts 0.1 above the ground, and ten steps of gravity drop it by about 0.15,
  // so contact is reached within this update.
  UpdateWorld(10);
  EXPECT_GT(calls, 0);
  EXPECT_GT(CountCollisions(), 0);
  UpdateWorld(50);
  EXPECT_LT(box->nextmat.ty, -1.0f);
}

TEST_F(PhysicsWorldTest, AtMostAThousandContactsAreRecordedPerUpdate) {
  MakeGround(world);
  // Each box is centred at 0.5 and so touches the ground from the start, and the spacing of 3
  // keeps the boxes apart. Even one contact per box and step would come to 60 * 30 = 1800 in this
  // single update, well past a thousand.
  for (int i = 0; i < 60; ++i) MakeBox(world, Vec3(float(i % 10) * 3 - 15, 0.5f, float(i / 10) * 3 - 9), Vec3(1, 1, 1), 1);
  UpdateWorld(30);
  EXPECT_EQ(CountCollisions(), MAX_COLLISIONS);
  EXPECT_EQ(TWorld::collisionCount[0], MAX_COLLISIONS);
  EXPECT_NE(GetCollisionEntity(MAX_COLLISIONS, 0), nullptr);
  EXPECT_EQ(GetCollisionEntity(MAX_COLLISIONS + 1, 0), nullptr);
  // The next update starts the records again.
  UpdateWorld(0.5f);
  EXPECT_EQ(CountCollisions(), 0);
}

// --- The impact choice and the impact sound, over a scripted contact ------------

namespace {
struct FakeContact {
  float speed = 0;
  TVec3 position{0, 0, 0};
  TVec3 normal{0, 1, 0};
  const NewtonBody* body0 = nullptr;
  const NewtonBody* body1 = nullptr;
};
// A function-local static lets the capture-free lambdas below reach the contact. It keeps its
// values from one test to the next, so a test sets both bodies before it runs a step.
FakeContact& Contact() {
  static FakeContact c;
  return c;
}

// Plays the material calls of one contact and, as NewtonUpdate, hands the
// world that one contact per step.
class ScriptedPhysics {
public:
  // Each pointer is saved before any is replaced, so the destructor can put back what was there.
  // The object lives until the end of the test body, so the fixture's teardown runs with the real
  // library again.
  ScriptedPhysics() {
    savedSpeed_ = NewtonMaterialGetContactNormalSpeed;
    savedPosition_ = NewtonMaterialGetContactPositionAndNormal;
    savedForce_ = NewtonMaterialGetContactForce;
    savedElasticity_ = NewtonMaterialSetContactElasticity;
    savedSoftness_ = NewtonMaterialSetContactSoftness;
    savedUpdate_ = NewtonUpdate;
    NewtonMaterialGetContactNormalSpeed = [](const NewtonMaterial*) { return Contact().speed; };
    NewtonMaterialGetContactPositionAndNormal = [](const NewtonMaterial*, float* p, float* n) {
      for (int i = 0; i < 3; ++i) {
        p[i] = Contact().position.Pointer()[i];
        n[i] = Contact().normal.Pointer()[i];
      }
    };
    NewtonMaterialGetContactForce = [](const NewtonMaterial*, float* f) { f[0] = f[1] = f[2] = 0; };
    NewtonMaterialSetContactElasticity = [](const NewtonMaterial*, float) {};
    NewtonMaterialSetContactSoftness = [](const NewtonMaterial*, float) {};
    NewtonUpdate = [](const NewtonWorld*, float) {
      // The null material is handed on to the calls replaced above, which ignore it. The contact
      // arrives in the middle of the step, as it does from the real library.
      TWorld::NewtonContactProcess(nullptr, Contact().body0, Contact().body1, 1 / 60.0f, 0);
    };
  }
  ~ScriptedPhysics() {
    NewtonMaterialGetContactNormalSpeed = savedSpeed_;
    NewtonMaterialGetContactPositionAndNormal = savedPosition_;
    NewtonMaterialGetContactForce = savedForce_;
    NewtonMaterialSetContactElasticity = savedElasticity_;
    NewtonMaterialSetContactSoftness = savedSoftness_;
    NewtonUpdate = savedUpdate_;
  }

private:
  decltype(NewtonMaterialGetContactNormalSpeed) savedSpeed_;
  decltype(NewtonMaterialGetContactPositionAndNormal) savedPosition_;
  decltype(NewtonMaterialGetContactForce) savedForce_;
  decltype(NewtonMaterialSetContactElasticity) savedElasticity_;
  decltype(NewtonMaterialSetContactSoftness) savedSoftness_;
  decltype(NewtonUpdate) savedUpdate_;
};
}  // namespace

TEST_F(PhysicsWorldTest, ImpactsAreChosenAboveTheSpeedAndWithinRangeOfTheEar) {
  if (!InitOpenAL()) GTEST_SKIP() << "OpenAL is not available";
  TListener* ear = CreateListener();
  ear->SetPosition(Vec3(100, 0, 0));
  Ref<TSound> sound(new TSound());
  TBody* a = MakeBox(world, Vec3(0, 10, 0), Vec3(1, 1, 1), 1);
  TBody* b = MakeBox(world, Vec3(0, 12, 0), Vec3(1, 1, 1), 1);
  a->impactsound.push_back(sound);
  ScriptedPhysics scripted;
  Contact().body0 = a->newtonBody;
  Contact().body1 = b->newtonBody;
  struct Case {
    float speed, distance;
    bool bHasSound;
    TEntity* chosen;
  } cases[] = {{3.0f, 1, false, nullptr}, {3.01f, 1, false, a}, {5, 9.9f, false, a},
               {5, 10, false, nullptr},   {5, 1, true, b}};
  // An impact counts only above a speed of 3 and nearer than 10 units to the ear: 3.0 and 10 fall
  // out, 3.01 and 9.9 count. With sounds on both bodies the second one, b, is chosen. The contact
  // lies `distance` along x from the listener at 100, far from the bodies at x = 0, so it is the
  // contact's place that is measured.
  for (const Case& c : cases) {
    b->impactsound.clear();
    if (c.bHasSound) b->impactsound.push_back(sound);
    Contact().speed = c.speed;
    Contact().position = Vec3(100 + c.distance, 0, 0);
    lastimpactnoisetime = 1 << 30;  // no sound: only the choice is looked at
    UpdateWorld(1);
    EXPECT_EQ(TWorld::impactBody.Get(), c.chosen) << c.speed << " at " << c.distance;
  }
  world->Clear();
}

TEST_F(PhysicsWorldTest, ImpactSoundsAreHeldOffForAHundredMilliseconds) {
  if (!InitOpenAL()) GTEST_SKIP() << "OpenAL is not available";
  static double now;
  now = 0;
  SetAppClock([] { return now; });
  CreateListener();
  Ref<TSound> sound(new TSound());
  TBody* a = MakeBox(world, Vec3(0, 10, 0), Vec3(1, 1, 1), 1);
  TBody* b = MakeBox(world, Vec3(0, 12, 0), Vec3(1, 1, 1), 1);
  a->impactsound.push_back(sound);
  ScriptedPhysics scripted;
  Contact().body0 = a->newtonBody;
  Contact().body1 = b->newtonBody;
  Contact().speed = 5;
  Contact().position = Vec3(0, 0, 0);
  lastimpactnoisetime = 0;
  struct Step {
    double time;
    int holdUntil;
  } steps[] = {{1000.7, 1100}, {1050, 1100}, {1100, 1100}, {1100.5, 1200}};
  // A new sound starts only once the time is past the hold. At 1000.7 the hold becomes 1100, the
  // whole part of 1000.7 + 100; 1050 and exactly 1100 leave it alone; 1100.5 is past it and sets
  // 1200.
  for (const Step& s : steps) {
    now = s.time;
    UpdateAppTime();
    ASSERT_FLOAT_EQ(AppTime(), float(s.time));
    UpdateWorld(1);
    EXPECT_EQ(lastimpactnoisetime, s.holdUntil) << "at " << s.time;
    // The sound was cued (a silent test sound is dropped by the next cue).
    EXPECT_GE(VoicesOf(sound), 1) << "at " << s.time;
  }
  // Ends the voices and takes the scripted clock away, so that neither reaches the teardown or a
  // later test.
  StopVoicesOf(sound);
  SetAppClock({});
  world->Clear();
}

TEST_F(WorldTest, WorldFunctionsForwardToTheCurrentWorld) {
  TWorld::indicesDrawn = 301;
  // 301 indices make 100 whole triangles, with the remainder cut off. Reading also resets the
  // count, so the second call gives 0.
  EXPECT_EQ(TrisRendered(), 100);
  EXPECT_EQ(TrisRendered(), 0);
  TVec3 g = Vec3(0, -3, 0);
  SetWorldGravity(g);
  g.y = 5;
  EXPECT_EQ(world->gravity, (TVec3{0, -3, 0}));
  SceneGraphMode(0);
  EXPECT_EQ(world->usescenegraph, 0);
  SceneGraphMode(1);
  WorldDetail(2);
  EXPECT_EQ(world->modelDetail, 2);
  // Outside the records an accessor leaves its vector as it was.
  TVec3 v = Vec3(7, 7, 7);
  // No contact was recorded, so index 1 is past the end, and 0 lies below the first number.
  GetCollisionNormal(1, v);
  GetCollisioForce(0, v);
  EXPECT_EQ(v, (TVec3{7, 7, 7}));
  EXPECT_EQ(GetCollisionSpeed(5), 0.0f);
  EXPECT_EQ(CountCollisions(), 0);
}

TEST_F(PhysicsWorldTest, RecordsKeepEachContactInTheOrderItCame) {
  TBody* a = MakeBox(world, Vec3(0, 10, 0), Vec3(1, 1, 1), 1);
  TBody* b = MakeBox(world, Vec3(0, 12, 0), Vec3(1, 1, 1), 1);
  ScriptedPhysics scripted;
  UpdateWorld(0.5f);  // no step: the records start from zero
  struct Case {
    TBody *first, *second;
    TVec3 position, normal;
    float speed;
  } cases[] = {{a, b, Vec3(1, 2, 3), Vec3(0, 1, 0), 0.5f}, {b, a, Vec3(4, 5, 6), Vec3(1, 0, 0), 2.5f}};
  // The contacts are fed in directly, without an update that would restart the records between
  // them. The second case swaps the bodies: entity 0 must follow the argument order, not the order
  // in which the bodies were made.
  for (const Case& c : cases) {
    Contact().position = c.position;
    Contact().normal = c.normal;
    Contact().speed = c.speed;
    TWorld::NewtonContactProcess(nullptr, c.first->newtonBody, c.second->newtonBody, 1 / 60.0f, 0);
  }
  ASSERT_EQ(CountCollisions(), 2);
  for (int i = 1; i <= 2; ++i) {
    const Case& c = cases[i - 1];
    TVec3 position, normal;
    GetCollisionPosition(i, position);
    GetCollisionNormal(i, normal);
    EXPECT_EQ(position, c.position) << i;
    EXPECT_EQ(normal, c.normal) << i;
    EXPECT_EQ(GetCollisionSpeed(i), c.speed) << i;
    EXPECT_EQ(GetCollisionEntity(i, 0), c.first) << i;
    EXPECT_EQ(GetCollisionEntity(i, 1), c.second) << i;
    Ref<TCollision> record(new TCollision());
    TWorld::GetCollision(record, i);
    EXPECT_EQ(record->entity[0].Get(), c.first) << i;
    EXPECT_EQ(record->normal, c.normal) << i;
  }
  world->Clear();
}
