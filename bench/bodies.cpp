// The engine's world update with 1,000 moving bodies against the same scene
// in plain Bullet. 1,000 unit boxes (mass 1) fall in a 10 x 10 x 10 grid
// onto a static floor box and pile up; 180 updates of one step each are
// timed (the pile is still moving at the end, so every body is active in
// almost every step; both sides print how many were).
//
// Ours: UpdateWorld(1) in a world of engine bodies made with CreateBodyBox,
// through our physics library: the force callback (gravity, forces) and the
// transform callback (step shift, active list) under the world lock, the
// overlap callback (collision-type table) and the contact callback
// (elasticity, impact choice, collision records), then the interpolation of
// every moved body (slerp, matrix, local orientation, box from the library,
// children) and its velocity read-back.
// Reference: btDiscreteDynamicsWorld with the same shapes, margins, masses,
// friction, restitution, damping and sleeping thresholds and the library's
// solver settings (20 iterations, split impulse and warm starting as Bullet
// has them, the swept collision of a body that moves more than half its size
// in a step, box updates for moving bodies only), gravity applied by Bullet,
// and after each step the world matrix of every active body copied out as a
// renderer would.
//
// What still differs, all of it ours, in instructions over the reference's
// (callgrind, commands below; 1.085 in all, 1.084 before a slow body was
// checked against thin floors, and by CPU time 1.126 before that, the
// median of 16 trials of 45 runs a side, two at a time on a loaded machine,
// 1.107-1.158): the interpolation of every moved body, 1.8% (a third of it
// the box read back from the library; its Euler angles are worked out only
// when asked for), and the velocities read back, 0.1%; the library's step
// around Bullet's, 2.3% (the force and transform callbacks with their world lock, the
// non-finite and world-box checks, each moving body's step held against
// its sweep and the thinnest floor); the contacts callback with its
// collision records, 2.4%, and the overlap callback, 0.6%; the floor met
// through its part near each box, 0.3%. Gravity comes from the force
// callback and friction is combined by the library, where the reference
// lets Bullet do both: the two piles part ways within a second, so their
// contacts, and the solver's work on them, differ by a few tenths of a per
// cent either way.
//
// Only the updates are timed: each side makes and frees its scene with the
// timers paused, so that the wall and the CPU figure (the thread's CPU
// clock) both cover the same steps. The two sides alternate (five rounds);
// the ratio printed is that of the medians of all runs of each side.
//
//   cmake --build build/release --target bench_bodies
//   taskset -c 2 build/release/bin/bench_bodies --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// The instructions of the timed updates alone (five runs of each side):
//   valgrind --tool=callgrind --toggle-collect='*TimedUpdates<*OurScene>*' build/release/bin/bench_bodies --benchmark_filter='^UpdateWorld'
//   valgrind --tool=callgrind --toggle-collect='*TimedUpdates<*BulletScene>*' build/release/bin/bench_bodies --benchmark_filter='^Bullet'
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "BulletReference.h"
#include "RatioReporter.h"
#include "core/Error.h"
#include "physics/BodyFunctions.h"
#include "physics/Collision.h"
#include "physics/NewtonBinding.h"
#include "startup/Engine.h"
#include "world/World.h"

namespace {

constexpr int kSide = 10;  // boxes per row, rows per layer and layers
constexpr int kUpdates = 180;
constexpr float kDt = 1.0f / 60.0f;
constexpr float kElasticity = 0.45f;  // each body's; a contact takes the product
constexpr float kFriction = 0.6f;     // the library's contact friction

TVec3 Spawn(int i) {
  const int x = i % kSide, z = (i / kSide) % kSide, y = i / (kSide * kSide);
  return Vec3(-7.0f + 1.5f * float(x) + 0.1f * float(y % 2), 1.0f + 1.5f * float(y), -7.0f + 1.5f * float(z));
}

struct OurScene {
  Ref<TWorld> world;
  int active = 0;
  OurScene() {
    world = new TWorld();
    world->gravity = Vec3(0, -9.81f, 0);
    ClearCollisions();
    Collisions(1, 1, 1);
    TBody* floor = CreateBodyBox(100, 1, 100);
    floor->SetPosition(Vec3(0, -0.5f, 0));
    floor->SetCollisionType(1, 0);
    for (int i = 0; i < kSide * kSide * kSide; ++i) {
      TBody* box = CreateBodyBox(1, 1, 1);
      box->SetMass(1);
      box->SetPosition(Spawn(i));
      box->SetCollisionType(1, 0);
    }
  }
  ~OurScene() { FreeWorld(world); }
  void Update() {
    UpdateWorld(1);
    active += world->LastUpdateActiveBodiesCount;
  }
  double Checksum() {
    double s = 0;
    for (TEntity* e : world->bodies)
      if (e) s += e->mat.tx + 2 * e->mat.ty + 3 * e->mat.tz;
    return s;
  }
};

struct BulletScene {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  btBoxShape floorShape{btVector3(50, 0.5f, 50)};
  btBoxShape boxShape{btVector3(0.5f, 0.5f, 0.5f)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<float> matrices;  // 16 floats a body, as a renderer reads them
  int active = 0;

  BulletScene() {
    world.setGravity(btVector3(0, -9.81f, 0));
    bullet_reference::SolveLikeTheLibrary(world);
    floorShape.setMargin(0.01f);
    boxShape.setMargin(0.01f);
    Add(&floorShape, 0, btVector3(0, -0.5f, 0));
    for (int i = 0; i < kSide * kSide * kSide; ++i) {
      const TVec3 p = Spawn(i);
      Add(&boxShape, 1, btVector3(p.x, p.y, p.z));
    }
    matrices.resize(bodies.size() * 16);
  }
  void Add(btCollisionShape* shape, float mass, const btVector3& at) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo ci(mass, nullptr, shape, inertia);
    ci.m_friction = std::sqrt(kFriction);
    ci.m_restitution = kElasticity;
    ci.m_angularDamping = 0.1f;
    ci.m_linearSleepingThreshold = bullet_reference::kSleepThreshold;
    ci.m_angularSleepingThreshold = bullet_reference::kSleepThreshold;
    ci.m_startWorldTransform.setIdentity();
    ci.m_startWorldTransform.setOrigin(at);
    auto body = std::make_unique<btRigidBody>(ci);
    if (mass > 0) bullet_reference::SweepLikeTheLibrary(*body);
    world.addRigidBody(body.get());
    bodies.push_back(std::move(body));
  }
  ~BulletScene() {
    for (auto& b : bodies) world.removeRigidBody(b.get());
  }
  void Update() {
    world.stepSimulation(kDt, 0, kDt);
    for (size_t i = 0; i < bodies.size(); ++i)
      if (bodies[i]->isActive() && !bodies[i]->isStaticObject()) {
        bodies[i]->getWorldTransform().getOpenGLMatrix(&matrices[i * 16]);
        ++active;
      }
  }
  double Checksum() {
    double s = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
      const btVector3& o = bodies[i]->getWorldTransform().getOrigin();
      s += o.x() + 2 * o.y() + 3 * o.z();
    }
    return s;
  }
};

// The timed region, apart so that callgrind can count it alone (see the
// header).
template <class Scene>
[[gnu::noinline]] void TimedUpdates(Scene& scene) {
  for (int i = 0; i < kUpdates; ++i) scene.Update();
}

// Only the updates are timed, by the wall clock and by the thread's CPU
// clock alike: making and freeing the scene are left out of both.
template <class Scene>
void Run(benchmark::State& state, const char* name) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Scene>();
    state.ResumeTiming();
    TimedUpdates(*scene);
    state.PauseTiming();
    std::printf("%s: %.1f active bodies a step, checksum %.1f\n", name, double(scene->active) / kUpdates,
                scene->Checksum());
    scene.reset();
    state.ResumeTiming();
  }
}

void BM_UpdateWorld(benchmark::State& state) { Run<OurScene>(state, "UpdateWorld"); }
void BM_Bullet(benchmark::State& state) { Run<BulletScene>(state, "Bullet"); }

}  // namespace

int main(int argc, char** argv) {
  InitEngine();
  if (!InitNewton()) {
    std::fprintf(stderr, "libnewton.so not found beside the program\n");
    return 1;
  }
  // The two sides alternate, so that both see the same machine state.
  for (int round = 0; round < 5; ++round) {
    benchmark::RegisterBenchmark("UpdateWorld/1000", BM_UpdateWorld)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Bullet/1000", BM_Bullet)->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  // With --benchmark_repetitions=N the figure is the ratio of the medians.
  return RunWithRatios(argc, argv,
                       {{"1000 bodies, 180 updates: UpdateWorld / Bullet", "UpdateWorld/1000/iterations:1",
                         "Bullet/1000/iterations:1"}});
}
