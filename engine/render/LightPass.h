#pragma once
#include "core/Object.h"
#include "gfx/Shader.h"

class TBuffer;

// The deferred light pass. Call it with the light target current (SetBuffer)
// right after RenderWorld has filled the geometry buffer `buffer` (colour,
// depth and normal textures, as the mesh shaders write them) and the
// cameras' light queues. It copies buffer's depth into the current target,
// binds the geometry buffer on units 0 (colour), 1 (depth) and 2 (normal),
// and for every shown camera of the current world that is not a light adds
// the world's ambient light and every directional light as full-screen passes
// and every point and spot light as a volume depth-tested against the scene.
// Each camera's first full-screen pass replaces what the target held there
// (also where the target was not cleared); every later pass adds with
// (GL_ONE, GL_ONE). Pixels where the geometry buffer shows nothing (depth 1,
// the sky) get the unlit colour from the first pass and nothing else.
// Per light the shaders read the GL_LIGHT0 parameters as a channel: ambient
// (zeroed after the first directional light), diffuse (colour x intensity,
// alpha the specular switch), linear attenuation (range) and quadratic
// attenuation (shadow-map resolution). Leaves no program bound, the 2D pixel
// projection of the target with the projection matrix mode, and units 0 to
// 2 empty. FatalError naming the function for a Null buffer or without a
// current world. Returns 0.
int RenderLights(TBuffer* buffer);

// The ambient-only full-screen program, loaded at its first need and kept;
// Null until then (and while it cannot be loaded).
extern Ref<TShader> Shader_AmbientLight;
