// Big shapes met through their part near the other shape. Bullet's
// single-precision GJK works with support points of a big shape hundreds of
// metres apart and then finds contacts and sweeps centimetres (on a 2,000 m
// quad, decimetres) off the surface, with normals tilted by degrees. The part
// of a big box, ball, lying drum or triangle near the shape it meets has the
// same surface there and is as exact as a small shape.
#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>

#include <memory>
#include <vector>

#include "physics-lib/detail/Internal.h"

namespace qphys {

// A shape is met through its part near the other shape once it is longer
// than this: a box's half extent, a ball's radius, a drum's radius or half
// length, or half a triangle's longest side. Bullet's own contacts are exact
// to well under a millimetre below it, and the boxes of a pile or a stack,
// the most common pairs, then cost no more than Bullet's own pair test.
constexpr float kContactCutFrom = 20.0f;

// A pair of a body and a cut part, or flat triangle ground met as a box,
// has its full set of contacts with this many points (Bullet's own
// threshold for its perturbation iterations).
constexpr int kFullContacts = 3;

// A big drum or ball is met by a box as a box's face where its curve falls
// away from that face by no more than this under the box (a metre each side
// of the top of a 1,000 m drum: 0.5 mm).
constexpr double kFlatSag = 1e-3;

// A body's pair with a triangle tree or height field is about to meet its
// triangles, each through a pair of its own that shares the mesh pair's
// manifold: a sliding body's points are refreshed by the first of them
// alone (see CutAlgorithm in Cut.cpp).
void NewMeshPass();

// Whether a mesh's triangle is met through its part near the other shape:
// a side longer than twice kContactCutFrom.
bool BigTriangle(const btVector3* v);

// Makes `box`, or makes it again in place (no allocation), a box of half
// extents `half` with its outline rounded by `margin`, less where it is
// thinner: a part cut from a big shape, which changes with every step.
void SetCutBox(std::unique_ptr<btBoxShape>& box, float margin, const btVector3& half);

// Hands every pair that may hold a box, ball, drum or triangle longer than
// kContactCutFrom to an algorithm that runs Bullet's own algorithm for the
// pair against the part of each such shape within a metre of the other
// shape, and gives a body that slides or rolls on such a part its full set
// of contacts in every step (see CutAlgorithm in Cut.cpp). A big ball is met
// whole by a capsule, box, cylinder or cone (see detail/BigBall.h), and by a
// ball through Bullet's algorithm alone. Pairs of smaller shapes keep
// Bullet's algorithm, unwrapped, and so does a big box, ball or drum that
// moves over a mesh (only the mesh's triangles are cut there); a cone or
// cylinder on a small box is wrapped too, to be met perturbed while sunk in
// it (see SunkInBox in Cut.cpp). The create functions go to `owned`, which
// must outlive the dispatcher's use.
void RegisterCutAlgorithms(btCollisionDispatcher* dispatcher, btCollisionConfiguration* config,
                           std::vector<std::unique_ptr<btCollisionAlgorithmCreateFunc>>& owned);

// What of `shape` (placed at xf) lies within the world box lo..hi, for a sweep
// that never leaves that box by more than the cast's reach: boxes are cut
// down to their part in it, big drums to their part near it, the
// triangles of a mesh with big ones to theirs, and compound children wholly
// outside it are dropped. Returns the shape itself when nothing is cut, null
// when nothing is left; the result goes at xf * place and may use shapes
// kept in `owned`.
const btCollisionShape* ClipShape(const btCollisionShape* shape, const btTransform& xf, const btVector3& lo,
                                  const btVector3& hi, std::vector<std::unique_ptr<btCollisionShape>>& owned,
                                  btTransform& place);

// The outward normal at world point p of the surface of `part`, a shape
// ClipShape cut from a big drum and placed at `at`. Bullet's GJK stops once
// its support points on a curve come within a centimetre of each other, and
// so tilts a normal on a drum by a thousandth or more; here it is exact.
// False for any other shape, and for a point off the drum's own surface.
bool RoundNormal(const btCollisionShape* part, const btTransform& at, const btVector3& p, btVector3& normal);

}  // namespace qphys
