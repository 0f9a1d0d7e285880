// A camera finding and queueing what it sees (DetermineVisibleObjects), in
// the same run:
// - through the scene graph with 10,000 boxes in the world against 1,000,
//   the same 100 of them in view each time: the graph should make the cost
//   follow what is seen, not what exists;
// - through the scene graph against the world's entity list (the world's
//   usescenegraph switched off), with 1,000 and 10,000 boxes.
// Still different: nothing. Both ways run the same per-entity tests and
// queue the same 100 instances into the one shared surface's batch; the
// entity list also meets the camera itself. Each run also empties the
// per-pass update lists the way a pass begins, so that the occlusion
// candidates do not pile up. No GL context: no query is issued.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "RatioReporter.h"
#include "core/Error.h"
#include "mesh/Batch.h"
#include "mesh/MeshFunctions.h"
#include "physics/NewtonBinding.h"
#include "render/Camera.h"
#include "startup/Engine.h"
#include "world/World.h"
#include "world/detail/CubeSurface.h"

namespace {
constexpr int kVisible = 100;
constexpr float kHalf = 2048;  // the scene graph covers -2048..2048
constexpr float kFar = 200;    // the camera's range

struct Scene {
  Ref<TWorld> world;
  Ref<TCamera> camera;
  Ref<TSurface> cube = new TCubeSurface();

  explicit Scene(int count) {
    InitEngine();
    if (!InitNewton()) throw FatalError("the physics library must sit beside the bench");
    world = new TWorld();
    std::mt19937 rng(11);
    // kVisible boxes well inside the view (the camera at the origin looks
    // along +z, 90 degrees wide, 60 high), the rest beyond its range.
    std::uniform_real_distribution<float> depth(20, kFar - 20), side(-0.35f, 0.35f);
    std::uniform_real_distribution<float> anywhere(-kHalf + 1, kHalf - 1);
    for (int i = 0; i < count; ++i) {
      TVec3 p;
      if (i < kVisible) {
        const float z = depth(rng);
        p = Vec3(side(rng) * z, side(rng) * z * 0.5f, z);
      } else {
        do p = Vec3(anywhere(rng), 0, anywhere(rng));
        while (p.x * p.x + p.z * p.z < (1.6f * kFar) * (1.6f * kFar));
      }
      Ref<TMesh> m = CreateMesh();
      m->surfaces.AddLast(cube);
      m->localAABB = TAABB{};
      m->localAABB->x0 = m->localAABB->y0 = m->localAABB->z0 = -0.5f;
      m->localAABB->x1 = m->localAABB->y1 = m->localAABB->z1 = 0.5f;
      m->localAABB->Update();
      m->SetPosition(p);
    }
    world->Render(RENDER_ALL);  // files every box in the scene graph
    camera = CreateCamera();
    camera->SetViewport(0, 0, 800, 600);
    CameraRange(camera, 0.1f, kFar);
    camera->UpdateViewport();
    camera->UpdateFrustum();
    world->renderelements = 63;
    CurrentCamera = camera;
  }
  ~Scene() {
    CurrentCamera = nullptr;
    camera->ClearDrawQueues();
    FreeWorld(world);
  }
  // One search; the number of instances it queued.
  int Run() {
    camera->ResetUpdateLists();
    CurrentCullTicks += 1;
    camera->DetermineVisibleObjects();
    return cube->batch->instance_count;
  }
};

void Visible(benchmark::State& state, int usescenegraph) {
  Scene s(int(state.range(0)));
  s.world->usescenegraph = usescenegraph;
  if (s.Run() != kVisible) {
    state.SkipWithError("the camera does not see exactly the boxes placed in view");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(s.Run());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DetermineVisibleObjects_SceneGraph(benchmark::State& state) { Visible(state, 1); }
void BM_DetermineVisibleObjects_EntityList(benchmark::State& state) { Visible(state, 0); }

BENCHMARK(BM_DetermineVisibleObjects_SceneGraph)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetermineVisibleObjects_EntityList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"scene graph, 10,000 boxes / 1,000 (100 in view)", "BM_DetermineVisibleObjects_SceneGraph/10000",
                         "BM_DetermineVisibleObjects_SceneGraph/1000"},
                        {"entity list, 10,000 boxes / 1,000 (100 in view)", "BM_DetermineVisibleObjects_EntityList/10000",
                         "BM_DetermineVisibleObjects_EntityList/1000"},
                        {"scene graph / entity list, 10,000 boxes", "BM_DetermineVisibleObjects_SceneGraph/10000",
                         "BM_DetermineVisibleObjects_EntityList/10000"},
                        {"scene graph / entity list, 1,000 boxes", "BM_DetermineVisibleObjects_SceneGraph/1000",
                         "BM_DetermineVisibleObjects_EntityList/1000"}});
}
