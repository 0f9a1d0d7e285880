// Weak stand-ins for engine functions not built yet (see EngineFuture.h).
// Delete each one as the engine gains the function.
#include "EngineFuture.h"

#include "core/Error.h"

#define DEMO_WEAK __attribute__((weak))

DEMO_WEAK int RenderLights(TBuffer*) { NotBuiltYet("The deferred light pass (RenderLights)"); }

