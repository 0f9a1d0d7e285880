#pragma once
#include "core/AABB.h"
#include "core/Object.h"
#include "entity/Occlusion.h"
#include "gfx/Shader.h"
#include "mesh/Surface.h"

// The renderer's shared state for occlusion queries and box drawing, set up
// once per process by the renderer start-up (TWorld::initRender). The
// switch OcclusionCullingMode comes with entity/Occlusion.h.

// The occlusion-query shader (fixed-function transform, no colour output).
extern Ref<TShader> Shader_Query;
// A cube from -0.5 to 0.5 on each axis, drawn scaled for query boxes and
// debug boxes.
extern Ref<TSurface> AABBSurface;

// Light and shadow quality (2 after start-up); each render keeps the value
// in force in its world's lastRenderWorldShadowQuality.
extern int qnLightQuality;

// Sets OcclusionCullingMode; a change drops the queries of every queried
// entity of the current world. Returns 0.
int OcclusionCulling(int mode);
// Shader_Query and AABBSurface, or FatalError when the renderer start-up has
// not made them (no GL context or no GLSL 1.20): queries cannot be drawn.
TShader* QueryShader();
TSurface* QuerySurface();
// Draws the query cube over box grown by 1 on every side, in the current
// modelview space, between the cube's DrawBegin and DrawEnd: an entity's or
// a scene cell's query geometry. FatalError as QuerySurface.
void DrawQueryBox(const TAABB& box);
