// One frame of the demo on its generated scene at 640 x 480, from the player
// start (needs a display: run under xvfb-run, from the build's bin folder,
// where the demo's assets are generated). The program body starts exactly as
// the demo does; then three ways to draw the same view are timed, each ended
// with glFinish so that the software rasteriser's work is counted:
//
// - FullFrame: the renderer's Draw and DrawStats: water reflection, sky,
//   main pass, light pass, water surface, bloom, post filter, foreground and
//   the final copy to the back buffer.
// - NoPostNoWater (reference): sky, main pass and light pass into the same
//   targets, the lit image copied to the back buffer; no reflection, no
//   water surface, no bloom, no post filter, no foreground, no statistics.
// - GBufferOnly (reference): the main pass into the geometry buffer alone.
//
// The same scene, camera and render targets serve all three; the world is
// not updated while timing, so every frame draws the same view. What still
// differs: the references skip the statistics text (a few dozen glyphs) and
// FullFrame pays for the foreground world's update (its particles).
// Mesa's software rasteriser shares its threads with whatever else runs;
// report the machine's load beside the figures.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include "DemoStart.h"
#include "Render.h"
#include "RatioReporter.h"
#include "gfx/Buffer.h"
#include "gfx/Graphics2D.h"
#include "gfx/Texture.h"
#include "platform/Window.h"
#include "render/LightPass.h"
#include "world/Renderer.h"
#include "world/World.h"

namespace {

TDemo& Demo() { return StartedDemo(); }

// Makes the target current and clears it to black, as the renderer does.
void ClearInto(TBuffer* target) {
  SetBuffer(target);
  SetColor(TVec4{0, 0, 0, 0});
  ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
  SetColor(TVec4{1, 1, 1, 1});
}

void BM_FullFrame(benchmark::State& state) {
  TRender* r = Demo().render;
  for (auto _ : state) {
    r->Draw();
    r->DrawStats();
    glFinish();
  }
}

void BM_NoPostNoWater(benchmark::State& state) {
  TRender* r = Demo().render;
  for (auto _ : state) {
    ClearInto(r->gbuffer);
    if (r->usesky) r->RenderBackground();
    RenderWorld(RENDER_ALL);
    ClearInto(r->lightbuffer);
    RenderLights(r->gbuffer);
    SetBuffer(BackBuffer());
    DrawImage(r->lightbuffer->colorbuffer[0], 0, GraphicsHeight(), GraphicsWidth(), -GraphicsHeight());
    glFinish();
  }
}

void BM_GBufferOnly(benchmark::State& state) {
  TRender* r = Demo().render;
  for (auto _ : state) {
    ClearInto(r->gbuffer);
    RenderWorld(RENDER_ALL);
    glFinish();
  }
}

BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoPostNoWater)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GBufferOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"full frame / without post-processing and water", "BM_FullFrame", "BM_NoPostNoWater"},
                        {"full frame / geometry buffer pass only", "BM_FullFrame", "BM_GBufferOnly"}});
}
