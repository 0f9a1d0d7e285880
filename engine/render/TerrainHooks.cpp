/*
 * Defines the hook table with callable placeholders, so no entry starts out null.
 */
#include "render/TerrainHooks.h"

#include "core/Library.h"

namespace {
int NoGroundYet(TMesh*) { return 0; }
}  // namespace

// Designated initialisers must keep the struct's declaration order.
TTerrainHooks TerrainHooks = {
    .visibleSectors = UnboundEntry<decltype(TTerrainHooks::visibleSectors)>::Call,
    .drawSectors = UnboundEntry<decltype(TTerrainHooks::drawSectors)>::Call,
    .drawMeshLayer = UnboundEntry<decltype(TTerrainHooks::drawMeshLayer)>::Call,
    .isGround = NoGroundYet,
};
