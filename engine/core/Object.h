#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

// The base of every engine object: an intrusive reference count of the
// holders stored in fields, globals and containers (through Ref<T>). Raw
// pointers are borrowed and do not count, so RefCount(o) == 1 at a cache's
// call site means the cache alone holds o.
//
// An object starts with a count of 0 and is deleted when the last Ref lets go
// of it. Whatever hands out a shared or cached object (the Load, Create and
// Copy functions) returns a Ref: a cache sweep drops only the cache's own
// hold, so an object lives as long as a caller keeps its Ref. A raw pointer
// taken from a returned Ref dangles once nothing else holds the object.
class Object {
public:
  Object() { ++liveObjects_; }
  Object(const Object&) : Object() {}
  Object& operator=(const Object&) { return *this; }
  virtual ~Object() { --liveObjects_; }

  void Retain() { ++refs_; }
  // Drops one holder; deletes the object when none is left.
  void Release() {
    if (--refs_ == 0) delete this;
  }
  int32_t References() const { return refs_; }

  // Number of engine objects alive in this process (for leak checks).
  static int64_t LiveObjects() { return liveObjects_; }

private:
  int32_t refs_ = 0;
  static inline int64_t liveObjects_ = 0;
};

// How a Ref counts its object: through RefRetain and RefRelease, called
// unqualified so that argument-dependent lookup finds an overload for the
// object's class. For every object these are its own Retain and Release,
// inline. A Ref is held only where its class is complete: a layer that keeps
// an object of a class defined above it holds it by ForwardRef
// (core/ForwardRef.h), which counts through Object's pair.
inline void RefRetain(Object* o) { o->Retain(); }
inline void RefRelease(Object* o) { o->Release(); }

// A counted handle to an engine object.
template <class T>
class Ref {
public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : p_(p) { if (p_) RefRetain(p_); }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.Get())) {}
  ~Ref() { Reset(); }

  Ref& operator=(const Ref& o) { Reset(o.p_); return *this; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      T* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      if (old) RefRelease(old);
    }
    return *this;
  }
  Ref& operator=(T* p) { Reset(p); return *this; }
  Ref& operator=(std::nullptr_t) { Reset(); return *this; }

  // Points at p (retained before the old object is released, so that
  // re-assigning the same object is safe).
  void Reset(T* p = nullptr) {
    if (p) RefRetain(p);
    T* old = p_;
    p_ = p;
    if (old) RefRelease(old);
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  operator T*() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

// The number of holders of o other than local variables; 0 for Null.
inline int32_t RefCount(const Object* o) { return o ? o->References() : 0; }

// The address of o, or 0 for Null.
inline uintptr_t ObjectPointer(const Object* o) { return reinterpret_cast<uintptr_t>(o); }

// Shows the notice "Don't call GCEnter!!!" and does nothing else.
void GCEnter();
