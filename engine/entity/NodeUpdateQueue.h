#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/BlockPool.h"

class TEntity;
class TMesh;
class TSceneNode;
class TNodeUpdateQueue;

// An entity's place on its world's node-update queue; true while queued.
// A place the queue gave before its last drain is stale (false): the drain
// never has to write to the entities it files.
struct TNodeUpdateMark {
  TNodeUpdateQueue* queue = nullptr;
  uint32_t index = 0;
  uint64_t generation = 0;
  explicit operator bool() const;
};

// The entities waiting for their scene-graph node to be filed again at the
// next render (the world's nodeupdatelist). An array rather than a linked
// list, so that the render walks it without chasing links; in queue order
// the most recently queued entity comes first. Each entity keeps its place
// (TEntity.nodeupdatelink), so it leaves in constant time.
//
// An entity queued by its matrix update leaves here what the render files
// it with (its new world box, node id and node), replaced at every later
// move, so that filing reads the queue and not the entity. Anything else
// that queues it or changes its hidden state or node while it waits makes
// the render read the entity itself.
//
// The queue does not hold the entities: an entity leaves it when it leaves
// its world (TWorldBase.Unlist), which it does before it can go. Main thread only.
class TNodeUpdateQueue {
public:
  struct Entry {
    TEntity* entity;  // Null where one left
    // Valid while captured is 1: the entity's world box, node id and node
    // as its latest matrix update left them (the entity was shown, and a
    // mesh had surfaces). Kept small: the render reads every entry.
    TSceneNode* node;
    float x0, y0, z0, x1, y1, z1;
    uint32_t record;  // the entity's noderecord, with node
    int8_t id;        // a scene node id (0 to 9)
    uint8_t captured;
    uint8_t isMesh;   // the entity is a TMesh
  };
  static_assert(sizeof(Entry) == 48);

  TNodeUpdateQueue() = default;
  TNodeUpdateQueue(const TNodeUpdateQueue&) = delete;
  TNodeUpdateQueue& operator=(const TNodeUpdateQueue&) = delete;
  ~TNodeUpdateQueue();

  // Puts e at the front; when it is queued already, it keeps its place and
  // the render will read it afresh.
  void Add(TEntity* e);
  // Puts e at the front (or keeps its place) with what its matrix update
  // just made: the render files it with the box and id given (its current
  // ones) and its current node. e must be shown; mesh is e as a mesh, or
  // Null. An id that is not a scene node id is not kept: the render then
  // reads the entity (and refuses the id).
  void AddMoved(TEntity* e, TMesh* mesh, float x0, float y0, float z0, float x1, float y1, float z1, int id);
  // e's hidden state or node changed while it waits: the render reads it afresh.
  void Forget(const TEntity* e);
  // Takes e off; nothing when it is not on this queue.
  void Remove(TEntity* e);
  // Takes every entity off.
  void Clear();
  size_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  bool Contains(const TEntity* e) const;
  // Takes every entity off and hands its entry to visit (any callable
  // taking an entry, so that the render's runs in line), in queue order;
  // those for which visit returns true are queued again, in the order they
  // had (not captured). visit must not change the queue. When it throws,
  // the entity it was given, those it kept and those not visited yet stay
  // queued, and the exception goes on.
  template <class Visit>
  void Drain(Visit visit) {
    kept_.clear();
    size_t i = entries_.size();
    // Every place handed out so far goes stale at once.
    ++generation_;
    try {
      while (i-- > 0) {
        const Entry& entry = entries_[i];
        if (!entry.entity) continue;
        if (visit(entry)) kept_.push_back(entry.entity);
      }
    } catch (...) {
      Requeue(i);
      throw;
    }
    EndDrain();
  }

private:
  friend struct TNodeUpdateMark;
  // The entry of e, or Null when e is not queued here.
  const Entry* Find(const TEntity* e) const;
  Entry* Find(const TEntity* e) { return const_cast<Entry*>(static_cast<const TNodeUpdateQueue*>(this)->Find(e)); }
  Entry& Push(TEntity* e);
  // After a visit that threw at index i: the one visited and those not
  // visited keep their places at or below i, the kept ones go back on.
  void Requeue(size_t i);
  // Empties the array and queues the kept entities again.
  void EndDrain();
  // Closes the gaps left by entities that went; their places change.
  void Compact();

  std::vector<Entry, THugePageAllocator<Entry>> entries_;  // oldest first; Null entity where one left
  std::vector<TEntity*> kept_;  // Drain's scratch, kept for its capacity
  size_t count_ = 0;
  // Advanced at every drain and clear: the places handed out before are stale.
  uint64_t generation_ = 1;
};

inline TNodeUpdateMark::operator bool() const { return queue && generation == queue->generation_; }
