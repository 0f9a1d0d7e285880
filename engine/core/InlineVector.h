#pragma once
#include <cstddef>
#include <utility>
#include <vector>

// A vector that keeps up to N elements inside itself and moves to the heap
// beyond: for the short lists that hot objects carry (a scene node's cells),
// so that reading them costs no separate load. Elements stay contiguous
// either way; pointers to them are invalidated by any change of size.
template <class T, size_t N>
class InlineVector {
public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() = default;
  InlineVector(const InlineVector& o) {
    for (const T& v : o) push_back(v);
  }
  InlineVector& operator=(const InlineVector& o) {
    if (this != &o) {
      clear();
      for (const T& v : o) push_back(v);
    }
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return spilled_ ? heap_.data() : inline_; }
  const T* data() const { return spilled_ ? heap_.data() : inline_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& back() { return data()[size_ - 1]; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }

  void push_back(const T& v) { emplace_back(v); }
  template <class... A>
  T& emplace_back(A&&... args) {
    if (!spilled_ && size_ < N) {
      inline_[size_] = T(std::forward<A>(args)...);
      return inline_[size_++];
    }
    if (!spilled_) {
      heap_.reserve(2 * N);
      for (size_t i = 0; i < size_; ++i) {
        heap_.push_back(std::move(inline_[i]));
        inline_[i] = T();
      }
      spilled_ = true;
    }
    heap_.emplace_back(std::forward<A>(args)...);
    ++size_;
    return heap_.back();
  }
  // Empties the vector; heap storage is kept for reuse, inline storage is
  // used again first.
  void clear() {
    if (spilled_) {
      heap_.clear();
      spilled_ = false;
    } else {
      for (size_t i = 0; i < size_; ++i) inline_[i] = T();
    }
    size_ = 0;
  }

private:
  T inline_[N] = {};
  std::vector<T> heap_;
  size_t size_ = 0;
  bool spilled_ = false;
};
