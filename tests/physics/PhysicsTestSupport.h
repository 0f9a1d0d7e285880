#pragma once
#include <cmath>
#include <cstdlib>

#include "core/Maths.h"
#include "physics/Body.h"
#include "physics/BodyFunctions.h"
#include "physics/Collision.h"
#include "world/WorldTestSupport.h"

// Whether every component is a finite number.
inline bool Finite(const TVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool Finite(const TMat4& m) {
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(m.Pointer()[i])) return false;
  return true;
}

// A world in which bodies of collision type 1 collide with each other and
// gravity is (0, -10, 0); the response table is emptied again afterwards.
class PhysicsTest : public WorldTest {
protected:
  void SetUp() override {
    // The first sound any test makes starts OpenAL for the whole program:
    // on the null device, so that the impact-sound test hears its sound
    // whichever test ran first.
    setenv("ALSOFT_DRIVERS", "null", 0);
    WorldTest::SetUp();
    ClearCollisions();
    Collisions(1, 1, 1);
    world->gravity = Vec3(0, -10, 0);
  }
  void TearDown() override {
    ClearCollisions();
    WorldTest::TearDown();
  }

  // A box body of the given size and mass at p, of collision type 1.
  static TBody* Box(const TVec3& p, const TVec3& size, float mass) {
    TBody* body = CreateBodyBox(size.x, size.y, size.z);
    body->SetMass(mass);
    body->SetPosition(p);
    body->SetCollisionType(1, 0);
    return body;
  }
  // A static 20 x 1 x 20 floor whose top is at y = 0.
  static TBody* Floor() { return Box(Vec3(0, -0.5f, 0), Vec3(20, 1, 20), 0); }
};

// One physics step of 1/60 s.
constexpr float kStep = 1.0f / 60.0f;
