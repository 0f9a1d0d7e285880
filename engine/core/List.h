#pragma once
#include <cstddef>
#include <iterator>

#include "core/ForwardRef.h"

template <class T> class TList;

// A link of a TList. Holders of a link (an entity keeps the link of each list
// it is in) can remove it in constant time. A removed link keeps its
// successor, so an iteration standing on it goes on with the rest of the list.
// It holds its object as a ForwardRef: a list of objects of a class its
// holder only declares can be held, emptied and dropped there.
template <class T>
class TLink : public Object {
public:
  // The linked object; Null once the link was removed.
  T* Value() const { return value_.Get(); }
  // The next link still in the list, or Null.
  TLink* NextLink() const {
    TLink* l = next_.Get();
    while (l && l->removed_) l = l->next_.Get();
    return l;
  }
  // The previous link, or Null (also for a removed link).
  TLink* PrevLink() const { return removed_ ? nullptr : prev_; }
  bool Removed() const { return removed_; }
  // Unlinks this link from its list; nothing happens when it was removed.
  void Remove() {
    if (!removed_ && list_) list_->RemoveLink(this);
  }

private:
  friend class TList<T>;
  ForwardRef<T> value_;
  Ref<TLink> next_;
  TLink* prev_ = nullptr;
  TList<T>* list_ = nullptr;
  bool removed_ = false;
};

// The engine's doubly linked list of objects. Each link holds a counted
// reference to its object. Removal of any link is O(1); iteration survives the
// removal of the link it stands on (and of any other).
template <class T>
class TList : public Object {
public:
  using Link = TLink<T>;

  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  ~TList() override { Clear(); }

  // Appends o; returns its link.
  Link* AddLast(T* o) { return InsertAfter(o, tail_); }
  // Prepends o; returns its link.
  Link* AddFirst(T* o) { return InsertAfter(o, nullptr); }
  // Inserts o after the link `after` (Null: at the front); returns its link.
  Link* InsertAfterLink(T* o, Link* after) { return InsertAfter(o, after); }
  // Inserts o before the link `before` (Null: at the end); returns its link.
  Link* InsertBeforeLink(T* o, Link* before) {
    return InsertAfter(o, before ? before->prev_ : tail_);
  }

  // Removes the first link holding o; false when o is not in the list.
  bool Remove(T* o) {
    for (Link* l = head_.Get(); l; l = l->next_.Get())
      if (l->value_.Get() == o) { RemoveLink(l); return true; }
    return false;
  }
  bool Contains(T* o) const { return FindLink(o) != nullptr; }
  Link* FindLink(T* o) const {
    for (Link* l = head_.Get(); l; l = l->next_.Get())
      if (l->value_.Get() == o) return l;
    return nullptr;
  }

  // Unlinks l and drops the list's hold on its object. Hold a Ref of your own
  // to an object you still use after removing it.
  void RemoveLink(Link* l) {
    if (!l || l->removed_ || l->list_ != this) return;
    Ref<Link> keep(l);
    l->removed_ = true;
    Link* prev = l->prev_;
    Link* next = l->next_.Get();
    if (next) next->prev_ = prev; else tail_ = prev;
    if (prev) {
      prev->next_ = l->next_;
    } else {
      head_ = l->next_;
      first_ = next ? next->value_.Get() : nullptr;
    }
    l->prev_ = nullptr;
    l->list_ = nullptr;
    --count_;
    l->value_ = nullptr;
  }

  // Removes every link, without recursion however long the list is.
  void Clear() {
    Ref<Link> l = std::move(head_);
    tail_ = nullptr;
    first_ = nullptr;
    count_ = 0;
    while (l) {
      Ref<Link> next = l->next_;
      l->removed_ = true;
      l->list_ = nullptr;
      l->prev_ = nullptr;
      // A link nobody else holds lets go of its successor first, so that
      // freeing it does not free the rest of the chain recursively.
      if (l->References() == 1) l->next_ = nullptr;
      l->value_ = nullptr;
      l = std::move(next);
    }
  }

  size_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  Link* FirstLink() const { return head_.Get(); }
  Link* LastLink() const { return tail_; }
  // The first link's object, read from the list itself: a walk down a
  // hierarchy learns the next entity without waiting for its link.
  T* First() const { return first_; }
  T* Last() const { return tail_ ? tail_->value_.Get() : nullptr; }

  // Forward iteration yielding T*. The iterator holds its current link, so
  // removing that link (or freeing its object) inside the loop is safe.
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using pointer = T**;
    using reference = T*;
    iterator() = default;
    explicit iterator(Link* l) : cur_(l) {}
    T* operator*() const { return cur_->value_.Get(); }
    iterator& operator++() {
      cur_ = cur_->NextLink();
      return *this;
    }
    bool operator==(const iterator& o) const { return cur_.Get() == o.cur_.Get(); }
    bool operator!=(const iterator& o) const { return !(*this == o); }
    Link* link() const { return cur_.Get(); }

  private:
    Ref<Link> cur_;
  };
  iterator begin() const { return iterator(head_.Get()); }
  iterator end() const { return iterator(); }

private:
  Link* InsertAfter(T* o, Link* after) {
    Ref<Link> l(new Link);
    l->value_ = o;
    l->list_ = this;
    l->prev_ = after;
    if (after) {
      l->next_ = after->next_;
      after->next_ = l;
    } else {
      l->next_ = head_;
      head_ = l;
      first_ = o;
    }
    if (l->next_) l->next_->prev_ = l.Get(); else tail_ = l.Get();
    ++count_;
    return l.Get();
  }

  Ref<Link> head_;
  Link* tail_ = nullptr;
  size_t count_ = 0;
  // head_'s object (Null for an empty list), kept in step with head_.
  T* first_ = nullptr;
};
