/*
 * Keeps the entities waiting to be refiled in the scene graph in one array, each at most once. An
 * entity carries a mark with its queue, index and generation, so it is found without a search.
 * AddMoved stores a snapshot of box and node in the entry, while Add and Forget withdraw it by
 * clearing captured. Requeue and EndDrain put the entities in kept_ back.
 */
#include "entity/NodeUpdateQueue.h"

#include "entity/Entity.h"
#include "entity/SceneCell.h"

TNodeUpdateQueue::~TNodeUpdateQueue() { Clear(); }

const TNodeUpdateQueue::Entry* TNodeUpdateQueue::Find(const TEntity* e) const {
  const TNodeUpdateMark& m = e->nodeupdatelink;
  if (m.queue != this || m.generation != generation_ || m.index >= entries_.size()) return nullptr;
  const Entry& entry = entries_[m.index];
  // EndDrain empties the array under the same generation, so an old mark's index may land on
  // another entity's entry; this comparison rejects it.
  return entry.entity == e ? &entry : nullptr;
}

TNodeUpdateQueue::Entry& TNodeUpdateQueue::Push(TEntity* e) {
  e->nodeupdatelink = TNodeUpdateMark{this, uint32_t(entries_.size()), generation_};
  entries_.push_back(Entry{e, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ++count_;
  return entries_.back();
}

void TNodeUpdateQueue::Add(TEntity* e) {
  if (Entry* entry = Find(e)) {
    entry->captured = 0;
    return;
  }
  // Queued on another world's queue: it stays there.
  if (e->nodeupdatelink) return;
  Push(e);
}

void TNodeUpdateQueue::AddMoved(TEntity* e, TMesh* mesh, float x0, float y0, float z0, float x1, float y1, float z1,
                                int id) {
  Entry* entry = Find(e);
  if (!entry) {
    if (e->nodeupdatelink) return;
    entry = &Push(e);
  }
  if (id < 0 || id >= SCENENODE_IDS) {
    entry->captured = 0;
    return;
  }
  entry->isMesh = mesh != nullptr;
  entry->node = e->node.Get();
  entry->record = e->noderecord;
  entry->x0 = x0, entry->y0 = y0, entry->z0 = z0;
  entry->x1 = x1, entry->y1 = y1, entry->z1 = z1;
  entry->id = int8_t(id);
  entry->captured = 1;
}

void TNodeUpdateQueue::Forget(const TEntity* e) {
  if (Entry* entry = Find(e)) entry->captured = 0;
}

void TNodeUpdateQueue::Remove(TEntity* e) {
  if (e->nodeupdatelink.queue != this) return;
  Entry* entry = Find(e);
  e->nodeupdatelink = {};
  if (!entry) return;
  // The entry is blanked, not erased, because the marks of later entities hold their indexes.
  entry->entity = nullptr;
  --count_;
  // Gaps are closed once they outnumber the entities, so that queueing and
  // unqueueing without a render between keeps the array small.
  if (entries_.size() > 2 * count_ + 32) Compact();
}

// Keeps the order and rewrites each moved entity's index. With 10 entities left, Remove calls this
// from 53 entries on (2 * 10 + 32 = 52).
void TNodeUpdateQueue::Compact() {
  size_t kept = 0;
  for (Entry& entry : entries_) {
    if (!entry.entity) continue;
    entry.entity->nodeupdatelink.index = uint32_t(kept);
    entries_[kept++] = entry;
  }
  entries_.resize(kept);
}

void TNodeUpdateQueue::Clear() {
  entries_.clear();
  count_ = 0;
  // Makes the marks already handed out stale without touching their entities.
  ++generation_;
}

bool TNodeUpdateQueue::Contains(const TEntity* e) const { return Find(e) != nullptr; }

void TNodeUpdateQueue::Requeue(size_t i) {
  // Their places are renewed; the visited ones went.
  entries_.resize(i + 1);
  count_ = 0;
  for (size_t k = 0; k <= i; ++k) {
    Entry& entry = entries_[k];
    if (!entry.entity) continue;
    entry.entity->nodeupdatelink = TNodeUpdateMark{this, uint32_t(k), generation_};
    ++count_;
  }
  // Add, not Push: an entity that already has a renewed place only loses its snapshot instead of
  // being queued twice.
  for (size_t k = kept_.size(); k-- > 0;) Add(kept_[k]);
  kept_.clear();
}

void TNodeUpdateQueue::EndDrain() {
  entries_.clear();
  count_ = 0;
  // Oldest first, as they stood.
  for (size_t k = kept_.size(); k-- > 0;) Push(kept_[k]);
  kept_.clear();
}
