#include "world/NodeUpdateQueue.h"

#include "world/Entity.h"

TNodeUpdateQueue::~TNodeUpdateQueue() { Clear(); }

void TNodeUpdateQueue::Add(TEntity* e) {
  if (e->nodeupdatelink) return;
  e->nodeupdatelink = TNodeUpdateMark{this, uint32_t(entries_.size())};
  entries_.emplace_back(e);
  ++count_;
}

void TNodeUpdateQueue::Remove(TEntity* e) {
  if (e->nodeupdatelink.queue != this) return;
  Ref<TEntity> gone = std::move(entries_[e->nodeupdatelink.index]);
  e->nodeupdatelink = {};
  --count_;
  // Gaps are closed once they outnumber the entities, so that queueing and
  // unqueueing without a render between keeps the array small.
  if (entries_.size() > 2 * count_ + 32) Compact();
}

void TNodeUpdateQueue::Compact() {
  size_t kept = 0;
  for (Ref<TEntity>& e : entries_) {
    if (!e) continue;
    e->nodeupdatelink.index = uint32_t(kept);
    entries_[kept++] = std::move(e);
  }
  entries_.resize(kept);
}

void TNodeUpdateQueue::Clear() {
  // Released after the marks are reset, in case an entity goes with its handle.
  std::vector<Ref<TEntity>> gone;
  gone.swap(entries_);
  for (Ref<TEntity>& e : gone)
    if (e) e->nodeupdatelink = {};
  count_ = 0;
}

bool TNodeUpdateQueue::Contains(const TEntity* e) const { return e->nodeupdatelink.queue == this; }

void TNodeUpdateQueue::Drain(Visitor visit, void* context, Lookahead look) {
  kept_.clear();
  size_t i = entries_.size();
  Ref<TEntity> e;
  try {
    while (i-- > 0) {
      if (look) look(std::span<const Ref<TEntity>>(entries_.data(), i), context);
      e = std::move(entries_[i]);
      if (!e) continue;
      e->nodeupdatelink = {};
      --count_;
      if (visit(e, context) && e) kept_.push_back(std::move(e));
      e = nullptr;
    }
  } catch (...) {
    // Those not visited keep their places below i; the visited ones went.
    entries_.resize(i);
    if (e) Add(e);
    for (size_t k = kept_.size(); k-- > 0;) Add(kept_[k]);
    kept_.clear();
    throw;
  }
  entries_.clear();
  count_ = 0;
  // Oldest first, as they stood.
  for (size_t k = kept_.size(); k-- > 0;) Add(kept_[k]);
  kept_.clear();
}
