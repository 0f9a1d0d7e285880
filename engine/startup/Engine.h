#pragma once
#include "world/LinePick.h"
#include "world/Renderer.h"
#include "world/World.h"

// The engine's start-up: must run before any other engine function. It
// embeds the guide and query shaders ("incbin::../guide.vert",
// "incbin::../guide.frag", "incbin::../query.vert"), starts the modules the
// engine stands on in their fixed order, creates the loader registries and
// caches, gives the engine's globals their first values, and fills in every
// hook table of the lower layers (FillHookTables, startup/Hooks.h). It makes no
// window, GL context or world. Safe to call any number of times; only the
// first call does work. Returns 0.
int InitEngine();
