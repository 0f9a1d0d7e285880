#pragma once
#include <map>
#include <vector>

#include "core/AABB.h"
#include "core/List.h"
#include "core/Object.h"
#include "gfx/Query.h"

class TCamera;
class TSceneGraph;
class TSceneCell;

// Number of node lists per cell: node ids run from 0 to 9 (0 ordinary
// entities, 1 lights).
constexpr int SCENENODE_IDS = 10;

// One object's entry in the scene graph. It remembers the box it was filed
// with and the cells and list entries it stands in, so that taking it out
// costs one unlink per cell. The node is held by its owner (an entity's
// `node`) and by the cells' lists while it is registered.
class TSceneNode : public Object {
public:
  // Leaves hidden state; does nothing when not hidden.
  virtual int Show();
  // Traversals skip a hidden node; does nothing when already hidden.
  virtual int Hide();
  // Takes the node out of every cell it is in; it keeps o, id, its extents
  // and aabb and can be inserted again. Returns 0.
  virtual int Free();

  // The object represented; held while the node lives, so aabb stays valid.
  Ref<Object> o;
  float x0 = 0, z0 = 0, x1 = 0, z1 = 0, y0 = 0, y1 = 0;
  // The node's entries in the id lists of its cells, parallel to cells.
  std::vector<Ref<TLink<TSceneNode>>> links;
  int iterations = 0;
  // The cells the node is registered in.
  std::vector<Ref<TSceneCell>> cells;
  int hidden = 0;
  int id = 0;
  // The object's own world box (shared, not copied): traversals test the
  // object's current box, while registration follows the box it was filed with.
  const TAABB* aabb = nullptr;
};

// One square of the scene-graph grid: the nodes filed in it (one list per
// id), a box fitted to them for culling, and its occlusion queries, two per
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
  // unless the newest one is still pending. The caller has bound the query
  // shader and begun drawing the cube surface.
  virtual int PerformQuery(TCamera* camera);
  // Full refit of aabb from every node (hidden ones too). Returns 0.
  virtual int UpdateAABB();
  // Frees every node filed here (and so from its other cells), drops the
  // lists, leaves the non-empty list and the graph. Returns 0.
  virtual int Free();
  // Queues the cell for a refit at the graph's next Update (at most once).
  virtual int Update();
  // Files node in the cell's list of node->id and grows the fitted box.
  virtual int AddNode(TSceneNode* node);

  TSceneGraph* scenegraph = nullptr;  // the owning graph (which holds the cell)
  int x = 0, z = 0;
  TAABB bounds{};
  TAABB aabb{};
  Ref<TList<TSceneNode>> nodes[SCENENODE_IDS];
  Ref<TLink<TSceneCell>> nonemptylink;
  Ref<TLink<TSceneCell>> updatelink;
  int fullupdate = 0;
  int countnodes = 0;
  int hidden = 0;
  std::map<TCamera*, Ref<TQuery>> query[2];
};
