/*
 * Defines the entity layer's call table as it stands before start-up, with entries that throw, so
 * that a call made too early ends in an exception instead of a jump through a null pointer.
 */
#include "entity/EntityHooks.h"

#include "core/Error.h"
#include "core/Library.h"

void NoQueryShader() {
  throw FatalError("Occlusion queries need the renderer start-up (a GL context with GLSL 1.20)");
}

void NoBoxSurface() { throw FatalError("Box drawing needs the renderer start-up (a GL context with GLSL 1.20)"); }

// Each member needs an initialiser here: one left out would be null, and calling it undefined
// behaviour. The decltype gives UnboundEntry the member's own signature. The entries taking a box
// use captureless lambdas, since NoBoxSurface has no parameter and its pointer type would not
// match.
TEntityHooks EntityHooks = {
    .destroyBody = UnboundEntry<decltype(TEntityHooks::destroyBody)>::Call,
    .setBodyMatrix = UnboundEntry<decltype(TEntityHooks::setBodyMatrix)>::Call,
    .getBodyMatrix = UnboundEntry<decltype(TEntityHooks::getBodyMatrix)>::Call,
    .terrainHeight = UnboundEntry<decltype(TEntityHooks::terrainHeight)>::Call,
    .cameraCullsAABB = UnboundEntry<decltype(TEntityHooks::cameraCullsAABB)>::Call,
    .cameraPosition = UnboundEntry<decltype(TEntityHooks::cameraPosition)>::Call,
    .cameraNearRange = UnboundEntry<decltype(TEntityHooks::cameraNearRange)>::Call,
    .cameraCullsEntity = UnboundEntry<decltype(TEntityHooks::cameraCullsEntity)>::Call,
    .bindQueryShader = NoQueryShader,
    .beginQueryBoxes = NoQueryShader,
    .drawQueryBox = [](const TAABB&) { NoBoxSurface(); },
    .endQueryBoxes = NoBoxSurface,
    .drawSolidBox = [](const TAABB&) { NoBoxSurface(); },
    .meshHasSurfaces = UnboundEntry<decltype(TEntityHooks::meshHasSurfaces)>::Call,
    .writeBoneMatrix = UnboundEntry<decltype(TEntityHooks::writeBoneMatrix)>::Call,
    .emitSound = UnboundEntry<decltype(TEntityHooks::emitSound)>::Call,
    .updateSources = UnboundEntry<decltype(TEntityHooks::updateSources)>::Call,
    .stopSources = UnboundEntry<decltype(TEntityHooks::stopSources)>::Call,
};
