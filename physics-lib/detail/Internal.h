// Internal objects of the physics library. The C handles of Newton.h are
// these objects: NewtonWorld is World, NewtonBody is Body, NewtonCollision is
// Collision, NewtonJoint is JointBase (a constraint or a contact joint), and
// NewtonMaterial is Contact. The joint library links against this library and
// uses these classes directly.
#pragma once

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "physics-lib/Newton.h"

namespace qphys {

struct World;
struct Body;
struct JointBase;

// Thin margin for convex shapes: the default 0.04 would round off a player of
// radius 0.2 visibly. Boxes, spheres, cylinders and capsules keep their true
// outline with any margin; cones carry theirs outside and so keep it tiny.
constexpr float kMargin = 0.01f;
constexpr float kConeMargin = 0.001f;
constexpr float kMissParam = 1.2f;
// Flags of every ray test that Bullet runs itself. Bullet's default ray test
// of a convex shape (the sub-simplex caster) stops short by a part of the
// shape's size: 0.03 m on a 400 m floor box, 0.6 m and misses on a 2,000 m
// one. Its GJK caster finds the point, but tilts the normal by up to 0.001
// on big shapes (enough to push a car on its springs sideways for good),
// and on cones and ellipsoids it misses and strays by a large part of their
// size: convex shapes are therefore tested by their own geometry
// (RayTestShape; Ray.cpp names what still goes to the GJK caster).
constexpr unsigned kRayFlags = btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
// The most leaves (primitives, trees, height fields, null shapes) one
// collision may hold however its compounds nest. Each leaf costs every body
// of the collision a Bullet child shape, and every step a child of each of
// its contact pairs; a collision past this is refused where it is made.
constexpr uint32_t kMaxLeaves = 4096;
// A dynamic body falls asleep after two seconds below both of these
// (metres and radians per second). The solver never quite stills a tall
// stack: at its 20 iterations the boxes of a 20-box stack keep trembling at
// up to about 0.2 m/s, and awake they drift until the stack falls. Below
// that (0.1 was tried) the stack never sleeps and topples within 10,000
// steps; far above it (Bullet's own 0.8 m/s and 1 rad/s) a ball rolling at
// walking pace freezes in mid-roll.
constexpr float kSleepSpeed = 0.25f;
constexpr float kSleepTurnRate = 0.25f;

// Ray tests exact on shapes of any size: the segment from..to (world) against
// one shape of obj placed at xf, or against every object of the world that
// cb accepts; hits go to cb as Bullet's own ray tests report them (normals
// in world space; a convex shape only where the segment enters it, none
// for a segment that starts inside it).
void RayTestShape(const btVector3& from, const btVector3& to, const btCollisionObject* obj,
                  const btCollisionShape* shape, const btTransform& xf, btCollisionWorld::RayResultCallback& cb);
void RayTestWorld(btCollisionWorld* world, const btVector3& from, const btVector3& to,
                  btCollisionWorld::RayResultCallback& cb);

btTransform MatrixToTransform(const float* m, btVector3* scale = nullptr);
void TransformToMatrix(const btTransform& t, float* m);

// One collision shape as the caller describes it; shared by bodies and
// counted. Bodies place Bullet shapes made from it (see BodyShape).
struct Collision {
  int kind = SERIALIZE_ID_NULL;
  int refs = 1;
  btTransform offset = btTransform::getIdentity();  // the caller's offset matrix
  float dim[3] = {0, 0, 0};                           // box sizes, radii, radius/height
  std::vector<Collision*> children;                   // compound (each counted)
  uint32_t leaves = 1;       // leaves under this collision (1 for a leaf); set by Finish
  bool staticOnly = false;   // see StaticOnly; set by Finish

  // Tree.
  std::vector<float> vertices;   // 3 floats a vertex
  std::vector<int> indices;      // 3 a triangle
  std::vector<int> attributes;   // one a triangle
  btTriangleIndexVertexArray* mesh = nullptr;
  bool building = false;

  // Height field.
  int width = 0, height = 0, diagonals = 0;
  float hscale = 1, vscale = 1;
  std::vector<uint16_t> elevation;
  std::vector<char> cellAttributes;

  // The Bullet shape at unit scale, shared by every unscaled body, and where
  // it sits in the collision's space (offset times any internal centring).
  btCollisionShape* shape = nullptr;
  btTransform placement = btTransform::getIdentity();

  Collision() = default;
  Collision(const Collision&) = delete;
  Collision& operator=(const Collision&) = delete;
  ~Collision();

  void Retain() { ++refs; }
  void Release() {
    if (--refs <= 0) delete this;
  }
  bool IsConvex() const;
  // Trees and height fields (alone or inside a compound) have no volume to
  // move: a body of one is static whatever mass it is given.
  bool StaticOnly() const { return staticOnly; }
  // Builds `shape` and `placement` from the description (after creation,
  // tree end-build or deserialisation).
  void Finish();
  // A fresh Bullet shape for this leaf scaled along its own axes.
  btCollisionShape* MakeScaledShape(const btVector3& localScale) const;
  // Farthest point along dir, in collision space.
  btVector3 Support(const btVector3& dir) const;
  // Volume, inertia per unit mass about the centre and the centre, in
  // collision space.
  void MassProperties(float& volume, btVector3& inertia, btVector3& centre) const;
  // Ray test in collision space; kMissParam for a miss.
  float RayCast(const btVector3& p0, const btVector3& p1, btVector3& normal, int& attribute) const;
};

// The Bullet shape a body carries, with the frame (in body space) where the
// Bullet body sits: Bullet wants its frame at the centre of mass and cannot
// take scale, so offsets and scale are folded in here.
struct BodyShape {
  btCollisionShape* shape = nullptr;
  btTransform frame = btTransform::getIdentity();
  btTransform frameInverse = btTransform::getIdentity();  // kept for the body matrix of every step
  // The frame is the identity (a centred shape): the body matrix of every
  // step is then Bullet's transform as it stands, with no product (whose
  // rounding could at most turn a -0 into a 0).
  bool frameIsBody = true;
  std::vector<btCollisionShape*> owned;
  void SetFrame(const btTransform& f) {
    frame = f;
    frameInverse = f.inverse();
    frameIsBody = f == btTransform::getIdentity();
  }
  void Clear();
};
void BuildBodyShape(BodyShape& out, const Collision* c, const btVector3& com, const btVector3& scale, bool dynamic);

enum JointKind { JOINT_CONTACT = 1, JOINT_CONSTRAINT = 2 };

struct JointBase {
  int kind = 0;
  Body* body0 = nullptr;
  Body* body1 = nullptr;
};

struct Body {
  World* world = nullptr;
  Collision* collision = nullptr;
  btRigidBody* rb = nullptr;  // none for a vehicle tire
  BodyShape bshape;
  btVector3 scale{1, 1, 1};
  btVector3 com{0, 0, 0};
  btVector3 inertia{0, 0, 0};  // body axes
  float mass = 0;
  void* userData = nullptr;
  NewtonApplyForceAndTorque forceCallback = nullptr;
  NewtonSetTransform transformCallback = nullptr;
  btVector3 force{0, 0, 0}, torque{0, 0, 0};
  int group = 0;
  bool autoSleep = true;
  bool continuous = false;
  bool destroyed = false;
  bool inWorld = false;
  bool inWorldDynamic = false;
  bool queued = false;  // waits in World::queued to enter Bullet
  uint64_t enteredStep = 0;  // World::steps when it entered Bullet from the queue
  // A static body the program moved since the last step waits in
  // World::moved with the transform it had before the move.
  bool moved = false;
  btTransform movedFrom = btTransform::getIdentity();
  bool wasActive = false;
  btTransform last = btTransform::getIdentity();  // Bullet transform at the last report
  btVector3 angularFactor{1, 1, 1};
  // How far the shape reaches from the Bullet frame's origin, however it is
  // turned (set with the shape's sweep; unknown until then).
  float reach = std::numeric_limits<float>::infinity();
  // The balls a fast body is swept as, inside the convex parts of its shape
  // (see ApplyContinuous).
  struct SweptBall {
    btVector3 centre;  // in the Bullet frame
    float radius;
  };
  std::vector<SweptBall> swept;
  // A body that does not move by itself: half the least size of the convex
  // parts of its shape (see ApplyContinuous), infinite without any. A
  // floor this thin is passed by a body that moves as far in a step, fast
  // or not.
  float thin = std::numeric_limits<float>::infinity();
  Body* prev = nullptr;
  Body* next = nullptr;
  std::vector<JointBase*> joints;
  // A vehicle tire: its pose comes from the vehicle.
  struct TireHost* tireHost = nullptr;
  int tireIndex = -1;

  // Moved by the solver: given mass, and not of a shape that is static only.
  bool Dynamic() const { return mass > 0 && !(collision && collision->StaticOnly()); }
  // The body matrix (origin frame, orthonormal) from the Bullet transform.
  btTransform Matrix() const;
  void RebuildShape();
  void SetMatrix(const btTransform& m);
};

// Something of a world that runs after every step (vehicles).
struct TireHost {
  virtual ~TireHost() = default;
  virtual btTransform TireMatrix(int index) const = 0;
  // The tire was placed (NewtonBodySetMatrix): it keeps that orientation,
  // carried by the wheel; where it hangs stays the suspension's.
  virtual void PlaceTire(int index, const btMatrix3x3& orientation) = 0;
  virtual btVector3 TireVelocity(int index) const = 0;
  virtual btRigidBody* Chassis() const = 0;
  virtual void TireDestroyed(int index) = 0;
};

// One contact point handed to the contacts callback. It doubles as the
// material handle of that contact.
struct Contact {
  struct ContactJoint* joint = nullptr;
  int index = 0;
  bool removed = false;
  bool normalSet = false;
  float restitution = 0;
  float friction[2] = {0, 0};
  btVector3 normal;  // points towards body0
};

struct ContactJoint : JointBase {
  btPersistentManifold* manifold = nullptr;
  float timestep = 0;
  int count = 0;
  Contact contacts[MANIFOLD_CACHE_SIZE];
};

struct Joint : JointBase {
  World* world = nullptr;
  btTypedConstraint* constraint = nullptr;
  float stiffness = 0.9f;
  bool upVector = false;
  btVector3 pin{0, 1, 0};
  virtual ~Joint();
  // Takes the joint out of the simulation (a body of it went away).
  virtual void Detach();
  // Runs before every step, before the solver (vehicles).
  virtual void PreStep(float) {}
  virtual void PostStep() {}
  // The body that stands on o through the joint other than by contacts (a
  // vehicle's chassis on its wheels' ground), or none.
  virtual btRigidBody* StandsOn(const btCollisionObject*) const { return nullptr; }
  // The Bullet frame of body `rb` moved within the body (its shape was
  // rebuilt about a new centre of mass or scale): anchors held in that frame
  // are carried over (old frame coordinates to new), so the joint keeps
  // holding the same points of the body.
  virtual void Rebase(const btRigidBody* rb, const btTransform& oldToNew);
};

// The world's critical section, which the engine's body callbacks take
// around their work, twice for every awake body in every step; re-entrant,
// as a callback may call what takes it again. The standard recursive mutex:
// a spin lock of our own saved 34 instructions a take and release, 0.07% of
// a 1,000-body step, which the step's times do not show.
using CriticalSection = std::recursive_mutex;

struct World {
  btDefaultCollisionConfiguration* config = nullptr;
  btCollisionDispatcher* dispatcher = nullptr;
  btBroadphaseInterface* broadphase = nullptr;
  btSequentialImpulseConstraintSolver* solver = nullptr;
  btDiscreteDynamicsWorld* dynamics = nullptr;
  std::vector<std::unique_ptr<btCollisionAlgorithmCreateFunc>> createFuncs;  // the dispatcher's own

  NewtonOnAABBOverlap overlap = nullptr;
  NewtonContactsProcess process = nullptr;
  void* materialUserData = nullptr;
  Contact overlapMaterial;  // what the overlap callback receives as material

  Body* first = nullptr;
  Body* lastBody = nullptr;
  std::vector<Joint*> joints;
  std::vector<Body*> pendingBodies;     // destroyed inside a callback
  std::vector<Joint*> pendingJoints;
  std::vector<Body*> pendingReadd;      // mass switched inside a callback
  std::vector<Body*> queued;            // made since the last step or query
  std::vector<Body*> moved;             // static bodies moved since the last step
  // Static bodies moving through this step, with where the move ends.
  std::vector<std::pair<Body*, btTransform>> carried;
  uint64_t steps = 0;                   // steps taken
  // The least Body::thin of the bodies in Bullet, worked out again once a
  // body enters or leaves or changes its shape.
  float thinnest = std::numeric_limits<float>::infinity();
  bool thinnestKnown = false;
  bool inUpdate = false;
  float timestep = 1.0f / 60.0f;
  btVector3 worldMin{-1e6f, -1e6f, -1e6f}, worldMax{1e6f, 1e6f, 1e6f};
  CriticalSection lock;
  ContactJoint scratchJoint;

  World();
  ~World();
  void Link(Body* b);
  void Unlink(Body* b);
  // Puts the body into Bullet as static or dynamic by its mass.
  void AddToBullet(Body* b);
  // Queues a new body for Bullet: it enters at the next step or query, once
  // its mass and matrix are known, instead of going in twice.
  void Queue(Body* b);
  void FlushQueue();
  void RemoveFromBullet(Body* b);
  float Thinnest();
  // Wakes the sleeping bodies that touch o, or stand on it (vehicles): what
  // held them may be going.
  void WakeTouching(const btCollisionObject* o);
  void DestroyBody(Body* b);
  // A static body moved by the program between two steps makes that move
  // in the next step, as a kinematic body: from where it stood, with the
  // velocity of the move, so that its contacts carry or push what they touch
  // (instead of only recovering from a penetration), ending where it was put.
  // After the step it is static again. A move faster than the platform
  // limits of Newton.h over the step is a teleport, not a motion: the body
  // is only put there.
  void CarryMoved(float dt);
  void SettleCarried();
  void DestroyJoint(Joint* j);
  void Step(float dt);
  void ProcessContacts();
  void FlushPending();
  // A body the step left with a NaN or an infinity goes back to its pose of
  // the last report, at rest and asleep, and forgets the contacts computed
  // from the bad pose; so one bad body never spreads through the solver.
  void Restore(Body* b);
};

// Whether every component is a number (no NaN, no infinity). The library
// refuses anything else on the way in and never lets it out of a step.
inline bool Finite(float f) { return std::isfinite(f); }
inline bool Finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}
// A vector's four floats as lanes, for the tests that the step makes of
// every body four floats at a time. The fourth float is Bullet's padding:
// its lane is computed with the others but never looked at.
using FloatLanes = float __attribute__((vector_size(16)));
using IntLanes = int __attribute__((vector_size(16)));
inline FloatLanes Lanes(const btVector3& v) {
  static_assert(sizeof(btVector3) == sizeof(FloatLanes));
  FloatLanes lanes;
  std::memcpy(&lanes, &v, sizeof lanes);
  return lanes;
}
inline FloatLanes Lanes(float f) { return FloatLanes{f, f, f, f}; }
// Of vectors, whether every one is: a NaN or an infinity times 0 is a NaN,
// a number times 0 a zero, and the sums keep a NaN.
template <class... More>
inline bool Finite(const btVector3& v, const More&... more) {
  const FloatLanes sum = ((Lanes(v) * Lanes(0.0f)) + ... + (Lanes(more) * Lanes(0.0f)));
  return sum[0] == 0 && sum[1] == 0 && sum[2] == 0;
}

inline World* W(const NewtonWorld* w) { return reinterpret_cast<World*>(const_cast<NewtonWorld*>(w)); }
inline Body* B(const NewtonBody* b) { return reinterpret_cast<Body*>(const_cast<NewtonBody*>(b)); }
inline Collision* C(const NewtonCollision* c) {
  return reinterpret_cast<Collision*>(const_cast<NewtonCollision*>(c));
}
inline JointBase* J(const NewtonJoint* j) { return reinterpret_cast<JointBase*>(const_cast<NewtonJoint*>(j)); }
inline btVector3 V(const float* v) { return btVector3(v[0], v[1], v[2]); }
inline void Put(const btVector3& v, float* out) {
  out[0] = v.x();
  out[1] = v.y();
  out[2] = v.z();
}

// Carries the anchors of the body's joints over to its new Bullet frame.
void RebaseJoints(Body* b, const btTransform& oldToNew);

// Creates a body in the world around a collision (retained). Tires pass a
// host and skip Bullet.
Body* CreateBody(World* w, Collision* c, TireHost* host = nullptr, int tireIndex = -1);

}  // namespace qphys
