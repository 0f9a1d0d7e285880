/*
 * Gives nodes and cells their view of the scene graph's arrays: a filed node finds its record
 * through graph_ and rec_, a cell its head and items through scenegraph and index_. Without a
 * graph, a node answers from its own fields and a cell reports no items. Freeing a cell frees its
 * nodes first. Occlusion spans several calls: PerformQuery draws the cell's box and moves the
 * previous query to slot 1, and OcclusionCulled later reads a result that is ready.
 */
#include "entity/SceneCell.h"

#include <algorithm>

#include "core/Maths.h"
#include "entity/EntityHooks.h"
#include "entity/Occlusion.h"
#include "entity/SceneGraph.h"

int OcclusionCullingMode = 0;

// --- Nodes -------------------------------------------------------------------

// A filed node is held by its graph, which lets go of it when it leaves its
// last cell: a node going away is filed nowhere.
TSceneNode::~TSceneNode() = default;

int TSceneNode::Show() {
  if (!hidden) return 0;
  hidden = 0;
  // Traversals test the record's flag, not this object's, so without this write the change would
  // have no effect on them while the node is filed.
  if (graph_) graph_->recs_[rec_].hidden = 0;
  return 0;
}

int TSceneNode::Hide() {
  if (hidden) return 0;
  hidden = 1;
  if (graph_) graph_->recs_[rec_].hidden = 1;
  return 0;
}

int TSceneNode::Free() {
  if (!graph_) return 0;
  // Unbind releases the graph's hold, which may be the last one; self keeps the node alive until
  // the return. Unfile must run first, as it reads the cells from the record that Unbind gives up
  // for reuse.
  Ref<TSceneNode> self(this);
  TSceneGraph* g = graph_;
  const uint32_t rec = rec_;
  const TSceneExtents e = g->recs_[rec].box;
  g->Unfile(rec);
  g->Unbind(rec, e);
  return 0;
}

std::vector<TSceneCell*> TSceneNode::cells() const {
  std::vector<TSceneCell*> all;
  if (!graph_) return all;
  const TSceneGraph::NodeRec& r = graph_->recs_[rec_];
  for (uint32_t k = 0; k < r.ncells; ++k) all.push_back(graph_->grid[graph_->PairAt(r, k).cell].Get());
  return all;
}

TSceneExtents TSceneNode::extents() const {
  return graph_ ? graph_->recs_[rec_].box : extents_;
}

int TSceneNode::iterations() const { return graph_ ? graph_->recs_[rec_].iterations : iterations_; }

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
  if (!scenegraph) return {};
  const TSceneItem* items = scenegraph->ItemsOf(index_);
  if (id == -1) return {items, scenegraph->CountOf(index_)};
  if (id < 0 || id >= SCENENODE_IDS) return {};
  // Groups lie in id order: with five nodes of id 0 and two of id 1, Items(1) starts at index 5
  // and has length 2.
  const uint32_t start = scenegraph->GroupStart(index_, id);
  return {items + start, size_t(scenegraph->GroupEnd(index_, id) - start)};
}

int TSceneCell::countnodes() const { return scenegraph ? int(scenegraph->CountOf(index_)) : 0; }

int TSceneCell::updatequeued() const {
  return scenegraph && (scenegraph->heads_[index_].flags & TSceneGraph::kQueued) ? 1 : 0;
}

int TSceneCell::fullupdate() const {
  return scenegraph && (scenegraph->heads_[index_].flags & TSceneGraph::kFull) ? 1 : 0;
}

int TSceneCell::nonemptylisted() const { return scenegraph && scenegraph->nonemptycells.Contains(this) ? 1 : 0; }

int TSceneCell::AddNode(TSceneNode* node) {
  if (scenegraph) scenegraph->AddNodeTo(index_, node);
  return 0;
}

int TSceneCell::Update() {
  if (scenegraph) scenegraph->Queue(index_);
  return 0;
}

int TSceneCell::UpdateAABB() {
  if (!scenegraph) return 0;
  // Unlike Settle, this neither clips the box to the cell's square nor clears the queue flags, so
  // a queued cell stays queued.
  scenegraph->Refit(index_);
  scenegraph->Publish(index_);
  scenegraph->StaleBands(index_);
  return 0;
}

int TSceneCell::Free() {
  Ref<TSceneCell> self(this);
  if (TSceneGraph* g = scenegraph) {
    // Each node's Free takes its item out of this cell too.
    while (g->CountOf(index_) > 0) {
      Ref<TSceneNode> node(g->NodeOf(g->ItemsOf(index_)[g->CountOf(index_) - 1]));
      node->Free();
    }
    uint16_t& flags = g->heads_[index_].flags;
    if (flags & TSceneGraph::kQueued) g->Unqueue(index_);
    flags &= uint16_t(~(TSceneGraph::kQueued | TSceneGraph::kFull | TSceneGraph::kQueries));
  }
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
    if (scenegraph) scenegraph->heads_[index_].flags |= TSceneGraph::kQueries;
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
    // Clearing a single camera leaves the flag set, since other cameras may still hold queries
    // here.
    if (scenegraph) scenegraph->heads_[index_].flags &= uint16_t(~TSceneGraph::kQueries);
  }
  return 0;
}

int TSceneCell::OcclusionCulled(TCamera* camera) {
  if (OcclusionCullingMode == 0) return 0;
  if (aabb.IntersectsPoint(EntityHooks.cameraPosition(camera), EntityHooks.cameraNearRange(camera) + 1.0f)) return 0;
  // The newer slot 0 goes first; while it is pending, slot 1 decides. A finished count of 3 hides
  // the cell, 4 does not.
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
  EntityHooks.drawQueryBox(aabb);
  q->DrawEnd();
  // Slot 1 must take the previous query before slot 0 is overwritten; otherwise both would hold
  // the new one and the finished result would be lost. On a camera's first query, the Null from
  // slot 0 just erases slot 1.
  SetQuery(camera, GetQuery(camera, 0), 1);
  SetQuery(camera, q, 0);
  return 0;
}
