#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "core/AABB.h"
#include "core/BlockPool.h"
#include "core/List.h"
#include "core/Object.h"
#include "core/Vec.h"
#include "entity/SceneCell.h"

class TCamera;

// A world's uniform grid over the X/Z plane (Y is not partitioned) that finds
// objects by their world boxes, hands the cameras the objects of the cells
// they see, and runs the cells' occlusion queries. Each object is one node,
// filed in every cell its box overlaps; objects outside the covered square
// are filed in the nearest edge cells. Main thread only.
//
// Traversals share one visit stamp, so that a node filed in several cells is
// handed out once: a traversal may not be started from inside another
// traversal's callback (FatalError). A callback may file, free, hide or show
// nodes, but not free the graph. The graph answers from the registration of
// the last render: an entity that moved since then is still filed under its
// old cells, while box tests read its current box.
class TSceneGraph : public Object {
public:
  // Called for each node found; 0 stops the traversal.
  using NodeCallback = int (*)(Object* o, Object* extra);
  // Called for each visible node; the result is ignored.
  using VisibleNodeCallback = int (*)(Object* o, Object* extra, int skipculling);

  ~TSceneGraph() override;
  // Frees every cell (and so every node) and leaves an empty grid. Returns 0.
  virtual int Free();
  // Files o with its box under id (0 to 9) in every overlapped cell; reuses
  // scenenode when given, else makes a node. A node that is still filed is
  // moved, as if freed first; when its id and range of cells are unchanged
  // it stays in its cells and only its box is taken in. aabb must stay valid
  // while the node holds o. Returns the node (a box whose minimum lies beyond
  // its maximum, or with a NaN or infinite extent, is filed in no cell; a new
  // node is then held by nobody until the caller stores it).
  virtual TSceneNode* InsertObject(Object* o, const TAABB* aabb, int id, TSceneNode* scenenode);
  // Calls callback(o, extra) once for each shown node of id (-1: all ids)
  // whose current box meets aabb (touching counts), until it returns 0. Returns 0.
  virtual int ForEachNodeInAABBDo(const TAABB& aabb, NodeCallback callback, Object* extra, int id);
  // Advances the visit stamp; returns Null.
  virtual TList<TSceneCell>* DetermineVisibleNodes(TCamera* camera);
  // Calls callback(o, extra, 0) once for each shown node of each cell whose
  // fitted box the camera sees and that its queries do not show occluded;
  // rebuilds visiblelist (cells in view, occluded ones included). Cells out
  // of view lose the camera's queries. Returns 0. The camera's CullsAABB
  // must not cull a box that contains a box it does not cull: whole rows
  // and columns of cells are ruled out with one test each.
  virtual int ForEachVisibleNodeDo(TCamera* camera, VisibleNodeCallback callback, Object* extra);
  // The cell holding the point; points outside the square (and NaN) map to
  // the nearest edge cell (NaN to index 0).
  virtual TSceneCell* GetCellAtPoint(float x, float z);
  // Builds a resolution x resolution grid over size x size units centred on
  // the origin, freeing the old one first (a resolution below 1 is taken as 1).
  virtual int Fill(int resolution, float size);
  // Refits the queued cells and drops their occlusion queries. Returns 0.
  // A visible traversal does the same for each queued cell it looks at, so
  // a render need not refit cells no camera sees.
  virtual int Update();
  // Debug aid: a wire box around each non-empty cell's fitted box. Returns 0.
  virtual int Draw(TCamera* camera);
  // Issues the occlusion queries of the cells of visiblelist for camera.
  // Returns 0.
  virtual int PerformQueries(TCamera* camera);

  // Calls callback(o, extra) once for each shown node of id (-1: all ids)
  // whose current box comes within radius of the segment a..b, walking only
  // the cells the segment (widened by radius) crosses, from a's end on,
  // until the callback returns 0. b may be moved towards a by the callback
  // (a pick shortens its segment at every hit): the walk follows it and
  // stops at the cells beyond it. A segment with a coordinate that is not
  // finite meets nothing, nor does a box that is not finite. Returns 0.
  int ForEachNodeAlongLineDo(const TVec3& a, const TVec3& b, float radius, NodeCallback callback, Object* extra,
                             int id);

  // A box's extents, as filing reads them.
  using Extents = TSceneExtents;
  // InsertObject with the box's extents given apart (they are *aabb's
  // current values, read by the caller where they were made): filing then
  // reads nothing of the object. record, when given, is what RecordOf
  // said of scenenode before (a stale or wrong number is only passed over):
  // filing then need not read the node either. It is set to RecordOf of the
  // node returned.
  [[gnu::always_inline]] TSceneNode* File(Object* o, const TAABB* aabb, const Extents& extents, int id,
                                          TSceneNode* scenenode, uint32_t* record = nullptr) {
    // The render's common case in line: a node known by its record, filed
    // in one cell with the same object, box and id, that stays there or
    // moves to another single cell (with a finite box: any other is filed
    // nowhere).
    if (record && scenenode && *record < recs_.size()) {
      NodeRec& r = recs_[*record];
      int at[4];
      if (r.handle == scenenode && r.o == o && r.aabb == aabb && r.id == id && r.ncells == 1 &&
          r.range[0] != kNoRange && FiniteCellIndices(extents, at)) {
        const int x = at[0], z = at[1];
        if (x == at[2] && z == at[3]) {
          if (r.range[0] == uint16_t(x) && r.range[1] == uint16_t(z)) {
            RefileInPlace(*record, extents);
            return scenenode;
          }
          if (MoveAlone(*record, extents, x, z)) return scenenode;
        }
      }
    }
    return FileAny(o, aabb, extents, id, scenenode, record);
  }
  // The number of node's record while node is filed here, else kNoRecord.
  static constexpr uint32_t kNoRecord = 0xffffffffu;
  uint32_t RecordOf(const TSceneNode* node) const;

  // The node an item of this graph stands for.
  TSceneNode* NodeOf(const TSceneItem& item) const { return recs_[item.node].handle; }

  // Whether any node of the ids firstId..lastId (within 0..9) is filed.
  bool HoldsIds(int firstId, int lastId) const;

  // A camera is going: every cell forgets its occlusion answers for it, and
  // the graph its list of the cells that held them (a camera made later at
  // the same address must start without them).
  void ForgetCamera(TCamera* camera);

  // The cell at grid indices (x, z); both must lie in 0..resolution-1.
  TSceneCell* Cell(int x, int z) const { return grid[size_t(x) * size_t(resolution) + size_t(z)].Get(); }

  int resolution = 0;
  std::vector<Ref<TSceneCell>> grid;  // [x index * resolution + z index]
  float size = 0;
  float cellsize = 0;
  int iterations = 0;
  // The cells that hold at least one node, the most recently filled first.
  // Linked through the cells' heads by index rather than by links on the
  // heap: a move that empties one cell and fills another (most moves in a
  // sparse scene) relinks a few integers and allocates nothing. Nothing may
  // file or take out nodes while a loop walks it.
  class CellList {
  public:
    // Enough for a range-for loop.
    class iterator {
    public:
      iterator() = default;
      iterator(const TSceneGraph* g, uint32_t c) : graph_(g), cell_(c) {}
      TSceneCell* operator*() const { return graph_->grid[cell_].Get(); }
      iterator& operator++() {
        cell_ = graph_->heads_[cell_].next;
        return *this;
      }
      bool operator==(const iterator& o) const { return cell_ == o.cell_; }
      bool operator!=(const iterator& o) const { return cell_ != o.cell_; }

    private:
      const TSceneGraph* graph_ = nullptr;
      uint32_t cell_ = kNone;
    };
    explicit CellList(const TSceneGraph* g) : graph_(g) {}
    CellList(const CellList&) = delete;
    CellList& operator=(const CellList&) = delete;
    iterator begin() const { return iterator(graph_, first_); }
    iterator end() const { return iterator(graph_, kNone); }
    bool IsEmpty() const { return count_ == 0; }
    size_t Count() const { return count_; }
    // The most recently filled cell, or Null.
    TSceneCell* First() const { return first_ == kNone ? nullptr : graph_->grid[first_].Get(); }
    bool Contains(const TSceneCell* cell) const;

  private:
    friend class TSceneGraph;
    const TSceneGraph* graph_;
    uint32_t first_ = kNone;
    size_t count_ = 0;
  };
  CellList nonemptycells{this};
  // Cells queued for a refit, each at most once (TSceneCell.updatequeued()).
  std::vector<TSceneCell*> updatelist;
  // The cells in view in the latest visible traversal, occluded ones
  // included; empty before the first.
  std::vector<TSceneCell*> visiblelist;

private:
  friend class TSceneCell;
  friend class TSceneNode;
  friend struct SceneTraversalGuard;

  // Whether every extent is finite. A box with a NaN or infinite extent is
  // filed in no cell: in one it would make the cell's box non-finite (a NaN
  // lands in the corner cell), and the cameras and picks would lose every
  // other node there. x - x is 0 for a finite x and NaN otherwise, so the
  // test is a few subtractions on the filing path.
  [[gnu::always_inline]] static bool Finite(const Extents& e) {
    const float zero = (e.x0 - e.x0) + (e.y0 - e.y0) + (e.z0 - e.z0) + (e.x1 - e.x1) + (e.y1 - e.y1) + (e.z1 - e.z1);
    return zero == 0;
  }
  // The grid index of a coordinate: clamped into the grid, NaN to 0.
  [[gnu::always_inline]] static int CellIndex(float v, float size, int resolution) {
    float u = (v + size * 0.5f) / size;
    if (std::isnan(u)) return 0;
    u = std::clamp(u, 0.0f, 1.0f) * float(resolution);
    u = std::min(u, float(resolution - 1));
    return int(u);
  }
  // CellIndex of a box's x0, z0, x1 and z1, in that order, computed side
  // by side (filing runs this for every move).
#if defined(__SSE2__)
  void CellIndices(const Extents& e, int (&at)[4]) const { CellIndicesOf(_mm_setr_ps(e.x0, e.z0, e.x1, e.z1), at); }
  // The same steps as CellIndex on each lane of xz, so the same results;
  // the clamps are a max and a min, and max gives its second operand (0)
  // for a NaN, as CellIndex does.
  [[gnu::always_inline]] void CellIndicesOf(__m128 xz, int (&at)[4]) const {
    __m128 u = _mm_div_ps(_mm_add_ps(xz, _mm_set1_ps(size * 0.5f)), _mm_set1_ps(size));
    u = _mm_min_ps(_mm_max_ps(u, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    u = _mm_min_ps(_mm_mul_ps(u, _mm_set1_ps(float(resolution))), _mm_set1_ps(float(resolution - 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_cvttps_epi32(u));
  }
  // Finite(e), and when it holds, CellIndices(e, at): the x and z extents
  // serve both. (Read one by one: the caller has mostly just written them,
  // and a wide load across those writes would wait for them to retire.)
  [[gnu::always_inline]] bool FiniteCellIndices(const Extents& e, int (&at)[4]) const {
    const __m128 xz = _mm_setr_ps(e.x0, e.z0, e.x1, e.z1), y = _mm_setr_ps(e.y0, e.y1, e.y0, e.y1);
    const __m128 zero = _mm_add_ps(_mm_sub_ps(xz, xz), _mm_sub_ps(y, y));
    if (_mm_movemask_ps(_mm_cmpneq_ps(zero, _mm_setzero_ps())) != 0) return false;
    CellIndicesOf(xz, at);
    return true;
  }
#else
  void CellIndices(const Extents& e, int (&at)[4]) const {
    at[0] = CellIndex(e.x0, size, resolution);
    at[1] = CellIndex(e.z0, size, resolution);
    at[2] = CellIndex(e.x1, size, resolution);
    at[3] = CellIndex(e.z1, size, resolution);
  }
  bool FiniteCellIndices(const Extents& e, int (&at)[4]) const {
    if (!Finite(e)) return false;
    CellIndices(e, at);
    return true;
  }
#endif
  // File, every case.
  TSceneNode* FileAny(Object* o, const TAABB* aabb, const Extents& extents, int id, TSceneNode* scenenode,
                      uint32_t* record);

  // A box kept as bare extents; empty while its minimum lies beyond its maximum.
  struct Band {
    float x0, y0, z0, x1, y1, z1;
    bool Empty() const { return x0 > x1; }
    void Clear();
    void Grow(const Extents& b);
    void Grow(const Band& b);
  };

  // Up to this many items a cell's item is found by a look through its
  // id's group, four at a time (a few lines, read side by side), so that a
  // move writes no other node's record. A cell holding more (slotted)
  // keeps each item's index in its record, so that taking one out stays a
  // constant cost however crowded the cell, until it is down to half as
  // many again.
  static constexpr uint32_t kScanItems = 128;
  // The fewest items a cell's array holds room for: one line.
  static constexpr uint32_t kMinItems = 16;
  // What a move reads and writes of a cell, in one line at an address
  // computed from the cell's index: the box filing grows, where its items
  // lie and how many, its marks, its grid indices and its place in the
  // refit queue. Its items (grouped by id, ids ascending) lie in an array
  // of the cell's own. The groups are known by their ends: the group of
  // the highest id present (top) ends at the count, and only the ends of
  // the groups below it are kept apart (ends_), so that a move among the
  // nodes of one id, the render's common case, reads and writes this line
  // and the items alone.
  struct alignas(64) CellHead {
    Extents box;
    TSceneItem* items;
    uint32_t count, cap;
    uint32_t x, z;
    uint32_t queuedAt;  // its index in updatelist while queued
    uint16_t flags;
    uint16_t top;
    uint32_t prev, next;  // its neighbours in nonemptycells while listed (kListed)
  };
  static_assert(sizeof(CellHead) == 64);
  // The ends of the groups of ids 0..top-1 of a cell.
  using GroupEnds = std::array<uint32_t, SCENENODE_IDS - 1>;
  enum : uint16_t { kQueued = 1, kFull = 2, kQueries = 8, kSlotted = 16, kListed = 32, kBandsStale = 64 };
  // One filed node: the box it was filed with, its cells and its item's
  // index in each (kept for slotted cells only: other cells are searched), the
  // rectangle of cells it was filed in, and what the walks read.
  struct CellSlot {
    uint32_t cell, slot;
  };
  struct NodeRec {
    Extents box;
    CellSlot pair[2];  // its cells while in at most two (all in more_[more] beyond)
    uint32_t ncells;
    uint32_t more;
    uint16_t range[4];  // x0, z0, x1, z1; range[0] = kNoRange when not filed as a rectangle
    Object* o;
    const TAABB* aabb;
    TSceneNode* handle;
    int32_t iterations;
    uint8_t id;
    uint8_t hidden;
  };
  static_assert(sizeof(NodeRec) == 88);
  static constexpr uint16_t kNoRange = 0xffff;
  static constexpr uint32_t kNone = 0xffffffffu;

  TSceneItem* ItemsOf(uint32_t c) { return heads_[c].items; }
  const TSceneItem* ItemsOf(uint32_t c) const { return heads_[c].items; }
  uint32_t CountOf(uint32_t c) const { return heads_[c].count; }
  // The end of id's group of items in cell c, and its start.
  uint32_t GroupEnd(uint32_t c, int id) const {
    const CellHead& h = heads_[c];
    return uint32_t(id) >= h.top ? h.count : ends_[c][size_t(id)];
  }
  uint32_t GroupStart(uint32_t c, int id) const { return id == 0 ? 0 : GroupEnd(c, id - 1); }
  // (Filing runs these for every move: they are inline so that it keeps
  // its registers.)
  [[gnu::always_inline]] void Queue(uint32_t c) {
    CellHead& h = heads_[c];
    if (h.flags & kQueued) return;
    h.flags |= kQueued;
    h.queuedAt = uint32_t(updatelist.size());
    updatelist.push_back(grid[c].Get());
  }
  // Takes a queued cell off updatelist (its place goes to the last one).
  void Unqueue(uint32_t c);
  // Refits a queued cell, publishes its box and drops its queries; the
  // caller takes it off updatelist (SettleNow does both).
  void Settle(uint32_t c);
  void SettleNow(uint32_t c);
  // Queues a refit that recomputes the cell's box from all its nodes (a
  // node left or moved from a face of the box, which may now be too large).
  [[gnu::always_inline]] void QueueFullRefit(uint32_t c) {
    Queue(c);
    heads_[c].flags |= kFull;
  }
  // An empty list in more_ (reused or new); returns its index.
  uint32_t NewCellList();
  // The node's k-th cell and its slot there.
  CellSlot& PairAt(NodeRec& r, uint32_t k) { return r.ncells > 2 ? more_[r.more][k] : r.pair[k]; }
  const CellSlot& PairAt(const NodeRec& r, uint32_t k) const { return r.ncells > 2 ? more_[r.more][k] : r.pair[k]; }
  // Which of the node's cells cell c is.
  uint32_t PairIndex(const NodeRec& r, uint32_t c) const;
  // A record for node (filed from now on); the graph holds the node.
  uint32_t Bind(TSceneNode* node, Object* o, const TAABB* aabb, int id);
  // Ends a record whose node is in no cell any more; the node keeps what
  // the record held (with the box e). Lets go of the node last.
  void Unbind(uint32_t rec, const Extents& e);
  // Files record rec in cell c with the extents e; returns the item's index.
  uint32_t AddItem(uint32_t c, uint32_t rec, const Extents& e, int id);
  // Takes record rec's item out of cell c (slot: its index when the cell
  // is slotted); the record still holds the box it was filed with.
  void RemoveItem(uint32_t c, uint32_t rec, uint32_t slot);
  // Puts item at index i of cell c (its items) and, when the cell is
  // slotted, tells its node.
  void PlaceItem(uint32_t c, TSceneItem* items, uint32_t i, const TSceneItem& item);
  void SetSlots(uint32_t c);
  // Gives cell c's items an array with room for cap of them.
  void Reserve(uint32_t c, uint32_t cap);
  // Cell c's top group emptied: the highest id that still has items is
  // the top now (0 when the cell is empty).
  void LowerTop(uint32_t c);
  // The index of record rec's item in cell c (slot: its index when the
  // cell is slotted).
  uint32_t FindItem(uint32_t c, const NodeRec& r, uint32_t slot) const;
  // The index of item rec among items[i..end) of a cell that is not
  // slotted (it is there once), four compared at once. In line: every
  // move out of a cell runs it.
  [[gnu::always_inline]] static uint32_t FindInArray(const TSceneItem* items, uint32_t i, uint32_t end,
                                                     uint32_t rec) {
#if defined(__SSE2__)
    static_assert(sizeof(TSceneItem) == 4);
    const __m128i want = _mm_set1_epi32(int(rec));
    for (; i + 4 <= end; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(items + i));
      const int hits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, want)));
      if (hits) return i + uint32_t(__builtin_ctz(unsigned(hits)));
    }
#endif
    for (; i < end; ++i)
      if (items[i].node == rec) return i;
    MissingItem();
  }
  [[noreturn]] static void MissingItem();
  // The smallest extents holding both.
  static Extents Union(const Extents& a, const Extents& b) {
    return Extents{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::min(a.z0, b.z0),
                   std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::max(a.z1, b.z1)};
  }
  // Cell c emptied: it leaves nonemptycells (and keeps its stale box:
  // nothing reads it while empty). In line, as the next: in a sparse scene
  // most moves empty one cell and fill another.
  [[gnu::always_inline]] void LeftEmpty(uint32_t c) {
    CellHead& h = heads_[c];
    if (h.flags & kListed) {
      (h.prev != kNone ? heads_[h.prev].next : nonemptycells.first_) = h.next;
      if (h.next != kNone) heads_[h.next].prev = h.prev;
      h.flags &= uint16_t(~kListed);
      --nonemptycells.count_;
    }
    StaleBands(c);
  }
  // The empty cell c took an item: it joins nonemptycells at the front.
  [[gnu::always_inline]] void Filled(uint32_t c) {
    CellHead& h = heads_[c];
    if (h.flags & kListed) return;
    const uint32_t first = nonemptycells.first_;
    h.prev = kNone;
    h.next = first;
    if (first != kNone) heads_[first].prev = c;
    nonemptycells.first_ = c;
    ++nonemptycells.count_;
    h.flags |= kListed;
  }
  // Whether a move's steps below apply to cell c for a node of id: the
  // cell is not slotted and id's group is its top one; a cell left keeps
  // its items' array (it would shrink below a quarter full), a cell joined
  // has room for one more there (and stays below kScanItems). The render
  // runs these for most moved entities.
  [[gnu::always_inline]] bool CanLeave(uint32_t c, int id) const {
    const CellHead& h = heads_[c];
    return !(h.flags & kSlotted) && h.top == uint32_t(id) && (h.count - 1 > h.cap / 4 || h.cap <= kMinItems);
  }
  [[gnu::always_inline]] bool CanJoin(uint32_t c, int id) const {
    const CellHead& h = heads_[c];
    return !(h.flags & kSlotted) && (h.top == uint32_t(id) || h.count == 0) && h.count < h.cap &&
           h.count + 1 < kScanItems;
  }
  // A move's steps in cell c that CanLeave or CanJoin allows: out of it
  // (the last item of the group fills the place; old is the box the node
  // was filed with), and into it, at the end of the top group. What
  // RemoveItem and AddItem do there, without the version and the per-id
  // counts, which the caller keeps.
  [[gnu::always_inline]] void TakeOut(uint32_t c, uint32_t rec, int id, const Extents& old) {
    CellHead& h = heads_[c];
    const uint32_t start = id == 0 ? 0 : ends_[c][size_t(id - 1)];
    const uint32_t count = h.count - 1;
    TSceneItem* items = h.items;
    items[FindInArray(items, start, count + 1, rec)] = items[count];
    h.count = count;
    // The top group emptied; none lies below id 0's.
    if (count == start && id > 0) LowerTop(c);
    if (count == 0)
      LeftEmpty(c);
    else if (TouchesFace(h.box, old))
      QueueFullRefit(c);
  }
  [[gnu::always_inline]] void PutIn(uint32_t c, uint32_t rec, int id, const Extents& e) {
    CellHead& h = heads_[c];
    const uint32_t count = h.count;
    if (count == 0) {
      h.box = e;
      Filled(c);
    } else {
      h.box = Union(h.box, e);
    }
    if (h.top != uint32_t(id)) {
      // The cell was empty (its top is then 0), or the move just took the
      // last node of id's group out of it (MoveFew): the groups between
      // are empty.
      for (uint32_t j = h.top; j < uint32_t(id); ++j) ends_[c][j] = count;
      h.top = uint16_t(id);
    }
    h.items[count] = TSceneItem{rec};
    h.count = count + 1;
    StaleBands(c);
    Queue(c);
  }
  // The common move: a node filed in one cell goes to the cell (x, z),
  // when CanLeave and CanJoin allow it (no other group's items move and no
  // other record is written). The same steps as taking it out and
  // filing it again, in one go; false (nothing done) when it does not
  // apply. In line: the render runs it for most moved entities.
  [[gnu::always_inline]] bool MoveAlone(uint32_t rec, const Extents& e, int x, int z) {
    NodeRec& r = recs_[rec];
    const int id = r.id;
    const uint32_t from = r.pair[0].cell;
    const uint32_t to = uint32_t(size_t(x) * size_t(resolution) + size_t(z));
    if (!CanLeave(from, id) || !CanJoin(to, id)) return false;
    TakeOut(from, rec, id, r.box);
    const uint32_t slot = heads_[to].count;
    PutIn(to, rec, id, e);
    version_ += 2;
    r.box = e;
    r.pair[0] = CellSlot{to, slot};
    r.range[0] = r.range[2] = uint16_t(x);
    r.range[1] = r.range[3] = uint16_t(z);
    return true;
  }
  // The next most common moves (a box on a cell boundary before or after):
  // a node filed in one or two cells goes to the one or two cells of the
  // rectangle at (x0, z0, x1, z1), under the same conditions as MoveAlone
  // in each cell it leaves or joins. False (nothing done) when it does not
  // apply.
  bool MoveFew(uint32_t rec, const Extents& e, const int (&at)[4]);
  // Files node in cell c alone (TSceneCell.AddNode).
  void AddNodeTo(uint32_t c, TSceneNode* node);
  // Takes the node of record rec out of all its cells (the record stays).
  void Unfile(uint32_t rec);
  // Files record rec in the rectangle of cells given.
  void FileRange(uint32_t rec, const Extents& e, int x0, int z0, int x1, int z1);
  // Files the node in the cells of its current range, keeping its items.
  void RefileInPlace(uint32_t rec, const Extents& e);
  // The box of a cell's items.
  void Refit(uint32_t c);
  // Publishes a cell's box in its aabb.
  void Publish(uint32_t c);
  // Whether n reaches a face of the box b, or of cell c's box.
  static bool TouchesFace(const Extents& b, const Extents& n) {
    return n.y1 >= b.y1 || n.y0 <= b.y0 || n.x1 >= b.x1 || n.x0 <= b.x0 || n.z1 >= b.z1 || n.z0 <= b.z0;
  }
  bool TouchesFace(uint32_t c, const Extents& n) const { return TouchesFace(heads_[c].box, n); }
  void FreeRecords();

  // A cell's box changed or the cell emptied: its row's and column's bands
  // are recomputed before the next visible traversal (a row that takes many
  // moves is gone over once). A cell marked since they last were (its
  // kBandsStale) is not marked again: its later moves read its line alone.
  void StaleBands(uint32_t c) {
    CellHead& h = heads_[c];
    if (h.flags & kBandsStale) return;
    h.flags |= kBandsStale;
    colDirty_[h.x] = 1;
    rowDirty_[h.z] = 1;
    bandsDirty_ = true;
  }
  void RefreshBands();
  // The rectangle of cells outside which the camera sees no cell; false
  // when it sees none.
  bool ViewRange(TCamera* camera, int& x0, int& x1, int& z0, int& z1);
  // Drops camera's queries on the non-empty cells it did not find in view
  // in the traversal of the given stamp.
  void SweepQueries(TCamera* camera, int stamp);
  // A cell now holds a query for camera.
  void NoteQueried(TCamera* camera, TSceneCell* cell);
  template <class Test>
  bool WalkCell(uint32_t c, int firstId, int lastId, int stamp, const Test& test, NodeCallback callback,
                Object* extra);

  // Per cell (index x * resolution + z): its head, and the ends of the
  // groups below its top one.
  std::vector<CellHead, THugePageAllocator<CellHead>> heads_;
  std::vector<GroupEnds> ends_;
  // The filed nodes' records, and those free for reuse.
  std::vector<NodeRec, THugePageAllocator<NodeRec>> recs_;
  std::vector<uint32_t> freeRecs_;
  // The cells of nodes filed in more than two, and those lists free for reuse.
  std::vector<std::vector<CellSlot>> more_;
  std::vector<uint32_t> freeMore_;
  // Advanced whenever items move, so that a traversal notices a callback
  // that filed or took out nodes.
  uint32_t version_ = 0;
  // Items filed per node id, all cells together.
  uint32_t idcount_[SCENENODE_IDS] = {};
  // Set while a traversal runs, to refuse a nested one.
  bool traversing_ = false;
  // Per column and per row: a box around the fitted boxes of its non-empty
  // cells (it may be larger, never smaller).
  std::vector<Band> colBand_, rowBand_;
  std::vector<uint8_t> colDirty_, rowDirty_;
  bool bandsDirty_ = false;
  // Unions of the bands of columns 0..k and k..last (and of rows); remade
  // when a band changed.
  std::vector<Band> colPrefix_, colSuffix_, rowPrefix_, rowSuffix_;
  bool prefixStale_ = true;
  // Per camera, the cells that may hold its queries (a cell can be listed
  // after its queries went).
  struct QueriedCells {
    TCamera* camera;
    std::vector<TSceneCell*> cells;
  };
  std::vector<QueriedCells> queried_;
};

// A new graph with Fill(resolution, size) done.
TSceneGraph* CreateSceneGraph(int resolution, float size);
