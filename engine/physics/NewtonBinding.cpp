#include "physics/NewtonBinding.h"

#include <memory>
#include <string>

#include "core/FileSystem.h"
#include "core/Library.h"
#include "physics/detail/Binding.h"

namespace {

using physics_detail::Bind;

// 0 = not tried, -1 = failed, 1 = loaded.
int newtonState = 0;
std::unique_ptr<TLibrary> newtonLibrary;
std::string newtonPath;
// The loader's text for the failed load, kept for the caller's report.
std::string newtonLoadError;

void BindNewton(const TLibrary* lib);

// The user data as a raw address. A function is called only through a
// pointer of its own type, so the export is reached through its own slot and
// its result converted here; while that slot holds the stub, so does this
// call in effect.
uint8_t* BodyUserDataAsBytes(const NewtonBody* body) {
  return static_cast<uint8_t*>(NewtonBodyGetUserData_(body));
}

}  // namespace

#define NEWTON_BINDING_DEFINE(ret, name, params) ret(*name) params = UnboundEntry<ret(*) params>::Call;
#define NEWTON_BINDING_SKIP(ret, name, params)
NEWTON_ENTRY_POINTS(NEWTON_BINDING_DEFINE, NEWTON_BINDING_SKIP)
#undef NEWTON_BINDING_DEFINE
void* (*NewtonBodyGetUserData_)(const NewtonBody*) = UnboundEntry<void* (*)(const NewtonBody*)>::Call;
uint8_t* (*NewtonBodyGetUserDataAsBytePtr)(const NewtonBody*) = BodyUserDataAsBytes;
#define NEWTON_BINDING_DEFINE_UNCALLED(name) NewtonUncalledEntry name = UnboundEntry<NewtonUncalledEntry>::Call;
NEWTON_UNCALLED_ENTRY_POINTS(NEWTON_BINDING_DEFINE_UNCALLED)
#undef NEWTON_BINDING_DEFINE_UNCALLED

namespace {

void BindNewton(const TLibrary* lib) {
#define NEWTON_BINDING_BIND(ret, name, params) Bind(lib, name, #name);
  NEWTON_ENTRY_POINTS(NEWTON_BINDING_BIND, NEWTON_BINDING_SKIP)
#undef NEWTON_BINDING_BIND
  Bind(lib, NewtonBodyGetUserData_, "NewtonBodyGetUserData");
#define NEWTON_BINDING_BIND_UNCALLED(name) Bind(lib, name, #name);
  NEWTON_UNCALLED_ENTRY_POINTS(NEWTON_BINDING_BIND_UNCALLED)
#undef NEWTON_BINDING_BIND_UNCALLED
}

}  // namespace

namespace physics_detail {

void SetNewtonLibraryPath(const std::string& path) { newtonPath = path; }

void ResetNewtonBinding() {
  BindNewton(nullptr);
  newtonLibrary.reset();
  newtonState = 0;
  newtonLoadError.clear();
}

}  // namespace physics_detail

intptr_t InitNewton() {
  if (newtonState == -1) return 0;
  if (newtonState == 1) return reinterpret_cast<intptr_t>(newtonLibrary.get());
  auto lib = std::make_unique<TLibrary>();
  std::string path = newtonPath.empty() ? AppDir() + "/libnewton.so" : newtonPath;
  if (!lib->Load(path)) {
    // No message here: the caller reports the failure.
    newtonLoadError = lib->Error();
    newtonState = -1;
    return 0;
  }
  newtonLibrary = std::move(lib);
  BindNewton(newtonLibrary.get());
  newtonState = 1;
  return reinterpret_cast<intptr_t>(newtonLibrary.get());
}

const std::string& NewtonLoadError() { return newtonLoadError; }

void EndNewton() {
  if (newtonState != 1) return;
  // The pointers would dangle once the module goes: back to the stub.
  BindNewton(nullptr);
  newtonLibrary.reset();
  newtonState = 0;
}

Object* NewtonBodyGetUserData(const NewtonBody* body) {
  return static_cast<Object*>(NewtonBodyGetUserData_(body));
}

void NewtonWorldForEachBodyDo(const NewtonWorld* world, void (*callback)(const NewtonBody* body)) {
  const NewtonBody* body = NewtonWorldGetFirstBody(world);
  while (body) {
    callback(body);
    body = NewtonWorldGetNextBody(world, body);
  }
}

void DestroyEntityBody(NewtonWorld* world, NewtonBody* body) {
  NewtonBodySetUserData(body, nullptr);
  NewtonDestroyBody(world, body);
}

void SetEntityBodyMatrix(NewtonBody* body, const float* m) { NewtonBodySetMatrix(body, m); }

void GetEntityBodyMatrix(NewtonBody* body, float* m) { NewtonBodyGetMatrix(body, m); }
