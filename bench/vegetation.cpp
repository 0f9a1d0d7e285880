// Terrain visibility and mesh-layer placement against plain references in
// the same run (needs a display: run under xvfb-run, terrains keep their
// maps as textures):
// - DetermineVisibleSectors for a terrain of 8 x 8 sectors (512 tiles,
//   sectors of 64, 3 levels) seen by a camera above it looking across it,
//   against a plain loop over the same sector window with the same sphere
//   and box tests, the same level and distance, collected into a vector of
//   pointers and sorted by distance. What still differs: the batch is a new
//   counted object with a queue per level, holds counted references to its
//   sectors, and sorts stably (ties keep their queueing order).
// - A mesh layer's full Update (limit 0) at resolution 50 and 100 against
//   resolution^2 terrain height lookups (CalcHeight) at the same cells. What
//   still differs: the layer also wraps each cell around the camera,
//   reseeds the generator and draws a yaw and an offset per cell, checks the
//   terrain edge and writes the matrix.
// - The incremental update while walking at resolution 100: per frame one
//   Update(camera, 1) with the camera moving 0.1 units along x and z (about
//   8 m/s at 60 frames a second), and the worst frame, one whole row or
//   column re-placed by every call. The counter "frame%" is the share of a
//   16.7 ms frame one call takes, in percent (wall clock over the loop).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "RatioReporter.h"
#include "core/Error.h"
#include "mesh/Primitives.h"
#include "physics/NewtonBinding.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "terrain/MeshLayer.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainBatch.h"
#include "startup/Engine.h"
#include "world/World.h"

namespace {

struct Context {
  Ref<TWorld> world;
  TTerrain* terrain = nullptr;
  TCamera* camera = nullptr;
  Context() {
    InitEngine();
    if (!InitNewton()) throw FatalError("the physics library must sit beside the bench");
    if (!CreateGraphicsWindow(64, 64, 0, 60, GRAPHICS_HIDDEN)) throw FatalError("no window (run under xvfb-run)");
    world = new TWorld();
    terrain = CreateTerrain(512, 1.0f);
    if (!terrain) throw FatalError("no terrain");
    for (int x = 0; x <= 512; ++x)
      for (int y = 0; y <= 512; ++y)
        terrain->SetHeight(x, y, 0.5f + 0.25f * std::sin(float(x) * 0.031f) * std::cos(float(y) * 0.017f), 0);
    if (terrain->Build(64, 3) != 1 || terrain->sectors != 8) throw FatalError("no 8 x 8 sectors");
    // Above the terrain's -z edge, looking across it and down a little: most
    // sectors lie in the window, a good part of them outside the view.
    camera = CreateCamera();
    camera->farRange = 600;
    camera->viewport[2] = camera->viewport[3] = 200;
    camera->viewportSpecified = 1;
    camera->SetPosition(Vec3(0, 120, -240));
    camera->SetRotation(Vec3(20, 0, 0));
    camera->UpdateViewport();
    camera->UpdateFrustum();
  }
};

Context& Ctx() {
  static Context context;
  return context;
}

// --- Visible sectors -----------------------------------------------------------------------

void BM_VisibleSectors_Terrain(benchmark::State& state) {
  Context& c = Ctx();
  size_t seen = 0;
  for (auto _ : state) {
    Ref<TTerrainBatch> batch = c.terrain->DetermineVisibleSectors(c.camera);
    seen = batch->sectorDrawQueue.size();
    benchmark::DoNotOptimize(batch.Get());
  }
  state.counters["sectors"] = double(seen);
}

void BM_VisibleSectors_PlainLoop(benchmark::State& state) {
  Context& c = Ctx();
  TTerrain& t = *c.terrain;
  TCamera& cam = *c.camera;
  struct Seen {
    float dist;
    TSector* sector;
    int level;
  };
  std::vector<Seen> seen;
  for (auto _ : state) {
    seen.clear();
    const TVec3 lod = cam.mat.Translation();
    const float r = float(t.resolution), m = t.meterspertile, s = float(t.sectors);
    const auto at = [&](float v) { return (v / m + r * 0.5f) / r * s; };
    const int x0 = std::max(0, int(std::floor(at(cam.aabb.x0)))),
              x1 = std::min(t.sectors - 1, int(std::ceil(at(cam.aabb.x1))));
    const int y0 = std::max(0, int(std::floor(at(cam.aabb.z0)))),
              y1 = std::min(t.sectors - 1, int(std::ceil(at(cam.aabb.z1))));
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y) {
        TSector* sec = t.Sector(x, y);
        const TVec3 centre{sec->aabb.cx, sec->aabb.cy, sec->aabb.cz};
        if (cam.CullsPoint(centre, sec->aabb.radius) || cam.CullsAABB(sec->aabb)) continue;
        const float d = PointDistance(sec->center, lod) / float(LODDistance) / m;
        sec->dist = PointDistanceSqrd(lod, centre);
        seen.push_back(Seen{sec->dist, sec, std::min(int(d), t.detaillevels - 1)});
      }
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.dist < b.dist; });
    benchmark::DoNotOptimize(seen.data());
  }
  state.counters["sectors"] = double(seen.size());
}

// --- Mesh layers ------------------------------------------------------------------------------

TMeshLayer* Layer(int resolution) {
  Context& c = Ctx();
  TMeshLayer* l = CreateMeshLayer(CreateCube(), c.terrain, resolution, 200, 8);
  if (!l) throw FatalError("no mesh layer");
  return l;
}

void BM_LayerUpdate_Layer(benchmark::State& state) {
  Context& c = Ctx();
  TMeshLayer* l = Layer(int(state.range(0)));
  c.camera->SetPosition(Vec3(10, 120, 20));
  for (auto _ : state) l->Update(c.camera, 0);
  l->Free();
}

void BM_LayerUpdate_HeightLookups(benchmark::State& state) {
  Context& c = Ctx();
  const int r = int(state.range(0));
  const float a = 200, cx = 10, cz = 20;
  for (auto _ : state) {
    float sum = 0;
    for (int x = 0; x < r; ++x)
      for (int z = 0; z < r; ++z)
        sum +=
            c.terrain->CalcHeight(cx + a * (float(x) / float(r - 1) - 0.5f), cz + a * (float(z) / float(r - 1) - 0.5f));
    benchmark::DoNotOptimize(sum);
  }
}

constexpr double kFrameSeconds = 1.0 / 60.0;

// The share of a 60 Hz frame that one iteration took, in percent.
double FrameShare(const benchmark::State& state, std::chrono::steady_clock::duration spent) {
  const double seconds = std::chrono::duration<double>(spent).count();
  return state.iterations() ? seconds / double(state.iterations()) / kFrameSeconds * 100.0 : 0.0;
}

void BM_LayerWalk(benchmark::State& state) {
  Context& c = Ctx();
  TMeshLayer* l = Layer(100);
  float x = -100, z = -100;
  c.camera->SetPosition(Vec3(x, 120, z));
  l->Update(c.camera, 0);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    x += 0.1f, z += 0.1f;
    if (x > 100) x = -100, z = -100;
    c.camera->mat.tx = x;
    c.camera->mat.tz = z;
    l->Update(c.camera, 1);
  }
  state.counters["frame%"] = FrameShare(state, std::chrono::steady_clock::now() - start);
  l->Free();
}

void BM_LayerWorstFrame(benchmark::State& state) {
  Context& c = Ctx();
  TMeshLayer* l = Layer(100);
  c.camera->SetPosition(Vec3(10, 120, 20));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Every row and column moved: each call re-places a whole one.
    l->Reset();
    l->Update(c.camera, 1);
  }
  state.counters["frame%"] = FrameShare(state, std::chrono::steady_clock::now() - start);
  l->Free();
}

}  // namespace

BENCHMARK(BM_VisibleSectors_Terrain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisibleSectors_PlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayerUpdate_Layer)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayerUpdate_HeightLookups)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayerWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayerWorstFrame)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return RunWithRatios(
      argc, argv,
      {{"DetermineVisibleSectors / plain sphere+box loop", "BM_VisibleSectors_Terrain", "BM_VisibleSectors_PlainLoop"},
       {"mesh layer Update r=50 / height lookups", "BM_LayerUpdate_Layer/50", "BM_LayerUpdate_HeightLookups/50"},
       {"mesh layer Update r=100 / height lookups", "BM_LayerUpdate_Layer/100", "BM_LayerUpdate_HeightLookups/100"}});
}
