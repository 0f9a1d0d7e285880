// A big ball met whole. Bullet's algorithms for a ball and a convex shape
// take the ball as its centre grown by its radius, so a ball of any size is
// met as exactly as a small one (see BigBall.cpp), with no part cut from it.
#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <LinearMath/btVector3.h>

namespace qphys {

// The rule of every contact on a ball, the one place it is written: a point
// `onBody` of what touches the ball (centred at `centre`, of radius
// `radius`) meets the ball's point under it (`onBall`, on the line from the
// centre through the point), along the ball's outward normal there
// (`normal`), at their distance (`distance`, negative while they overlap).
// False at the centre, where no line is told.
bool BallContact(const btVector3& centre, btScalar radius, const btVector3& onBody, btVector3& onBall,
                 btVector3& normal, btScalar& distance);

// The algorithm for a pair of a ball longer than kContactCutFrom (side
// `ballSide`, 0 or 1) and a convex shape: Bullet's own for the pair, made
// by `bullet`, which perturbs the shape while the pair keeps fewer than
// `perturbedBelow` points (0: never; a box is met by Bullet's ball-and-box
// algorithm, made and perturbed here, or where the ball is as flat under it
// as a box's face by Bullet's box pair against the plane touching the ball
// there, and `bullet` is not used); the contacts of those steps follow
// BallContact. Null when Bullet makes none.
btCollisionAlgorithm* MakeBigBallAlgorithm(btCollisionAlgorithmCreateFunc* bullet, int perturbedBelow,
                                           btCollisionAlgorithmConstructionInfo& ci,
                                           const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                                           int ballSide);

}  // namespace qphys
