#pragma once
#include <vector>

#include "core/AABB.h"
#include "core/List.h"
#include "core/Object.h"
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
// traversal's callback (FatalError). The graph answers from the registration
// of the last render: an entity that moved since then is still filed under
// its old cells, while box tests read its current box.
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
  // scenenode when given (it must not be registered), else makes a node.
  // aabb must stay valid while the node holds o. Returns the node (a box
  // whose minimum lies beyond its maximum is filed in no cell; a new node is
  // then held by nobody until the caller stores it).
  virtual TSceneNode* InsertObject(Object* o, const TAABB* aabb, int id, TSceneNode* scenenode);
  // Calls callback(o, extra) once for each shown node of id (-1: all ids)
  // whose current box meets aabb (touching counts), until it returns 0. Returns 0.
  virtual int ForEachNodeInAABBDo(const TAABB& aabb, NodeCallback callback, Object* extra, int id);
  // Advances the visit stamp; returns Null.
  virtual TList<TSceneCell>* DetermineVisibleNodes(TCamera* camera);
  // Calls callback(o, extra, 0) once for each shown node of each cell whose
  // fitted box the camera sees and that its queries do not show occluded;
  // rebuilds visiblelist (cells in view, occluded ones included). Cells out
  // of view lose the camera's queries. Returns 0.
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

  // The cell at grid indices (x, z); both must lie in 0..resolution-1.
  TSceneCell* Cell(int x, int z) const { return grid[size_t(x) * size_t(resolution) + size_t(z)].Get(); }

  int resolution = 0;
  std::vector<Ref<TSceneCell>> grid;  // [x index * resolution + z index]
  float size = 0;
  float cellsize = 0;
  int iterations = 0;
  TList<TSceneCell> nonemptycells;
  TList<TSceneCell> updatelist;
  Ref<TList<TSceneCell>> visiblelist;

private:
  // Set while a traversal runs, to refuse a nested one.
  bool traversing_ = false;
  friend struct SceneTraversalGuard;
};

// A new graph with Fill(resolution, size) done.
TSceneGraph* CreateSceneGraph(int resolution, float size);
