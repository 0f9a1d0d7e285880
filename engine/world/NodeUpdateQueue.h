#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/Object.h"

class TEntity;
class TNodeUpdateQueue;

// An entity's place on its world's node-update queue; true while queued.
struct TNodeUpdateMark {
  TNodeUpdateQueue* queue = nullptr;
  uint32_t index = 0;
  explicit operator bool() const { return queue != nullptr; }
};

// The entities waiting for their scene-graph node to be filed again at the
// next render (the world's nodeupdatelist). An array rather than a linked
// list, so that the render walks it without chasing links; in queue order
// the most recently queued entity comes first. Each entity keeps its place
// (TEntity.nodeupdatelink), so it leaves in constant time. The queue holds
// the entities on it. Main thread only.
class TNodeUpdateQueue {
public:
  TNodeUpdateQueue() = default;
  TNodeUpdateQueue(const TNodeUpdateQueue&) = delete;
  TNodeUpdateQueue& operator=(const TNodeUpdateQueue&) = delete;
  ~TNodeUpdateQueue();

  // Puts e at the front; nothing when it is on a queue already.
  void Add(TEntity* e);
  // Takes e off; nothing when it is not on this queue.
  void Remove(TEntity* e);
  // Takes every entity off.
  void Clear();
  size_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  bool Contains(const TEntity* e) const;
  // Takes every entity off and hands it to visit, in queue order; those for
  // which visit returns true are queued again, in the order they had. visit
  // may move the handle out to keep the entity beyond the call; it must not
  // change the queue. When it throws, the entity it was given, those it
  // kept and those not visited yet stay queued, and the exception goes on.
  // Before each visit, look (when given) sees the entities that come after
  // the one about to be visited, the nearest last (with Null where one
  // left), so that it can start loading those a few places on; it must not
  // change them.
  using Visitor = bool (*)(Ref<TEntity>& e, void* context);
  using Lookahead = void (*)(std::span<const Ref<TEntity>> coming, void* context);
  void Drain(Visitor visit, void* context, Lookahead look = nullptr);

private:
  // Closes the gaps left by entities that went; their places change.
  void Compact();

  std::vector<Ref<TEntity>> entries_;  // oldest first; Null where one left
  std::vector<Ref<TEntity>> kept_;     // Drain's scratch, kept for its capacity
  size_t count_ = 0;
};
