// The scene graph against plain references in the same run:
// - re-insertion of N moved entities at the render (1,000, 10,000 and 100,000
//   of them: 0.4 to 40 a cell), against a vector grid that unfiles and
//   refiles N boxes: the same unit boxes (the same start points and moves,
//   drawn from one generator and seed) into the same 50 x 50 cells, in the
//   order the render takes them; in both the boxes are made before the timing
//   starts (a matrix update leaves each moved entity's new box on the world's
//   queue, and the render files from there without reading the entity). Both
//   keep what filing must keep in a grid that the cameras cull cell by cell:
//   each box's filed extents and cells, each cell's box grown by what comes
//   in, a full-refit mark when a box that reached a face of it leaves, one
//   place in the refit queue, and the list of non-empty cells, which both
//   link through the cells by index, so that a move that empties one cell and
//   fills another (most moves at 1,000) relinks a few integers; the refits
//   themselves wait, in both, for a traversal that looks at the cell (none
//   here). (Until the grid kept these it did about 30% less: the graph's
//   re-filing of 100,000 cost 1.8 to 2.0 times its CPU time, against 1.3
//   times since. Until the graph linked its non-empty cells by index, each
//   such move freed one link on the heap and allocated another, and its
//   re-filing of 1,000 cost 3.0 to 4.7 times the grid's.) The graph keeps
//   each filed node as a record in an array of its own and, per cell, one
//   line at an address computed from the cell's index (its box, count, marks,
//   row and column, place in the refit queue, neighbours in the non-empty
//   list and where its items lie) and its items (record numbers, grouped by
//   id) in an array of the cell's own, as the grid's cells keep theirs, so
//   that a move reads the queue entry (with the node's record number, which
//   the matrix update copied from the entity), the record, and the two cells'
//   lines and the items it looks through. Still different, against the graph:
//   the record and cells are the graph's, which the moves between renders
//   (entity matrices, boxes, surfaces: several MB) have pushed out of the
//   core's cache, while the grid's cells and the boxes it was just given stay
//   there; the graph checks that the queue's record is still the node's and
//   that the box is finite, marks the cells' rows and columns for the
//   cameras' range of cells (once a cell until the next traversal), and keeps
//   one group per id (one list holds every id in the grid; the bench files
//   one id); a moved mesh would collect its lights if any light could reach a
//   mesh (none here); and the moves come in the same order at every
//   iteration, so that each box is filed last in its new cell and leaves it
//   first: the grid's search finds the leaving item at the front of its cell,
//   where the graph's (which fills a leaving item's place with the cell's
//   last) looks further. Against the grid: it keeps each box's cells in a
//   vector of its own on the heap (a lean grid, keeping them in place, runs
//   in 0.6 to 0.9 of its time), and it shifts the items after a leaving one
//   where the graph moves the last one into its place. The entity grid reads
//   the real entities' boxes and no more. The grid after the same moves makes
//   the graph run's moves in its pauses as well (a scene of as many meshes),
//   so that its cells meet the cache those moves leave, as the graph's do:
//   the cache then differs no more, the work still does as above. Of each of
//   its two cells a move reads the cell's line and the items it looks
//   through, where the grid reads its cell (vector header, box, links, marks)
//   and its items. (Until the graph kept its cells so, a cell kept sixteen
//   items in a block of two lines with its box and the ends of its id groups
//   and spilled more into an array of its own, and kept its marks, that array
//   and its row and column in tables apart: at 100,000 meshes, 40 a cell, a
//   move read three lines more, and the cost grew from 10,000 to 100,000
//   faster than the grid's.) Asking for the cells some entries ahead
//   (software prefetch) did not pay.
//   The timed steps are functions of their own, for callgrind:
//   valgrind --tool=callgrind --toggle-collect='*TimedRender*' (the graph)
//   or '*TimedRefile*' (the grids) bench_scene --benchmark_filter=...
// - the visible-node traversal of N entities over 50 x 50 cells, seeing a
//   quarter of the world, against a loop over the real entities' boxes and
//   against one over a contiguous copy of those boxes, each testing every box
//   against the view box. Still different: the graph tests cells (their
//   fitted boxes) and hands out every shown node of a cell in view through a
//   callback, while the loops test each box and only count.
// - line picks through the graph (a short pick inside one cell among 20
//   meshes; a pick along the world's diagonal among N meshes), against the
//   same pick with the graph switched off, which tests every mesh; and the
//   short pick in a world of N other meshes against the same pick in a world
//   without them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "core/Error.h"
#include "mesh/MeshFunctions.h"
#include "physics/NewtonBinding.h"
#include "render/Camera.h"
#include "startup/Engine.h"
#include "world/LinePick.h"
#include "entity/SceneGraph.h"
#include "world/World.h"
#include "world/detail/CubeSurface.h"

namespace {
constexpr float kHalf = 2048;  // the graph covers -2048..2048

// A camera that sees the boxes meeting its view box.
class ViewBoxCamera : public TCamera {
public:
  int CullsAABB(const TAABB& aabb) override { return view.Intersects(aabb, 0) ? 0 : 1; }
  TAABB view;
};

TAABB Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  TAABB b;
  b.x0 = x0, b.y0 = y0, b.z0 = z0, b.x1 = x1, b.y1 = y1, b.z1 = z1;
  b.Update();
  return b;
}

struct Scene {
  Ref<TWorld> world;
  std::vector<TMesh*> meshes;
  std::mt19937 rng{7};

  Scene() {
    InitEngine();
    if (!InitNewton()) throw FatalError("the physics library must sit beside the bench");
    world = new TWorld();
  }
  ~Scene() { FreeWorld(world); }

  TMesh* Add(const TVec3& p) {
    TMesh* m = CreateMesh();
    m->surfaces.AddLast(new TCubeSurface());
    m->localAABB = Box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
    m->SetPosition(p);
    meshes.push_back(m);
    return m;
  }
  TVec3 RandomPoint() {
    std::uniform_real_distribution<float> u(-kHalf + 1, kHalf - 1);
    const float x = u(rng), z = u(rng);  // in this order, as the grid reference draws them
    return Vec3(x, 0, z);
  }
  void Fill(int n) {
    for (int i = 0; i < n; ++i) Add(RandomPoint());
    world->Render(RENDER_ALL);
  }
  // Moves every mesh to a random point (from a fixed set, made on first use).
  void MoveAll() {
    if (targets.empty())
      for (size_t i = 0; i < meshes.size() * 2; ++i) targets.push_back(RandomPoint());
    for (TMesh* m : meshes) m->SetPosition(targets[nextTarget++ % targets.size()]);
  }
  std::vector<TVec3> targets;
  size_t nextTarget = 0;
};

// The reference grid: per cell a vector of box indices, with the upkeep
// that filing must do in any grid the cameras cull by cell (as the graph's
// cells do): each cell's box grows with what is filed in it, a cell left by
// a box that reached a face of its box is marked for a full refit, a cell
// changed is queued once for its refit, and the cells holding boxes are
// kept in a list (linked through the cells, as the graph's links do); each
// box keeps the extents it was filed with, to test the faces when it
// leaves. The refits themselves wait, in both, for a traversal (none here).
struct VectorGrid {
  struct Cell {
    std::vector<int> items;
    float box[6];  // x0, y0, z0, x1, y1, z1
    int prev = -1, next = -1;  // in the list of non-empty cells
    bool queued = false, full = false;
  };
  int res = 50;
  float cell = 2 * kHalf / 50;
  std::vector<Cell> cells = std::vector<Cell>(size_t(res * res));
  std::vector<std::vector<int>> filed;  // the cells each box is in
  std::vector<std::array<float, 6>> extents;  // the box each was filed with
  std::vector<int> updatelist;
  int nonempty = -1;
  void Resize(int n) {
    filed.resize(size_t(n));
    extents.resize(size_t(n));
  }
  int Index(float v) const { return std::clamp(int((v + kHalf) / cell), 0, res - 1); }
  void Queue(int c) {
    Cell& k = cells[size_t(c)];
    if (k.queued) return;
    k.queued = true;
    updatelist.push_back(c);
  }
  void Unfile(int i) {
    const std::array<float, 6>& e = extents[size_t(i)];
    for (int c : filed[size_t(i)]) {
      Cell& k = cells[size_t(c)];
      std::vector<int>& v = k.items;
      v.erase(std::find(v.begin(), v.end(), i));
      if (v.empty()) {
        (k.prev >= 0 ? cells[size_t(k.prev)].next : nonempty) = k.next;
        if (k.next >= 0) cells[size_t(k.next)].prev = k.prev;
        k.prev = k.next = -1;
      } else if (e[0] <= k.box[0] || e[1] <= k.box[1] || e[2] <= k.box[2] || e[3] >= k.box[3] ||
                 e[4] >= k.box[4] || e[5] >= k.box[5]) {
        Queue(c);
        k.full = true;
      }
    }
    filed[size_t(i)].clear();
  }
  void File(int i, const TAABB& b) {
    const std::array<float, 6> e = {b.x0, b.y0, b.z0, b.x1, b.y1, b.z1};
    extents[size_t(i)] = e;
    for (int x = Index(b.x0); x <= Index(b.x1); ++x)
      for (int z = Index(b.z0); z <= Index(b.z1); ++z) {
        const int c = x * res + z;
        Cell& k = cells[size_t(c)];
        if (k.items.empty()) {
          std::copy(e.begin(), e.end(), k.box);
          k.next = nonempty;
          if (nonempty >= 0) cells[size_t(nonempty)].prev = c;
          nonempty = c;
        } else {
          for (int a = 0; a < 3; ++a) {
            k.box[a] = std::min(k.box[a], e[size_t(a)]);
            k.box[a + 3] = std::max(k.box[a + 3], e[size_t(a + 3)]);
          }
        }
        k.items.push_back(i);
        Queue(c);
        filed[size_t(i)].push_back(c);
      }
  }
};

// The timed steps of the re-insertion benchmarks, each a function of its
// own so that callgrind can count their instructions alone.
[[gnu::noinline]] void TimedRender(TWorld* world) { world->Render(RENDER_ALL); }
// Files every box again, in the order the render takes them (the most
// recently moved first).
[[gnu::noinline]] void TimedRefile(VectorGrid& g, const TAABB* boxes, int n) {
  for (int i = n; i-- > 0;) {
    g.Unfile(i);
    g.File(i, boxes[size_t(i)]);
  }
  benchmark::ClobberMemory();
}

void BM_ReinsertMoved_SceneGraph(benchmark::State& state) {
  Scene s;
  s.Fill(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    s.MoveAll();
    state.ResumeTiming();
    TimedRender(s.world);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Entities that move a little, within their cells: filed in place.
void BM_ReinsertWithinCells_SceneGraph(benchmark::State& state) {
  Scene s;
  s.Fill(int(state.range(0)));
  float d = 0.001f;
  for (auto _ : state) {
    state.PauseTiming();
    d = -d;
    for (TMesh* m : s.meshes) {
      TVec3 p = m->mat.Translation();
      p.y += d;
      m->SetPosition(p);
    }
    state.ResumeTiming();
    s.world->Render(RENDER_ALL);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The vector grid again, re-filing the real moved entities from their own
// boxes, in the order the render takes them (the most recently moved first).
void BM_ReinsertMoved_EntityGrid(benchmark::State& state) {
  Scene s;
  s.Fill(int(state.range(0)));
  const int n = int(s.meshes.size());
  VectorGrid g;
  g.Resize(n);
  for (int i = 0; i < n; ++i) g.File(i, s.meshes[size_t(i)]->aabb);
  for (auto _ : state) {
    state.PauseTiming();
    s.MoveAll();
    state.ResumeTiming();
    for (int i = n; i-- > 0;) {
      g.Unfile(i);
      g.File(i, s.meshes[size_t(i)]->aabb);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The same boxes as the scene graph's run: unit boxes at the same start
// points and the same moves (the scene's generator, seed and target
// cycle), filed again in the order the render takes them. With a scene
// given, its meshes take the graph run's moves in each pause as well.
void ReinsertInVectorGrid(benchmark::State& state, Scene* scene) {
  const int n = int(state.range(0));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-kHalf + 1, kHalf - 1);
  auto point = [&] {
    const float x = u(rng), z = u(rng);
    return Vec3(x, 0, z);
  };
  auto unitBox = [](const TVec3& p) { return Box(p.x - 0.5f, -0.5f, p.z - 0.5f, p.x + 0.5f, 0.5f, p.z + 0.5f); };
  VectorGrid g;
  g.Resize(n);
  std::vector<TAABB> boxes(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    boxes[size_t(i)] = unitBox(point());
    g.File(i, boxes[size_t(i)]);
  }
  std::vector<TVec3> targets;
  for (int i = 0; i < 2 * n; ++i) targets.push_back(point());
  size_t nextTarget = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (scene) {
      scene->MoveAll();
      scene->world->nodeupdatelist.Clear();
    }
    for (int i = 0; i < n; ++i) boxes[size_t(i)] = unitBox(targets[nextTarget++ % targets.size()]);
    state.ResumeTiming();
    TimedRefile(g, boxes.data(), n);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ReinsertMoved_VectorGrid(benchmark::State& state) { ReinsertInVectorGrid(state, nullptr); }

// The grid after the same moves: a scene of as many meshes (at the same
// points, from the same generator) takes the graph run's SetPosition calls
// in each pause (their matrices, boxes, surfaces and the world's queue), so
// that the grid's cells and lists meet the cache those moves leave behind,
// as the graph's records and blocks do. The work timed is the grid's alone.
void BM_ReinsertMoved_VectorGridAfterMoves(benchmark::State& state) {
  Scene s;
  s.Fill(int(state.range(0)));
  ReinsertInVectorGrid(state, &s);
}

int CountNode(Object*, Object* extra, int) {
  ++*reinterpret_cast<int*>(static_cast<void*>(extra));
  return 0;
}

void BM_VisibleTraversal_SceneGraph(benchmark::State& state) {
  Scene s;
  s.Fill(int(state.range(0)));
  Ref<ViewBoxCamera> camera(new ViewBoxCamera());
  camera->projMode = 0;
  OcclusionCulling(0);
  // A view over a quarter of the world.
  camera->view = Box(-kHalf, -100, -kHalf, 0, 100, 0);
  int counter = 0;
  Object* extra = reinterpret_cast<Object*>(static_cast<void*>(&counter));
  for (auto _ : state) {
    counter = 0;
    s.world->scenegraph->ForEachVisibleNodeDo(camera, CountNode, extra);
    benchmark::DoNotOptimize(counter);
  }
  OcclusionCulling(1);
  state.counters["visible"] = counter;
  state.SetItemsProcessed(state.iterations() * state.range(0));
  camera->Free();
}

void BM_VisibleTraversal_EntityLoop(benchmark::State& state) {
  Scene s;
  s.Fill(int(state.range(0)));
  const TAABB view = Box(-kHalf, -100, -kHalf, 0, 100, 0);
  for (auto _ : state) {
    int counter = 0;
    for (TMesh* m : s.meshes) counter += view.Intersects(m->aabb, 0);
    benchmark::DoNotOptimize(counter);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_VisibleTraversal_BoxLoop(benchmark::State& state) {
  Scene s;
  s.Fill(int(state.range(0)));
  std::vector<TAABB> boxes;
  for (TMesh* m : s.meshes) boxes.push_back(m->aabb);
  const TAABB view = Box(-kHalf, -100, -kHalf, 0, 100, 0);
  for (auto _ : state) {
    int counter = 0;
    for (const TAABB& b : boxes) counter += view.Intersects(b, 0);
    benchmark::DoNotOptimize(counter);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Picks: a short pick inside one cell among 20 meshes (with `others` meshes
// elsewhere in the world), and a pick along the diagonal of the whole world
// among N meshes.
void Pick(benchmark::State& state, int meshes, bool diagonal, int graph, int others = 0) {
  Scene s;
  if (diagonal) {
    s.Fill(meshes);
  } else {
    for (int i = 0; i < meshes; ++i) s.Add(Vec3(10 + float(i % 5) * 3, float(i / 5) * 3 - 6, 10 + float(i % 7) * 3));
    // The others keep away from the pick's cell and its neighbours.
    while (others > 0) {
      const TVec3 p = s.RandomPoint();
      if (std::fabs(p.x) < 300 && std::fabs(p.z) < 300) continue;
      s.Add(p);
      --others;
    }
    s.world->Render(RENDER_ALL);
  }
  SceneGraphMode(graph);
  int hits = 0;
  for (auto _ : state) {
    TVec3 a = diagonal ? Vec3(-kHalf, 0.2f, -kHalf) : Vec3(5, 0.2f, 10.2f);
    TVec3 b = diagonal ? Vec3(kHalf, 0.2f, kHalf) : Vec3(40, 0.2f, 10.2f);
    hits += LinePick(a, b) ? 1 : 0;
  }
  SceneGraphMode(1);
  PickResult = nullptr;
  state.counters["hit"] = hits > 0 ? 1 : 0;
}

void BM_PickOneCell_SceneGraph(benchmark::State& state) { Pick(state, 20, false, 1, int(state.range(0))); }
void BM_PickOneCell_AllMeshes(benchmark::State& state) { Pick(state, 20, false, 0); }
void BM_PickDiagonal_SceneGraph(benchmark::State& state) { Pick(state, int(state.range(0)), true, 1); }
void BM_PickDiagonal_AllMeshes(benchmark::State& state) { Pick(state, int(state.range(0)), true, 0); }
}  // namespace

BENCHMARK(BM_ReinsertMoved_SceneGraph)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReinsertWithinCells_SceneGraph)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReinsertMoved_VectorGrid)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReinsertMoved_VectorGridAfterMoves)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReinsertMoved_EntityGrid)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisibleTraversal_SceneGraph)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisibleTraversal_EntityLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisibleTraversal_BoxLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PickOneCell_SceneGraph)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PickOneCell_AllMeshes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PickDiagonal_SceneGraph)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PickDiagonal_AllMeshes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return RunWithRatios(
      argc, argv,
      {{"re-insertion 1k / vector grid", "BM_ReinsertMoved_SceneGraph/1000", "BM_ReinsertMoved_VectorGrid/1000"},
       {"re-insertion 1k / vector grid after the same moves", "BM_ReinsertMoved_SceneGraph/1000",
        "BM_ReinsertMoved_VectorGridAfterMoves/1000"},
       {"re-insertion 10k / vector grid", "BM_ReinsertMoved_SceneGraph/10000", "BM_ReinsertMoved_VectorGrid/10000"},
       {"re-insertion 10k / vector grid after the same moves", "BM_ReinsertMoved_SceneGraph/10000",
        "BM_ReinsertMoved_VectorGridAfterMoves/10000"},
       {"re-insertion 100k / vector grid", "BM_ReinsertMoved_SceneGraph/100000", "BM_ReinsertMoved_VectorGrid/100000"},
       {"re-insertion 100k / vector grid after the same moves", "BM_ReinsertMoved_SceneGraph/100000",
        "BM_ReinsertMoved_VectorGridAfterMoves/100000"},
       {"re-insertion 10k / vector grid of the entities", "BM_ReinsertMoved_SceneGraph/10000",
        "BM_ReinsertMoved_EntityGrid/10000"},
       {"re-insertion within cells 10k / vector grid", "BM_ReinsertWithinCells_SceneGraph/10000",
        "BM_ReinsertMoved_VectorGrid/10000"},
       {"visible traversal 1k / entity loop", "BM_VisibleTraversal_SceneGraph/1000",
        "BM_VisibleTraversal_EntityLoop/1000"},
       {"visible traversal 10k / entity loop", "BM_VisibleTraversal_SceneGraph/10000",
        "BM_VisibleTraversal_EntityLoop/10000"},
       {"visible traversal 1k / box loop", "BM_VisibleTraversal_SceneGraph/1000", "BM_VisibleTraversal_BoxLoop/1000"},
       {"visible traversal 10k / box loop", "BM_VisibleTraversal_SceneGraph/10000",
        "BM_VisibleTraversal_BoxLoop/10000"},
       {"1-cell pick among 20 / all meshes", "BM_PickOneCell_SceneGraph/0", "BM_PickOneCell_AllMeshes"},
       {"1-cell pick, 10k others / none", "BM_PickOneCell_SceneGraph/10000", "BM_PickOneCell_SceneGraph/0"},
       {"diagonal pick 1k / all meshes", "BM_PickDiagonal_SceneGraph/1000", "BM_PickDiagonal_AllMeshes/1000"},
       {"diagonal pick 10k / all meshes", "BM_PickDiagonal_SceneGraph/10000", "BM_PickDiagonal_AllMeshes/10000"}});
}
