#include "entity/EntityHooks.h"

#include "core/Library.h"

TEntityHooks EntityHooks = {
    .destroyBody = UnboundEntry<decltype(TEntityHooks::destroyBody)>::Call,
    .setBodyMatrix = UnboundEntry<decltype(TEntityHooks::setBodyMatrix)>::Call,
    .getBodyMatrix = UnboundEntry<decltype(TEntityHooks::getBodyMatrix)>::Call,
    .terrainHeight = UnboundEntry<decltype(TEntityHooks::terrainHeight)>::Call,
    .cameraCullsAABB = UnboundEntry<decltype(TEntityHooks::cameraCullsAABB)>::Call,
    .cameraPosition = UnboundEntry<decltype(TEntityHooks::cameraPosition)>::Call,
    .cameraNearRange = UnboundEntry<decltype(TEntityHooks::cameraNearRange)>::Call,
};
