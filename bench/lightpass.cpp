// The deferred light pass (needs a display: run under xvfb-run): RenderLights
// over one 512 x 384 geometry buffer of a lit floor, with 64 small point
// lights (range 1.5, each covering about 4,000 of the 196,608 pixels) against 64
// directional lights, each a full-screen pass. Both draw the same number of
// lights with the same program binds and uniform traffic; the ratio shows
// what the light volumes save in fragments. What still differs: the point
// lights' camera also draws the ambient pass (a camera with directional
// lights carries the ambient term in the first of them), and each volume
// is a 16-segment sphere of 960 triangles where a full-screen pass is one
// quad. Shadows are off (the lights cast none), so neither side samples a
// shadow map. Mesa's software rasteriser shares its threads with whatever
// else runs, and the CPU time the ratio is quoted by counts only the
// bench's own thread: run it with LP_NUM_THREADS=0, which rasterises there.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <filesystem>
#include <vector>

#include "RatioReporter.h"
#include "core/Error.h"
#include "gfx/Buffer.h"
#include "gfx/Graphics2D.h"
#include "gfx/Material.h"
#include "mesh/Primitives.h"
#include "physics/NewtonBinding.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "render/LightFunctions.h"
#include "render/LightPass.h"
#include "resources/AbstractStream.h"
#include "startup/Engine.h"
#include "world/Renderer.h"
#include "world/World.h"

namespace {

constexpr int kW = 512, kH = 384, kLights = 64;

struct Context {
  Ref<TWorld> world;
  Ref<TBuffer> gbuffer, lightbuffer;
  Ref<TCamera> camera;
  Ref<TMesh> floor;
  std::vector<Ref<TLight>> points, suns;

  Context() {
    InitEngine();
    if (!InitNewton()) throw FatalError("the physics library must sit beside the bench");
    if (!CreateGraphicsWindow(64, 64, 0, 60, GRAPHICS_HIDDEN)) throw FatalError("no window (run under xvfb-run)");
    RegisterAbstractPath(
        (std::filesystem::path(__FILE__).parent_path() / "../assets/shaders").lexically_normal().string());
    world = new TWorld();
    gbuffer = CreateBuffer(kW, kH, BUFFER_COLOR | BUFFER_DEPTH | BUFFER_NORMAL);
    lightbuffer = CreateBuffer(kW, kH, BUFFER_COLOR | BUFFER_DEPTH);
    camera = CreateCamera();
    camera->SetRotation(Vec3(90, 0, 0));
    camera->SetPosition(Vec3(0, 10, 0));
    floor = CreatePlane();
    Ref<TMaterial> grey = CreateMaterial();
    grey->color = Vec4(0.7f, 0.7f, 0.7f, 1);
    floor->Paint(grey, 0);
    floor->SetScale(Vec3(20, 1, 20));
    // An 8 x 8 grid of small point lights over the visible floor.
    for (int i = 0; i < kLights; ++i) {
      Ref<TPointLight> p = CreatePointLight(1.5f);
      p->castShadows = 0;
      p->SetPosition(Vec3(-8.75f + 2.5f * float(i % 8), 0.5f, -6.5f + 1.8f * float(i / 8)));
      points.push_back(p);
      Ref<TDirectionalLight> d = CreateDirectionalLight();
      d->castShadows = 0;
      d->SetRotation(Vec3(60, float(i) * 5.0f, 0));
      suns.push_back(d);
    }
  }

  // Shows one set of lights, hides the other and fills the camera's queues
  // and the geometry buffer once.
  void Use(std::vector<Ref<TLight>>& shown, std::vector<Ref<TLight>>& hidden) {
    for (auto& l : hidden) l->Hide();
    for (auto& l : shown) l->Show();
    SetBuffer(gbuffer);
    world->Render(RENDER_ALL);
    glFinish();
  }
};

Context& Ctx() {
  static Context context;
  return context;
}

void Light(benchmark::State& state, bool points) {
  Context& c = Ctx();
  if (points)
    c.Use(c.points, c.suns);
  else
    c.Use(c.suns, c.points);
  const size_t queued = points ? c.camera->PointLightDrawQueue.Count() : c.camera->DirectionalLightDrawQueue.Count();
  if (queued != size_t(kLights)) state.SkipWithError("not every light is in the camera's queue");
  for (auto _ : state) {
    SetBuffer(c.lightbuffer);
    SetColor(Vec4(0, 0, 0, 0));
    ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
    RenderLights(c.gbuffer);
    glFinish();
  }
}

void BM_PointLights64(benchmark::State& state) { Light(state, true); }
void BM_DirectionalLights64(benchmark::State& state) { Light(state, false); }

BENCHMARK(BM_PointLights64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectionalLights64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"64 small point lights / 64 full-screen directional passes", "BM_PointLights64",
                         "BM_DirectionalLights64"}});
}
