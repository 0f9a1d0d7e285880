#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mesh/MeshFunctions.h"
#include "support/Boxes.h"
#include "render/Camera.h"
#include "entity/SceneGraph.h"
#include "world/World.h"
#include "world/detail/CubeSurface.h"

// The objects the graph's walks handed to Note, in order (a test clears it
// before its walk).
inline std::vector<Object*>& Seen() {
  static std::vector<Object*> seen;
  return seen;
}
// A walk callback that records each object in Seen and goes on.
inline int Note(Object* o, Object*) {
  Seen().push_back(o);
  return 1;
}

// A mesh with one cube surface whose local box spans -half..half, placed at p.
// One triangle: enough geometry for a mesh to count as a shadow caster.
inline Ref<TSurface> TriangleSurface() {
  Ref<TSurface> s(new TSurface());
  s->AddVertex2(0, 0, 0);
  s->AddVertex2(0, 1, 0);
  s->AddVertex2(1, 0, 0);
  s->AddTriangle(0, 1, 2);
  return s;
}

inline TMesh* MakeBoxMesh(const TVec3& p, const TVec3& half) {
  TMesh* mesh = CreateMesh();
  mesh->surfaces.AddLast(new TCubeSurface());
  TAABB local;
  local.x0 = -half.x;
  local.y0 = -half.y;
  local.z0 = -half.z;
  local.x1 = half.x;
  local.y1 = half.y;
  local.z1 = half.z;
  local.Update();
  mesh->localAABB = local;
  mesh->SetPosition(p);
  return mesh;
}


// A camera that sees exactly the boxes meeting its view box (no frustum).
class BoxViewCamera : public TCamera {
public:
  int CullsAABB(const TAABB& aabb) override { return view.Intersects(aabb, 0) ? 0 : 1; }
  int CullsPoint(const TVec3& p, float radius) override { return view.IntersectsPoint(p, radius) ? 0 : 1; }
  TAABB view = Box(-1e9f, -1e9f, -1e9f, 1e9f, 1e9f, 1e9f);
};

// The index of node's item among cell's items (all ids), or the count when
// the cell holds none.
inline size_t ItemIndex(TSceneGraph* g, TSceneCell* cell, TSceneNode* node) {
  const std::span<const TSceneItem> all = cell->Items();
  size_t i = 0;
  while (i < all.size() && g->NodeOf(all[i]) != node) ++i;
  return i;
}

// Checks every structural invariant of the graph: node <-> cell <-> item
// agreement (each item's node is filed in that cell, and each node's cells
// hold one item of it each), the grouping of items by id, counts, the
// non-empty list and the update queue, and that each node is filed in
// exactly the cells its stored extents cover. With `refitted` it also
// checks that the box of each non-empty cell not queued for a refit covers
// its nodes within its square (a queued cell is refitted when a traversal
// or Update reaches it). Returns "" or the first fault.
inline std::string CheckSceneGraph(TSceneGraph* g, bool refitted = false) {
  std::set<TSceneCell*> nonempty;
  for (TSceneCell* c : g->nonemptycells) {
    if (!nonempty.insert(c).second) return "a cell is twice in nonemptycells";
  }
  std::set<TSceneCell*> queued;
  for (TSceneCell* c : g->updatelist)
    if (!queued.insert(c).second) return "a cell is queued twice";
  std::set<TSceneNode*> nodes;
  // Per node, the cells holding an item of it.
  std::map<TSceneNode*, std::multiset<TSceneCell*>> holding;
  for (int x = 0; x < g->resolution; ++x)
    for (int z = 0; z < g->resolution; ++z) {
      TSceneCell* c = g->Cell(x, z);
      if (c->x != x || c->z != z || c->scenegraph != g) return "cell identity";
      if (bool(c->updatequeued()) != (queued.count(c) == 1)) return "updatequeued disagrees with the queue";
      const std::span<const TSceneItem> all = c->Items();
      size_t grouped = 0;
      for (int id = 0; id < SCENENODE_IDS; ++id) {
        const std::span<const TSceneItem> items = c->Items(id);
        if (!items.empty() && items.data() != all.data() + grouped) return "id groups out of order";
        grouped += items.size();
        for (const TSceneItem& it : items)
          if (g->NodeOf(it)->id != id) return "item in the group of another id";
      }
      if (grouped != all.size()) return "id groups do not cover the items";
      for (size_t i = 0; i < all.size(); ++i) {
        TSceneNode* n = g->NodeOf(all[i]);
        if (!n || n->graph() != g) return "an item's node is not filed in the graph";
        holding[n].insert(c);
        if (refitted && !c->updatequeued()) {
          const TSceneExtents e = n->extents();
          const TAABB& b = c->aabb;
          const float x0 = x > 0 ? std::max(e.x0, c->bounds.x0) : e.x0;
          const float x1 = x < g->resolution - 1 ? std::min(e.x1, c->bounds.x1) : e.x1;
          const float z0 = z > 0 ? std::max(e.z0, c->bounds.z0) : e.z0;
          const float z1 = z < g->resolution - 1 ? std::min(e.z1, c->bounds.z1) : e.z1;
          if (x0 < b.x0 || x1 > b.x1 || z0 < b.z0 || z1 > b.z1 || e.y0 < b.y0 || e.y1 > b.y1)
            return "a cell's box does not cover its node";
        }
        nodes.insert(n);
      }
      if (int(all.size()) != c->countnodes()) return "countnodes differs from the items";
      if ((c->countnodes() > 0) != (nonempty.count(c) == 1)) return "nonemptycells disagrees with the count";
      if ((c->countnodes() > 0) != bool(c->nonemptylisted())) return "nonemptylisted disagrees with the count";
    }
  for (TSceneNode* n : nodes) {
    const std::vector<TSceneCell*> cells = n->cells();
    if (holding[n] != std::multiset<TSceneCell*>(cells.begin(), cells.end()))
      return "a node's cells differ from the cells holding its items";
    if (n->References() < 1) return "the graph does not hold the node";
    const TSceneExtents e = n->extents();
    TSceneCell* c1 = g->GetCellAtPoint(e.x0, e.z0);
    TSceneCell* c2 = g->GetCellAtPoint(e.x1, e.z1);
    const size_t expected = size_t(c2->x - c1->x + 1) * size_t(c2->z - c1->z + 1);
    if (cells.size() != expected) return "node filed in the wrong number of cells";
    std::set<TSceneCell*> distinct;
    for (TSceneCell* c : cells) {
      if (c->x < c1->x || c->x > c2->x || c->z < c1->z || c->z > c2->z) return "node filed outside its box";
      if (!distinct.insert(c).second) return "node filed twice in one cell";
    }
  }
  return "";
}
