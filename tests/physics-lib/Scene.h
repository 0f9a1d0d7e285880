#pragma once
// A small scene over the physics library, loaded by name exactly as the
// engine loads it (InitNewton), with engine-like callbacks: gravity comes
// only from the force callback, the transform callback records every pose.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <vector>

#include "physics/JointLibrary.h"
#include "physics/NewtonBinding.h"

namespace scene {

struct Item {
  float mass = 0;
  bool gravity = true;
  float push[3] = {0, 0, 0};  // extra force every step
  int forceCalls = 0;
  int transformCalls = 0;
  float matrix[16] = {};
};

inline int ApplyForce(const NewtonBody* body, float, int) {
  auto* it = static_cast<Item*>(NewtonBodyGetUserData_(body));
  if (!it) return 1;
  ++it->forceCalls;
  float f[3] = {it->push[0], it->push[1] + (it->gravity ? -9.81f * it->mass : 0), it->push[2]};
  NewtonBodyAddForce(body, f);
  return 1;
}

inline int SetTransform(const NewtonBody* body, const float* m, int) {
  auto* it = static_cast<Item*>(NewtonBodyGetUserData_(body));
  if (!it) return 1;
  ++it->transformCalls;
  for (int k = 0; k < 16; ++k) it->matrix[k] = m[k];
  return 1;
}

inline std::vector<float> Translation(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// The offset that stands cylinders, capsules and cones upright (X to Y).
inline std::vector<float> Upright(float x = 0, float y = 0, float z = 0) {
  return {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// The contacts of the last step (position, then normal) as the contacts
// callback reads them, in a world whose callback is RecordTouches.
inline std::vector<std::array<float, 6>>& Touches() {
  static std::vector<std::array<float, 6>> touches;
  return touches;
}

inline int RecordTouches(const NewtonJoint* joint, float, int) {
  for (void* c = NewtonContactJointGetFirstContact(joint); c; c = NewtonContactJointGetNextContact(joint, c)) {
    std::array<float, 6> t;
    NewtonMaterialGetContactPositionAndNormal(NewtonContactGetMaterial(c), t.data(), t.data() + 3);
    Touches().push_back(t);
  }
  return 1;
}

class Scene {
public:
  Scene() {
    EXPECT_NE(InitNewton(), 0) << "libnewton.so must sit beside the test program";
    world = NewtonCreate(nullptr, nullptr);
  }
  ~Scene() {
    NewtonDestroy(world);
    for (NewtonCollision* c : shapes) NewtonReleaseCollision(world, c);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  NewtonCollision* Keep(NewtonCollision* c) {
    shapes.push_back(c);
    return c;
  }
  // A body of the collision at (x, y, z); mass 0 is static.
  NewtonBody* Add(NewtonCollision* c, float x, float y, float z, float mass = 0) {
    NewtonBody* b = NewtonCreateBody(world, c);
    items.emplace_back();
    Item* it = &items.back();
    it->mass = mass;
    NewtonBodySetUserData(b, it);
    NewtonBodySetForceAndTorqueCallback(b, ApplyForce);
    NewtonBodySetTransformCallback(b, SetTransform);
    SetMass(b, mass);
    auto m = Translation(x, y, z);
    NewtonBodySetMatrix(b, m.data());
    return b;
  }
  void SetMass(NewtonBody* b, float mass) {
    float inertia[3], origin[3];
    NewtonConvexCollisionCalculateInertialMatrix(NewtonBodyGetCollision(b), inertia, origin);
    NewtonBodySetMassMatrix(b, mass, inertia[0] * mass, inertia[1] * mass, inertia[2] * mass);
    NewtonBodySetCentreOfMass(b, origin);
    if (Item* it = ItemOf(b)) it->mass = mass;
  }
  NewtonBody* Box(float w, float h, float d, float x, float y, float z, float mass = 0) {
    return Add(Keep(NewtonCreateBox(world, w, h, d, nullptr)), x, y, z, mass);
  }
  NewtonBody* Sphere(float r, float x, float y, float z, float mass = 0) {
    return Add(Keep(NewtonCreateSphere(world, r, r, r, nullptr)), x, y, z, mass);
  }
  // A static floor whose top is y = 0.
  NewtonBody* Floor() { return Box(40, 1, 40, 0, -0.5f, 0); }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) NewtonUpdate(world, 1.0f / 60.0f);
  }
  static Item* ItemOf(const NewtonBody* b) { return static_cast<Item*>(NewtonBodyGetUserData_(b)); }
  static std::vector<float> Matrix(const NewtonBody* b) {
    std::vector<float> m(16);
    NewtonBodyGetMatrix(b, m.data());
    return m;
  }
  static float Y(const NewtonBody* b) { return Matrix(b)[13]; }

  NewtonWorld* world = nullptr;
  std::deque<Item> items;
  std::vector<NewtonCollision*> shapes;
};

}  // namespace scene
