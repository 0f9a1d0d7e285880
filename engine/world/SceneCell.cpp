#include "world/SceneCell.h"

#include <GL/glew.h>

#include <algorithm>

#include "core/Maths.h"
#include "render/Camera.h"
#include "world/Renderer.h"
#include "world/SceneGraph.h"
#include "world/detail/SceneBoxes.h"

namespace {
// A box of fewer samples than this is hidden behind other geometry.
constexpr int kVisibleSamples = 4;

}  // namespace

using scene_detail::Grow;
using scene_detail::SetCorners;

// --- Nodes -------------------------------------------------------------------

int TSceneNode::Show() {
  if (!hidden) return 0;
  hidden = 0;
  for (size_t k = 0; k < cells.size(); ++k) cells[k]->items_[slots[k]].hidden = 0;
  return 0;
}

int TSceneNode::Hide() {
  if (hidden) return 0;
  hidden = 1;
  for (size_t k = 0; k < cells.size(); ++k) cells[k]->items_[slots[k]].hidden = 1;
  return 0;
}

int TSceneNode::Free() {
  if (cells.empty()) return 0;
  Ref<TSceneNode> self(this);
  for (size_t k = 0; k < cells.size(); ++k) {
    TSceneCell* c = cells[k].Get();
    c->EraseItem(slots[k]);
    --c->countnodes;
    if (c->countnodes == 0) {
      // An empty cell keeps its stale box: nothing reads it while empty.
      if (c->nonemptylink) c->nonemptylink->Remove();
      c->nonemptylink = nullptr;
      if (c->scenegraph) c->scenegraph->ShrinkBands(c);
    } else if (c->TouchesFace(*this)) {
      // The node reached a face of the box, which may now be too large.
      c->Update();
      c->fullupdate = 1;
    }
  }
  cells.clear();
  slots.clear();
  range_[0] = -1;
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

std::span<const TSceneItem> TSceneCell::Items(int id) const {
  if (id == -1) return {items_.data(), items_.size()};
  if (id < 0 || id >= SCENENODE_IDS) return {};
  return {items_.data() + idstart_[id], size_t(idstart_[id + 1] - idstart_[id])};
}

void TSceneCell::PlaceItem(uint32_t index, const TSceneItem& item) {
  items_[index] = item;
  item.node->slots[item.back] = index;
}

// The ids' groups lie in order, so making room at the end of group k moves
// the first item of each later non-empty group to that group's end, and
// taking one out moves each later group's last item to its front: a few
// moves whatever the cell holds, since only the groups after k move.
uint32_t TSceneCell::InsertItem(const TSceneItem& item) {
  const int k = item.id;
  items_.push_back(item);
  uint32_t hole = uint32_t(items_.size() - 1);
  for (int j = SCENENODE_IDS - 1; j > k; --j) {
    if (idstart_[j] < idstart_[j + 1]) {
      const TSceneItem first = items_[idstart_[j]];
      PlaceItem(hole, first);
      hole = idstart_[j];
    }
    ++idstart_[j + 1];
  }
  ++idstart_[k + 1];
  PlaceItem(hole, item);
  item.node->Retain();
  if (scenegraph) ++scenegraph->idcount_[k];
  ++version_;
  return hole;
}

void TSceneCell::EraseItem(uint32_t index) {
  TSceneNode* gone = items_[index].node;
  const int k = items_[index].id;
  uint32_t hole = index;
  const uint32_t last = idstart_[k + 1] - 1;
  if (hole != last) {
    const TSceneItem moved = items_[last];
    PlaceItem(hole, moved);
  }
  hole = last;
  for (int j = k + 1; j < SCENENODE_IDS; ++j) {
    if (idstart_[j] < idstart_[j + 1]) {
      const TSceneItem moved = items_[idstart_[j + 1] - 1];
      PlaceItem(hole, moved);
      hole = idstart_[j + 1] - 1;
    }
    --idstart_[j];
  }
  --idstart_[SCENENODE_IDS];
  items_.pop_back();
  ++version_;
  if (scenegraph) --scenegraph->idcount_[k];
  gone->Release();
}

bool TSceneCell::TouchesFace(const TSceneNode& n) const {
  return n.y1 >= aabb.y1 || n.y0 <= aabb.y0 || n.x1 >= aabb.x1 || n.x0 <= aabb.x0 || n.z1 >= aabb.z1 ||
         n.z0 <= aabb.z0;
}

int TSceneCell::AddNode(TSceneNode* node) {
  const int id = node->id;
  if (id < 0 || id >= SCENENODE_IDS) return 0;
  if (countnodes == 0) {
    SetCorners(aabb, node->x0, node->y0, node->z0, node->x1, node->y1, node->z1);
  } else {
    Grow(aabb, node->x0, node->y0, node->z0, node->x1, node->y1, node->z1);
  }
  ++countnodes;
  // Filed in a second cell: from now on traversals check its stamp.
  const bool shared = !node->cells.empty();
  if (node->cells.size() == 1) node->cells[0]->items_[node->slots[0]].shared = 1;
  node->range_[0] = -1;
  TSceneItem item{node->x0, node->y0,  node->z0, node->x1, node->y1, node->z1,
                  node->o.Get(), node, node->aabb, uint32_t(node->cells.size()), uint8_t(node->hidden ? 1 : 0),
                  uint8_t(shared ? 1 : 0), uint8_t(id)};
  node->cells.emplace_back(this);
  node->slots.push_back(0);
  InsertItem(item);
  if (!nonemptylink && scenegraph) nonemptylink = scenegraph->nonemptycells.AddFirst(this);
  if (scenegraph) scenegraph->GrowBands(this);
  Update();
  return 0;
}

int TSceneCell::Update() {
  if (!updatequeued && scenegraph) {
    scenegraph->updatelist.push_back(this);
    updatequeued = 1;
  }
  return 0;
}

int TSceneCell::UpdateAABB() {
  aabb.x0 = aabb.y0 = aabb.z0 = Infinity;
  aabb.x1 = aabb.y1 = aabb.z1 = -Infinity;
  for (const TSceneItem& it : items_) Grow(aabb, it.x0, it.y0, it.z0, it.x1, it.y1, it.z1);
  aabb.Update();
  if (scenegraph) scenegraph->ShrinkBands(this);
  return 0;
}

int TSceneCell::Free() {
  Ref<TSceneCell> self(this);
  // Each node's Free takes its item out of this cell too.
  while (!items_.empty()) {
    Ref<TSceneNode> node(items_.back().node);
    node->Free();
  }
  if (nonemptylink) nonemptylink->Remove();
  nonemptylink = nullptr;
  // The graph drops its queue with its cells; a cell freed on its own is
  // passed over by the next Update.
  updatequeued = 0;
  fullupdate = 0;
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
  if (q) {
    // The graph remembers which cells hold a camera's queries, so that the
    // camera's traversal can drop those of cells gone out of view without
    // looking at every cell.
    if (scenegraph && !query[0].count(camera) && !query[1].count(camera)) scenegraph->NoteQueried(camera, this);
    query[i][camera] = q;
  } else {
    query[i].erase(camera);
  }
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
