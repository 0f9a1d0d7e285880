// Weak stand-ins for engine functions not built yet (see EngineFuture.h).
// Delete each one as the engine gains the function.
#include "EngineFuture.h"

#include "core/Error.h"
#include "render/Light.h"
#include "world/Renderer.h"
#include "world/World.h"

#define DEMO_WEAK __attribute__((weak))

DEMO_WEAK int RenderLights(TBuffer*) { NotBuiltYet("The deferred light pass (RenderLights)"); }

// The quality lives in the engine's qnLightQuality already; these two only
// give it the setter's rule until the light functions exist.
DEMO_WEAK int SetShadowQuality(int quality) {
  qnLightQuality = (quality >= 0 && quality <= 3) ? quality : 0;
  return 0;
}

DEMO_WEAK int GetShadowQuality() { return qnLightQuality; }

DEMO_WEAK TLight* CreateSpotLight(float range, TEntity* parent) {
  TWorld::Require("CreateSpotLight");
  TLight* light = new TSpotLight();
  light->range = range;
  if (parent) light->SetParent(parent, 0);
  return light;
}

DEMO_WEAK int LightConeAngles(TLight* light, float innerangle, float outerangle) {
  NotNull(light, "LightConeAngles");
  light->innerconeangle = innerangle;
  light->outerconeangle = outerangle;
  return 0;
}

DEMO_WEAK int AmbientLight(const TVec3& color) {
  TWorld::Require("AmbientLight")->ambientlight = color;
  return 0;
}
