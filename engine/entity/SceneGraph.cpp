#include "entity/SceneGraph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/Error.h"
#include "core/Maths.h"
#include "entity/EntityFunctions.h"
#include "entity/EntityHooks.h"
#include "entity/Occlusion.h"
#include "entity/SceneBoxes.h"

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

// 1 when the segment a..b meets the box grown by pad on every side; never
// for a box with a NaN or infinite extent (a NaN would pass every test).
bool SegmentMeetsBox(const TVec3& a, const TVec3& b, const TAABB& box, double pad) {
  if (!scene_boxes::FiniteBox(box)) return false;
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

}  // namespace

using scene_boxes::FinitePoint;
using scene_boxes::Grow;
using scene_boxes::SetCorners;

// --- Bands -------------------------------------------------------------------

void TSceneGraph::Band::Clear() {
  x0 = y0 = z0 = kInf;
  x1 = y1 = z1 = -kInf;
}

void TSceneGraph::Band::Grow(const Extents& b) {
  x0 = std::min(x0, b.x0);
  y0 = std::min(y0, b.y0);
  z0 = std::min(z0, b.z0);
  x1 = std::max(x1, b.x1);
  y1 = std::max(y1, b.y1);
  z1 = std::max(z1, b.z1);
}

void TSceneGraph::Band::Grow(const Band& b) {
  if (!b.Empty()) Grow(Extents{b.x0, b.y0, b.z0, b.x1, b.y1, b.z1});
}

void TSceneGraph::RefreshBands() {
  const size_t n = size_t(resolution);
  if (bandsDirty_) {
    // Column i holds the cells i * n + j, row i the cells j * n + i.
    // Every cell marked stale lies in a dirty column (and row): all are
    // unmarked here.
    auto refit = [this, n](Band& band, uint8_t& dirty, size_t first, size_t step) {
      if (!dirty) return;
      band.Clear();
      for (size_t j = 0; j < n; ++j) {
        CellHead& h = heads_[uint32_t(first + j * step)];
        h.flags &= uint16_t(~kBandsStale);
        if (h.count > 0) band.Grow(h.box);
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
    return EntityHooks.cameraCullsAABB(camera, box) == 0;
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
  CellHead unlisted{};
  unlisted.prev = unlisted.next = kNone;
  heads_.assign(n * n, unlisted);
  ends_.assign(n * n, GroupEnds{});
  for (int xi = 0; xi < resolution; ++xi)
    for (int zi = 0; zi < resolution; ++zi) {
      Ref<TSceneCell> cell(new TSceneCell());
      cell->scenegraph = this;
      cell->x = xi;
      cell->z = zi;
      cell->index_ = uint32_t(size_t(xi) * n + size_t(zi));
      heads_[cell->index_].x = uint32_t(xi);
      heads_[cell->index_].z = uint32_t(zi);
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
      heads_[cell->index_].box = Extents{b.x0, b.y0, b.z0, b.x1, b.y1, b.z1};
      grid[cell->index_] = cell;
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
  for (CellHead& h : heads_) ::operator delete(h.items, std::align_val_t(alignof(CellHead)));
  heads_.clear();
  ends_.clear();
  FreeRecords();
  resolution = 0;
  nonemptycells.first_ = kNone;
  nonemptycells.count_ = 0;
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

// --- Records and items -----------------------------------------------------------
//
// A filed node is a record in recs_, and each of its cells holds an item
// for it in the cell's array of items. Moving a node between cells reads
// and writes its record and, of each cell it leaves and joins, the head and
// the items it looks through, and nothing else: an item is found by a look
// through its id's group, so moving other items there writes no record, up
// to kScanItems items. Only a slotted cell, whose items are more, keeps
// each item's index in its record.

void TSceneGraph::FreeRecords() {
  recs_.clear();
  freeRecs_.clear();
  more_.clear();
  freeMore_.clear();
}

uint32_t TSceneGraph::NewCellList() {
  if (freeMore_.empty()) {
    more_.emplace_back();
    return uint32_t(more_.size() - 1);
  }
  const uint32_t list = freeMore_.back();
  freeMore_.pop_back();
  return list;
}

uint32_t TSceneGraph::PairIndex(const NodeRec& r, uint32_t c) const {
  if (r.ncells <= 2) return r.pair[0].cell == c ? 0 : 1;
  const std::vector<CellSlot>& all = more_[r.more];
  if (r.range[0] != kNoRange) {
    // Filed as a rectangle: its cells lie column by column.
    const uint32_t cx = heads_[c].x, cz = heads_[c].z;
    const uint32_t k = (cx - r.range[0]) * uint32_t(r.range[3] - r.range[1] + 1) + (cz - r.range[1]);
    if (k < all.size() && all[k].cell == c) return k;
  }
  for (uint32_t k = 0; k < all.size(); ++k)
    if (all[k].cell == c) return k;
  return 0;
}

uint32_t TSceneGraph::FindItem(uint32_t c, const NodeRec& r, uint32_t slot) const {
  if (heads_[c].flags & kSlotted) return slot;
  const uint32_t rec = uint32_t(&r - recs_.data());
  return FindInArray(ItemsOf(c), GroupStart(c, r.id), GroupEnd(c, r.id), rec);
}

void TSceneGraph::MissingItem() { throw FatalError("A scene node is missing from a cell it is filed in"); }

uint32_t TSceneGraph::Bind(TSceneNode* node, Object* o, const TAABB* aabb, int id) {
  uint32_t rec;
  if (!freeRecs_.empty()) {
    rec = freeRecs_.back();
    freeRecs_.pop_back();
  } else {
    rec = uint32_t(recs_.size());
    recs_.emplace_back();
  }
  NodeRec& r = recs_[rec];
  r = NodeRec{};
  r.box = node->extents_;
  r.ncells = 0;
  r.more = kNone;
  r.range[0] = kNoRange;
  r.o = o;
  r.aabb = aabb;
  r.handle = node;
  r.iterations = node->iterations_;
  r.id = uint8_t(id);
  r.hidden = node->hidden ? 1 : 0;
  if (node->o.Get() != o) node->o = o;
  node->aabb = aabb;
  node->id = id;
  node->graph_ = this;
  node->rec_ = rec;
  node->Retain();
  return rec;
}

void TSceneGraph::Unbind(uint32_t rec, const Extents& e) {
  NodeRec& r = recs_[rec];
  TSceneNode* node = r.handle;
  node->extents_ = e;
  node->iterations_ = r.iterations;
  node->graph_ = nullptr;
  node->rec_ = 0;
  r.handle = nullptr;
  r.o = nullptr;
  freeRecs_.push_back(rec);
  node->Release();
}

void TSceneGraph::PlaceItem(uint32_t c, TSceneItem* items, uint32_t i, const TSceneItem& item) {
  items[i] = item;
  if (heads_[c].flags & kSlotted) {
    NodeRec& r = recs_[item.node];
    PairAt(r, PairIndex(r, c)).slot = i;
  }
}

void TSceneGraph::SetSlots(uint32_t c) {
  const TSceneItem* items = ItemsOf(c);
  for (uint32_t i = 0, n = CountOf(c); i < n; ++i) {
    NodeRec& r = recs_[items[i].node];
    PairAt(r, PairIndex(r, c)).slot = i;
  }
}

void TSceneGraph::Reserve(uint32_t c, uint32_t cap) {
  CellHead& h = heads_[c];
  auto* items = static_cast<TSceneItem*>(
      ::operator new(size_t(cap) * sizeof(TSceneItem), std::align_val_t(alignof(CellHead))));
  std::copy(h.items, h.items + h.count, items);
  ::operator delete(h.items, std::align_val_t(alignof(CellHead)));
  h.items = items;
  h.cap = cap;
}

void TSceneGraph::LowerTop(uint32_t c) {
  CellHead& h = heads_[c];
  const GroupEnds& ends = ends_[c];
  while (h.top > 0 && ends[size_t(h.top - 1)] == h.count) --h.top;
}

// The ids' groups lie in order, so making room at the end of group id moves
// the first item of each later non-empty group to that group's end, and
// taking one out moves each later group's last item to its front: a few
// moves whatever the cell holds, since only the groups after id move.
uint32_t TSceneGraph::AddItem(uint32_t c, uint32_t rec, const Extents& e, int id) {
  CellHead& h = heads_[c];
  const uint32_t n = h.count;
  h.box = n == 0 ? e : Union(h.box, e);
  if (n == kScanItems && !(h.flags & kSlotted)) {
    // Crowded: from now on the records know where their items are.
    h.flags |= kSlotted;
    SetSlots(c);
  }
  if (n == h.cap) Reserve(c, std::max(kMinItems, h.cap * 2));
  TSceneItem* items = h.items;
  GroupEnds& ends = ends_[c];
  const int top = h.top;
  uint32_t hole = n;
  if (n == 0 || id > top) {
    // id's group becomes the top one; those between are empty.
    for (int j = n == 0 ? 0 : top; j < id; ++j) ends[size_t(j)] = n;
    h.top = uint16_t(id);
  } else if (id < top) {
    for (int j = top; j > id; --j) {
      const uint32_t start = ends[size_t(j - 1)];
      const uint32_t end = j == top ? n : ends[size_t(j)];
      if (start < end) {
        PlaceItem(c, items, hole, items[start]);
        hole = start;
      }
    }
    for (int j = id; j < top; ++j) ++ends[size_t(j)];
  }
  items[hole] = TSceneItem{rec};
  h.count = n + 1;
  ++idcount_[id];
  ++version_;
  if (n == 0) Filled(c);
  StaleBands(c);
  Queue(c);
  return hole;
}

void TSceneGraph::RemoveItem(uint32_t c, uint32_t rec, uint32_t slot) {
  CellHead& h = heads_[c];
  const NodeRec& r = recs_[rec];
  const int id = r.id;
  const uint32_t index = FindItem(c, r, slot);
  TSceneItem* items = h.items;
  GroupEnds& ends = ends_[c];
  const uint32_t n = h.count;
  const int top = h.top;
  const uint32_t last = GroupEnd(c, id) - 1;
  if (index != last) PlaceItem(c, items, index, items[last]);
  uint32_t hole = last;
  for (int j = id + 1; j <= top; ++j) {
    const uint32_t end = j == top ? n : ends[size_t(j)];
    if (ends[size_t(j - 1)] < end) {
      PlaceItem(c, items, hole, items[end - 1]);
      hole = end - 1;
    }
  }
  for (int j = id; j < top; ++j) --ends[size_t(j)];
  const uint32_t left = n - 1;
  h.count = left;
  LowerTop(c);
  --idcount_[id];
  ++version_;
  if ((h.flags & kSlotted) && left <= kScanItems / 2) h.flags &= uint16_t(~kSlotted);
  // A cell that emptied out gives back most of its room.
  if (h.cap > kMinItems && left <= h.cap / 4) Reserve(c, h.cap / 2);
  if (left == 0) {
    LeftEmpty(c);
  } else if (TouchesFace(c, r.box)) {
    // The node reached a face of the box, which may now be too large.
    QueueFullRefit(c);
  }
}

void TSceneGraph::Unfile(uint32_t rec) {
  NodeRec& r = recs_[rec];
  for (uint32_t k = 0; k < r.ncells; ++k) {
    const CellSlot p = PairAt(r, k);
    RemoveItem(p.cell, rec, p.slot);
  }
  if (r.ncells > 2) {
    more_[r.more].clear();
    freeMore_.push_back(r.more);
    r.more = kNone;
  }
  r.ncells = 0;
  r.range[0] = kNoRange;
}

void TSceneGraph::FileRange(uint32_t rec, const Extents& e, int x0, int z0, int x1, int z1) {
  const uint32_t count = uint32_t(x1 - x0 + 1) * uint32_t(z1 - z0 + 1);
  {
    NodeRec& r = recs_[rec];
    r.box = e;
    r.ncells = count;
    if (count > 2) {
      r.more = NewCellList();
      more_[r.more].assign(count, CellSlot{0, 0});
    }
  }
  const size_t n = size_t(resolution);
  uint32_t k = 0;
  for (int xi = x0; xi <= x1; ++xi)
    for (int zi = z0; zi <= z1; ++zi, ++k) {
      const uint32_t c = uint32_t(size_t(xi) * n + size_t(zi));
      // Set before the item goes in: a cell that turns slotted on it looks it up.
      PairAt(recs_[rec], k) = CellSlot{c, 0};
      const uint32_t slot = AddItem(c, rec, e, recs_[rec].id);
      PairAt(recs_[rec], k).slot = slot;
    }
  NodeRec& r = recs_[rec];
  if (resolution < int(kNoRange)) {
    r.range[0] = uint16_t(x0);
    r.range[1] = uint16_t(z0);
    r.range[2] = uint16_t(x1);
    r.range[3] = uint16_t(z1);
  }
}

// What taking the node out and filing it again would do to each of its
// cells, without moving its items: a cell it alone fills takes the new box;
// in any other the old box, if it reached a face, asks for a full refit,
// and the new one grows the box. Every cell is queued as filing queues it.
void TSceneGraph::RefileInPlace(uint32_t rec, const Extents& e) {
  NodeRec& r = recs_[rec];
  for (uint32_t k = 0; k < r.ncells; ++k) {
    const uint32_t c = PairAt(r, k).cell;
    CellHead& h = heads_[c];
    if (h.count == 1) {
      h.box = e;
    } else {
      if (TouchesFace(h.box, r.box)) QueueFullRefit(c);
      h.box = Union(h.box, e);
    }
    StaleBands(c);
    Queue(c);
  }
  r.box = e;
}

bool TSceneGraph::MoveFew(uint32_t rec, const Extents& e, const int (&at)[4]) {
  NodeRec& r = recs_[rec];
  const int x0 = at[0], z0 = at[1], x1 = at[2], z1 = at[3];
  if (x0 > x1 || z0 > z1) return false;
  const uint32_t nto = uint32_t(x1 - x0 + 1) * uint32_t(z1 - z0 + 1);
  const uint32_t nfrom = r.ncells;
  if (nto > 2 || nfrom == 0 || nfrom > 2) return false;
  const int id = r.id;
  const size_t n = size_t(resolution);
  const uint32_t from[2] = {r.pair[0].cell, r.pair[1].cell};
  const uint32_t to[2] = {uint32_t(size_t(x0) * n + size_t(z0)), uint32_t(size_t(x1) * n + size_t(z1))};
  // Every cell it leaves or joins must hold the node's id group last and
  // keep its array, and each it joins must have room (counted before
  // the node leaves: a cell it stays in is then refused when full, which
  // the general path handles).
  for (uint32_t k = 0; k < nfrom; ++k)
    if (!CanLeave(from[k], id)) return false;
  for (uint32_t k = 0; k < nto; ++k)
    if (!CanJoin(to[k], id)) return false;
  // Out of every cell it leaves, then into every cell it joins: what taking
  // it out and filing it again does.
  for (uint32_t k = 0; k < nfrom; ++k) TakeOut(from[k], rec, id, r.box);
  for (uint32_t k = 0; k < nto; ++k) {
    const uint32_t count = CountOf(to[k]);
    PutIn(to[k], rec, id, e);
    r.pair[k] = CellSlot{to[k], count};
  }
  version_ += nfrom + nto;
  idcount_[id] = idcount_[id] - nfrom + nto;
  r.box = e;
  r.ncells = nto;
  r.range[0] = uint16_t(x0);
  r.range[1] = uint16_t(z0);
  r.range[2] = uint16_t(x1);
  r.range[3] = uint16_t(z1);
  return true;
}

bool TSceneGraph::CellList::Contains(const TSceneCell* cell) const {
  if (!cell || cell->scenegraph != graph_ || cell->index_ >= graph_->heads_.size()) return false;
  return (graph_->heads_[cell->index_].flags & kListed) != 0;
}

void TSceneGraph::AddNodeTo(uint32_t c, TSceneNode* node) {
  const int id = node->id;
  if (id < 0 || id >= SCENENODE_IDS) return;
  if (node->graph_ && node->graph_ != this) node->Free();
  // A box that is not finite is filed nowhere (see Finite); a filed node's
  // always is.
  if (!node->graph_ && !Finite(node->extents_)) return;
  const uint32_t rec = node->graph_ ? node->rec_ : Bind(node, node->o.Get(), node->aabb, id);
  NodeRec& r = recs_[rec];
  const Extents e = r.box;
  r.range[0] = kNoRange;
  // Its pair goes in first: a cell that turns slotted on the new item looks it up.
  if (r.ncells == 2) {
    r.more = NewCellList();
    more_[r.more].assign(r.pair, r.pair + 2);
  }
  const uint32_t k = r.ncells++;
  if (r.ncells > 2)
    more_[r.more].push_back(CellSlot{c, 0});
  else
    r.pair[k] = CellSlot{c, 0};
  const uint32_t slot = AddItem(c, rec, e, r.id);
  PairAt(recs_[rec], k).slot = slot;
}

// --- Filing ------------------------------------------------------------------

TSceneNode* TSceneGraph::InsertObject(Object* o, const TAABB* aabb, int id, TSceneNode* scenenode) {
  return File(o, aabb, Extents{aabb->x0, aabb->y0, aabb->z0, aabb->x1, aabb->y1, aabb->z1}, id, scenenode);
}

uint32_t TSceneGraph::RecordOf(const TSceneNode* node) const {
  return node && node->graph_ == this ? node->rec_ : kNoRecord;
}

TSceneNode* TSceneGraph::FileAny(Object* o, const TAABB* aabb, const Extents& e, int id, TSceneNode* scenenode,
                                 uint32_t* record) {
  if (id < 0 || id >= SCENENODE_IDS) throw FatalError("Scene node id " + std::to_string(id) + " is out of range");
  if (grid.empty()) throw FatalError("The scene graph has no cells");
  int at[4];
  CellIndices(e, at);
  const int x0 = at[0], z0 = at[1], x1 = at[2], z1 = at[3];
  const bool none = x0 > x1 || z0 > z1 || !Finite(e);
  // A record that holds the node shows it filed here without a look at it.
  const uint32_t hint = record ? *record : kNoRecord;
  const bool known = scenenode && hint < recs_.size() && recs_[hint].handle == scenenode;
  // Not held by a local Ref: a box whose minimum lies beyond its maximum is
  // filed in no cell, and the new node must then survive until the caller
  // takes hold of it.
  TSceneNode* node = scenenode ? scenenode : new TSceneNode();
  if (!known && node->graph_ && node->graph_ != this) node->Free();
  if (known || node->graph_) {
    const uint32_t rec = known ? hint : node->rec_;
    if (record) *record = rec;
    NodeRec& r = recs_[rec];
    // The same object mostly: no count traffic.
    if (r.o != o) {
      r.o = o;
      node->o = o;
    }
    if (r.aabb != aabb) {
      r.aabb = aabb;
      node->aabb = aabb;
    }
    if (!none && r.range[0] == uint16_t(x0) && r.range[1] == uint16_t(z0) && r.range[2] == uint16_t(x1) &&
        r.range[3] == uint16_t(z1) && r.id == id && r.ncells > 0) {
      RefileInPlace(rec, e);
      return node;
    }
    if (!none && r.id == id && r.range[0] != kNoRange && MoveFew(rec, e, at)) return node;
    Unfile(rec);
    if (recs_[rec].id != id) {
      recs_[rec].id = uint8_t(id);
      node->id = id;
    }
    if (none) {
      Unbind(rec, e);
      if (record) *record = kNoRecord;
      return node;
    }
    FileRange(rec, e, x0, z0, x1, z1);
    return node;
  }
  if (none) {
    if (node->o.Get() != o) node->o = o;
    node->aabb = aabb;
    node->id = id;
    node->extents_ = e;
    if (record) *record = kNoRecord;
    return node;
  }
  const uint32_t rec = Bind(node, o, aabb, id);
  FileRange(rec, e, x0, z0, x1, z1);
  if (record) *record = rec;
  // The graph holds the node now; the caller keeps it beyond (an entity's
  // `node` field).
  return node;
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
bool TSceneGraph::WalkCell(uint32_t c, int firstId, int lastId, int stamp, const Test& test, NodeCallback callback,
                           Object* extra) {
  uint32_t version = version_;
  const TSceneItem* items = ItemsOf(c);
  uint32_t i = GroupStart(c, firstId);
  uint32_t end = GroupEnd(c, lastId);
  while (i < end) {
    NodeRec& r = recs_[items[i++].node];
    if (r.hidden || r.iterations == stamp) continue;
    r.iterations = stamp;
    if (!test(*r.aabb)) continue;
    if (callback(r.o, extra) == 0) return false;
    if (version_ != version) {
      version = version_;
      items = ItemsOf(c);
      i = GroupStart(c, firstId);
      end = GroupEnd(c, lastId);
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
      if (!WalkCell(uint32_t(size_t(xi) * size_t(resolution) + size_t(zi)), firstId, lastId, stamp, meets, callback,
                    extra))
        return 0;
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
  if (!FinitePoint(a) || !FinitePoint(b) || !std::isfinite(radius) || !HoldsIds(firstId, lastId)) return 0;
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
      const uint32_t c = uint32_t(size_t(cx) * size_t(resolution) + size_t(zi));
      if (CountOf(c) == 0) continue;
      auto meets = [&](const TAABB& box) { return SegmentMeetsBox(a, b, box, pad); };
      if (!WalkCell(c, firstId, lastId, stamp, meets, callback, extra)) return 0;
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
        const uint32_t c = cell->index_;
        if (CountOf(c) == 0) continue;
        // Cells are refitted when a traversal first looks at them after a
        // change, not at every render: most moved cells are never in view.
        if (heads_[c].flags & kQueued) SettleNow(c);
        if (EntityHooks.cameraCullsAABB(camera, cell->aabb)) continue;
        cell->seen_ = stamp;
        visiblelist.push_back(cell);
        if (cell->OcclusionCulled(camera)) continue;
        uint32_t version = version_;
        const TSceneItem* items = ItemsOf(c);
        for (uint32_t i = 0; i < CountOf(c);) {
          NodeRec& r = recs_[items[i++].node];
          if (r.hidden || r.iterations == stamp) continue;
          r.iterations = stamp;
          callback(r.o, extra, 0);
          if (version_ != version) {
            version = version_;
            items = ItemsOf(c);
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

void TSceneGraph::ForgetCamera(TCamera* camera) {
  for (const Ref<TSceneCell>& cell : grid)
    if (cell) cell->ClearQueries(camera);
  std::erase_if(queried_, [camera](const QueriedCells& q) { return q.camera == camera; });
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
      if (c->seen_ != stamp && c->countnodes() > 0) {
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

void TSceneGraph::Refit(uint32_t c) {
  Extents& box = heads_[c].box;
  box = Extents{Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity};
  const TSceneItem* items = ItemsOf(c);
  const uint32_t n = CountOf(c);
  for (uint32_t i = 0; i < n; ++i) box = Union(box, recs_[items[i].node].box);
}

void TSceneGraph::Publish(uint32_t c) {
  const Extents& box = heads_[c].box;
  TAABB& a = grid[c]->aabb;
  SetCorners(a, box.x0, box.y0, box.z0, box.x1, box.y1, box.z1);
  a.Update();
}

void TSceneGraph::Settle(uint32_t c) {
  if (heads_[c].flags & kFull) Refit(c);
  // Clip to the cell's square, except on the outer faces of the grid: an
  // object beyond the covered square is filed in the edge cell, and the
  // edge cell's box must reach it or the cameras would cull it in view.
  TSceneCell* cell = grid[c].Get();
  Extents& a = heads_[c].box;
  const TAABB& b = cell->bounds;
  if (cell->x > 0) a.x0 = std::max(b.x0, a.x0);
  if (cell->x < resolution - 1) a.x1 = std::min(b.x1, a.x1);
  if (cell->z > 0) a.z0 = std::max(b.z0, a.z0);
  if (cell->z < resolution - 1) a.z1 = std::min(b.z1, a.z1);
  Publish(c);
  StaleBands(c);
  heads_[c].flags &= uint16_t(~(kQueued | kFull));
  if (heads_[c].flags & kQueries) cell->ClearQueries(nullptr);
}

void TSceneGraph::Unqueue(uint32_t c) {
  const uint32_t at = heads_[c].queuedAt;
  TSceneCell* last = updatelist.back();
  updatelist[at] = last;
  heads_[last->index_].queuedAt = at;
  updatelist.pop_back();
}

void TSceneGraph::SettleNow(uint32_t c) {
  Unqueue(c);
  Settle(c);
}

int TSceneGraph::Update() {
  if (updatelist.size() * 4 > grid.size()) {
    // Most cells are queued (after many moves): walk the grid in order,
    // so that their heads and cells come in one stream.
    const uint32_t cells = uint32_t(grid.size());
    for (uint32_t c = 0; c < cells; ++c) {
      // The records a refit a few cells on reads lie all over.
      const uint32_t ahead = c + 3;
      if (ahead < cells && (heads_[ahead].flags & kFull)) {
        const TSceneItem* items = ItemsOf(ahead);
        for (uint32_t i = 0, n = CountOf(ahead); i < n; ++i) __builtin_prefetch(&recs_[items[i].node]);
      }
      if (ahead < cells && (heads_[ahead].flags & kQueued)) __builtin_prefetch(&grid[ahead]->aabb);
      if (heads_[c].flags & kQueued) Settle(c);
    }
  } else {
    // The queued cells lie all over the grid: load each a few cells ahead.
    constexpr size_t kAhead = 6;
    for (size_t k = 0; k < updatelist.size(); ++k) {
      if (k + kAhead < updatelist.size()) {
        const TSceneCell* ahead = updatelist[k + kAhead];
        __builtin_prefetch(&heads_[ahead->index_]);
        __builtin_prefetch(&ahead->aabb);
      }
      const uint32_t c = updatelist[k]->index_;
      if (heads_[c].flags & kQueued) Settle(c);
    }
  }
  updatelist.clear();
  return 0;
}

int TSceneGraph::Draw(TCamera*) {
  Update();
  for (TSceneCell* cell : nonemptycells)
    if (cell) DrawAABB(cell->aabb, 0);
  return 0;
}

int TSceneGraph::PerformQueries(TCamera* camera) {
  if (OcclusionCullingMode == 0 || visiblelist.empty()) return 0;
  EntityHooks.beginQueryBoxes();
  for (TSceneCell* cell : visiblelist) cell->PerformQuery(camera);
  EntityHooks.endQueryBoxes();
  return 0;
}
