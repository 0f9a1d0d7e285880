#pragma once
// Engine functions the demo calls that the engine does not offer yet. Each is
// declared here and defined in EngineFuture.cpp as a weak stand-in, so the
// demo builds and links now and fails loudly (FatalError "... not built yet")
// where it reaches one. The engine's own definition, once it exists, takes
// the place of the weak one; even so, delete each entry (here and in the
// .cpp) as the engine gains the function, so that nothing hides behind it.
//
//   RenderLights      -                      (the deferred light pass)
//   SetShadowQuality  -                      (works: sets qnLightQuality)
//   GetShadowQuality  -                      (works: reads qnLightQuality)
//   CreateSpotLight   -                      (works: a TSpotLight of that range)
//   LightConeAngles   -                      (works: sets the two cone angles)
//   AmbientLight      -                      (works: sets the world's ambientlight)
#include <string>

#include "core/Object.h"

class TBuffer;
class TEntity;
class TLight;
class TMesh;
struct TVec3;

#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"
#include "terrain/Ground.h"

// The deferred light pass: lights the geometry buffer into the current
// render target. Returns 0.
int RenderLights(TBuffer* buffer);

// The light and shadow quality: 0 off, 1 high, 2 medium, 3 low; any other
// value sets 0. Returns 0.
int SetShadowQuality(int quality);
// The light and shadow quality in force.
int GetShadowQuality();

// A new spot light of that range in the current world, a child of parent
// (keeping its local transform) when one is given.
TLight* CreateSpotLight(float range, TEntity* parent);
// A spot light's inner and outer cone angles in degrees. Returns 0.
int LightConeAngles(TLight* light, float innerangle, float outerangle);
// The current world's ambient light colour. Returns 0.
int AmbientLight(const TVec3& color);
