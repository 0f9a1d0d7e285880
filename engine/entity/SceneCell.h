#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/AABB.h"
#include "core/List.h"
#include "core/Object.h"
#include "gfx/Query.h"

class TCamera;
class TSceneGraph;
class TSceneCell;
class TSceneNode;

// Number of node ids: ids run from 0 to 9 (0 ordinary entities, 1 lights).
constexpr int SCENENODE_IDS = 10;

// A box's extents, as filing reads and keeps them.
struct TSceneExtents {
  float x0, y0, z0, x1, y1, z1;
};

// One node's entry in a cell: the node's record in its graph
// (TSceneGraph::NodeOf), which holds the box it was filed with. Items lie in
// one array per cell, grouped by id, sixteen to a cache line, so that
// filing a node in or out of a cell reads the cell's head, the items it
// looks through and no node object.
struct TSceneItem {
  uint32_t node;
};

// One object's entry in the scene graph, held by its owner (an entity's
// `node`) and, while it is filed, by its graph. What filing and the walks
// need (its cells and its item in each, its box, its stamp) is kept in a
// record in the graph's own arrays while it is filed, so that neither reads
// this object; `o`, `aabb`, `id` and `hidden` are kept here as well.
class TSceneNode : public Object {
public:
  ~TSceneNode() override;
  // Leaves hidden state; does nothing when not hidden.
  virtual int Show();
  // Traversals skip a hidden node; does nothing when already hidden.
  virtual int Hide();
  // Takes the node out of every cell it is in; it keeps o, id, its extents
  // and aabb and can be inserted again. Returns 0.
  virtual int Free();

  // The cells the node is filed in (empty when it is not filed).
  std::vector<TSceneCell*> cells() const;
  // The box the node was last filed with (0s for a node never filed).
  TSceneExtents extents() const;
  // The stamp of the last traversal that handed the node out.
  int iterations() const;
  // The graph the node is filed in, or Null.
  TSceneGraph* graph() const { return graph_; }

  // Change through Show and Hide, which keep the graph's record in step.
  int hidden = 0;
  int id = 0;
  // The object represented; held while the node lives, so aabb stays valid.
  Ref<Object> o;
  // The object's own world box (shared, not copied): traversals test the
  // object's current box, while registration follows the box it was filed with.
  const TAABB* aabb = nullptr;

private:
  friend class TSceneGraph;
  friend class TSceneCell;
  // While filed: the graph and the node's record there.
  TSceneGraph* graph_ = nullptr;
  uint32_t rec_ = 0;
  // While not filed: what the record kept.
  TSceneExtents extents_{0, 0, 0, 0, 0, 0};
  int iterations_ = 0;
};

// One square of the scene-graph grid. Its items (grouped by id, ids
// ascending), their count and the box that filing grows live in the graph's
// own arrays; the cell keeps the box published for culling by the graph's
// refit (`aabb`), its fixed square and its occlusion queries, two per
// camera (slot 0 the newest, slot 1 the one before).
class TSceneCell : public Object {
public:
  virtual int Hide();
  virtual int Show();
  // 1 when the cell's finished queries show it hidden from camera (fewer
  // than 4 samples); 0 with occlusion culling off, with the camera at or in
  // the cell's box grown by its near range + 1, or without a finished query.
  virtual int OcclusionCulled(TCamera* camera);
  // The camera's query in slot i (0 or 1), or Null.
  virtual TQuery* GetQuery(TCamera* camera, int i);
  // Stores q (Null allowed) for camera in slot i. Returns Null.
  virtual TQuery* SetQuery(TCamera* camera, TQuery* q, int i);
  // Drops camera's queries; with Null, every camera's.
  virtual int ClearQueries(TCamera* camera);
  // Issues a new query drawing the fitted box grown by 1 on every side,
  // unless the newest one is still pending. The caller has begun the query
  // boxes (EntityHooks.beginQueryBoxes).
  virtual int PerformQuery(TCamera* camera);
  // Full refit of the box from every node (hidden ones too), published in
  // aabb. Returns 0.
  virtual int UpdateAABB();
  // Frees every node filed here (and so from its other cells), leaves the
  // non-empty list and the graph. Returns 0.
  virtual int Free();
  // Queues the cell for a refit at the graph's next Update (at most once).
  virtual int Update();
  // Files node in the cell under node->id (with the box it was last filed
  // with) and grows the cell's box.
  virtual int AddNode(TSceneNode* node);

  // The items of the nodes of one id (0 to 9), or of all ids for -1 (ids
  // ascending); empty for other ids. Valid until the cell changes.
  std::span<const TSceneItem> Items(int id = -1) const;
  // Number of nodes filed in the cell, all ids together.
  int countnodes() const;
  // 1 while queued for a refit.
  int updatequeued() const;
  // 1 when the next refit recomputes the box from all nodes.
  int fullupdate() const;
  // 1 while the cell is on its graph's nonemptycells (it holds a node).
  int nonemptylisted() const;

  TSceneGraph* scenegraph = nullptr;  // the owning graph (which holds the cell); Null after Free
  int x = 0, z = 0;
  // The box fitted to the cell's nodes as the graph's last refit left it
  // (filing grows the graph's working copy, which the refit clips and
  // publishes here). Written by the graph only.
  TAABB aabb{};
  TAABB bounds{};
  int hidden = 0;
  std::map<TCamera*, Ref<TQuery>> query[2];

private:
  friend class TSceneGraph;
  // The cell's index in the graph's arrays (x * resolution + z).
  uint32_t index_ = 0;
  // Stamps of the latest visible traversal that found the cell in view, and
  // of the latest sweep of a camera's queried cells that looked at it.
  int seen_ = 0;
  int swept_ = 0;
};
