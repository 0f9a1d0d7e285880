#pragma once
#include <functional>

class TBuffer;

// The engine's two render entry points as the demo's frame renderer and
// water plane call them. Tests put recorders in their place to follow a frame
// pass by pass (which world, which target, which cameras, which shadow
// quality) without drawing the scene.
struct TRenderCalls {
  std::function<int(int elements)> renderWorld;
  std::function<int(TBuffer* gbuffer)> renderLights;
};

// The calls in force: the engine's RenderWorld and RenderLights until a test
// replaces them.
TRenderCalls& RenderCalls();
// Back to the engine's functions.
void ResetRenderCalls();
