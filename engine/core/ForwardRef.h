#pragma once
#include <cstddef>

#include "core/Object.h"

// A counted reference to an object of class T for a holder that only
// declares T: a lower layer keeping an object of a class defined above it (a
// pick's surface, a body's impact sounds, an entity's sound sources), or a
// class keeping one of a class its header comes before.
//
// A Ref<T> counts through T's own Retain and Release and so needs T
// complete wherever it is copied or dropped. A ForwardRef<T> holds its object
// as the Object it is: holding, copying, testing and dropping one need
// nothing of T, and reference no symbol of T's layer. Only making one from a
// T* and reading it back as one need T complete; both are inline members that
// are instantiated only where they are used, so the conversion lives in the
// code that knows the class and no holder or caller writes a cast.
template <class T>
class ForwardRef {
public:
  ForwardRef() = default;
  ForwardRef(std::nullptr_t) {}
  // Where T is complete.
  ForwardRef(T* p) : o_(p) {}
  ForwardRef(const Ref<T>& p) : o_(p.Get()) {}

  // The object as T, or Null; where T is complete.
  T* Get() const { return static_cast<T*>(o_.Get()); }
  T* operator->() const { return Get(); }
  operator T*() const { return Get(); }

  explicit operator bool() const { return o_.Get() != nullptr; }

private:
  Ref<Object> o_;
};
