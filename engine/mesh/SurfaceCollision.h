#pragma once
// Bodies made of a surface's geometry, defined beside the surface shapes
// they read.

class TBody;
class TEntity;
class TSurface;

// A body of the surface's triangles (a collision tree) or of the convex hull
// of its vertices; Null, making nothing, when the surface gives no shape.
TBody* CreateBodyTree(TSurface* surface, TEntity* parent = nullptr);
TBody* CreateBodyHull(TSurface* surface, TEntity* parent = nullptr);
