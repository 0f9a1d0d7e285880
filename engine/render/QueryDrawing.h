#pragma once
#include "core/AABB.h"
#include "core/Object.h"
#include "gfx/Shader.h"
#include "mesh/Surface.h"

// What occlusion queries and box drawing draw with: the query shader and a
// unit cube, made once per process by the renderer start-up
// (TWorld::initRender) and used by the camera pass, the entities' queries
// and the scene graph's query pass.

// The occlusion-query shader (fixed-function transform, no colour output).
extern Ref<TShader> Shader_Query;
// A cube from -0.5 to 0.5 on each axis, drawn scaled for query boxes and
// debug boxes.
extern Ref<TSurface> AABBSurface;

// Shader_Query and AABBSurface, or FatalError when the renderer start-up has
// not made them (no GL context or no GLSL 1.20): queries cannot be drawn.
TShader* QueryShader();
TSurface* QuerySurface();
// Draws the query cube over box grown by 1 on every side, in the current
// modelview space, between the cube's DrawBegin and DrawEnd: an entity's or
// a scene cell's query geometry. FatalError as QuerySurface.
void DrawQueryBox(const TAABB& box);
// The entity layer's query drawing (EntityHooks), filled in by the engine's
// start-up; FatalError as QueryShader and QuerySurface. Binds the query
// shader:
void BindQueryShader();
// Binds the query shader and begins drawing the cube (for DrawQueryBox):
void BeginQueryBoxes();
// Ends drawing the cube and unbinds the shader:
void EndQueryBoxes();
// Draws the cube scaled to box, solid, in the current modelview space (the
// debug view's boxes), with whatever shader is bound.
void DrawSolidBox(const TAABB& box);
