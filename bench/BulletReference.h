#pragma once
// The physics library's solver and sleeping settings, for the raw Bullet
// worlds the physics benches measure against, so that both sides do the
// same work per step.
#include <btBulletDynamicsCommon.h>

#include <algorithm>

namespace bullet_reference {

// The library's solver model 1 (the engine's): 20 iterations.
constexpr int kSolverIterations = 20;
// The library's sleeping thresholds, linear (m/s) and angular (rad/s).
constexpr float kSleepThreshold = 0.25f;

// A world set up as the library sets up its own: its iterations, and boxes
// updated for moving bodies only.
inline void SolveLikeTheLibrary(btDiscreteDynamicsWorld& world) {
  world.getSolverInfo().m_numIterations = kSolverIterations;
  world.setForceUpdateAllAabbs(false);
}

// The library sweeps a body that moves more than half its smallest extent
// in a step, with a sphere of 0.8 times that half extent.
inline void SweepLikeTheLibrary(btRigidBody& body) {
  btVector3 lo, hi;
  body.getCollisionShape()->getAabb(btTransform::getIdentity(), lo, hi);
  const btVector3 ext = (hi - lo) * 0.5f;
  const float r = std::max(0.005f, std::min(ext.x(), std::min(ext.y(), ext.z())));
  body.setCcdMotionThreshold(r);
  body.setCcdSweptSphereRadius(r * 0.8f);
}

}  // namespace bullet_reference
