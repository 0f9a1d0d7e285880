/*
 * Loads the joint library on demand and holds one function pointer per entry point, generated by
 * macros from the entry point lists. The pointers start at a stub; BindAll aims them at a loaded
 * library, or back at the stub when given Null.
 */
#include "physics/JointLibrary.h"

#include <memory>
#include <string>

#include "core/FileSystem.h"
#include "core/Library.h"
#include "physics/detail/Binding.h"

namespace {

using physics_detail::Bind;

std::unique_ptr<TLibrary> library;
std::string libraryPath;

}  // namespace

#define JOINT_LIBRARY_DEFINE(ret, name, params) ret(*name) params = UnboundEntry<ret(*) params>::Call;
JOINT_LIBRARY_ENTRY_POINTS(JOINT_LIBRARY_DEFINE)
#undef JOINT_LIBRARY_DEFINE
#define JOINT_LIBRARY_DEFINE_UNCALLED(name) NewtonUncalledEntry name = UnboundEntry<NewtonUncalledEntry>::Call;
JOINT_LIBRARY_UNCALLED_ENTRY_POINTS(JOINT_LIBRARY_DEFINE_UNCALLED)
#undef JOINT_LIBRARY_DEFINE_UNCALLED

namespace {


void BindAll(const TLibrary* lib) {
// The variable's own name is also the export name looked up, so the two must be spelled alike.
#define JOINT_LIBRARY_BIND(ret, name, params) Bind(lib, name, #name);
  JOINT_LIBRARY_ENTRY_POINTS(JOINT_LIBRARY_BIND)
#undef JOINT_LIBRARY_BIND
#define JOINT_LIBRARY_BIND_UNCALLED(name) Bind(lib, name, #name);
  JOINT_LIBRARY_UNCALLED_ENTRY_POINTS(JOINT_LIBRARY_BIND_UNCALLED)
#undef JOINT_LIBRARY_BIND_UNCALLED
}

}  // namespace

namespace physics_detail {

void SetJointLibraryPath(const std::string& path) { libraryPath = path; }

void ResetJointLibraryBinding() {
  // Unbinding precedes unloading, or the pointers would aim into code that is gone.
  BindAll(nullptr);
  library.reset();
}

}  // namespace physics_detail

intptr_t InitJointLibrary() {
  if (library) return reinterpret_cast<intptr_t>(library.get());
  auto lib = std::make_unique<TLibrary>();
  // A path set while the library is loaded takes effect only at the next load.
  if (!lib->Load(libraryPath.empty() ? AppDir() + "/libJointLibrary.so" : libraryPath)) return 0;
  library = std::move(lib);
  BindAll(library.get());
  return reinterpret_cast<intptr_t>(library.get());
}

void EndJointLibrary() {
  if (!library) return;
  BindAll(nullptr);
  library.reset();
}
