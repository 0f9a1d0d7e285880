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
// Points slot at the library's export name, or at the stub when the library
// (or the export) is missing.
template <class F>
void Bind(const TLibrary* lib, F& slot, const char* name) {
  void* sym = lib ? lib->Symbol(name) : nullptr;
  slot = sym ? reinterpret_cast<F>(sym) : UnboundEntry<F>::Call;
}
}  // namespace physics_detail
