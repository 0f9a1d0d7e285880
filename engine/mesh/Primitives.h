#pragma once
// Simple meshes built in the current world, each made with CreateMesh
// (parent), filled through the surface operations (material Null) and ended
// with the mesh's Update, so they are uploaded and pickable when returned.
// Y is up; curved shapes start at 90 degrees (on +Z) and step the angle
// upwards, a point at angle a of a circle of radius r being (-cos a * r,
// sin a * r) in x and z; with the triangles' corner order this makes every
// face point outwards.
#include "mesh/Mesh.h"

// A 2 x 2 square in the XZ plane facing +Y: 4 vertices, 2 triangles.
Ref<TMesh> CreatePlane(TEntity* parent = nullptr);
// A cube with corners at +-0.5: 24 vertices (four per face), 12 triangles.
Ref<TMesh> CreateCube(TEntity* parent = nullptr);
// A UV sphere of radius 1 with segments rings (2 * segments columns):
// 12s + 8s(s - 2) vertices (16 for s = 2) and 4s(s - 1) triangles. Null for
// segments outside 2..90 (more would pass 65,535 vertices).
Ref<TMesh> CreateSphere(int segments, TEntity* parent = nullptr);
// A cylinder of radius 1 from y = -1 to 1: the side (2n + 2 vertices, 2n
// triangles), then with solid exactly 1 a surface of both caps (2n - 4
// triangles). Null for verticalsegments outside 3..100.
Ref<TMesh> CreateCylinder(int verticalsegments, int solid = 1, TEntity* parent = nullptr);
// A cone with its apex at (0, 1, 0) over a base of radius 1 at y = -1: the
// side (2n + 1 vertices, n triangles), then with solid exactly 1 the base
// (n + 1 vertices, n - 1 triangles); smooth normals. Null for segments
// outside 3..100.
Ref<TMesh> CreateCone(int segments, int solid = 1, TEntity* parent = nullptr);
