#include "mesh/Surface.h"

#include "core/Error.h"

// The vertex data, its upload and the collision tree come with the mesh
// code; until then a plain surface cannot draw or be hit.
void TSurface::DrawBegin() { NotBuiltYet("Surface drawing"); }
void TSurface::DrawMid() { NotBuiltYet("Surface drawing"); }
void TSurface::DrawEnd() { NotBuiltYet("Surface drawing"); }

void TSurface::Draw() {
  DrawBegin();
  DrawMid();
  DrawEnd();
}

int TSurface::RayCast(const TVec3&, const TVec3&, TVec3&, TVec3&, float, int) {
  NotBuiltYet("Surface ray casts");
}
