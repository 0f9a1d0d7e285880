#pragma once
// The surface operations as free functions, each a thin wrapper over one
// TSurface method. A Null surface raises FatalError naming the function.
#include "core/Mat4.h"
#include "core/Vec.h"
#include "mesh/Surface.h"

// Appends src's geometry to dest (carried through mat when given); src is
// unchanged. Returns 0 whether or not dest had room.
int AddSurface(TSurface* src, TSurface* dest, const TMat4* mat = nullptr);
// Uploads the surface's streams. Returns 0.
int LockSurface(TSurface* surf);
// Releases the surface's buffers. Returns 0.
int UnlockSurface(TSurface* surf);
// Box, tangents and upload; the collision tree is marked stale. Returns 0.
int UpdateSurface(TSurface* surf);
int CountVertices(TSurface* surface);
int CountTriangles(TSurface* surface);
// The new vertex's number (-1 when the surface is full).
int AddVertex(TSurface* surface, const TVec3& p, const TVec3* n = nullptr, const TVec2* t0 = nullptr,
              const TVec2* t1 = nullptr);
// The new triangle's number (-1 for a corner outside 16 bits).
int AddTriangle(TSurface* surface, int v0, int v1, int v2);
int SetVertexPosition(TSurface* surface, int v, const TVec3& p);
int SetVertexNormal(TSurface* surface, int v, const TVec3& n);
int SetVertexTexCoords(TSurface* surface, int v, const TVec2& t, int texcoordset = 0);
TVec3 GetVertexPosition(TSurface* surface, int v);
TVec3 GetVertexNormal(TSurface* surface, int v);
TVec2 GetVertexTexCoords(TSurface* surface, int v, int texcoordset = 0);
// Sets the surface's material. Returns 0.
int PaintSurface(TSurface* surf, TMaterial* material);
// The vertex number of corner c of triangle t.
int TriangleVertex(TSurface* surf, int t, int c);
