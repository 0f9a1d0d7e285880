#include "world/SceneGraph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/Error.h"
#include "core/Maths.h"
#include "render/Camera.h"
#include "world/EntityFunctions.h"
#include "world/Renderer.h"

// Marks a traversal as running and refuses a nested one: the two would share
// the visit stamp and the outer one could hand a node out twice.
struct SceneTraversalGuard {
  explicit SceneTraversalGuard(TSceneGraph* g) : graph(g) {
    if (graph->traversing_) throw FatalError("Scene graph traversals cannot be nested");
    graph->traversing_ = true;
  }
  ~SceneTraversalGuard() { graph->traversing_ = false; }
  SceneTraversalGuard(const SceneTraversalGuard&) = delete;
  SceneTraversalGuard& operator=(const SceneTraversalGuard&) = delete;
  TSceneGraph* graph;
};

namespace {
// The next visit stamp. It wraps from the largest Int back to 1 instead of
// overflowing (a long session runs billions of traversals); 0 is skipped
// because new nodes carry it.
int NextStamp(int& iterations) {
  iterations = iterations == std::numeric_limits<int>::max() ? 1 : iterations + 1;
  return iterations;
}

// The grid index of a coordinate: clamped into the grid, NaN to 0.
int CellIndex(float v, float size, int resolution) {
  float u = (v + size * 0.5f) / size;
  if (std::isnan(u)) return 0;
  u = std::clamp(u, 0.0f, 1.0f) * float(resolution);
  u = std::min(u, float(resolution - 1));
  return int(u);
}
}  // namespace

TSceneGraph* CreateSceneGraph(int resolution, float size) {
  TSceneGraph* g = new TSceneGraph();
  g->Fill(resolution, size);
  return g;
}

int TSceneGraph::Fill(int res, float sz) {
  Free();
  resolution = std::max(res, 1);
  size = sz;
  cellsize = size / float(resolution);
  grid.resize(size_t(resolution) * size_t(resolution));
  for (int xi = 0; xi < resolution; ++xi)
    for (int zi = 0; zi < resolution; ++zi) {
      Ref<TSceneCell> cell(new TSceneCell());
      cell->scenegraph = this;
      cell->x = xi;
      cell->z = zi;
      TAABB& b = cell->bounds;
      b.x0 = float(xi) / float(resolution) * size - size * 0.5f;
      b.z0 = float(zi) / float(resolution) * size - size * 0.5f;
      b.x1 = b.x0 + cellsize;
      b.z1 = b.z0 + cellsize;
      b.w = b.d = cellsize;
      b.cx = b.x0 + cellsize * 0.5f;
      b.cz = b.z0 + cellsize * 0.5f;
      b.cy = 0;
      b.UpdateRadius();
      cell->aabb = b;
      grid[size_t(xi) * size_t(resolution) + size_t(zi)] = cell;
    }
  return 0;
}

TSceneGraph::~TSceneGraph() {
  // A graph dropped without Free would leave its cells and nodes holding each
  // other, and the cells pointing at a graph that is gone.
  Free();
}

int TSceneGraph::Free() {
  for (Ref<TSceneCell>& cell : grid)
    if (cell) cell->Free();
  grid.clear();
  resolution = 0;
  nonemptycells.Clear();
  updatelist.Clear();
  visiblelist = nullptr;
  return 0;
}

TSceneCell* TSceneGraph::GetCellAtPoint(float x, float z) {
  if (grid.empty()) throw FatalError("The scene graph has no cells");
  return Cell(CellIndex(x, size, resolution), CellIndex(z, size, resolution));
}

TSceneNode* TSceneGraph::InsertObject(Object* o, const TAABB* aabb, int id, TSceneNode* scenenode) {
  if (id < 0 || id >= SCENENODE_IDS) throw FatalError("Scene node id " + std::to_string(id) + " is out of range");
  TSceneCell* c1 = GetCellAtPoint(aabb->x0, aabb->z0);
  TSceneCell* c2 = GetCellAtPoint(aabb->x1, aabb->z1);
  // Not held by a local Ref: a box whose minimum lies beyond its maximum is
  // filed in no cell, and the new node must then survive until the caller
  // takes hold of it.
  TSceneNode* node = scenenode ? scenenode : new TSceneNode();
  node->o = o;
  node->x0 = aabb->x0;
  node->x1 = aabb->x1;
  node->y0 = aabb->y0;
  node->y1 = aabb->y1;
  node->z0 = aabb->z0;
  node->z1 = aabb->z1;
  node->aabb = aabb;
  node->id = id;
  for (int xi = c1->x; xi <= c2->x; ++xi)
    for (int zi = c1->z; zi <= c2->z; ++zi) Cell(xi, zi)->AddNode(node);
  // The cells hold the node now; the caller keeps it beyond them (an
  // entity's `node` field).
  return node;
}

int TSceneGraph::ForEachNodeInAABBDo(const TAABB& box, NodeCallback callback, Object* extra, int id) {
  SceneTraversalGuard guard(this);
  TSceneCell* c1 = GetCellAtPoint(box.x0, box.z0);
  TSceneCell* c2 = GetCellAtPoint(box.x1, box.z1);
  const int stamp = NextStamp(iterations);
  const int firstId = id == -1 ? 0 : id;
  const int lastId = id == -1 ? SCENENODE_IDS - 1 : id;
  if (firstId < 0 || lastId >= SCENENODE_IDS) return 0;
  for (int xi = c1->x; xi <= c2->x; ++xi)
    for (int zi = c1->z; zi <= c2->z; ++zi) {
      TSceneCell* cell = Cell(xi, zi);
      for (int i = firstId; i <= lastId; ++i) {
        TList<TSceneNode>* list = cell->nodes[i].Get();
        if (!list) continue;
        for (TSceneNode* n : *list) {
          if (!n || n->hidden || n->iterations == stamp) continue;
          n->iterations = stamp;
          if (n->aabb->Intersects(box, 0) && callback(n->o, extra) == 0) return 0;
        }
      }
    }
  return 0;
}

TList<TSceneCell>* TSceneGraph::DetermineVisibleNodes(TCamera*) {
  NextStamp(iterations);
  return nullptr;
}

int TSceneGraph::ForEachVisibleNodeDo(TCamera* camera, VisibleNodeCallback callback, Object* extra) {
  SceneTraversalGuard guard(this);
  visiblelist = new TList<TSceneCell>();
  const int stamp = NextStamp(iterations);
  for (TSceneCell* cell : nonemptycells) {
    if (!cell) continue;
    if (camera->CullsAABB(cell->aabb)) {
      cell->ClearQueries(camera);
      continue;
    }
    visiblelist->AddFirst(cell);
    if (cell->OcclusionCulled(camera)) continue;
    for (Ref<TList<TSceneNode>>& list : cell->nodes) {
      if (!list) continue;
      for (TSceneNode* n : *list) {
        if (!n || n->hidden || n->iterations == stamp) continue;
        n->iterations = stamp;
        callback(n->o, extra, 0);
      }
    }
  }
  return 0;
}

int TSceneGraph::Update() {
  for (TSceneCell* cell : updatelist) {
    if (!cell) continue;
    if (cell->fullupdate) cell->UpdateAABB();
    // Clip to the cell's square, except on the outer faces of the grid: an
    // object beyond the covered square is filed in the edge cell, and the
    // edge cell's box must reach it or the cameras would cull it in view.
    TAABB& a = cell->aabb;
    const TAABB& b = cell->bounds;
    if (cell->x > 0) a.x0 = std::max(b.x0, a.x0);
    if (cell->x < resolution - 1) a.x1 = std::min(b.x1, a.x1);
    if (cell->z > 0) a.z0 = std::max(b.z0, a.z0);
    if (cell->z < resolution - 1) a.z1 = std::min(b.z1, a.z1);
    a.Update();
    if (cell->updatelink) cell->updatelink->Remove();
    cell->updatelink = nullptr;
    cell->fullupdate = 0;
    cell->ClearQueries(nullptr);
  }
  return 0;
}

int TSceneGraph::Draw(TCamera*) {
  for (TSceneCell* cell : nonemptycells)
    if (cell) DrawAABB(cell->aabb, 0);
  return 0;
}

int TSceneGraph::PerformQueries(TCamera* camera) {
  if (OcclusionCullingMode == 0 || !visiblelist) return 0;
  SetShader(QueryShader());
  TSurface* cube = QuerySurface();
  cube->DrawBegin();
  for (TSceneCell* cell : *visiblelist)
    if (cell) cell->PerformQuery(camera);
  cube->DrawEnd();
  SetShader(nullptr);
  return 0;
}
