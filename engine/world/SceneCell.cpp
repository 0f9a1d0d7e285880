#include "world/SceneCell.h"

#include <GL/glew.h>

#include <algorithm>

#include "core/Maths.h"
#include "render/Camera.h"
#include "world/Renderer.h"
#include "world/SceneGraph.h"

namespace {
// A box of fewer samples than this is hidden behind other geometry.
constexpr int kVisibleSamples = 4;

void Grow(TAABB& box, const TSceneNode& n) {
  box.x0 = std::min(box.x0, n.x0);
  box.x1 = std::max(box.x1, n.x1);
  box.y0 = std::min(box.y0, n.y0);
  box.y1 = std::max(box.y1, n.y1);
  box.z0 = std::min(box.z0, n.z0);
  box.z1 = std::max(box.z1, n.z1);
}
}  // namespace

// --- Nodes -------------------------------------------------------------------

int TSceneNode::Show() {
  hidden = 0;
  return 0;
}

int TSceneNode::Hide() {
  hidden = 1;
  return 0;
}

int TSceneNode::Free() {
  Ref<TSceneNode> self(this);
  for (Ref<TLink<TSceneNode>>& l : links) l->Remove();
  for (Ref<TSceneCell>& cell : cells) {
    TSceneCell* c = cell.Get();
    --c->countnodes;
    if (id >= 0 && id < SCENENODE_IDS && c->nodes[id] && c->nodes[id]->IsEmpty()) c->nodes[id] = nullptr;
    if (c->countnodes == 0) {
      // An empty cell keeps its stale box: nothing reads it while empty.
      if (c->nonemptylink) c->nonemptylink->Remove();
      c->nonemptylink = nullptr;
    } else if (y1 >= c->aabb.y1 || y0 <= c->aabb.y0 || x1 >= c->aabb.x1 || x0 <= c->aabb.x0 ||
               z1 >= c->aabb.z1 || z0 <= c->aabb.z0) {
      // The node reached a face of the box, which may now be too large.
      c->Update();
      c->fullupdate = 1;
    }
  }
  cells.clear();
  links.clear();
  return 0;
}

// --- Cells -------------------------------------------------------------------

int TSceneCell::Hide() {
  hidden = 1;
  return 0;
}

int TSceneCell::Show() {
  hidden = 0;
  return 0;
}

int TSceneCell::AddNode(TSceneNode* node) {
  const int id = node->id;
  if (!nodes[id]) nodes[id] = new TList<TSceneNode>();
  if (countnodes == 0) {
    aabb.x0 = node->x0;
    aabb.x1 = node->x1;
    aabb.y0 = node->y0;
    aabb.y1 = node->y1;
    aabb.z0 = node->z0;
    aabb.z1 = node->z1;
  } else {
    Grow(aabb, *node);
  }
  ++countnodes;
  node->cells.emplace_back(this);
  if (!nonemptylink && scenegraph) nonemptylink = scenegraph->nonemptycells.AddFirst(this);
  node->links.emplace_back(nodes[id]->AddFirst(node));
  Update();
  return 0;
}

int TSceneCell::Update() {
  if (!updatelink && scenegraph) updatelink = scenegraph->updatelist.AddLast(this);
  return 0;
}

int TSceneCell::UpdateAABB() {
  aabb.x0 = aabb.y0 = aabb.z0 = Infinity;
  aabb.x1 = aabb.y1 = aabb.z1 = -Infinity;
  for (const Ref<TList<TSceneNode>>& list : nodes)
    if (list)
      for (TSceneNode* n : *list)
        if (n) Grow(aabb, *n);
  aabb.Update();
  return 0;
}

int TSceneCell::Free() {
  Ref<TSceneCell> self(this);
  for (Ref<TList<TSceneNode>>& list : nodes) {
    if (!list) continue;
    // Each node's Free takes it out of this list too; hold the list while it empties.
    Ref<TList<TSceneNode>> held = list;
    while (TSceneNode* n = held->First()) n->Free();
    list = nullptr;
  }
  if (nonemptylink) nonemptylink->Remove();
  nonemptylink = nullptr;
  if (updatelink) updatelink->Remove();
  updatelink = nullptr;
  query[0].clear();
  query[1].clear();
  scenegraph = nullptr;
  return 0;
}

TQuery* TSceneCell::GetQuery(TCamera* camera, int i) {
  if (i < 0 || i > 1) return nullptr;
  auto it = query[i].find(camera);
  return it == query[i].end() ? nullptr : it->second.Get();
}

TQuery* TSceneCell::SetQuery(TCamera* camera, TQuery* q, int i) {
  if (i < 0 || i > 1) return nullptr;
  if (q)
    query[i][camera] = q;
  else
    query[i].erase(camera);
  return nullptr;
}

int TSceneCell::ClearQueries(TCamera* camera) {
  if (camera) {
    query[0].erase(camera);
    query[1].erase(camera);
  } else {
    query[0].clear();
    query[1].clear();
  }
  return 0;
}

int TSceneCell::OcclusionCulled(TCamera* camera) {
  if (OcclusionCullingMode == 0) return 0;
  if (aabb.IntersectsPoint(camera->mat.Translation(), camera->nearRange + 1.0f)) return 0;
  for (int slot = 0; slot < 2; ++slot) {
    TQuery* q = GetQuery(camera, slot);
    if (q && q->Available()) return q->GetResult() < kVisibleSamples ? 1 : 0;
  }
  return 0;
}

int TSceneCell::PerformQuery(TCamera* camera) {
  TQuery* pending = GetQuery(camera, 0);
  if (pending && !pending->Available()) return 0;
  Ref<TQuery> q(new TQuery());
  q->DrawBegin();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(aabb.cx, aabb.cy, aabb.cz);
  glScalef(aabb.w + 2.0f, aabb.h + 2.0f, aabb.d + 2.0f);
  QuerySurface()->DrawMid();
  glPopMatrix();
  q->DrawEnd();
  SetQuery(camera, GetQuery(camera, 0), 1);
  SetQuery(camera, q, 0);
  return 0;
}
