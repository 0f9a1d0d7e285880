/*
 * Defines the hook table with initial entries: looking for an affecting light finds none, while
 * linking, unlinking or refreshing one raises an error.
 */
#include "mesh/LightHooks.h"

#include "core/Library.h"

namespace {
TLight* NoLightYet(Object*, TMesh*) { return nullptr; }
}  // namespace

TMeshLightHooks MeshLightHooks = {
    .affectingLight = NoLightYet,
    .linkMesh = UnboundEntry<decltype(TMeshLightHooks::linkMesh)>::Call,
    .unlinkMesh = UnboundEntry<decltype(TMeshLightHooks::unlinkMesh)>::Call,
    .refreshLight = UnboundEntry<decltype(TMeshLightHooks::refreshLight)>::Call,
};
