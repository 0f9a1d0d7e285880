#pragma once
// The mesh free functions: each a thin wrapper over one TMesh method, except
// AddMesh, BoxMapMesh and CreateDecal, which carry their own steps. Surface
// indices count from 1. A Null mesh raises FatalError naming the function.
#include <string>

#include "core/Vec.h"
#include "mesh/Mesh.h"

// A new empty mesh in the current world; a child of parent (identity local
// transform) when one is given.
Ref<TMesh> CreateMesh(TEntity* parent = nullptr);
// A new empty surface of mesh with the material (Null allowed).
Ref<TSurface> CreateSurface(TMesh* mesh, TMaterial* material = nullptr);
// The first surface of mesh with that very material, or Null.
TSurface* FindSurface(TMesh* mesh, TMaterial* material);
int CountSurfaces(TMesh* mesh);
// The i-th surface (1-based); Null outside 1..CountSurfaces.
TSurface* GetSurface(TMesh* mesh, int i);
// mesh->Update(). Returns 0.
int UpdateMesh(TMesh* mesh);
// Scales the geometry of every surface (so of every mesh sharing them), then
// updates the mesh. Returns 0.
int ScaleMesh(TMesh* mesh, const TVec3& scale);
// Turns the geometry by Euler degrees (boxes, trees and uploads follow),
// without the mesh's Update. Returns 0.
int RotateMesh(TMesh* mesh, const TVec3& rotation);
// Reverses every triangle's winding and uploads again. Returns 0.
int FlipMesh(TMesh* mesh);
// Box-maps UV set 0 of every unindexed surface (scale and offset as
// TSurface::BoxMap), uploading again what was uploaded. Returns 0.
int BoxMapMesh(TMesh* mesh, const TVec2& scale, const TVec3& offset);
// The resolved path of the file the mesh was loaded from; "" for a mesh not
// loaded from a file.
std::string MeshName(TMesh* mesh);
// Appends the geometry of every surface of src, untransformed, into the one
// surface of dst whose material is src's entity material (made and painted
// when missing), then refreshes dst's boxes and scene-graph place; dst is
// not uploaded again. FatalError when either is Null. Returns 0.
int AddMesh(TMesh* src, TMesh* dst);
// A new mesh holding the triangles of the surface o that touch the box of
// radius around position (surface space), at most maxtris (0: no limit), as
// unindexed vertices box-mapped so that the box spans UV 0 to 1; neither
// updated nor uploaded. Null when o is not a surface or no triangle touches.
Ref<TMesh> CreateDecal(Object* o, const TVec3& position, float radius, int maxtris);
