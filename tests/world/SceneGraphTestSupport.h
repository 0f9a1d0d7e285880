#pragma once
#include <gtest/gtest.h>

#include <set>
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

// Checks every structural invariant of the graph: node <-> cell <-> list
// agreement, counts, the non-empty list, and that each node is filed in
// exactly the cells its stored extents cover. Returns "" or the first fault.
inline std::string CheckSceneGraph(TSceneGraph* g) {
  std::set<TSceneCell*> nonempty;
  for (TSceneCell* c : g->nonemptycells) {
    if (!nonempty.insert(c).second) return "a cell is twice in nonemptycells";
  }
  std::set<TSceneNode*> nodes;
  for (int x = 0; x < g->resolution; ++x)
    for (int z = 0; z < g->resolution; ++z) {
      TSceneCell* c = g->Cell(x, z);
      if (c->x != x || c->z != z || c->scenegraph != g) return "cell identity";
      int count = 0;
      for (int id = 0; id < SCENENODE_IDS; ++id) {
        TList<TSceneNode>* list = c->nodes[id].Get();
        if (list && list->IsEmpty()) return "an empty id list was kept";
        if (!list) continue;
        for (TLink<TSceneNode>* l = list->FirstLink(); l; l = l->NextLink()) {
          TSceneNode* n = l->Value();
          ++count;
          if (n->id != id) return "node in the list of another id";
          bool found = false;
          for (size_t i = 0; i < n->cells.size(); ++i)
            if (n->cells[i].Get() == c && n->links[i].Get() == l) found = true;
          if (!found) return "node does not know its cell entry";
          nodes.insert(n);
        }
      }
      if (count != c->countnodes) return "countnodes differs from the lists";
      if ((count > 0) != (nonempty.count(c) == 1)) return "nonemptycells disagrees with the count";
      if ((count > 0) != bool(c->nonemptylink)) return "nonemptylink disagrees with the count";
    }
  for (TSceneNode* n : nodes) {
    if (n->cells.size() != n->links.size()) return "cells and links differ in length";
    TSceneCell* c1 = g->GetCellAtPoint(n->x0, n->z0);
    TSceneCell* c2 = g->GetCellAtPoint(n->x1, n->z1);
    const size_t expected = size_t(c2->x - c1->x + 1) * size_t(c2->z - c1->z + 1);
    if (n->cells.size() != expected) return "node filed in the wrong number of cells";
    std::set<TSceneCell*> distinct;
    for (size_t i = 0; i < n->cells.size(); ++i) {
      TSceneCell* c = n->cells[i].Get();
      if (c->x < c1->x || c->x > c2->x || c->z < c1->z || c->z > c2->z) return "node filed outside its box";
      if (!distinct.insert(c).second) return "node filed twice in one cell";
      if (n->links[i]->Removed() || n->links[i]->Value() != n) return "stale link";
    }
  }
  return "";
}
