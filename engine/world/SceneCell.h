#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/AABB.h"
#include "core/InlineVector.h"
#include "core/List.h"
#include "core/Object.h"
#include "gfx/Query.h"

class TCamera;
class TSceneGraph;
class TSceneCell;
class TSceneNode;

// Number of node ids: ids run from 0 to 9 (0 ordinary entities, 1 lights).
constexpr int SCENENODE_IDS = 10;

// One node's entry in a cell, in the cell's contiguous array. What a walk
// needs to decide about a node is kept here, so that walking a cell reads no
// node: a node handed out only gets the traversal's stamp, and only one
// filed in several cells has its stamp read (box tests read the object's box).
struct TSceneItem {
  float x0, y0, z0, x1, y1, z1;  // the node's extents when it was filed
  Object* o;                     // the node's object
  TSceneNode* node;              // counted once per item: the cell holds its nodes
  const TAABB* aabb;             // the object's current box (the node's aabb)
  uint32_t back;                 // this cell's index in node->cells
  uint8_t hidden;                // the node's hidden state
  uint8_t shared;                // 1: the node is filed in more than one cell
  uint8_t id;                    // the node's id
};

// One object's entry in the scene graph. It remembers the box it was filed
// with and, per cell it stands in, the index of its item there, so that
// taking it out costs one swap per cell. The node is held by its owner (an
// entity's `node`) and by the cells while it is filed.
class TSceneNode : public Object {
public:
  // Leaves hidden state; does nothing when not hidden.
  virtual int Show();
  // Traversals skip a hidden node; does nothing when already hidden.
  virtual int Hide();
  // Takes the node out of every cell it is in; it keeps o, id, its extents
  // and aabb and can be inserted again. Returns 0.
  virtual int Free();

  // (What filing reads and writes comes first, then what traversals stamp.
  // Aligning nodes and cells to cache lines was measured slower.)
  //
  // The cells the node is filed in, and its item's index in each (kept in
  // the node itself while it is filed in at most two cells).
  InlineVector<uint32_t, 2> slots;
  InlineVector<Ref<TSceneCell>, 2> cells;
  // Change through Show and Hide, which keep the cells' items in step.
  int hidden = 0;
  int id = 0;

private:
  friend class TSceneGraph;
  friend class TSceneCell;
  // The rectangle of cells InsertObject filed the node in (x0, z0, x1, z1);
  // x0 = -1 when unknown (not filed, or filed cell by cell through AddNode).
  int range_[4] = {-1, 0, 0, 0};

public:
  float x0 = 0, z0 = 0, x1 = 0, z1 = 0, y0 = 0, y1 = 0;
  // The object represented; held while the node lives, so aabb stays valid.
  Ref<Object> o;
  // The object's own world box (shared, not copied): traversals test the
  // object's current box, while registration follows the box it was filed with.
  const TAABB* aabb = nullptr;
  int iterations = 0;
};

// One square of the scene-graph grid: the items of the nodes filed in it in
// one array grouped by id (ids ascending), a box fitted to them for culling,
// and its occlusion queries, two per camera (slot 0 the newest, slot 1 the
// one before).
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
  // unless the newest one is still pending. The caller has bound the query
  // shader and begun drawing the cube surface.
  virtual int PerformQuery(TCamera* camera);
  // Full refit of aabb from every node (hidden ones too). Returns 0.
  virtual int UpdateAABB();
  // Frees every node filed here (and so from its other cells), leaves the
  // non-empty list and the graph. Returns 0.
  virtual int Free();
  // Queues the cell for a refit at the graph's next Update (at most once).
  virtual int Update();
  // Files node in the cell under node->id and grows the fitted box.
  virtual int AddNode(TSceneNode* node);

  // The items of the nodes of one id (0 to 9), or of all ids for -1 (ids
  // ascending); empty for other ids. Valid until the cell changes.
  std::span<const TSceneItem> Items(int id = -1) const;

  // (What filing and traversals look at first comes first: counts, items,
  // item groups, fitted box; then what a refit reads besides.)
  int countnodes = 0;
  int updatequeued = 0;  // 1 while on the graph's updatelist
  int fullupdate = 0;

private:
  friend class TSceneGraph;
  friend class TSceneNode;
  // Advanced whenever items move, so that a traversal notices a callback
  // that filed or took out nodes.
  uint32_t version_ = 0;

public:
  TSceneGraph* scenegraph = nullptr;  // the owning graph (which holds the cell)

private:
  std::vector<TSceneItem> items_;
  // Ids' groups: the items of id i are items_[idstart_[i] .. idstart_[i + 1]).
  uint32_t idstart_[SCENENODE_IDS + 1] = {};

public:
  int x = 0, z = 0;
  // Written by the graph only: the visible traversal keeps bounds of it per
  // row and column of the grid.
  TAABB aabb{};
  TAABB bounds{};
  Ref<TLink<TSceneCell>> nonemptylink;
  int hidden = 0;
  std::map<TCamera*, Ref<TQuery>> query[2];

private:
  // Puts item into its id's group; returns its index. Counts the node.
  uint32_t InsertItem(const TSceneItem& item);
  // Removes the item at index (swapping the group's last one into its place)
  // and lets go of its node.
  void EraseItem(uint32_t index);
  // Stores item at index and tells its node where it went.
  void PlaceItem(uint32_t index, const TSceneItem& item);
  // 1 when extents reach or pass any face of the fitted box.
  bool TouchesFace(const TSceneNode& n) const;

  // Stamps of the latest visible traversal that found the cell in view, and
  // of the latest sweep of a camera's queried cells that looked at it.
  int seen_ = 0;
  int swept_ = 0;
};
