// Weak stand-ins for engine functions not built yet (see EngineFuture.h).
// Delete each one as the engine gains the function.
#include "EngineFuture.h"

#include "core/Error.h"
#include "world/Renderer.h"

#define DEMO_WEAK __attribute__((weak))

// The quality lives in the engine's qnLightQuality already; these two only
// give it the setter's rule until the light functions exist.
DEMO_WEAK int SetShadowQuality(int quality) {
  qnLightQuality = (quality >= 0 && quality <= 3) ? quality : 0;
  return 0;
}

DEMO_WEAK int GetShadowQuality() { return qnLightQuality; }
