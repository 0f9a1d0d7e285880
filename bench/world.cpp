// Matrix updates of entity hierarchies against a flat reference in the same
// run: the same products (parent matrix times TRS) and the same world box
// (a point box at each node's position, as a pivot has) over arrays in
// parent-first order, with no entities, lists or follow-up work. The ratio
// shows what the hierarchy walk and its checks cost.
// What still differs: each pivot is an object of 960 bytes (made one after
// another in the entity pool), reached from its parent through its child
// list, and its update reads and writes four cache lines of it; it also
// checks for a physics body, an update callback and scene-graph filing.
// The flat arrays hold about 150 bytes per node. A 10,000-deep chain of
// pivots spreads over about 10 MB and touches about 2.5 MB, beyond the
// core's 2 MB cache, while the flat arrays (about 1.5 MB) fit in it; and the
// walk learns each next pivot only from the one before, so each step waits
// for a line that the flat loop finds next to the last.
#include <benchmark/benchmark.h>

#include <vector>

#include "RatioReporter.h"
#include "core/AABB.h"
#include "core/Error.h"
#include "core/MathKernels.h"
#include "core/Mat4.h"
#include "physics/NewtonBinding.h"
#include "startup/Engine.h"
#include "entity/Pivot.h"
#include "world/World.h"

namespace {
struct Flat {
  std::vector<int> parent;  // -1 for the root; parents come before children
  std::vector<TVec3> pos;
  std::vector<TQuat> rot;
  std::vector<TVec3> scl;
  std::vector<TMat4> mat;
  std::vector<TAABB> box;

  int Add(int p, int i) {
    parent.push_back(p);
    pos.push_back(Vec3(float(i % 7), 1, 0.5f));
    rot.push_back(Vec3(0, float(i % 13), 0).ToQuat());
    scl.push_back(Vec3(1, 1, 1));
    mat.push_back(TMat4::Identity());
    box.emplace_back();
    return int(parent.size()) - 1;
  }
  void Update() {
    TMat4 trs;
    const TMat4 identity = TMat4::Identity();
    for (size_t i = 0; i < parent.size(); ++i) {
      trs.MakeTransRotScale(pos[i], rot[i], scl[i]);
      const TMat4& p = parent[i] < 0 ? identity : mat[size_t(parent[i])];
      AffineMatrixMultiply(p.Pointer(), trs.Pointer(), mat[i].Pointer());
      // The point box at the node's position, as a pivot's update writes it.
      TAABB& b = box[i];
      b.x0 = b.x1 = b.cx = mat[i].tx;
      b.y0 = b.y1 = b.cy = mat[i].ty;
      b.z0 = b.z1 = b.cz = mat[i].tz;
      b.w = b.h = b.d = b.radius = 0;
    }
  }
};

// A tree of `count` nodes, each with up to `fanout` children (breadth first);
// fanout 1 makes a chain.
void Build(int count, int fanout, Flat& flat, std::vector<TEntity*>& entities) {
  for (int i = 0; i < count; ++i) {
    const int p = i == 0 ? -1 : (i - 1) / fanout;
    flat.Add(p, i);
    TPivot* e = CreatePivot(p < 0 ? nullptr : entities[size_t(p)]);
    e->position = flat.pos.back();
    e->quaternion = flat.rot.back();
    entities.push_back(e);
  }
}

struct Scene {
  Ref<TWorld> world;
  Flat flat;
  std::vector<TEntity*> entities;
  Scene(int count, int fanout) {
    InitEngine();
    if (!InitNewton()) throw FatalError("libnewton.so did not load beside the benchmark");
    world = new TWorld();
    Build(count, fanout, flat, entities);
  }
  ~Scene() { FreeWorld(world); }
};

void BM_EntitySubtree1000(benchmark::State& state) {
  Scene s(1000, 10);
  for (auto _ : state) {
    s.entities[0]->UpdateMatrix(1);
    benchmark::DoNotOptimize(s.entities.back()->mat);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_FlatSubtree1000(benchmark::State& state) {
  Scene s(1000, 10);
  for (auto _ : state) {
    s.flat.Update();
    benchmark::DoNotOptimize(s.flat.mat.back());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_EntityChain(benchmark::State& state) {
  const int depth = int(state.range(0));
  Scene s(depth, 1);
  for (auto _ : state) {
    s.entities[0]->UpdateMatrix(1);
    benchmark::DoNotOptimize(s.entities.back()->mat);
  }
  state.SetItemsProcessed(state.iterations() * depth);
}

void BM_FlatChain(benchmark::State& state) {
  const int depth = int(state.range(0));
  Scene s(depth, 1);
  for (auto _ : state) {
    s.flat.Update();
    benchmark::DoNotOptimize(s.flat.mat.back());
  }
  state.SetItemsProcessed(state.iterations() * depth);
}
}  // namespace

BENCHMARK(BM_EntitySubtree1000);
BENCHMARK(BM_FlatSubtree1000);
BENCHMARK(BM_EntityChain)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FlatChain)->Arg(1000)->Arg(10000);

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"subtree 1000 / flat", "BM_EntitySubtree1000", "BM_FlatSubtree1000"},
                        {"chain 1k / flat", "BM_EntityChain/1000", "BM_FlatChain/1000"},
                        {"chain 10k / flat", "BM_EntityChain/10000", "BM_FlatChain/10000"}});
}
