#pragma once
#include <algorithm>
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
    if (record && scenenode && *record < recs_.size() && Finite(extents)) {
      NodeRec& r = recs_[*record];
      if (r.handle == scenenode && r.o == o && r.aabb == aabb && r.id == id && r.ncells == 1 &&
          r.range[0] != kNoRange) {
        int at[4];
        CellIndices(extents, at);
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
  TList<TSceneCell> nonemptycells;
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
  void CellIndices(const Extents& e, int (&at)[4]) const {
#if defined(__GNUC__)
    // The same operations as CellIndex on each lane, so the same results.
    typedef float F4 __attribute__((vector_size(16)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    const F4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
    const float last = float(resolution - 1);
    const F4 top = {last, last, last, last};
    F4 u = (F4{e.x0, e.z0, e.x1, e.z1} + size * 0.5f) / size;
    const I4 nan = u != u;
    u = u < zero ? zero : u;
    u = one < u ? one : u;
    u = u * float(resolution);
    u = top < u ? top : u;
    u = nan ? zero : u;
    const I4 i = __builtin_convertvector(u, I4);
    std::memcpy(at, &i, sizeof at);
#else
    at[0] = CellIndex(e.x0, size, resolution);
    at[1] = CellIndex(e.z0, size, resolution);
    at[2] = CellIndex(e.x1, size, resolution);
    at[3] = CellIndex(e.z1, size, resolution);
#endif
  }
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

  // Items kept in a cell's own block; a cell with more keeps them all in an
  // array of its own (spilled) until it is down to half as many again.
  static constexpr uint32_t kInlineItems = 16;
  // Up to this many items a spilled cell's item is found by a look through
  // its id's group, as in a block (a few lines, read side by side), so that
  // a move writes no other node's record. A cell holding more (slotted)
  // keeps each item's index in its record, so that taking one out stays a
  // constant cost however crowded the cell, until it is down to half as
  // many again.
  static constexpr uint32_t kScanItems = 128;
  // What a cell's filing reads and writes, two adjacent lines at an address
  // computed from the cell's index: the box filing grows, the end of each
  // id's group of items (the last one is the count), and the first items.
  struct alignas(128) CellBlock {
    Extents box;
    uint32_t end[SCENENODE_IDS];
    TSceneItem items[kInlineItems];
  };
  static_assert(sizeof(CellBlock) == 128);
  struct Spill {
    TSceneItem* items = nullptr;
    uint32_t cap = 0;
  };
  enum : uint8_t { kQueued = 1, kFull = 2, kSpilled = 4, kQueries = 8, kSlotted = 16 };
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

  TSceneItem* ItemsOf(uint32_t c) { return (flags_[c] & kSpilled) ? spill_[c].items : blocks_[c].items; }
  const TSceneItem* ItemsOf(uint32_t c) const {
    return (flags_[c] & kSpilled) ? spill_[c].items : blocks_[c].items;
  }
  uint32_t CountOf(uint32_t c) const { return blocks_[c].end[SCENENODE_IDS - 1]; }
  uint32_t GroupStart(uint32_t c, int id) const { return id == 0 ? 0 : blocks_[c].end[id - 1]; }
  // (Filing runs these for every move: they are inline so that it keeps
  // its registers.)
  [[gnu::always_inline]] void Queue(uint32_t c) {
    if (flags_[c] & kQueued) return;
    flags_[c] |= kQueued;
    queuedAt_[c] = uint32_t(updatelist.size());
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
    flags_[c] |= kFull;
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
  // The index of record rec's item in cell c (slot: its index when the
  // cell is slotted).
  uint32_t FindItem(uint32_t c, const NodeRec& r, uint32_t slot) const;
  // The index of item rec among items[i..end) of a cell that is not
  // slotted (it is there once), four compared at once. In line: a move
  // into or out of a crowded cell runs it.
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
  // The same in a cell that has not spilled: its items fill one line, and
  // a record is there at most once, so all of them are compared at once
  // (the items beyond the group's end are left-overs and do not count).
  // No hint to keep: a move writes no other record. Inline: every move
  // runs it.
  [[gnu::always_inline]] static uint32_t FindInBlock(const CellBlock& b, uint32_t rec, int id) {
    const uint32_t end = b.end[id];
#if defined(__SSE2__)
    static_assert(kInlineItems == 16 && sizeof(TSceneItem) == 4);
    const __m128i want = _mm_set1_epi32(int(rec));
    const __m128i* v = reinterpret_cast<const __m128i*>(b.items);
    const __m128i lo = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_load_si128(v), want),
                                       _mm_cmpeq_epi32(_mm_load_si128(v + 1), want));
    const __m128i hi = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_load_si128(v + 2), want),
                                       _mm_cmpeq_epi32(_mm_load_si128(v + 3), want));
    const uint32_t hits = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lo, hi))) & ((1u << end) - 1);
    if (hits == 0) MissingItem();
    return uint32_t(__builtin_ctz(hits));
#else
    for (uint32_t i = id == 0 ? 0 : b.end[id - 1]; i < end; ++i)
      if (b.items[i].node == rec) return i;
    MissingItem();
#endif
  }
  [[noreturn]] static void MissingItem();
  // Adds d (1, or -1 as its two's complement) to end[id..]: a move shifts
  // the ends of its group and every later one, and every move runs this, so
  // it is done in a few vector operations rather than a loop over the ids.
  static void AddToEnds(uint32_t (&end)[SCENENODE_IDS], int id, uint32_t d) {
#if defined(__GNUC__)
    static_assert(SCENENODE_IDS == 10);
    typedef uint32_t U4 __attribute__((vector_size(16)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    const I4 ids = {id, id, id, id};
    const I4 lo = {0, 1, 2, 3}, mid = {4, 5, 6, 7};
    U4 a, b;
    std::memcpy(&a, end, sizeof a);
    std::memcpy(&b, end + 4, sizeof b);
    a += reinterpret_cast<U4>(lo >= ids) & d;
    b += reinterpret_cast<U4>(mid >= ids) & d;
    std::memcpy(end, &a, sizeof a);
    std::memcpy(end + 4, &b, sizeof b);
    end[8] += id <= 8 ? d : 0u;
    end[9] += d;
#else
    for (int j = id; j < SCENENODE_IDS; ++j) end[j] += d;
#endif
  }
  // The smallest extents holding both.
  static Extents Union(const Extents& a, const Extents& b) {
    return Extents{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::min(a.z0, b.z0),
                   std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::max(a.z1, b.z1)};
  }
  // The rare turns of filing: cell c emptied, or was empty and took an item.
  void LeftEmpty(uint32_t c);
  void Filled(uint32_t c);
  // Whether a move's steps below apply to cell c for a node of id: the
  // cell is not slotted, the id's group is the last one, and a cell left
  // keeps its items where they are (a spilled one stays spilled), a cell
  // joined has room for one more where they are (a spilled one stays below
  // kScanItems). The render runs these for most moved entities.
  [[gnu::always_inline]] bool CanLeave(uint32_t c, int id) const {
    const uint8_t f = flags_[c];
    const uint32_t count = CountOf(c);
    return !(f & kSlotted) && blocks_[c].end[id] == count && (!(f & kSpilled) || count - 1 > kInlineItems / 2);
  }
  [[gnu::always_inline]] bool CanJoin(uint32_t c, int id) const {
    const uint8_t f = flags_[c];
    const uint32_t count = CountOf(c);
    if ((f & kSlotted) || blocks_[c].end[id] != count) return false;
    return (f & kSpilled) ? count < spill_[c].cap && count + 1 < kScanItems : count < kInlineItems;
  }
  // A move's steps in cell c (b, its block) that CanLeave or CanJoin
  // allows, holding count items: out of it (the last item of the group
  // fills the place; old is the box the node was filed with), and into it,
  // at the end of the group. What RemoveItem and AddItem do there, without
  // the version and the per-id counts, which the caller keeps.
  [[gnu::always_inline]] void TakeOut(CellBlock& b, uint32_t c, uint32_t rec, int id, uint32_t count,
                                      const Extents& old) {
    TSceneItem* items;
    uint32_t i;
    if (flags_[c] & kSpilled) {
      items = spill_[c].items;
      i = FindInArray(items, GroupStart(c, id), count, rec);
    } else {
      items = b.items;
      i = FindInBlock(b, rec, id);
    }
    items[i] = items[count - 1];
    AddToEnds(b.end, id, ~0u);
    if (count == 1)
      LeftEmpty(c);
    else if (TouchesFace(b.box, old))
      QueueFullRefit(c);
  }
  [[gnu::always_inline]] void PutIn(CellBlock& b, uint32_t c, uint32_t rec, int id, uint32_t count,
                                    const Extents& e) {
    if (count == 0) {
      b.box = e;
      Filled(c);
    } else {
      b.box = Union(b.box, e);
    }
    ((flags_[c] & kSpilled) ? spill_[c].items : b.items)[count] = TSceneItem{rec};
    AddToEnds(b.end, id, 1u);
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
    CellBlock& bf = blocks_[from];
    CellBlock& bt = blocks_[to];
    if (!CanLeave(from, id) || !CanJoin(to, id)) return false;
    const uint32_t countFrom = bf.end[SCENENODE_IDS - 1], countTo = bt.end[SCENENODE_IDS - 1];
    TakeOut(bf, from, rec, id, countFrom, r.box);
    PutIn(bt, to, rec, id, countTo, e);
    version_ += 2;
    r.box = e;
    r.pair[0] = CellSlot{to, countTo};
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
  bool TouchesFace(uint32_t c, const Extents& n) const { return TouchesFace(blocks_[c].box, n); }
  void FreeRecords();

  // A cell's box changed or the cell emptied: its row's and column's bands
  // are recomputed before the next visible traversal (a row that takes many
  // moves is gone over once).
  void StaleBands(uint32_t c) {
    colDirty_[place_[c].x] = 1;
    rowDirty_[place_[c].z] = 1;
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

  // Per cell (index x * resolution + z): its block, its marks and, when
  // spilled, its items.
  std::vector<CellBlock, THugePageAllocator<CellBlock>> blocks_;
  std::vector<uint8_t> flags_;
  // A queued cell's index in updatelist.
  std::vector<uint32_t> queuedAt_;
  std::vector<Spill> spill_;
  // Its grid indices (x, z), without a division.
  struct Place {
    uint32_t x, z;
  };
  std::vector<Place> place_;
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
