#pragma once
#include <GL/glew.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "RenderCalls.h"
#include "gfx/Buffer.h"
#include "render/Camera.h"
#include "render/LightFunctions.h"
#include "world/World.h"

// Stands in for the engine's world render and light pass while it lives and
// records every call with the state it was made in, so a test follows a
// frame pass by pass without drawing the scene.
struct Pass {
  std::string what;  // "world" or "lights"
  TWorld* world = nullptr;
  TBuffer* target = nullptr;
  int elements = 0;          // of a world render
  TBuffer* gbuffer = nullptr;  // of a light pass
  int shadowQuality = -1;
  std::vector<TCamera*> shown;  // the cameras of the world that would draw
};

class PassRecorder {
public:
  PassRecorder() {
    RenderCalls().renderWorld = [this](int elements) {
      Pass p = Record("world");
      p.elements = elements;
      if (onWorld) onWorld(p);
      passes.push_back(p);
      return 0;
    };
    RenderCalls().renderLights = [this](TBuffer* gbuffer) {
      Pass p = Record("lights");
      p.gbuffer = gbuffer;
      if (onLights) onLights(p);
      passes.push_back(p);
      return 0;
    };
  }
  ~PassRecorder() { ResetRenderCalls(); }
  PassRecorder(const PassRecorder&) = delete;
  PassRecorder& operator=(const PassRecorder&) = delete;

  std::vector<Pass> passes;
  // Called during a recorded call, with what was recorded so far.
  std::function<void(const Pass&)> onWorld, onLights;

private:
  static Pass Record(const std::string& what) {
    Pass p;
    p.what = what;
    p.world = CurrentWorld();
    p.target = CurrentBuffer();
    p.shadowQuality = GetShadowQuality();
    if (p.world)
      for (TEntity* e : p.world->cameras)
        if (auto* c = dynamic_cast<TCamera*>(e); c && c->projMode != 0 && !c->Hidden()) p.shown.push_back(c);
    return p;
  }
};

// The RGBA bytes of the current target's pixel (x, y), counted from its
// bottom-left corner.
inline std::array<int, 4> TargetPixel(int x = 0, int y = 0) {
  unsigned char rgba[4] = {};
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  return {rgba[0], rgba[1], rgba[2], rgba[3]};
}
