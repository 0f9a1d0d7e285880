/*
 * Wraps dlopen around one handle per object, which each Load replaces and the destructor closes.
 */
#include "core/Library.h"

#include <dlfcn.h>

#include "core/Error.h"

TLibrary::~TLibrary() { Unload(); }

bool TLibrary::Load(const std::string& path) {
  Unload();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // dlerror clears its message when read, so it is called once and its result, possibly null,
    // kept.
    const char* e = dlerror();
    error_ = e ? e : ("cannot load " + path);
    return false;
  }
  error_.clear();
  return true;
}

void* TLibrary::Symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

void TLibrary::Unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void UnboundEntryPoint() { throw FatalError("Attempt to call uninitialized function pointer"); }
