// Contacts on the triangles of a triangle tree or a height field read as
// contacts on the surface the triangles make together.
#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionConfiguration.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include <memory>
#include <vector>

namespace qphys {

// Bullet meets a mesh one triangle at a time, and a body sunk into a
// triangle near one of its sides is pushed out across that side, sideways,
// as if the triangle stood alone: on flat ground of many triangles a body
// landing or sliding over their inner sides was thrown up at up to 8.5 m/s
// where the same landing on a box rose 0.4 m/s. The rule: a contact on a triangle takes the normal of
// the surface there. Where the triangle meets its neighbour flat, or in a
// valley (the neighbour turns up towards the body), that is the triangle's
// own normal: the neighbour gives its own contacts. Only within the
// contact's reach of a ridge (the neighbour turns away) may it lie between
// the two faces' normals, as the ridge's own edge does; and at a side with
// no neighbour (the mesh's rim) or near a corner of two such sides, Bullet's
// normal stands. The side of the triangle is the one the body came from:
// where the middle of the body's part (the pair's other side) last stood
// clear of the mesh, as the pair of the two keeps it (see Anchor in
// Surface.cpp), else where that middle lies. A contact that takes the
// face's own normal is moved to the body's deepest point along it, at its
// depth below the face's plane, and is let go where another contact stands
// there already; at a ridge it keeps its depth along its new normal.
//
// Gives every contact of `manifold` on `triangle` (a mesh's or a height
// field's triangle as Bullet hands it to a pair, its wrapper's parent the
// whole mesh) that normal; `bodyPart` is the pair's other side.
void SetSurfaceNormals(btPersistentManifold* manifold, const btCollisionObjectWrapper* triangle,
                       const btCollisionObjectWrapper* bodyPart);

// The same for where a sweep met a triangle tree or height field `shape`
// (placed at xf): at world point `point` on its surface, of a body whose
// centre is at `centre`, `normal` (in the world, towards the body) becomes
// the surface's. Any other shape leaves it as it is.
void SurfaceNormal(const btCollisionShape* shape, const btTransform& xf, const btVector3& point,
                   const btVector3& centre, btVector3& normal);

// Gives a triangle tree or height field shape a number of its own, under
// which the library keeps how its triangles meet (see KeptSide in
// Surface.cpp). A shape without one is looked at afresh every time.
void NumberSurface(btCollisionShape* mesh);

// Hands every pair of a body and a triangle tree or height field to an
// algorithm that meets flat ground under the body as a box (see
// FlatGroundAlgorithm in Surface.cpp). The create functions go to `owned`,
// which must outlive the dispatcher's use.
void RegisterSurfaceAlgorithms(btCollisionDispatcher* dispatcher, btCollisionConfiguration* config,
                               std::vector<std::unique_ptr<btCollisionAlgorithmCreateFunc>>& owned);

}  // namespace qphys
