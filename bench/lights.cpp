// Shadow maps of point and spot lights, on the device the program finds
// (Mesa under Xvfb), in the same run. Each iteration ends with glFinish, so
// the driver's work counts.
//
// - Frames with 8 shadowed point lights among 64 boxes, the lights standing
//   still against the same lights moving every frame: a still light keeps
//   its cached map, a moving one renders six faces and collects its casters
//   again. The frames also draw the 64 boxes for the camera. What still
//   differs: the moving frames also refile the lights in the scene graph.
// - One light's shadow pass over the same 24 boxes, a point light (six
//   faces) against a spot light (one map) at the same place and range, both
//   with 256-texel faces and the casters cached from an earlier pass. What
//   still differs: the spot light's map is one face, and it draws into it
//   through a 90-degree cone where each cube face is 90 degrees square.
//
// Run under a virtual X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bin/bench_lights
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "RatioReporter.h"
#include "core/Error.h"
#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"
#include "physics/NewtonBinding.h"
#include "platform/Window.h"
#include "render/LightFunctions.h"
#include "resources/AbstractStream.h"
#include "startup/Engine.h"
#include "entity/EntityFunctions.h"
#include "world/World.h"

namespace {
constexpr int kTarget = 128;

struct Scene {
  Ref<TWorld> world;
  Ref<TBuffer> target;
  Ref<TCamera> camera;
  Ref<TMaterial> grey;
  std::vector<Ref<TMesh>> boxes;

  Scene() {
    InitEngine();
    if (!InitNewton()) throw FatalError("the physics library must sit beside the bench");
    static const bool window = CreateGraphicsWindow(64, 64, 0, 60, GRAPHICS_HIDDEN);
    if (!window) throw FatalError("no GL window");
    RegisterAbstractPath(
        (std::filesystem::path(__FILE__).parent_path() / "../assets/shaders").lexically_normal().string());
    world = new TWorld();
    target = CreateBuffer(kTarget, kTarget, BUFFER_COLOR | BUFFER_DEPTH);
    SetBuffer(target);
    camera = CreateCamera();
    grey = CreateMaterial();
  }
  ~Scene() {
    boxes.clear();
    camera = nullptr;
    CurrentCamera = nullptr;
    SetBuffer(BackBuffer());
    FreeWorld(world);
    target = nullptr;
  }
  // A box of side 1 at p.
  void Box(const TVec3& p) {
    Ref<TMesh> box = CreateCube();
    box->Paint(grey, 0);
    box->SetPosition(p);
    boxes.push_back(box);
  }
  void Frame() {
    SetBuffer(target);
    world->Render(RENDER_ALL);
    glFinish();
  }
};

// 64 boxes in an 8 x 8 grid ahead of the camera, a point light of range 6
// over every other box of the middle rows.
void PointLightFrames(benchmark::State& state, bool moving) {
  Scene s;
  for (int i = 0; i < 64; ++i) s.Box(Vec3(float(i % 8) * 3 - 10.5f, 0, 30 + float(i / 8) * 3));
  std::vector<TPointLight*> lights;
  for (int i = 0; i < 8; ++i) {
    TPointLight* light = CreatePointLight(6);
    light->SetPosition(Vec3(float(i % 4) * 6 - 9, 2, 36 + float(i / 4) * 6));
    lights.push_back(light);
  }
  s.Frame();
  s.Frame();
  if (s.world->ShadowsDrawn != 0) {
    state.SkipWithError("still lights re-rendered their maps");
    return;
  }
  float step = 0.05f;
  for (auto _ : state) {
    if (moving) {
      step = -step;
      for (TPointLight* light : lights) light->Move(Vec3(step, 0, 0));
    }
    s.Frame();
  }
  if (s.world->ShadowsDrawn != (moving ? 8 : 0)) state.SkipWithError("unexpected number of shadow passes");
}

void BM_Frame_8PointLights_Still(benchmark::State& state) { PointLightFrames(state, false); }
void BM_Frame_8PointLights_Moving(benchmark::State& state) { PointLightFrames(state, true); }

// One light over 24 boxes within its reach; each iteration renders its map.
void ShadowPass(benchmark::State& state, bool point) {
  Scene s;
  for (int i = 0; i < 24; ++i) s.Box(Vec3(float(i % 6) * 1.5f - 3.75f, 0, 30 + float(i / 6) * 1.5f - 2.25f));
  TLight* light = point ? static_cast<TLight*>(CreatePointLight(12)) : CreateSpotLight(12);
  light->SetPosition(Vec3(0, 6, 30));
  AlignToVector(light, Vec3(0, -1, 0));
  s.Frame();
  if (light->affectedMeshes.size() != 24) {
    state.SkipWithError("the light does not reach every box");
    return;
  }
  for (auto _ : state) {
    SetBuffer(s.target);
    light->Refresh();
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    light->RenderShadow(s.camera);
    s.target->Restore();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glFinish();
  }
}

void BM_ShadowPass_Point(benchmark::State& state) { ShadowPass(state, true); }
void BM_ShadowPass_Spot(benchmark::State& state) { ShadowPass(state, false); }

BENCHMARK(BM_Frame_8PointLights_Still)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_8PointLights_Moving)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShadowPass_Point)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShadowPass_Spot)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"frame, 8 point lights moving / still", "BM_Frame_8PointLights_Moving",
                         "BM_Frame_8PointLights_Still"},
                        {"shadow pass, point (6 faces) / spot", "BM_ShadowPass_Point", "BM_ShadowPass_Spot"}});
}
