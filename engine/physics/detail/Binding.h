#pragma once
// Internals of the physics-library bindings, for tests: where the libraries
// are loaded from, and a way back to the state before the first load.
#include <string>

#include "core/Library.h"

namespace physics_detail {
// The file InitNewton loads; empty means "libnewton.so" in the program's folder.
void SetNewtonLibraryPath(const std::string& path);
// Forgets a load or a failed load; the entry points go back to the stub.
void ResetNewtonBinding();
// The same two for the joint library ("libJointLibrary.so").
void SetJointLibraryPath(const std::string& path);
void ResetJointLibraryBinding();
// The stub's behaviour, shared by both bindings.
[[noreturn]] void UnboundEntryPoint();

// A stub of the right type for every entry point, so an unbound pointer is
// always safe to call: it raises the runtime's error.
template <class F>
struct Unbound;
template <class R, class... A>
struct Unbound<R (*)(A...)> {
  static R Call(A...) { UnboundEntryPoint(); }
};

// Points slot at the library's export name, or at the stub when the library
// (or the export) is missing.
template <class F>
void Bind(const TLibrary* lib, F& slot, const char* name) {
  void* sym = lib ? lib->Symbol(name) : nullptr;
  slot = sym ? reinterpret_cast<F>(sym) : Unbound<F>::Call;
}
}  // namespace physics_detail
