/*
 * Keeps one shared, replaceable pair of render functions, built from the engine's own on first
 * use.
 */
#include "RenderCalls.h"

#include "render/LightPass.h"
#include "world/World.h"

namespace {
TRenderCalls EngineCalls() {
  return TRenderCalls{[](int elements) { return RenderWorld(elements); },
                      [](TBuffer* gbuffer) { return RenderLights(gbuffer); }};
}
}  // namespace

TRenderCalls& RenderCalls() {
  static TRenderCalls calls = EngineCalls();
  return calls;
}

// Assigns in place, so references already obtained from RenderCalls stay valid.
void ResetRenderCalls() { RenderCalls() = EngineCalls(); }
