#pragma once
#include "core/AABB.h"
#include "core/Object.h"
#include "entity/Occlusion.h"
#include "gfx/Shader.h"
#include "mesh/Surface.h"
#include "render/Light.h"
#include "render/QueryDrawing.h"

// The renderer's shared state for occlusion queries and box drawing, set up
// once per process by the renderer start-up (TWorld::initRender). The
// switch OcclusionCullingMode comes with entity/Occlusion.h, the query
// shader and cube with render/QueryDrawing.h, and the light quality
// qnLightQuality with render/Light.h.

// Sets OcclusionCullingMode; a change drops the queries of every queried
// entity of the current world. Returns 0.
int OcclusionCulling(int mode);
