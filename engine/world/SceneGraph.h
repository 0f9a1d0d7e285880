#pragma once
#include <vector>

#include "core/AABB.h"
#include "core/List.h"
#include "core/Object.h"
#include "core/Vec.h"
#include "world/SceneCell.h"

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
  // its maximum is filed in no cell; a new node is then held by nobody until
  // the caller stores it).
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
  // finite meets nothing. Returns 0.
  int ForEachNodeAlongLineDo(const TVec3& a, const TVec3& b, float radius, NodeCallback callback, Object* extra,
                             int id);

  // A box's extents, as filing reads them.
  struct Extents {
    float x0, y0, z0, x1, y1, z1;
  };
  // InsertObject with the box's extents given apart (they are *aabb's
  // current values, read by the caller where they were made): filing then
  // reads nothing of the object.
  TSceneNode* File(Object* o, const TAABB* aabb, const Extents& extents, int id, TSceneNode* scenenode);

  // A hint for loops that file many objects: starts loading what filing
  // node (Null: a new one) with the extents aabb (Null: not known yet) will
  // touch, in stages 0 to 3, each reading what the one before loaded: the
  // node; the cells it leaves and joins; their items; the node of the item
  // that will fill the gap. Run each stage a few objects ahead of the
  // filing, the later stages nearer. Changes nothing.
  void PrefetchInsert(const TSceneNode* node, const Extents* aabb, int stage) const;

  // Whether any node of the ids firstId..lastId (within 0..9) is filed.
  bool HoldsIds(int firstId, int lastId) const;

  // The cell at grid indices (x, z); both must lie in 0..resolution-1.
  TSceneCell* Cell(int x, int z) const { return grid[size_t(x) * size_t(resolution) + size_t(z)].Get(); }

  int resolution = 0;
  std::vector<Ref<TSceneCell>> grid;  // [x index * resolution + z index]
  float size = 0;
  float cellsize = 0;
  int iterations = 0;
  TList<TSceneCell> nonemptycells;
  // Cells queued for a refit, each at most once (TSceneCell.updatequeued).
  std::vector<TSceneCell*> updatelist;
  // The cells in view in the latest visible traversal, occluded ones
  // included; empty before the first.
  std::vector<TSceneCell*> visiblelist;

private:
  friend class TSceneCell;
  friend class TSceneNode;
  friend struct SceneTraversalGuard;

  // A box kept as bare extents; empty while its minimum lies beyond its maximum.
  struct Band {
    float x0, y0, z0, x1, y1, z1;
    bool Empty() const { return x0 > x1; }
    void Clear();
    void Grow(const TAABB& b);
    void Grow(const Band& b);
  };

  // A cell's box grew: widen its row's and column's bands.
  void GrowBands(const TSceneCell* cell);
  // A cell's box may have shrunk or the cell emptied: recompute its row's
  // and column's bands before the next visible traversal.
  void ShrinkBands(const TSceneCell* cell);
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
  static bool WalkCell(TSceneCell* cell, int firstId, int lastId, int stamp, const Test& test, NodeCallback callback,
                       Object* extra);
  // Files node in the cells of its current range, keeping its items.
  void RefileInPlace(TSceneNode* node, Object* o, const TAABB* aabb, const Extents& e);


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
