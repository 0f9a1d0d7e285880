// Particle emitters on the CPU: the pool and its initial lives, births and
// deaths in fixed steps, bursts that free themselves, pausing, start
// velocities, the box, the vertex bank's corner codes, the world's per-step
// update and the emitter functions.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/MathTestUtil.h"
#include "core/Random.h"
#include "physics/BodyFunctions.h"
#include "render/Emitter.h"
#include "support/AllocCounter.h"
#include "support/FatalText.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "world/WorldTestSupport.h"

namespace {
const TVec3 kStill{0, 0, 0};

// The emitters of a world, front first.
std::vector<TEntity*> Emitters(TWorld* w) {
  std::vector<TEntity*> v;
  for (TEntity* e : w->emitters) v.push_back(e);
  return v;
}

// w of the four corners of particle n in the vertex bank.
std::vector<float> Codes(TEmitter* e, int n) {
  std::vector<float> w;
  for (int k = 0; k < 4; ++k) w.push_back(e->surface->vertexarray->data->PeekFloat(size_t(n) * 64 + size_t(k) * 16 + 12));
  return w;
}

TVec3 Position(TEmitter* e, int n) {
  const float* p = &e->particleNextPosition[size_t(n) * 3];
  return Vec3(p[0], p[1], p[2]);
}

TVec3 Velocity(TEmitter* e, int n) {
  const float* v = &e->particleVelocity[size_t(n) * 3];
  return Vec3(v[0], v[1], v[2]);
}

// The emitters' tests draw from the engine's generator from a fixed seed.
class EmitterTest : public WorldTest {
protected:
  void SetUp() override {
    WorldTest::SetUp();
    SeedRnd(1234);
  }
};
}  // namespace

TEST_F(EmitterTest, ANewEmitterWaitsForItsFirstUpdateWithAQuadSurface) {
  TEmitter* first = CreateEmitter(5, 1000);
  TEmitter* e = CreateEmitter(5, 1000);
  EXPECT_EQ(Emitters(world), (std::vector<TEntity*>{e, first}));
  EXPECT_EQ(e->GetKey("class"), "Emitter");
  EXPECT_EQ(e->surface->mode, GL_QUADS);
  const TVertexArray& positions = *e->surface->vertexarray;
  EXPECT_EQ(positions.target, GL_VERTEX_ARRAY);
  EXPECT_EQ(positions.coordinates, 4);
  EXPECT_EQ(positions.dynamic, 1);
  EXPECT_EQ(e->useSceneGraph, 1);
  EXPECT_TRUE(e->nodeupdatelink) << "queued for the scene graph";
  EXPECT_EQ(e->needsReset, 1);
  EXPECT_EQ(e->PoolSize(), 0);
  EXPECT_EQ(e->velocity, Vec3(0, 1, 0)) << "no velocity given";
  EXPECT_EQ(e->relativeVelocity, 1);
  EXPECT_FLOAT_EQ(e->radius1, 0.01f);
  EXPECT_FLOAT_EQ(e->radius2, 0.05f);
}

TEST_F(EmitterTest, ResetSpreadsTheInitialLivesOverOneLifetime) {
  struct Case {
    int intensity, lifetime, cyclemode;
    std::vector<float> lives;
  } cases[] = {
      {10, 900, 0, {-900, -800, -700, -600, -500, -400, -300, -200, -100, 0}},
      {4, 1000, 0, {-1000, -666.66669f, -333.33334f, 0}},
      {1, 1000, 0, {0}},
      {3, 1000, 1, {0, 0, 0}},
      {0, 1000, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.intensity << " particles, cycle mode " << c.cyclemode);
    TEmitter* e = CreateEmitter(c.intensity, c.lifetime, &kStill, c.cyclemode);
    e->Reset();
    EXPECT_EQ(e->needsReset, 0);
    ASSERT_EQ(e->particleLife.size(), c.lives.size());
    for (size_t n = 0; n < c.lives.size(); ++n) EXPECT_FLOAT_EQ(e->particleLife[n], c.lives[n]) << n;
    EXPECT_EQ(e->surface->vertexarray->data->Size(), size_t(c.intensity) * 64);
    for (int n = 0; n < c.intensity; ++n) {
      // A burst starts alive, corners numbered 0 to 3; a stream hides all.
      const bool burst = c.cyclemode == 1;
      EXPECT_EQ(e->particleActive[size_t(n)], burst ? TEmitter::PARTICLE_ALIVE : TEmitter::PARTICLE_WAITING);
      EXPECT_EQ(Codes(e, n), burst ? (std::vector<float>{0, 1, 2, 3}) : (std::vector<float>{-1, -1, -1, -1}));
    }
  }
}

TEST_F(EmitterTest, AStreamBearsEachParticleAtTheFirstStepWithAPositiveLife) {
  TEmitter* e = CreateEmitter(10, 900, &kStill);
  for (int step = 1; step <= 50; ++step) {
    std::vector<float> before = e->particleLife;
    e->Update();
    for (int n = 0; n < 10; ++n) {
      SCOPED_TRACE(::testing::Message() << "step " << step << ", particle " << n);
      const bool alive = e->particleLife[size_t(n)] > 0;
      EXPECT_EQ(e->particleActive[size_t(n)], alive ? TEmitter::PARTICLE_ALIVE : TEmitter::PARTICLE_WAITING);
      // Continuous corners are numbered through the pool: 4 n + k.
      const float c = float(4 * n);
      EXPECT_EQ(Codes(e, n), alive ? (std::vector<float>{c, c + 1, c + 2, c + 3}) : (std::vector<float>{-1, -1, -1, -1}));
      if (step == 1) {
        EXPECT_EQ(alive, n == 9) << "only the last particle is born at once";
      }
    }
  }
}

TEST_F(EmitterTest, ASingleParticleIsRebornOneStepAfterItsDeath) {
  TEmitter* e = CreateEmitter(1, 100, &kStill);
  e->Update();
  EXPECT_EQ(e->particleActive[0], TEmitter::PARTICLE_ALIVE);
  int died = 0;
  for (int step = 2; step <= 20 && !died; ++step) {
    e->Update();
    if (e->particleActive[0] == TEmitter::PARTICLE_WAITING) died = step;
  }
  ASSERT_NE(died, 0) << "the particle never reached its lifetime";
  EXPECT_EQ(e->particleLife[0], 0);
  e->Update();
  EXPECT_EQ(e->particleActive[0], TEmitter::PARTICLE_ALIVE);
  EXPECT_FLOAT_EQ(e->particleLife[0], TEmitter::kStepMilliseconds);
}

// Mended: a particle that died kept its corners shown where it died, and
// one whose lifetime is shorter than a step (which is never reborn) stayed
// frozen on screen for good.
TEST_F(EmitterTest, AParticleWhoseLifeEndsIsHiddenOrRebornWhateverItsLifetime) {
  for (int lifetime : {1, 8, 16, 17, 100}) {
    SCOPED_TRACE(::testing::Message() << lifetime << " ms");
    TEmitter* e = CreateEmitter(8, lifetime, &kStill);
    int everAlive = 0;
    for (int step = 1; step <= 40; ++step) {
      e->Update();
      for (int n = 0; n < 8; ++n) {
        const bool alive = e->particleActive[size_t(n)] == TEmitter::PARTICLE_ALIVE;
        everAlive += alive;
        EXPECT_EQ(Codes(e, n)[0] != -1, alive) << "step " << step << ", particle " << n << " shown";
      }
    }
    // Lives spread over one lifetime reach it within the first step when it
    // is 8.3 ms or less: no particle is ever born then.
    EXPECT_EQ(everAlive > 0, lifetime > 9);
    e->Free();
  }
}

TEST_F(EmitterTest, BurstsFreeThemselvesAtTheirLastStepWithoutStoppingTheOthers) {
  // List order, front first: the second burst, the stream, a burst nobody
  // else holds (it goes while the list is walked), the first burst.
  TEmitter* firstBurst = CreateEmitter(3, 1000, &kStill, 1);
  CreateEmitter(2, 1000, &kStill, 1);
  Ref<TEmitter> stream(CreateEmitter(1, 100000, &kStill));
  TEmitter* secondBurst = CreateEmitter(5, 1000, &kStill, 1);
  Ref<TEmitter> keepFirst(firstBurst), keepSecond(secondBurst);
  TEmitter* empty = CreateEmitter(0, 1000, &kStill, 1);
  Ref<TEmitter> keepEmpty(empty);
  UpdateEmitters();
  EXPECT_EQ(empty->valid, 0) << "a burst without particles ends at its first update";
  for (int update = 2; update <= 59; ++update) UpdateEmitters();
  EXPECT_EQ(Emitters(world).size(), 4u);
  EXPECT_EQ(firstBurst->particleActive[0], TEmitter::PARTICLE_ALIVE);
  UpdateEmitters();  // the 60th: 60 single-precision steps of 16.666666 ms reach 1000 ms
  EXPECT_EQ(firstBurst->valid, 0);
  EXPECT_EQ(secondBurst->valid, 0);
  EXPECT_EQ(Emitters(world), (std::vector<TEntity*>{stream.Get()}));
  float life = 0;
  for (int i = 0; i < 60; ++i) life += TEmitter::kStepMilliseconds;
  EXPECT_FLOAT_EQ(stream->particleLife[0], life) << "the stream was stepped in every call";
}

TEST_F(EmitterTest, HiddenEmittersAreNotSteppedAndResumeWhereTheyStopped) {
  TPivot* parent = CreatePivot();
  TEmitter* e = CreateEmitter(1, 1000, &kStill, 0, parent);
  UpdateEmitters();
  const float life = e->particleLife[0];
  for (TEntity* hidden : {(TEntity*)e, (TEntity*)parent}) {
    hidden->Hide();
    UpdateEmitters();
    EXPECT_EQ(e->particleLife[0], life);
    hidden->Show();
  }
  UpdateEmitters();
  EXPECT_FLOAT_EQ(e->particleLife[0], life + TEmitter::kStepMilliseconds);
}

TEST_F(EmitterTest, APausedStreamLetsItsParticlesDieAndShowsNoNewOnesUntilResumed) {
  TEmitter* e = CreateEmitter(2, 100, &kStill);
  for (int i = 0; i < 10; ++i) e->Update();
  ASSERT_TRUE(e->particleActive[0] == TEmitter::PARTICLE_ALIVE || e->particleActive[1] == TEmitter::PARTICLE_ALIVE);
  PauseEmitter(e);
  for (int i = 0; i < 8; ++i) e->Update();  // the alive ones have died since, and come due again
  for (int step = 0; step < 20; ++step) {
    e->Update();
    for (int n = 0; n < 2; ++n) {
      EXPECT_NE(e->particleActive[size_t(n)], TEmitter::PARTICLE_ALIVE);
      EXPECT_EQ(Codes(e, n), (std::vector<float>{-1, -1, -1, -1}));
    }
  }
  ResumeEmitter(e);
  int reborn = 0;
  for (int step = 0; step < 8; ++step) {
    e->Update();
    reborn += e->particleActive[0] == TEmitter::PARTICLE_ALIVE;
  }
  EXPECT_GT(reborn, 0) << "a dormant particle is reborn at the start of its next cycle";
}

TEST_F(EmitterTest, StartVelocitiesFollowTheEmittersTurnAndScaleAndTheNearestBody) {
  // Base velocity (0, 0, 3) and random range (1, 0, 0) in the emitter's space.
  struct Case {
    const char* what;
    TVec3 rotation, scale;
    int relative;
    TVec3 base;          // the velocity without its random part
    TVec3 randomAxis;    // where the random part lies
    float range;         // how far it reaches
  } cases[] = {
      {"unturned", Vec3(0), Vec3(1), 1, Vec3(0, 0, 3), Vec3(1, 0, 0), 1},
      {"turned by 90 degrees of yaw, to face -x", Vec3(0, 90, 0), Vec3(1), 1, Vec3(-3, 0, 0), Vec3(0, 0, 1), 1},
      {"scaled by 2: the speed stays, the range grows", Vec3(0), Vec3(2), 1, Vec3(0, 0, 3), Vec3(1, 0, 0), 2},
      {"turned, but given in world space", Vec3(0, 90, 0), Vec3(1), 0, Vec3(0, 0, 3), Vec3(1, 0, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEmitter* e = CreateEmitter(1, 1000);
    SetEmitterVelocity(e, Vec3(0, 0, 3), Vec3(1, 0, 0));
    e->relativeVelocity = c.relative;
    e->SetRotation(c.rotation);
    e->SetScale(c.scale);
    e->Reset();
    float widest = 0;
    for (int i = 0; i < 200; ++i) {
      e->ResetParticle(0);
      const TVec3 v = Velocity(e, 0);
      const float random = v.Dot(c.randomAxis);
      widest = std::max(widest, std::abs(random));
      EXPECT_TRUE(VecNear(v.Minus(c.randomAxis.Scale(random)), c.base, 1e-5f)) << v.ToString();
    }
    EXPECT_LE(widest, c.range);
    EXPECT_GT(widest, c.range * 0.9f);
  }

  // A body above a pivot above the emitter lends its velocity to new particles.
  TBody* body = CreateBodyPivot();
  TPivot* pivot = CreatePivot(body);
  TEmitter* e = CreateEmitter(1, 1000, &kStill, 0, pivot);
  e->rndvelocity = Vec3(0);
  body->velocity = Vec3(5, 0, -1);
  e->Update();
  EXPECT_TRUE(VecNear(Velocity(e, 0), Vec3(5, 0, -1), 1e-5f));
}

TEST_F(EmitterTest, ParticlesSpawnInTheAreaMoveAndKeepTheBox) {
  TEmitter* e = CreateEmitter(1, 1000, &kStill);
  e->SetPosition(Vec3(10, 20, 30));
  SetEmitterArea(e, Vec3(4, 0, 2));
  SetEmitterRadius(e, 0.5f, 0.25f);
  SetEmitterWaver(e, 0);
  e->Reset();
  for (int i = 0; i < 100; ++i) {
    e->ResetParticle(0);
    const TVec3 p = Position(e, 0);
    EXPECT_LE(std::abs(p.x - 10), 2.0f);
    EXPECT_EQ(p.y, 20);
    EXPECT_LE(std::abs(p.z - 30), 1.0f);
    EXPECT_LE(std::pow((p.x - 10) / 2, 2) + std::pow(p.z - 30, 2), 1.0001) << "within the stretched unit ball";
  }
  SetEmitterArea(e, Vec3(0));
  SetEmitterVelocity(e, Vec3(6, 0, 0), Vec3(0));
  SetEmitterAcceleration(e, Vec3(0, -60, 0));
  e->Update();
  // Born at the emitter, then one step: velocity + acceleration / 60, moved by velocity / 60.
  EXPECT_TRUE(VecNear(Velocity(e, 0), Vec3(6, -1, 0), 1e-5f));
  EXPECT_TRUE(VecNear(Position(e, 0), Vec3(10.1f, 20 - 1 / 60.0f, 30), 1e-5f));
  EXPECT_EQ(std::vector<float>(e->particlePrevPosition.begin(), e->particlePrevPosition.end()),
            (std::vector<float>{10, 20, 30}));
  const TVec3 p = Position(e, 0);
  EXPECT_TRUE(VecNear(Vec3(e->aabb.x0, e->aabb.y0, e->aabb.z0), p.Minus(Vec3(0.5f)), 1e-5f));
  EXPECT_TRUE(VecNear(Vec3(e->aabb.x1, e->aabb.y1, e->aabb.z1), p.Plus(Vec3(0.5f)), 1e-5f));
  EXPECT_NEAR(e->aabb.w, 1, 1e-5f) << "the derived fields follow";
  // Moving the emitter does not move its box: only its particles do.
  e->SetPosition(Vec3(100, 0, 0));
  EXPECT_NEAR(e->aabb.cx, p.x, 1e-5f);
}

TEST_F(EmitterTest, ThePoolStaysAsResetBuiltItUntilTheNextReset) {
  TEmitter* e = CreateEmitter(2, 1000, &kStill);
  e->Update();
  e->intensity = 50;  // no Reset yet: the steps keep to the pool of two
  e->Update();
  EXPECT_EQ(e->PoolSize(), 2);
  ResetEmitter(e);
  EXPECT_EQ(e->PoolSize(), 50);
  EXPECT_EQ(e->surface->vertexarray->data->Size(), 50u * 64);
  e->intensity = -3;
  e->Reset();
  EXPECT_EQ(e->PoolSize(), 0);
  e->Update();
}

TEST_F(EmitterTest, SteppingAllocatesNothingOnceThePoolIsBuilt) {
  TEmitter* e = CreateEmitter(50, 500);
  SetEmitterVelocity(e, Vec3(0, 1, 2), Vec3(1, 1, 1));
  SetEmitterArea(e, Vec3(2, 2, 2));
  e->Update();
  const auto before = AllocCounter::Count();
  for (int i = 0; i < 100; ++i) e->Update();  // births and deaths included
  EXPECT_EQ(AllocCounter::Count() - before, 0);
}

TEST_F(EmitterTest, CatchUpRunsOneLifetimeOfSteps) {
  TEmitter* e = CreateEmitter(1, 1000, &kStill);
  e->CatchUp();  // Int(1000 / 60) + 1 = 17 steps
  float life = 0;
  for (int i = 0; i < 17; ++i) life += TEmitter::kStepMilliseconds;
  EXPECT_FLOAT_EQ(e->particleLife[0], life);
}

TEST_F(EmitterTest, TheWorldStepsItsOwnEmittersOncePerWholePhysicsStep) {
  TEmitter* e = CreateEmitter(1, 100000, &kStill);
  UpdateWorld(2.5f);
  float life = 0;
  for (int i = 0; i < 2; ++i) life += TEmitter::kStepMilliseconds;
  EXPECT_FLOAT_EQ(e->particleLife[0], life);
  UpdateWorld(0.4f);  // 0.9 carried: no whole step
  EXPECT_FLOAT_EQ(e->particleLife[0], life);
  UpdateWorld(0.2f);
  EXPECT_FLOAT_EQ(e->particleLife[0], life + TEmitter::kStepMilliseconds);

  // Another world's update steps that world's emitters, not the current one's.
  Ref<TWorld> other(new TWorld());
  TEmitter* elsewhere = CreateEmitter(1, 100000, &kStill);
  SetWorld(world);
  other->Update(1);
  EXPECT_FLOAT_EQ(elsewhere->particleLife[0], TEmitter::kStepMilliseconds);
  EXPECT_FLOAT_EQ(e->particleLife[0], life + TEmitter::kStepMilliseconds);
  FreeWorld(other);
}

TEST_F(EmitterTest, AReferencingEmitterLeavesSteppingAndPausingToTheOther) {
  TEmitter* shown = CreateEmitter(3, 1000, &kStill);
  TEmitter* e = CreateEmitter(3, 1000, &kStill);
  e->reference = shown;
  e->Update();
  EXPECT_EQ(e->needsReset, 1);
  PauseEmitter(e);
  EXPECT_EQ(shown->paused, 1);
  EXPECT_EQ(e->paused, 0);
  ResumeEmitter(e);
  EXPECT_EQ(shown->paused, 0);
  // A copy of it is a copy of the other one.
  shown->SetPosition(Vec3(7, 0, 0));
  Ref<TEntity> copy = e->Copy(0);
  EXPECT_EQ(copy->mat.Translation(), Vec3(7, 0, 0));
  e->reference = nullptr;
}

TEST_F(EmitterTest, CopiesTakeTheEntityButNotTheEmitterSettingsAndFreeLeavesTheList) {
  TEmitter* e = CreateEmitter(7, 500, &kStill, 1);
  e->SetPosition(Vec3(1, 2, 3));
  e->color = Vec4(0.5f, 0.25f, 1, 1);
  Ref<TEntity> copy = e->Copy(0);
  TEmitter* c = dynamic_cast<TEmitter*>(copy.Get());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mat.Translation(), Vec3(1, 2, 3));
  EXPECT_EQ(c->color, Vec4(0.5f, 0.25f, 1, 1));
  EXPECT_EQ(c->intensity, 0);
  EXPECT_EQ(c->lifetime, 1000);
  EXPECT_EQ(c->cyclemode, 0);
  EXPECT_EQ(Emitters(world).front(), c);
  FreeEntity(c);
  EXPECT_EQ(Emitters(world), (std::vector<TEntity*>{e}));
  EXPECT_FALSE(c->emitterlink);
}

TEST_F(EmitterTest, TheFunctionsNameThemselvesWhenGivenNoEmitter) {
  const std::string prefix = "Attempt to access field or method of Null object in ";
  EXPECT_EQ(FatalText([] { PauseEmitter(nullptr); }), prefix + "PauseEmitter");
  EXPECT_EQ(FatalText([] { SetEmitterVelocity(nullptr, Vec3(0), Vec3(0)); }), prefix + "SetEmitterVelocity");
  EXPECT_EQ(FatalText([] { SetEmitterWaver(nullptr, 1); }), prefix + "SetEmitterWaver");
  SetEmitterRotationSpeed(CreateEmitter(1, 1000), 3);
}
