#pragma once
// Engine functions the demo calls that the engine does not offer yet. Each is
// declared here and defined in EngineFuture.cpp as a weak stand-in, so the
// demo builds and links now and fails loudly (FatalError "... not built yet")
// where it reaches one. The engine's own definition, once it exists, takes
// the place of the weak one; even so, delete each entry (here and in the
// .cpp) as the engine gains the function, so that nothing hides behind it.
//
//   RenderLights      -                      (the deferred light pass)
#include <string>

#include "core/Object.h"

class TBuffer;
class TEntity;
class TMesh;

#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"
#include "terrain/Ground.h"

// The deferred light pass: lights the geometry buffer into the current
// render target. Returns 0.
int RenderLights(TBuffer* buffer);

