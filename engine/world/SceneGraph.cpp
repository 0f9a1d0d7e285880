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
#include "world/detail/SceneBoxes.h"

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
constexpr float kInf = std::numeric_limits<float>::infinity();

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

// 1 when the segment a..b meets the box grown by pad on every side.
bool SegmentMeetsBox(const TVec3& a, const TVec3& b, const TAABB& box, double pad) {
  const double p[3] = {a.x, a.y, a.z};
  const double q[3] = {b.x, b.y, b.z};
  const double lo[3] = {box.x0 - pad, box.y0 - pad, box.z0 - pad};
  const double hi[3] = {box.x1 + pad, box.y1 + pad, box.z1 + pad};
  double t0 = 0, t1 = 1;
  for (int k = 0; k < 3; ++k) {
    const double d = q[k] - p[k];
    if (d == 0) {
      if (p[k] < lo[k] || p[k] > hi[k]) return false;
      continue;
    }
    double u0 = (lo[k] - p[k]) / d, u1 = (hi[k] - p[k]) / d;
    if (u0 > u1) std::swap(u0, u1);
    t0 = std::max(t0, u0);
    t1 = std::min(t1, u1);
    if (t0 > t1) return false;
  }
  return true;
}

bool Finite(const TVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

using scene_detail::Grow;
using scene_detail::SetCorners;

// --- Bands -------------------------------------------------------------------

void TSceneGraph::Band::Clear() {
  x0 = y0 = z0 = kInf;
  x1 = y1 = z1 = -kInf;
}

void TSceneGraph::Band::Grow(const TAABB& b) {
  x0 = std::min(x0, b.x0);
  y0 = std::min(y0, b.y0);
  z0 = std::min(z0, b.z0);
  x1 = std::max(x1, b.x1);
  y1 = std::max(y1, b.y1);
  z1 = std::max(z1, b.z1);
}

void TSceneGraph::Band::Grow(const Band& b) {
  if (b.Empty()) return;
  x0 = std::min(x0, b.x0);
  y0 = std::min(y0, b.y0);
  z0 = std::min(z0, b.z0);
  x1 = std::max(x1, b.x1);
  y1 = std::max(y1, b.y1);
  z1 = std::max(z1, b.z1);
}

void TSceneGraph::GrowBands(const TSceneCell* cell) {
  if (size_t(cell->x) >= colBand_.size() || size_t(cell->z) >= rowBand_.size()) return;
  colBand_[size_t(cell->x)].Grow(cell->aabb);
  rowBand_[size_t(cell->z)].Grow(cell->aabb);
  prefixStale_ = true;
}

void TSceneGraph::ShrinkBands(const TSceneCell* cell) {
  if (size_t(cell->x) >= colDirty_.size() || size_t(cell->z) >= rowDirty_.size()) return;
  colDirty_[size_t(cell->x)] = 1;
  rowDirty_[size_t(cell->z)] = 1;
  bandsDirty_ = true;
}

void TSceneGraph::RefreshBands() {
  const size_t n = size_t(resolution);
  if (bandsDirty_) {
    // Column i holds the cells i * n + j, row i the cells j * n + i.
    auto refit = [this, n](Band& band, uint8_t& dirty, size_t first, size_t step) {
      if (!dirty) return;
      band.Clear();
      for (size_t j = 0; j < n; ++j) {
        const TSceneCell* c = grid[first + j * step].Get();
        if (c->countnodes > 0) band.Grow(c->aabb);
      }
      dirty = 0;
    };
    for (size_t i = 0; i < n; ++i) {
      refit(colBand_[i], colDirty_[i], i * n, 1);
      refit(rowBand_[i], rowDirty_[i], i, n);
    }
    bandsDirty_ = false;
    prefixStale_ = true;
  }
  if (prefixStale_) {
    auto sweep = [n](const std::vector<Band>& bands, std::vector<Band>& prefix, std::vector<Band>& suffix) {
      Band run;
      run.Clear();
      for (size_t i = 0; i < n; ++i) {
        run.Grow(bands[i]);
        prefix[i] = run;
      }
      run.Clear();
      for (size_t i = n; i-- > 0;) {
        run.Grow(bands[i]);
        suffix[i] = run;
      }
    };
    sweep(colBand_, colPrefix_, colSuffix_);
    sweep(rowBand_, rowPrefix_, rowSuffix_);
    prefixStale_ = false;
  }
}

// The columns that can hold a visible cell form one run: a box around
// columns 0..k contains the one around 0..k-1, so whether the camera culls
// it changes once as k grows, and a binary search finds the first column
// (and, from the other side, the last) in a few tests. The rows within
// those columns are found the same way.
bool TSceneGraph::ViewRange(TCamera* camera, int& x0, int& x1, int& z0, int& z1) {
  RefreshBands();
  auto sees = [camera](const Band& b) {
    if (b.Empty()) return false;
    TAABB box;
    SetCorners(box, b.x0, b.y0, b.z0, b.x1, b.y1, b.z1);
    box.Update();
    return camera->CullsAABB(box) == 0;
  };
  // The first index whose prefix box is seen, and the last whose suffix box is.
  auto first = [&](const std::vector<Band>& prefix, auto&& widen) {
    int lo = 0, hi = resolution - 1;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (sees(widen(prefix[size_t(mid)])))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  auto last = [&](const std::vector<Band>& suffix, auto&& widen) {
    int lo = 0, hi = resolution - 1;
    while (lo < hi) {
      const int mid = lo + (hi - lo + 1) / 2;
      if (sees(widen(suffix[size_t(mid)])))
        lo = mid;
      else
        hi = mid - 1;
    }
    return lo;
  };
  auto asIs = [](const Band& b) { return b; };
  if (!sees(colPrefix_[size_t(resolution - 1)])) return false;
  x0 = first(colPrefix_, asIs);
  x1 = last(colSuffix_, asIs);
  if (x0 > x1) return false;
  Band across;
  across.Clear();
  for (int i = x0; i <= x1; ++i) across.Grow(colBand_[size_t(i)]);
  if (across.Empty()) return false;
  // A box around rows 0..k within the chosen columns: their X extent, the
  // rows' Y and Z extents.
  auto within = [&across](const Band& b) {
    Band r = b;
    if (!r.Empty()) {
      r.x0 = across.x0;
      r.x1 = across.x1;
    }
    return r;
  };
  if (!sees(within(rowPrefix_[size_t(resolution - 1)]))) return false;
  z0 = first(rowPrefix_, within);
  z1 = last(rowSuffix_, within);
  return z0 <= z1;
}

// --- Grid --------------------------------------------------------------------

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
  const size_t n = size_t(resolution);
  grid.resize(n * n);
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
      grid[size_t(xi) * n + size_t(zi)] = cell;
    }
  Band empty;
  empty.Clear();
  for (std::vector<Band>* v : {&colBand_, &rowBand_, &colPrefix_, &colSuffix_, &rowPrefix_, &rowSuffix_})
    v->assign(n, empty);
  colDirty_.assign(n, 0);
  rowDirty_.assign(n, 0);
  bandsDirty_ = false;
  prefixStale_ = true;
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
  updatelist.clear();
  visiblelist.clear();
  queried_.clear();
  for (std::vector<Band>* v : {&colBand_, &rowBand_, &colPrefix_, &colSuffix_, &rowPrefix_, &rowSuffix_}) v->clear();
  colDirty_.clear();
  rowDirty_.clear();
  bandsDirty_ = false;
  std::fill(std::begin(idcount_), std::end(idcount_), 0u);
  return 0;
}

TSceneCell* TSceneGraph::GetCellAtPoint(float x, float z) {
  if (grid.empty()) throw FatalError("The scene graph has no cells");
  return Cell(CellIndex(x, size, resolution), CellIndex(z, size, resolution));
}

// --- Filing ------------------------------------------------------------------

TSceneNode* TSceneGraph::InsertObject(Object* o, const TAABB* aabb, int id, TSceneNode* scenenode) {
  return File(o, aabb, Extents{aabb->x0, aabb->y0, aabb->z0, aabb->x1, aabb->y1, aabb->z1}, id, scenenode);
}

TSceneNode* TSceneGraph::File(Object* o, const TAABB* aabb, const Extents& e, int id, TSceneNode* scenenode) {
  if (id < 0 || id >= SCENENODE_IDS) throw FatalError("Scene node id " + std::to_string(id) + " is out of range");
  if (grid.empty()) throw FatalError("The scene graph has no cells");
  const int x0 = CellIndex(e.x0, size, resolution), z0 = CellIndex(e.z0, size, resolution);
  const int x1 = CellIndex(e.x1, size, resolution), z1 = CellIndex(e.z1, size, resolution);
  // Not held by a local Ref: a box whose minimum lies beyond its maximum is
  // filed in no cell, and the new node must then survive until the caller
  // takes hold of it.
  TSceneNode* node = scenenode ? scenenode : new TSceneNode();
  if (!node->cells.empty()) {
    const int* r = node->range_;
    if (r[0] == x0 && r[1] == z0 && r[2] == x1 && r[3] == z1 && node->id == id &&
        node->cells[0]->scenegraph == this) {
      RefileInPlace(node, o, aabb, e);
      return node;
    }
    node->Free();
  }
  if (node->o.Get() != o) node->o = o;  // the same object mostly: no count traffic
  node->x0 = e.x0;
  node->x1 = e.x1;
  node->y0 = e.y0;
  node->y1 = e.y1;
  node->z0 = e.z0;
  node->z1 = e.z1;
  node->aabb = aabb;
  node->id = id;
  for (int xi = x0; xi <= x1; ++xi)
    for (int zi = z0; zi <= z1; ++zi) Cell(xi, zi)->AddNode(node);
  if (!node->cells.empty()) {
    node->range_[0] = x0;
    node->range_[1] = z0;
    node->range_[2] = x1;
    node->range_[3] = z1;
  }
  // The cells hold the node now; the caller keeps it beyond them (an
  // entity's `node` field).
  return node;
}

void TSceneGraph::PrefetchInsert(const TSceneNode* node, const Extents* aabb, int stage) const {
  if (grid.empty()) return;
  auto lines = [](const void* p, size_t bytes) {
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(static_cast<const char*>(p) + at);
  };
  // Filing reads a cell's first three lines: counts, items, groups, box.
  auto cellLines = [&lines](const TSceneCell* c) {
    lines(c, size_t(reinterpret_cast<const char*>(&c->aabb + 1) - reinterpret_cast<const char*>(c)));
  };
  if (stage == 0) {
    if (node) lines(node, sizeof(TSceneNode));
    // The grid's entry for the cell it joins.
    if (aabb) __builtin_prefetch(&grid[size_t(CellIndex(aabb->x0, size, resolution)) * size_t(resolution) +
                                       size_t(CellIndex(aabb->z0, size, resolution))]);
    return;
  }
  // Stages 1 on read what stage 0 loaded.
  const bool filed = node && !node->cells.empty();
  const TSceneCell* joined = aabb ? Cell(CellIndex(aabb->x0, size, resolution), CellIndex(aabb->z0, size, resolution))
                                  : nullptr;
  switch (stage) {
    case 1:
      if (filed) cellLines(node->cells[0].Get());
      if (joined) cellLines(joined);
      break;
    case 2:
      if (filed) {
        const TSceneCell* c = node->cells[0].Get();
        const uint32_t slot = node->slots[0];
        if (slot < c->items_.size() && node->id >= 0 && node->id < SCENENODE_IDS) {
          __builtin_prefetch(&c->items_[slot]);
          __builtin_prefetch(&c->items_[c->idstart_[node->id + 1] - 1]);
        }
      }
      if (joined) __builtin_prefetch(joined->items_.data() + joined->items_.size());
      break;
    default:
      if (filed) {
        // The item that will take the leaving one's place tells its node where it went.
        const TSceneCell* c = node->cells[0].Get();
        const uint32_t slot = node->slots[0];
        if (slot < c->items_.size() && node->id >= 0 && node->id < SCENENODE_IDS) {
          const TSceneItem& last = c->items_[c->idstart_[node->id + 1] - 1];
          __builtin_prefetch(&last.node->slots);
        }
      }
      break;
  }
}

// What freeing the node and filing it again would do to each of its cells,
// without taking its items out: a cell it alone fills takes the new box; in
// any other the old box, if it reached a face, asks for a full refit, and
// the new one grows the box. Every cell is queued as AddNode queues it.
void TSceneGraph::RefileInPlace(TSceneNode* node, Object* o, const TAABB* aabb, const Extents& e) {
  if (node->o.Get() != o) node->o = o;  // the same object mostly: no count traffic
  for (size_t k = 0; k < node->cells.size(); ++k) {
    TSceneCell* c = node->cells[k].Get();
    TAABB& box = c->aabb;
    if (c->countnodes == 1) {
      SetCorners(box, e.x0, e.y0, e.z0, e.x1, e.y1, e.z1);
    } else {
      if (c->TouchesFace(*node)) {
        c->Update();
        c->fullupdate = 1;
      }
      Grow(box, e.x0, e.y0, e.z0, e.x1, e.y1, e.z1);
    }
    GrowBands(c);
    c->Update();
    TSceneItem& it = c->items_[node->slots[k]];
    it.x0 = e.x0, it.y0 = e.y0, it.z0 = e.z0;
    it.x1 = e.x1, it.y1 = e.y1, it.z1 = e.z1;
    it.o = o;
    it.aabb = aabb;
  }
  node->x0 = e.x0, node->y0 = e.y0, node->z0 = e.z0;
  node->x1 = e.x1, node->y1 = e.y1, node->z1 = e.z1;
  node->aabb = aabb;
}

// --- Traversals ----------------------------------------------------------------
//
// A callback may file or take out nodes. The cell being walked then notices
// the change (its version moved) and walks its items again from the start;
// every node handed out carries the traversal's stamp, so none is handed
// out twice.

// Hands out the shown nodes of ids firstId..lastId filed in cell that this
// traversal has not met yet and whose current box passes the test. False
// when the callback asked to stop.
template <class Test>
bool TSceneGraph::WalkCell(TSceneCell* cell, int firstId, int lastId, int stamp, const Test& test,
                           NodeCallback callback, Object* extra) {
  uint32_t version = cell->version_;
  uint32_t i = cell->idstart_[firstId];
  uint32_t end = cell->idstart_[lastId + 1];
  while (i < end) {
    const TSceneItem& it = cell->items_[i++];
    if (it.hidden) continue;
    TSceneNode* n = it.node;
    if (n->iterations == stamp) continue;
    n->iterations = stamp;
    if (!test(*it.aabb)) continue;
    if (callback(it.o, extra) == 0) return false;
    if (cell->version_ != version) {
      version = cell->version_;
      i = cell->idstart_[firstId];
      end = cell->idstart_[lastId + 1];
    }
  }
  return true;
}

int TSceneGraph::ForEachNodeInAABBDo(const TAABB& box, NodeCallback callback, Object* extra, int id) {
  SceneTraversalGuard guard(this);
  if (grid.empty()) throw FatalError("The scene graph has no cells");
  const int stamp = NextStamp(iterations);
  const int firstId = id == -1 ? 0 : id;
  const int lastId = id == -1 ? SCENENODE_IDS - 1 : id;
  if (firstId < 0 || lastId >= SCENENODE_IDS) return 0;
  // A mesh asks for the lights that touch it: nothing to look at in a graph
  // that holds none.
  if (!HoldsIds(firstId, lastId)) return 0;
  const int x0 = CellIndex(box.x0, size, resolution), z0 = CellIndex(box.z0, size, resolution);
  const int x1 = CellIndex(box.x1, size, resolution), z1 = CellIndex(box.z1, size, resolution);
  for (int xi = x0; xi <= x1; ++xi)
    for (int zi = z0; zi <= z1; ++zi) {
      auto meets = [&box](const TAABB& b) { return b.Intersects(box, 0) != 0; };
      if (!WalkCell(Cell(xi, zi), firstId, lastId, stamp, meets, callback, extra)) return 0;
    }
  return 0;
}

int TSceneGraph::ForEachNodeAlongLineDo(const TVec3& a, const TVec3& b, float radius, NodeCallback callback,
                                        Object* extra, int id) {
  SceneTraversalGuard guard(this);
  if (grid.empty()) throw FatalError("The scene graph has no cells");
  const int stamp = NextStamp(iterations);
  const int firstId = id == -1 ? 0 : id;
  const int lastId = id == -1 ? SCENENODE_IDS - 1 : id;
  if (firstId < 0 || lastId >= SCENENODE_IDS) return 0;
  if (!Finite(a) || !Finite(b) || !std::isfinite(radius) || !HoldsIds(firstId, lastId)) return 0;
  const double ax = a.x, az = a.z;
  // A box that the segment only touches must survive rounding: widen the
  // radius a little, more for coordinates far from the origin.
  const double reach = std::max({std::fabs(ax), std::fabs(az), std::fabs(double(b.x)), std::fabs(double(b.z))});
  const double pad = std::max(0.0, double(radius)) + 1e-3 + reach * 1e-6;
  // Cell bounds widened too, against rounding in the cell lookup.
  const double cellSlack = double(cellsize) * 1e-3;
  const int last = resolution - 1;
  auto index = [this](double v) { return CellIndex(float(v), size, resolution); };
  // The rows of column cx that the segment a..(bx, bz), widened by pad,
  // passes through (z0 > z1 when none).
  auto rows = [&](int cx, double bx, double bz, int& z0, int& z1) {
    const TAABB& cb = Cell(cx, 0)->bounds;
    const double lo = cx == 0 ? -double(kInf) : cb.x0 - cellSlack;
    const double hi = cx == last ? double(kInf) : cb.x1 + cellSlack;
    const double dx = bx - ax;
    double t0 = 0, t1 = 1;
    if (dx != 0) {
      t0 = (lo - pad - ax) / dx;
      t1 = (hi + pad - ax) / dx;
      if (t0 > t1) std::swap(t0, t1);
      t0 = std::max(t0, 0.0);
      t1 = std::min(t1, 1.0);
    }
    if (t0 > t1) {
      z0 = 1;
      z1 = 0;
      return;
    }
    const double za = az + t0 * (bz - az), zb = az + t1 * (bz - az);
    z0 = index(std::min(za, zb) - pad - cellSlack);
    z1 = index(std::max(za, zb) + pad + cellSlack);
  };
  // Columns and, within each, rows are walked from a's end, so that the
  // cells near a come first and a hit that pulls b back cuts the walk short.
  const int xstep = b.x >= a.x ? 1 : -1;
  const int zstep = b.z >= a.z ? 1 : -1;
  for (int cx = index(ax - xstep * pad);; cx += xstep) {
    double bx = b.x, bz = b.z;
    const int endColumn = index(bx + xstep * pad);
    if (xstep > 0 ? cx > endColumn : cx < endColumn) break;
    int z0, z1;
    rows(cx, bx, bz, z0, z1);
    for (int zi = zstep > 0 ? z0 : z1; zstep > 0 ? zi <= z1 : zi >= z0; zi += zstep) {
      TSceneCell* cell = Cell(cx, zi);
      if (cell->countnodes == 0) continue;
      auto meets = [&](const TAABB& box) { return SegmentMeetsBox(a, b, box, pad); };
      if (!WalkCell(cell, firstId, lastId, stamp, meets, callback, extra)) return 0;
      if (b.x != bx || b.z != bz) {
        bx = b.x;
        bz = b.z;
        rows(cx, bx, bz, z0, z1);
      }
    }
  }
  return 0;
}

bool TSceneGraph::HoldsIds(int firstId, int lastId) const {
  for (int i = firstId; i <= lastId; ++i)
    if (idcount_[i] > 0) return true;
  return false;
}

TList<TSceneCell>* TSceneGraph::DetermineVisibleNodes(TCamera*) {
  NextStamp(iterations);
  return nullptr;
}

int TSceneGraph::ForEachVisibleNodeDo(TCamera* camera, VisibleNodeCallback callback, Object* extra) {
  SceneTraversalGuard guard(this);
  visiblelist.clear();
  const int stamp = NextStamp(iterations);
  int x0, x1, z0, z1;
  if (!grid.empty() && !nonemptycells.IsEmpty() && ViewRange(camera, x0, x1, z0, z1)) {
    for (int xi = x0; xi <= x1; ++xi)
      for (int zi = z0; zi <= z1; ++zi) {
        TSceneCell* cell = Cell(xi, zi);
        if (cell->countnodes == 0 || camera->CullsAABB(cell->aabb)) continue;
        cell->seen_ = stamp;
        visiblelist.push_back(cell);
        if (cell->OcclusionCulled(camera)) continue;
        // Only a node filed in several cells can have been handed out
        // already; the others are not looked up, just stamped.
        uint32_t version = cell->version_;
        bool recheck = false;
        for (uint32_t i = 0; i < cell->items_.size();) {
          const TSceneItem& it = cell->items_[i++];
          if (it.hidden) continue;
          TSceneNode* n = it.node;
          if ((it.shared || recheck) && n->iterations == stamp) continue;
          n->iterations = stamp;
          callback(it.o, extra, 0);
          if (cell->version_ != version) {
            version = cell->version_;
            recheck = true;
            i = 0;
          }
        }
      }
  }
  // Cells out of view lose this camera's queries.
  SweepQueries(camera, stamp);
  return 0;
}

void TSceneGraph::NoteQueried(TCamera* camera, TSceneCell* cell) {
  for (QueriedCells& q : queried_)
    if (q.camera == camera) {
      q.cells.push_back(cell);
      // A camera that is queried for but never traverses gets its list
      // cleaned here: each cell once, and only those still holding queries.
      if (q.cells.size() > 2 * grid.size()) {
        std::sort(q.cells.begin(), q.cells.end());
        q.cells.erase(std::unique(q.cells.begin(), q.cells.end()), q.cells.end());
        std::erase_if(q.cells,
                      [camera](TSceneCell* c) { return !c->query[0].count(camera) && !c->query[1].count(camera); });
        q.cells.push_back(cell);  // its query is stored after this note
      }
      return;
    }
  queried_.push_back(QueriedCells{camera, {cell}});
}

void TSceneGraph::SweepQueries(TCamera* camera, int stamp) {
  for (size_t k = 0; k < queried_.size(); ++k) {
    if (queried_[k].camera != camera) continue;
    std::vector<TSceneCell*>& cells = queried_[k].cells;
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      TSceneCell* c = cells[i];
      if (c->swept_ == stamp) continue;  // listed twice
      c->swept_ = stamp;
      if (!c->query[0].count(camera) && !c->query[1].count(camera)) continue;
      if (c->seen_ != stamp && c->countnodes > 0) {
        c->ClearQueries(camera);
        continue;
      }
      cells[kept++] = c;
    }
    cells.resize(kept);
    if (kept == 0) {
      queried_[k] = std::move(queried_.back());
      queried_.pop_back();
    }
    return;
  }
}

// --- Refits and queries --------------------------------------------------------

int TSceneGraph::Update() {
  // The queued cells lie all over the grid: load each a few cells ahead,
  // and its items nearer.
  constexpr size_t kCellAhead = 6, kItemsAhead = 3;
  for (size_t k = 0; k < updatelist.size(); ++k) {
    if (k + kCellAhead < updatelist.size()) {
      // Its marks, fitted box, bounds and queries.
      const TSceneCell* ahead = updatelist[k + kCellAhead];
      const char* from = reinterpret_cast<const char*>(ahead);
      const char* to = reinterpret_cast<const char*>(&ahead->query[1] + 1);
      for (const char* at = from; at < to; at += 64) __builtin_prefetch(at);
    }
    if (k + kItemsAhead < updatelist.size()) {
      const TSceneCell* next = updatelist[k + kItemsAhead];
      if (next->fullupdate && !next->items_.empty()) __builtin_prefetch(next->items_.data());
    }
    TSceneCell* cell = updatelist[k];
    if (!cell->updatequeued) continue;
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
    ShrinkBands(cell);
    cell->updatequeued = 0;
    cell->fullupdate = 0;
    cell->ClearQueries(nullptr);
  }
  updatelist.clear();
  return 0;
}

int TSceneGraph::Draw(TCamera*) {
  for (TSceneCell* cell : nonemptycells)
    if (cell) DrawAABB(cell->aabb, 0);
  return 0;
}

int TSceneGraph::PerformQueries(TCamera* camera) {
  if (OcclusionCullingMode == 0 || visiblelist.empty()) return 0;
  SetShader(QueryShader());
  TSurface* cube = QuerySurface();
  cube->DrawBegin();
  for (TSceneCell* cell : visiblelist) cell->PerformQuery(camera);
  cube->DrawEnd();
  SetShader(nullptr);
  return 0;
}
