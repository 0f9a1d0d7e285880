#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>

#include "mesh/MeshFunctions.h"
#include "support/Boxes.h"
#include "render/Camera.h"
#include "world/SceneGraph.h"
#include "world/World.h"
#include "world/detail/CubeSurface.h"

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

// Checks every structural invariant of the graph: node <-> cell <-> item
// agreement (slots, back indices, the items' copies of the node's fields),
// the grouping of items by id, counts, the non-empty list and the update
// queue, and that each node is filed in exactly the cells its stored extents
// cover. With `refitted` (after Update) it also checks that each non-empty
// cell's box covers its nodes within its square. Returns "" or the first fault.
inline std::string CheckSceneGraph(TSceneGraph* g, bool refitted = false) {
  std::set<TSceneCell*> nonempty;
  for (TSceneCell* c : g->nonemptycells) {
    if (!nonempty.insert(c).second) return "a cell is twice in nonemptycells";
  }
  std::set<TSceneCell*> queued;
  for (TSceneCell* c : g->updatelist)
    if (!queued.insert(c).second) return "a cell is queued twice";
  std::set<TSceneNode*> nodes;
  for (int x = 0; x < g->resolution; ++x)
    for (int z = 0; z < g->resolution; ++z) {
      TSceneCell* c = g->Cell(x, z);
      if (c->x != x || c->z != z || c->scenegraph != g) return "cell identity";
      if (bool(c->updatequeued) != (queued.count(c) == 1)) return "updatequeued disagrees with the queue";
      const std::span<const TSceneItem> all = c->Items();
      size_t grouped = 0;
      for (int id = 0; id < SCENENODE_IDS; ++id) {
        const std::span<const TSceneItem> items = c->Items(id);
        if (!items.empty() && items.data() != all.data() + grouped) return "id groups out of order";
        grouped += items.size();
        for (const TSceneItem& it : items)
          if (it.id != id || it.node->id != id) return "item in the group of another id";
      }
      if (grouped != all.size()) return "id groups do not cover the items";
      for (size_t i = 0; i < all.size(); ++i) {
        const TSceneItem& it = all[i];
        TSceneNode* n = it.node;
        if (it.back >= n->cells.size() || n->cells[it.back].Get() != c || n->slots[it.back] != i)
          return "node does not know its item";
        if (it.o != n->o.Get() || it.aabb != n->aabb || it.hidden != n->hidden) return "item disagrees with its node";
        if (it.x0 != n->x0 || it.y0 != n->y0 || it.z0 != n->z0 || it.x1 != n->x1 || it.y1 != n->y1 || it.z1 != n->z1)
          return "item extents differ from the node's";
        if (bool(it.shared) != (n->cells.size() > 1)) return "shared flag wrong";
        if (refitted) {
          const TAABB& b = c->aabb;
          const float x0 = x > 0 ? std::max(it.x0, c->bounds.x0) : it.x0;
          const float x1 = x < g->resolution - 1 ? std::min(it.x1, c->bounds.x1) : it.x1;
          const float z0 = z > 0 ? std::max(it.z0, c->bounds.z0) : it.z0;
          const float z1 = z < g->resolution - 1 ? std::min(it.z1, c->bounds.z1) : it.z1;
          if (x0 < b.x0 || x1 > b.x1 || z0 < b.z0 || z1 > b.z1 || it.y0 < b.y0 || it.y1 > b.y1)
            return "a cell's box does not cover its node";
        }
        nodes.insert(n);
      }
      if (int(all.size()) != c->countnodes) return "countnodes differs from the items";
      if ((c->countnodes > 0) != (nonempty.count(c) == 1)) return "nonemptycells disagrees with the count";
      if ((c->countnodes > 0) != bool(c->nonemptylink)) return "nonemptylink disagrees with the count";
    }
  for (TSceneNode* n : nodes) {
    if (n->cells.size() != n->slots.size()) return "cells and slots differ in length";
    if (n->References() < int32_t(n->cells.size())) return "the cells do not hold the node";
    TSceneCell* c1 = g->GetCellAtPoint(n->x0, n->z0);
    TSceneCell* c2 = g->GetCellAtPoint(n->x1, n->z1);
    const size_t expected = size_t(c2->x - c1->x + 1) * size_t(c2->z - c1->z + 1);
    if (n->cells.size() != expected) return "node filed in the wrong number of cells";
    std::set<TSceneCell*> distinct;
    for (size_t i = 0; i < n->cells.size(); ++i) {
      TSceneCell* c = n->cells[i].Get();
      if (c->x < c1->x || c->x > c2->x || c->z < c1->z || c->z > c2->z) return "node filed outside its box";
      if (!distinct.insert(c).second) return "node filed twice in one cell";
    }
  }
  return "";
}
