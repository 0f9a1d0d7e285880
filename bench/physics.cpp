// The physics library against plain Bullet: N mixed bodies (boxes, spheres,
// upright cylinders) fall onto a height field and a 20k-triangle tree and
// run for 600 steps. Our side loads libnewton.so by name as the engine does
// and runs engine-like callbacks (gravity in the force callback under the
// world lock, the pose copied in the transform callback, collision types in
// the overlap callback, every contact walked and recorded); the reference is
// a btDiscreteDynamicsWorld with the same shapes and the library's settings:
// 20 solver iterations (the engine's solver model 1), Bullet's split impulse
// and warm starting as they come, margins of 0.01, contact friction 0.6 and
// no bounce, angular damping 0.1, the sleeping thresholds, the swept
// collision of a body that moves more than half its size in a step, and box
// updates for moving bodies only. What still differs is ours alone. At
// N=1000 (callgrind, commands below) ours runs 96.3 G instructions in the
// timed steps against the reference's 75.7 G, 1.272 (1.271 before a body
// too slow to be swept was held against the thinnest floor, checksum
// unchanged: the scene has none; 1.304 before the
// contacts of neighbouring triangles moved to one point were kept once, 2.5 G
// fewer, checksum 59004.4 against 59017.2; by CPU time, against the tree
// before both changes, four rounds as below, 1.378 (1.370-1.386) against
// 1.370 (1.359-1.382); 1.266 before a cone or
// cylinder on any small box, the box flat triangle ground is met as among
// them, was met perturbed whether sunk in it or not, 2.8 G more for the
// perturbed tests and the more contacts, checksum 59017.2 against 58937.8;
// by CPU time 1.384 (1.374-1.385) against 1.362 (1.349-1.367), the two
// trees run at once on cores 2 and 5, swapped each round, four rounds of
// --benchmark_filter=/1000 --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true;
// 1.265 before the box
// flat triangle ground is met as stayed where it was laid while the body
// stayed over it, 0.14 G fewer, checksum unchanged; 1.264 before a cone or
// cylinder sunk in any small box met it perturbed, 0.06 G more, checksum
// unchanged; 1.259 before nearly
// flat triangle ground under a body was met as one plane, and a cone or
// cylinder sunk to its middle in flat ground met it perturbed, 0.35 G
// more, checksum 58937.8; 1.264 before a mesh
// triangle's pair was made and freed with less work, 0.3 G fewer with the
// same results; keeping each triangle's face, ways in and a tree's joins
// from step to step saved 0.2 G more, but its table cost 5% more time by
// CPU; 1.268 before a body at
// rest was passed over in the sliding check and a sliding cylinder or cone
// short of its set was met once, perturbed, with its mesh points refreshed
// once a step, and a body on triangle ground judged from where it came
// from, 0.2 G more; 1.263 before flat triangle ground met as a box kept its side
// for a sunk body; 1.279 before one overlap test a pair, a triangle pair's
// room left uncleared, the flat check's look at every cell under a body and
// two entries for a kept side; 1.368 before the surface's kept sides and the
// flat check's shortcuts; 1.038 before the landing rules on triangle
// ground); of the 19.6 G more before the last 0.2 G:
//  - the convex tests of a body and a triangle, 6.5 G: the landings make a
//    simulation of their own (checksums 58956.2 then, 59143.2 before the
//    last two changes, against 59178.0), whose bodies stay awake longer
//    (522 k body-steps against 513 k), meet more triangles (5.43 M pairs
//    made against 5.27 M in the two runs; Bullet's triangle callback runs
//    9.31 M times against 8.82 M) and sink deeper (Bullet's penetration
//    solver runs 88 k times against 49 k); and a body sliding on a mesh
//    with fewer than three points fills its set (perturbed or clipped), as
//    on big ground: some 5 G before the changes above;
//  - the pairs of two bodies, 0.8 G: 535 k tests against 434 k;
//  - the surface's normal for a contact on a triangle, 3.4 G (3.35 G now);
//  - the pair around Bullet's for each triangle near a body (made and freed
//    with it, whether the body moves on, a sliding body's points
//    refreshed), 2.7 G (2.5 G now);
//  - the solver, 3.3 G: 1.2 G the contact walk with the contacts callback,
//    the rest the simulation's more contacts;
//  - the check for flat ground under each body on a mesh, 1.7 G;
//  - the library's step around Bullet's, 0.7 G (the overlap callback for
//    every pair, the force and transform callbacks and their lock, the
//    non-finite and world-box checks, the sweeps of fast bodies);
//  - the rest, 0.5 G, Bullet's walk of the meshes for the more pairs.
// By CPU time it is 1.41 (1.34-1.44, six trials) against 1.34 (1.28-1.40,
// seven) before the last changes (measured with one more, since left out:
// clipping a sliding box short of its set alone let one sink into fine
// uneven ground), both binaries run at once on cores
// of their own, swapped half way: medians of 10 runs a side,
// --benchmark_repetitions=5 with --benchmark_enable_random_interleaving=true,
// on a machine loaded 12 to 20 deep on its 8 cores, whose single sides'
// medians differ by up to 40% from trial to trial, so that the 0.6% fewer
// instructions do not show (1.33-1.38 and 1.354 in earlier rounds; a whole
// trial now and then reads 1.5 or 1.7). The two run alternately in one
// process; each run prints a checksum of the
// final poses, and the ratio printed per N is that of the medians of all
// runs of each side (two rounds, times --benchmark_repetitions). Only the steps are
// timed: each side makes and frees its scene with the timers paused, so
// that the wall and the CPU figure (the thread's CPU clock) both cover the
// same steps. The library hands the bodies made outside a step to Bullet at
// the start of the next step or query; our scene makes one query when it is
// made (see OurWorld::Settle), so that its first timed step, like Bullet's,
// finds every body in the world already.
//
// A second pair runs 100 bodies kept awake at rest on one big ground (a box,
// a quad or a ball: see OurGroundScene) for 300 steps, the cost of meeting
// big shapes: the box and the quad through their part near each body, the
// ball whole (physics-lib/detail/BigBall.h). What still differs on the ball
// is ours alone; in instructions over the reference's (1.080 in all;
// callgrind, commands below): the contact walk with the contacts callback,
// 4.1%; the library's step around Bullet's, 2.4%; the solver, 4.7% (more
// contacts: a cylinder keeps four where Bullet keeps three or four; and a
// box's four corners on the ball, as on a plane, cost its iterations more
// than its points met as a ball's: 2.3% then); the checks for fast bodies,
// 0.5%; the narrow phase is 3.5% under the reference's (a box meets a ball
// this big as the plane touching it, through Bullet's box pair, and keeps
// its points while at rest, where Bullet's default configuration runs its
// general convex algorithm in every step; the overlap callback, and the
// ball's pair algorithm setting the ball's normals on new points and while
// a body moves, cost more). By the
// thread's CPU time on one core of a loaded machine (medians of three runs
// of five repetitions): box 1.023, quad 1.097, ball 1.060.
//
//   cmake --build build/release --target bench_physics
//   taskset -c 2 build/release/bin/bench_physics --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//   taskset -c 2 build/release/bin/bench_physics --benchmark_filter=ground --benchmark_repetitions=5
// The instructions of the timed steps alone (two runs of each side at N=1000,
// then on a big ground, here the ball: 0 box, 1 quad, 2 ball). The ground
// scenes step through the same OurWorld and BulletWorld code, and the
// compiler folds their TimedSteps into the first two: collect on those.
//   valgrind --tool=callgrind --toggle-collect='*TimedSteps<*OurScene>*' build/release/bin/bench_physics --benchmark_filter='^ours/1000'
//   valgrind --tool=callgrind --toggle-collect='*TimedSteps<*BulletScene>*' build/release/bin/bench_physics --benchmark_filter='^bullet/1000'
//   valgrind --tool=callgrind --toggle-collect='*TimedSteps<*OurScene>*' build/release/bin/bench_physics --benchmark_filter='^ours_ground/2'
//   valgrind --tool=callgrind --toggle-collect='*TimedSteps<*BulletScene>*' build/release/bin/bench_physics --benchmark_filter='^bullet_ground/2'
#include <benchmark/benchmark.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "BulletReference.h"
#include "RatioReporter.h"
#include "physics/NewtonBinding.h"

namespace {

constexpr int kSteps = 600;
constexpr float kDt = 1.0f / 60.0f;
constexpr int kGrid = 129;         // height-field samples a side
constexpr float kVScale = 0.01f;   // metres a height unit
constexpr int kTreeQuads = 100;    // 100 x 100 quads = 20,000 triangles
constexpr float kFriction = 0.6f;

float Height(int x, int z) { return 250.0f + 200.0f * std::sin(x * 0.11f) * std::cos(z * 0.07f); }

std::vector<unsigned short> HeightSamples() {
  std::vector<unsigned short> h(size_t(kGrid) * kGrid);
  for (int z = 0; z < kGrid; ++z)
    for (int x = 0; x < kGrid; ++x) h[size_t(z) * kGrid + size_t(x)] = (unsigned short)(Height(x, z));
  return h;
}

// The tree: a wavy sheet 128 x 128 m beside the height field (z from 64 to 192).
void TreeMesh(std::vector<float>& verts, std::vector<int>& index) {
  const float size = 128.0f / kTreeQuads;
  for (int z = 0; z <= kTreeQuads; ++z)
    for (int x = 0; x <= kTreeQuads; ++x) {
      verts.push_back(-64 + x * size);
      verts.push_back(1.5f + std::sin(x * 0.3f) * std::sin(z * 0.2f));
      verts.push_back(64 + z * size);
    }
  for (int z = 0; z < kTreeQuads; ++z)
    for (int x = 0; x < kTreeQuads; ++x) {
      int a = z * (kTreeQuads + 1) + x, b = a + 1, c = a + kTreeQuads + 1, d = c + 1;
      index.insert(index.end(), {a, c, b, b, c, d});
    }
}

struct Spawn {
  int kind;  // 0 box, 1 sphere, 2 cylinder
  float x, y, z;
};

std::vector<Spawn> Spawns(int n) {
  std::vector<Spawn> out;
  int half = (n + 1) / 2;
  int side = int(std::ceil(std::sqrt(double(half))));
  float spacing = std::min(2.5f, 120.0f / float(side));
  for (int i = 0; i < n; ++i) {
    int area = i % 2, k = i / 2;
    float x = -60 + (k % side) * spacing + 0.3f * (i % 3);
    float z = (area ? 70.0f : -60.0f) + (k / side) * spacing;
    out.push_back(Spawn{i % 3, x, 8.0f + (i % 5) * 0.7f, z});
  }
  return out;
}

float Checksum(const std::vector<btVector3>& p) {
  double s = 0;
  for (const btVector3& v : p) s += v.x() + 2 * v.y() + 3 * v.z();
  return float(s);
}

// ---- our library, with callbacks shaped like the engine's ----

struct Entity {
  float mass = 1, usegravity = 1, collisionType = 1;
  float fx = 0, fy = 0, fz = 0, tx = 0, ty = 0, tz = 0;
  float elasticity = 0.45f;
  float mat[16];
  int isactive = 0;
};

NewtonWorld* current = nullptr;
std::vector<Entity*> activeList;
int collisionCount = 0;
float recorded[1000][10];

int ForceCallback(const NewtonBody* body, float, int) {
  NewtonWorldCriticalSectionLock(current);
  auto* e = reinterpret_cast<Entity*>(NewtonBodyGetUserDataAsBytePtr(body));
  if (e) {
    float f[3] = {e->fx, e->fy - e->usegravity * 9.81f * e->mass, e->fz};
    float t[3] = {e->tx, e->ty, e->tz};
    NewtonBodyAddForce(body, f);
    NewtonBodyAddTorque(body, t);
  }
  NewtonWorldCriticalSectionUnlock(current);
  return 1;
}

int TransformCallback(const NewtonBody* body, const float* m, int) {
  NewtonWorldCriticalSectionLock(current);
  if (auto* e = static_cast<Entity*>(NewtonBodyGetUserData_(body))) {
    for (int k = 0; k < 16; ++k) e->mat[k] = m[k];
    if (!e->isactive) {
      e->isactive = 1;
      activeList.push_back(e);
    }
  }
  NewtonWorldCriticalSectionUnlock(current);
  return 1;
}

int Overlap(const NewtonMaterial*, const NewtonBody* b0, const NewtonBody* b1, int) {
  auto* e0 = static_cast<Entity*>(NewtonBodyGetUserData_(b0));
  auto* e1 = static_cast<Entity*>(NewtonBodyGetUserData_(b1));
  if (!e0 || !e1) return 0;
  return int(e0->collisionType + 0.5f) == int(e1->collisionType + 0.5f) ? 1 : 0;
}

int Contacts(const NewtonJoint* joint, float, int) {
  auto* e0 = static_cast<Entity*>(NewtonBodyGetUserData_(NewtonJointGetBody0(joint)));
  auto* e1 = static_cast<Entity*>(NewtonBodyGetUserData_(NewtonJointGetBody1(joint)));
  for (void* c = NewtonContactJointGetFirstContact(joint); c;) {
    void* next = NewtonContactJointGetNextContact(joint, c);
    NewtonMaterial* m = NewtonContactGetMaterial(c);
    NewtonMaterialSetContactElasticity(m, 0.0f);  // the reference bounces nothing either
    (void)e0;
    (void)e1;
    NewtonMaterialSetContactSoftness(m, 0.1f);
    NewtonMaterialSetContactFrictionCoef(m, kFriction, kFriction, 0);
    NewtonMaterialSetContactFrictionCoef(m, kFriction, kFriction, 1);
    float* rec = recorded[collisionCount % 1000];
    NewtonMaterialGetContactPositionAndNormal(m, rec, rec + 3);
    rec[6] = NewtonMaterialGetContactNormalSpeed(m);
    NewtonMaterialGetContactForce(m, rec + 7);
    if (collisionCount < 1000) ++collisionCount;
    c = next;
  }
  return 1;
}

// A world of the library with the engine's callbacks, and its bodies: the
// three kinds, mass 1, at the given places (kept awake, or left to sleep).
struct OurWorld {
  NewtonWorld* world;
  std::vector<NewtonCollision*> shapes;
  std::vector<NewtonBody*> bodies;
  std::vector<std::unique_ptr<Entity>> entities;

  OurWorld() {
    world = NewtonCreate(nullptr, nullptr);
    current = world;
    NewtonSetSolverModel(world, 1);
    NewtonSetThreadsCount(world, 1);
    int id = NewtonMaterialGetDefaultGroupID(world);
    NewtonMaterialSetCollisionCallback(world, id, id, nullptr, Overlap, Contacts);
  }
  void AddBodies(const std::vector<Spawn>& spawns, bool awake) {
    float up[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    NewtonCollision* kinds[3] = {NewtonCreateBox(world, 0.8f, 0.8f, 0.8f, nullptr),
                                 NewtonCreateSphere(world, 0.4f, 0.4f, 0.4f, nullptr),
                                 NewtonCreateCylinder(world, 0.3f, 1.0f, up)};
    for (NewtonCollision* k : kinds) shapes.push_back(k);
    for (const Spawn& s : spawns) {
      NewtonBody* b = NewtonCreateBody(world, kinds[s.kind]);
      auto e = std::make_unique<Entity>();
      NewtonBodySetUserData(b, e.get());
      NewtonBodySetTransformCallback(b, TransformCallback);
      NewtonBodySetForceAndTorqueCallback(b, ForceCallback);
      float inertia[3], origin[3];
      NewtonConvexCollisionCalculateInertialMatrix(kinds[s.kind], inertia, origin);
      NewtonBodySetMassMatrix(b, 1, inertia[0], inertia[1], inertia[2]);
      NewtonBodySetCentreOfMass(b, origin);
      if (awake) NewtonBodySetAutoSleep(b, 0);
      float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, s.x, s.y, s.z, 1};
      NewtonBodySetMatrix(b, m);
      bodies.push_back(b);
      entities.push_back(std::move(e));
    }
  }
  // Has the library put every body made so far into Bullet's world, as it
  // does at the start of the next step or query: a short ray far above the
  // scene, which meets nothing.
  void Settle() {
    const float from[3] = {0, 1e5f, 0}, to[3] = {0, 1e5f + 1, 0};
    NewtonWorldRayCast(world, from, to, [](const NewtonBody*, const float*, int, void*, float) { return 1.0f; },
                       nullptr, nullptr);
  }
  void AddStatic(NewtonCollision* c, float x, float y, float z) {
    shapes.push_back(c);
    NewtonBody* b = NewtonCreateBody(world, c);
    auto e = std::make_unique<Entity>();
    e->mass = 0;
    NewtonBodySetUserData(b, e.get());
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    NewtonBodySetMatrix(b, m);
    entities.push_back(std::move(e));
  }
  ~OurWorld() {
    NewtonDestroy(world);
    for (NewtonCollision* c : shapes) NewtonReleaseCollision(world, c);
  }
  void Step() {
    activeList.clear();
    collisionCount = 0;
    NewtonUpdate(world, kDt);
    for (Entity* e : activeList) e->isactive = 0;
  }
  std::vector<btVector3> Poses() const {
    std::vector<btVector3> out;
    for (NewtonBody* b : bodies) {
      float m[16];
      NewtonBodyGetMatrix(b, m);
      out.emplace_back(m[12], m[13], m[14]);
    }
    return out;
  }
};

struct OurScene : OurWorld {
  std::vector<unsigned short> heights = HeightSamples();
  std::vector<float> verts;
  std::vector<int> index;

  explicit OurScene(int n) {
    std::vector<char> attrs(heights.size(), 0);
    NewtonCollision* field =
        NewtonCreateHeightFieldCollision(world, kGrid, kGrid, 0, heights.data(), attrs.data(), 1.0f, kVScale);
    AddStatic(field, -64, 0, -64);
    TreeMesh(verts, index);
    NewtonCollision* tree = NewtonCreateTreeCollision(world);
    NewtonTreeCollisionBeginBuild(tree);
    for (size_t t = 0; t < index.size() / 3; ++t) {
      float tri[9];
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) tri[k * 3 + a] = verts[size_t(index[t * 3 + size_t(k)]) * 3 + size_t(a)];
      NewtonTreeCollisionAddFace(tree, 3, tri, 12, int(t));
    }
    NewtonTreeCollisionEndBuild(tree, 0);
    AddStatic(tree, 0, 0, 0);
    AddBodies(Spawns(n), false);
    Settle();
  }
};

// ---- plain Bullet with the same shapes and settings ----

// A Bullet world set up as the library's, and its bodies as OurWorld's. It
// holds the data its scene's shapes read, which outlives them.
struct BulletWorld {
  std::vector<unsigned short> heights;
  std::vector<float> verts;
  std::vector<int> index;
  std::unique_ptr<btStridingMeshInterface> mesh;
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  size_t firstDynamic = 0;

  BulletWorld() {
    world.setGravity(btVector3(0, -9.81f, 0));
    bullet_reference::SolveLikeTheLibrary(world);
  }
  void AddBodies(const std::vector<Spawn>& spawns, bool awake) {
    btCollisionShape* kinds[3] = {new btBoxShape(btVector3(0.4f, 0.4f, 0.4f)), new btSphereShape(0.4f),
                                  new btCylinderShape(btVector3(0.3f, 0.5f, 0.3f))};
    for (btCollisionShape* k : kinds) {
      k->setMargin(0.01f);
      shapes.emplace_back(k);
    }
    firstDynamic = bodies.size();
    for (const Spawn& s : spawns) {
      btVector3 inertia;
      kinds[s.kind]->calculateLocalInertia(1, inertia);
      btRigidBody::btRigidBodyConstructionInfo ci(1, nullptr, kinds[s.kind], inertia);
      ci.m_friction = std::sqrt(kFriction);
      ci.m_restitution = 0;
      ci.m_angularDamping = 0.1f;
      ci.m_linearSleepingThreshold = bullet_reference::kSleepThreshold;
      ci.m_angularSleepingThreshold = bullet_reference::kSleepThreshold;
      ci.m_startWorldTransform.setIdentity();
      ci.m_startWorldTransform.setOrigin(btVector3(s.x, s.y, s.z));
      auto b = std::make_unique<btRigidBody>(ci);
      if (awake) b->setActivationState(DISABLE_DEACTIVATION);
      bullet_reference::SweepLikeTheLibrary(*b);
      world.addRigidBody(b.get());
      bodies.push_back(std::move(b));
    }
  }
  // A static body of the shape, which the world keeps.
  void AddStatic(std::unique_ptr<btCollisionShape> shape, const btVector3& at) {
    btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, shape.get());
    ci.m_friction = std::sqrt(kFriction);
    ci.m_startWorldTransform.setIdentity();
    ci.m_startWorldTransform.setOrigin(at);
    auto b = std::make_unique<btRigidBody>(ci);
    world.addRigidBody(b.get());
    bodies.push_back(std::move(b));
    shapes.push_back(std::move(shape));
  }
  ~BulletWorld() {
    for (auto& b : bodies) world.removeRigidBody(b.get());
  }
  void Step() { world.stepSimulation(kDt, 0, kDt); }
  std::vector<btVector3> Poses() const {
    std::vector<btVector3> out;
    for (size_t i = firstDynamic; i < bodies.size(); ++i) out.push_back(bodies[i]->getWorldTransform().getOrigin());
    return out;
  }
};

struct BulletScene : BulletWorld {
  explicit BulletScene(int n) {
    heights = HeightSamples();
    AddStatic(std::make_unique<btHeightfieldTerrainShape>(kGrid, kGrid, reinterpret_cast<const short*>(heights.data()),
                                                          kVScale, 0.0f, 65535.0f * kVScale, 1, false),
              btVector3(-64 + 64, 65535.0f * kVScale * 0.5f, -64 + 64));
    TreeMesh(verts, index);
    btIndexedMesh part;
    part.m_numTriangles = int(index.size() / 3);
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(index.data());
    part.m_triangleIndexStride = 12;
    part.m_numVertices = int(verts.size() / 3);
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(verts.data());
    part.m_vertexStride = 12;
    auto array = std::make_unique<btTriangleIndexVertexArray>();
    array->addIndexedMesh(part, PHY_INTEGER);
    AddStatic(std::make_unique<btBvhTriangleMeshShape>(array.get(), true), btVector3(0, 0, 0));
    mesh = std::move(array);
    AddBodies(Spawns(n), false);
  }
};

// ---- 100 bodies kept awake resting on one big ground ----
// A box 2,000 m across, a quad of two triangles as big, or a ball of radius
// 1,000 m: the library meets the box and the quad through their part near
// the body and the ball whole, Bullet each whole. Boxes, balls and upright cylinders stand on a 10 x 10 grid 2.5 m
// apart about the top, on the surface, and never fall asleep, so that every
// step works out every contact.

constexpr int kGroundSide = 10;
constexpr int kGroundSteps = 300;
constexpr float kGroundHalf = 1000;
enum GroundKind { kBoxGround, kQuadGround, kBallGround };
const char* const kGroundNames[] = {"box", "quad", "ball"};

std::vector<Spawn> RestingBodies(int ground) {
  std::vector<Spawn> out;
  for (int i = 0; i < kGroundSide * kGroundSide; ++i) {
    const float x = 2.5f * float(i % kGroundSide - kGroundSide / 2), z = 2.5f * float(i / kGroundSide - kGroundSide / 2);
    const float top =
        ground == kBallGround ? std::sqrt(kGroundHalf * kGroundHalf - x * x - z * z) - kGroundHalf : 0.0f;
    const int kind = i % 3;
    out.push_back(Spawn{kind, x, top + (kind == 2 ? 0.5f : 0.4f), z});
  }
  return out;
}

struct OurGroundScene : OurWorld {
  explicit OurGroundScene(int ground) {
    const float h = kGroundHalf;
    if (ground == kBoxGround) {
      AddStatic(NewtonCreateBox(world, 2 * h, 10, 2 * h, nullptr), 0, -5, 0);
    } else if (ground == kQuadGround) {
      NewtonCollision* quad = NewtonCreateTreeCollision(world);
      NewtonTreeCollisionBeginBuild(quad);
      const float face[12] = {-h, 0, -h, -h, 0, h, h, 0, h, h, 0, -h};
      NewtonTreeCollisionAddFace(quad, 4, face, 12, 0);
      NewtonTreeCollisionEndBuild(quad, 0);
      AddStatic(quad, 0, 0, 0);
    } else {
      AddStatic(NewtonCreateSphere(world, h, h, h, nullptr), 0, -h, 0);
    }
    AddBodies(RestingBodies(ground), true);
    Settle();
  }
};

struct BulletGroundScene : BulletWorld {
  explicit BulletGroundScene(int ground) {
    const float h = kGroundHalf;
    if (ground == kBoxGround) {
      auto box = std::make_unique<btBoxShape>(btVector3(h, 5, h));
      box->setMargin(0.01f);
      AddStatic(std::move(box), btVector3(0, -5, 0));
    } else if (ground == kQuadGround) {
      auto quad = std::make_unique<btTriangleMesh>();
      quad->addTriangle(btVector3(-h, 0, -h), btVector3(-h, 0, h), btVector3(h, 0, h));
      quad->addTriangle(btVector3(-h, 0, -h), btVector3(h, 0, h), btVector3(h, 0, -h));
      auto shape = std::make_unique<btBvhTriangleMeshShape>(quad.get(), true);
      shape->setMargin(0.01f);
      AddStatic(std::move(shape), btVector3(0, 0, 0));
      mesh = std::move(quad);
    } else {
      AddStatic(std::make_unique<btSphereShape>(h), btVector3(0, -h, 0));
    }
    AddBodies(RestingBodies(ground), true);
  }
};

// The timed region, apart so that callgrind can count it alone (see the
// header).
template <class Scene>
[[gnu::noinline]] void TimedSteps(Scene& scene, int steps) {
  for (int i = 0; i < steps; ++i) scene.Step();
}

// Runs the scene made from the benchmark's argument for `steps` steps; the
// label and the argument go before the checksum. Only the steps are timed,
// by the wall clock and by the thread's CPU clock alike: making and freeing
// the scene are left out of both.
template <class Scene>
void Run(benchmark::State& state, const char* label, int steps) {
  const int arg = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Scene>(arg);
    state.ResumeTiming();
    TimedSteps(*scene, steps);
    state.PauseTiming();
    std::printf("%s%d checksum %.3f\n", label, arg, Checksum(scene->Poses()));
    scene.reset();
    state.ResumeTiming();
  }
}

void BM_Ours(benchmark::State& state) { Run<OurScene>(state, "ours   N=", kSteps); }
void BM_Bullet(benchmark::State& state) { Run<BulletScene>(state, "bullet N=", kSteps); }
void BM_OursOnGround(benchmark::State& state) { Run<OurGroundScene>(state, "ours   on ground ", kGroundSteps); }
void BM_BulletOnGround(benchmark::State& state) { Run<BulletGroundScene>(state, "bullet on ground ", kGroundSteps); }

}  // namespace

int main(int argc, char** argv) {
  if (!InitNewton()) {
    std::fprintf(stderr, "libnewton.so not found beside the program\n");
    return 1;
  }
  // Alternate the two sides so that both see the same machine state.
  const int sizes[] = {100, 1000, 4000};
  for (int round = 0; round < 2; ++round)
    for (int n : sizes) {
      benchmark::RegisterBenchmark("ours", BM_Ours)->Arg(n)->Iterations(1)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("bullet", BM_Bullet)->Arg(n)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
  for (int round = 0; round < 2; ++round)
    for (int ground : {kBoxGround, kQuadGround, kBallGround}) {
      benchmark::RegisterBenchmark("ours_ground", BM_OursOnGround)
          ->Arg(ground)->Iterations(1)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("bullet_ground", BM_BulletOnGround)
          ->Arg(ground)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
  std::vector<std::vector<std::string>> ratios;
  for (int ground : {kBoxGround, kQuadGround, kBallGround}) {
    char label[64], ours[64], bullet[64];
    std::snprintf(label, sizeof label, "100 bodies on a big %s ours / bullet", kGroundNames[ground]);
    std::snprintf(ours, sizeof ours, "ours_ground/%d/iterations:1", ground);
    std::snprintf(bullet, sizeof bullet, "bullet_ground/%d/iterations:1", ground);
    ratios.push_back({label, ours, bullet});
  }
  for (int n : sizes) {
    char label[32], ours[64], bullet[64];
    std::snprintf(label, sizeof label, "N=%d ours / bullet", n);
    std::snprintf(ours, sizeof ours, "ours/%d/iterations:1", n);
    std::snprintf(bullet, sizeof bullet, "bullet/%d/iterations:1", n);
    ratios.push_back({label, ours, bullet});
  }
  return RunWithRatios(argc, argv, ratios);
}
