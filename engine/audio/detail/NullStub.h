#pragma once
#include "core/Error.h"

namespace audio_detail {

// A function of any entry-point signature that raises the runtime's error for
// a call through an unbound pointer. Every entry-point pointer starts here.
template <class F> struct NullStub;
template <class R, class... A> struct NullStub<R (*)(A...)> {
  static R Call(A...) { throw FatalError("Attempt to call uninitialized function pointer"); }
};
template <class F> constexpr F Stub() { return &NullStub<F>::Call; }

}  // namespace audio_detail
