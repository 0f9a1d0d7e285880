// The water surface pass of the demo (the water drawn over the lit scene,
// the pass the water shader runs in) at 640 x 480, at 16 views of the
// demo's generated scene: the player start and 15 views over the river,
// from a seeded draw of places where the ground lies under the water, of
// heights over the surface, headings and pitches (some look across the
// river, some down into it, so that the water fills the frame). Needs a
// display and the demo's assets: run under xvfb-run from the bin folder.
//
// With --reference=FILE (a water fragment shader, e.g. an earlier version
// of assets/shaders/water.frag taken from git), each view is timed with the
// demo's own water shader and with FILE's, and before timing the two are
// compared pixel for pixel at every view: the water's colour and its glint
// (the bloom source), both read back from Mesa. The ratio printed per view
// is ours / FILE's.
//
// A timed iteration draws the water world into the water target once and
// waits for it (glFinish); the scene, its depth, the reflection and the
// clock stay as the last full frame at that view left them, so both
// shaders shade the same pixels from the same textures. Run as README
// "Benchmarks" says (LP_NUM_THREADS=0, pinned, random interleaving,
// repetitions): the views are independent benchmarks, so interleaving
// spreads the machine's load over both shaders alike.
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DemoStart.h"
#include "ProcessScene.h"
#include "Render.h"
#include "RatioReporter.h"
#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "gfx/Pixmap.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/Uniform.h"
#include "mesh/Mesh.h"
#include "render/Camera.h"
#include "entity/EntityFunctions.h"
#include "entity/WorldSwitch.h"
#include "terrain/Terrain.h"
#include "world/World.h"

namespace {

constexpr int kViews = 16;

struct View {
  TVec3 position, rotation;
};

TDemo& Demo() { return StartedDemo(); }

// The player's start, then views over the river: a place where the ground
// lies at least half a metre under the water, 1.5 to 12 m over the
// surface, any heading, looking 5 to 60 degrees down.
const std::vector<View>& Views() {
  static const std::vector<View> views = [] {
    TRender* r = Demo().render;
    std::vector<View> v;
    v.push_back({EntityPosition(r->camera, 1), EntityRotation(r->camera, 1)});
    auto* terrain = static_cast<TTerrain*>(*CurrentWorld()->terrains.begin());
    const float half = terrain->size * 0.45f;
    std::mt19937 random(76);
    std::uniform_real_distribution<float> across(-half, half), height(1.5f, 12), heading(-180, 180), pitch(5, 60);
    while (int(v.size()) < kViews) {
      const float x = across(random), z = across(random);
      if (terrain->CalcHeight(x, z) > WaterHeight - 0.5f) continue;
      v.push_back({TVec3{x, WaterHeight + height(random), z}, TVec3{pitch(random), heading(random), 0}});
    }
    return v;
  }();
  return views;
}

Ref<TShader> ours, reference;

TMaterial* WaterMaterial() { return Demo().render->waterplane->ground->material; }

// A full frame at the view with the given water shader, three times (the
// occlusion queries of a still view settle), so that the water's textures
// and uniforms are this shader's and this view's.
void FrameAt(const View& view, TShader* shader) {
  TRender* r = Demo().render;
  WaterMaterial()->shader = shader;
  PositionEntity(r->camera, view.position, 1);
  RotateEntity(r->camera, view.rotation, 1);
  for (int i = 0; i < 3; ++i) r->Draw();
  glFinish();
}

void DrawWater() {
  TRender* r = Demo().render;
  SetBuffer(r->waterbuffer);
  WorldSwitch inWater(r->waterworld);
  RenderWorld(RENDER_ALL);
}

void WaterPass(benchmark::State& state, int view, const Ref<TShader>* shader) {
  FrameAt(Views()[size_t(view)], *shader);
  for (auto _ : state) {
    DrawWater();
    glFinish();
  }
}

struct Difference {
  long pixels = 0, differing = 0;
  int largest = 0;
};

void Compare(const Ref<TPixmap>& before, const Ref<TPixmap>& after, Difference& d) {
  if (!before || !after) return;
  for (int y = 0; y < after->Height(); ++y)
    for (int x = 0; x < after->Width(); ++x) {
      const uint32_t a = ReadPixel(before, x, y), b = ReadPixel(after, x, y);
      ++d.pixels;
      if (a == b) continue;
      ++d.differing;
      for (int shift = 0; shift < 32; shift += 8)
        d.largest = std::max(d.largest, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
    }
}

// The water pass at the view with the given shader, over the scene of the
// last full frame: the water's colour and its glint as read back.
struct Water {
  Ref<TPixmap> colour, glint;
};
Water WaterWith(TShader* shader, const std::string& label) {
  TRender* r = Demo().render;
  WaterMaterial()->shader = shader;
  // Once uncounted: the first pass with a shader also compiles its code.
  DrawWater();
  glFinish();
  CALLGRIND_TOGGLE_COLLECT;
  DrawWater();
  glFinish();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(label.c_str());
  return {r->waterbuffer->colorbuffer[0]->GetPixels(),
          r->gbuffer->colorbuffer[1] ? r->gbuffer->colorbuffer[1]->GetPixels() : nullptr};
}

// Under callgrind (valgrind --tool=callgrind --collect-atstart=no), each of
// these water passes is counted alone and dumped under its view and side.
// Prints, view by view, how many pixels of the water's colour and of its
// glint differ between the two shaders, and the largest difference of a
// channel; returns the number of views with any difference. Both shade the
// same frame: one full frame at the view, then the water pass with each
// (the sun's position, which the frame gives our shader, copied to the
// reference's).
int ComparePixels() {
  int views = 0;
  for (size_t i = 0; i < Views().size(); ++i) {
    FrameAt(Views()[i], ours);
    float sun[3] = {0, 0, 0};
    glGetUniformfv(GLuint(ours->program), glGetUniformLocation(GLuint(ours->program), "sunposition"), sun);
    SetShader(reference);
    SetShaderVec3(reference, "sunposition", TVec3{sun[0], sun[1], sun[2]});
    const std::string view = "view " + std::to_string(i);
    const Water mine = WaterWith(ours, view + " ours"), theirs = WaterWith(reference, view + " reference");
    WaterMaterial()->shader = ours;
    SetShader(nullptr);
    Difference c, g;
    Compare(theirs.colour, mine.colour, c);
    Compare(theirs.glint, mine.glint, g);
    const View& v = Views()[i];
    std::printf("view %2zu (%.1f, %.1f, %.1f; pitch %.1f, heading %.1f): colour %ld of %ld pixels differ (largest %d), "
                "glint %ld of %ld (largest %d)\n",
                i, double(v.position.x), double(v.position.y), double(v.position.z), double(v.rotation.x),
                double(v.rotation.y), c.differing, c.pixels, c.largest, g.differing, g.pixels, g.largest);
    if (c.differing || g.differing) ++views;
  }
  std::printf("%d of %zu views differ\n", views, Views().size());
  return views;
}

}  // namespace

int main(int argc, char** argv) {
  std::string referencePath;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--reference=", 12) == 0)
      referencePath = argv[i] + 12;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;

  ours = WaterMaterial()->shader;
  if (!ours) {
    std::fprintf(stderr, "the demo's water has no shader\n");
    return 1;
  }
  std::vector<std::vector<std::string>> ratios;
  for (int v = 0; v < kViews; ++v) {
    const std::string name = "WaterPass/" + std::to_string(v);
    benchmark::RegisterBenchmark(name.c_str(), [v](benchmark::State& s) { WaterPass(s, v, &ours); })
        ->Unit(benchmark::kMillisecond);
  }
  if (!referencePath.empty()) {
    reference = LoadShader("abstract::water.vert", referencePath, "", 0);
    if (!reference) {
      std::fprintf(stderr, "%s did not load\n", referencePath.c_str());
      return 1;
    }
    ComparePixels();
    for (int v = 0; v < kViews; ++v) {
      const std::string name = "WaterPassReference/" + std::to_string(v);
      benchmark::RegisterBenchmark(name.c_str(), [v](benchmark::State& s) { WaterPass(s, v, &reference); })
          ->Unit(benchmark::kMillisecond);
      ratios.push_back({"view " + std::to_string(v) + ": water pass / the reference's", "WaterPass/" + std::to_string(v),
                        name});
    }
  }
  return RunWithRatios(argc, argv, ratios);
}
