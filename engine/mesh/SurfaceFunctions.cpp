/*
 * Forwards free-function calls to surface methods. Each function passes its surface and its own
 * name through NotNull, then hands on the arguments unchanged; no state is kept here.
 */
#include "mesh/SurfaceFunctions.h"

#include "core/Error.h"

int AddSurface(TSurface* src, TSurface* dest, const TMat4* mat) {
  // The source is the receiver and dest the argument; Add's result is dropped.
  NotNull(src, "AddSurface")->Add(dest, mat);
  return 0;
}
int LockSurface(TSurface* surf) { return NotNull(surf, "LockSurface")->Lock(); }
int UnlockSurface(TSurface* surf) { return NotNull(surf, "UnlockSurface")->Unlock(); }
int UpdateSurface(TSurface* surf) { return NotNull(surf, "UpdateSurface")->Update(); }
int CountVertices(TSurface* surface) { return NotNull(surface, "CountVertices")->CountVertices(); }
int CountTriangles(TSurface* surface) { return NotNull(surface, "CountTriangles")->CountTriangles(); }
int AddVertex(TSurface* surface, const TVec3& p, const TVec3* n, const TVec2* t0, const TVec2* t1) {
  return NotNull(surface, "AddVertex")->AddVertex(p, n, t0, t1);
}
// A corner of -1, which AddVertex gives for a full surface, lies outside 16 bits, so the result is
// -1 too.
int AddTriangle(TSurface* surface, int v0, int v1, int v2) {
  return NotNull(surface, "AddTriangle")->AddTriangle(v0, v1, v2);
}
int SetVertexPosition(TSurface* surface, int v, const TVec3& p) {
  return NotNull(surface, "SetVertexPosition")->SetVertexPosition(v, p);
}
// UpdateNormals overwrites the normal of each vertex a face uses, so set normals by hand after it.
int SetVertexNormal(TSurface* surface, int v, const TVec3& n) {
  return NotNull(surface, "SetVertexNormal")->SetVertexNormal(v, n);
}
// Tangent frames are computed from set 0; UpdateSurface rebuilds them after a change.
int SetVertexTexCoords(TSurface* surface, int v, const TVec2& t, int texcoordset) {
  return NotNull(surface, "SetVertexTexCoords")->SetVertexTexCoords(v, t, texcoordset);
}
TVec3 GetVertexPosition(TSurface* surface, int v) { return NotNull(surface, "GetVertexPosition")->GetVertexPosition(v); }
TVec3 GetVertexNormal(TSurface* surface, int v) { return NotNull(surface, "GetVertexNormal")->GetVertexNormal(v); }
TVec2 GetVertexTexCoords(TSurface* surface, int v, int texcoordset) {
  return NotNull(surface, "GetVertexTexCoords")->GetVertexTexCoords(v, texcoordset);
}
int PaintSurface(TSurface* surf, TMaterial* material) { return NotNull(surf, "PaintSurface")->Paint(material); }
// Indices lie three to a triangle: corner 1 of triangle 2 is entry 2 * 3 + 1 = 7.
int TriangleVertex(TSurface* surf, int t, int c) { return NotNull(surf, "TriangleVertex")->TriangleVertex(t, c); }
