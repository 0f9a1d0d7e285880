// A surface's triangles as physics-library tree collisions and bodies, and
// its ray tests.
#include "core/Error.h"
#include "core/Plane.h"
#include "core/TForm.h"
#include "mesh/SurfaceCollision.h"
#include "mesh/Surface.h"
#include "entity/WorldBase.h"
#include "mesh/detail/SurfaceStreams.h"
#include "physics/BodyFunctions.h"
#include "physics/NewtonBinding.h"
#include "physics/Shape.h"

using namespace surface_detail;

// Turns a surface's triangles into a physics-library collision tree and tests segments against the
// surface. AddToTree does the filling for two users: ToShape, whose fresh TShape the body creators
// pass to CreateBodyOfShape, and NewtonUpdateCollision, whose tree the surface keeps in
// newtonCollision. Faces must go in between BeginBuild and EndBuild. RayCast first refreshes a
// tree marked out of date by updateCollisionNeeded, then PickDriver chooses the kept tree (1) or a
// walk over the triangles (2). A surface without triangles gives no shape and keeps no tree.
Ref<TShape> TSurface::ToShape(const TMat4* mat) {
  if (CountTriangles() == 0) return nullptr;
  Ref<TShape> shape(new TShape);
  shape->newtonCollision = NewtonCreateTreeCollision(TShape::ShapeWorld());
  NewtonTreeCollisionBeginBuild(shape->newtonCollision);
  AddToShape(shape, mat);
  // Unoptimised: faces keep their triangle numbers one to one.
  NewtonTreeCollisionEndBuild(shape->newtonCollision, 0);
  shape->MakeUnique();
  return shape;
}

Ref<TShape> TSurface::ToHull(const TMat4*) { return nullptr; }

int TSurface::AddToShape(TShape* shape, const TMat4* mat) {
  return AddToTree(NotNull(shape, "AddToShape")->newtonCollision, mat);
}

// The body creators of physics/BodyFunctions.h that build their shape from a
// surface's geometry.

TBody* CreateBodyTree(TSurface* surface, TEntity* parent) {
  TWorldBase::Require("CreateBodyTree");
  Ref<TShape> shape = NotNull(surface, "CreateBodyTree")->ToShape(nullptr);
  return shape ? CreateBodyOfShape(shape, parent) : nullptr;
}

TBody* CreateBodyHull(TSurface* surface, TEntity* parent) {
  TWorldBase::Require("CreateBodyHull");
  Ref<TShape> shape = NotNull(surface, "CreateBodyHull")->ToHull(nullptr);
  return shape ? CreateBodyOfShape(shape, parent) : nullptr;
}

int TSurface::AddToTree(const NewtonCollision* tree, const TMat4* mat) {
  EachTriangle(*this, [&](int t, const int (&c)[3], const PositionReader& position) {
    float face[9];
    for (int k = 0; k < 3; ++k) {
      TVec3 p = position(c[k]);
      // A null mat leaves the corners in the surface's own space, which is what the kept tree and
      // the body creators use.
      if (mat) TFormPointm(p, mat, nullptr, &p);
      face[k * 3] = p.x;
      face[k * 3 + 1] = p.y;
      face[k * 3 + 2] = p.z;
    }
    // The face attribute names the triangle, so that a hit or a box query
    // leads back to it.
    NewtonTreeCollisionAddFace(tree, 3, face, 12, t);
    return true;
  });
  return 0;
}

int TSurface::UpdateCollision() {
  // The flag is cleared for every driver, but a tree is built for driver 1 alone; driver 2 reads
  // the streams afresh at each query.
  updateCollisionNeeded = 0;
  if (PickDriver == 1) NewtonUpdateCollision();
  return 0;
}

int TSurface::NewtonUpdateCollision() {
  // The old tree goes before the triangle count is looked at, so a surface that has lost its
  // triangles is left with null rather than with a tree of its former shape.
  if (newtonCollision) {
    NewtonReleaseCollision(SurfaceWorld(), newtonCollision);
    newtonCollision = nullptr;
  }
  if (CountTriangles() == 0) return 0;
  NewtonWorld* world = SurfaceWorld();
  NewtonCollision* tree = NewtonCreateTreeCollision(world);
  NewtonTreeCollisionBeginBuild(tree);
  AddToTree(tree, nullptr);
  NewtonTreeCollisionEndBuild(tree, 0);
  NewtonCollisionMakeUnique(world, tree);
  newtonCollision = tree;
  return 0;
}

int TSurface::RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
                      int closest) {
  if (updateCollisionNeeded) UpdateCollision();
  switch (PickDriver) {
    case 1: return NewtonRayCast(p0, p1, position, normal, radius, closest);
    case 2: return QuarnelRaycast(p0, p1, position, normal, radius, closest);
    default: return 0;
  }
}

void TSurface::TriangleNormal(float Ax, float Ay, float Az, float Bx, float By, float Bz, float Cx, float Cy,
                              float Cz, TVec3& normal) {
  const float ux = Bx - Ax, uy = By - Ay, uz = Bz - Az;
  // The second edge starts at B, not at A; the cross product is the same. A (0,0,0), B (1,0,0), C
  // (0,1,0) gives u (1,0,0), v (-1,1,0) and the normal (0,0,1).
  const float vx = Cx - Bx, vy = Cy - By, vz = Cz - Bz;
  // A triangle without area has no direction: (0, 0, 0) rather than a division by zero.
  TVec3{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx}.Normalize(&normal);
}

int TSurface::NewtonRayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float, int) {
  if (!newtonCollision) return 0;
  int attribute = 0;
  const float t = NewtonCollisionRayCast(newtonCollision, p0.Pointer(), p1.Pointer(), normal.Pointer(), &attribute);
  // t is the fraction of the way from p0 to p1, and above 1 means a miss. Written as a negation,
  // the test turns away a NaN as well.
  if (!(t <= 1.0f)) return 0;
  // Blends the end points by t: x from 2 to 10 with t = 0.25 gives 2 * 0.75 + 10 * 0.25 = 4.
  position = TVec3{p0.x * (1 - t) + p1.x * t, p0.y * (1 - t) + p1.y * t, p0.z * (1 - t) + p1.z * t};
  return 1;
}

int TSurface::QuarnelRaycast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3&, float radius,
                             int closest) {
  TVec3 end = p1;
  int hit = 0;
  EachTriangle(*this, [&](int, const int (&c)[3], const PositionReader& at) {
    const TVec3 a = at(c[0]), b = at(c[1]), cc = at(c[2]);
    if (!RayIntersectsTriangle(p0.x, p0.y, p0.z, end.x, end.y, end.z, a.x, a.y, a.z, b.x, b.y, b.z, cc.x, cc.y,
                               cc.z, radius, position))
      return true;
    hit = 1;
    // The first hit will do, or the segment ends there and the search goes on.
    if (!closest) return false;
    end = position;
    return true;
  });
  return hit;
}
