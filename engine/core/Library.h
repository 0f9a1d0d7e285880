#pragma once
#include <string>

// A shared library loaded by name at run time. The physics library and OpenAL
// are bound this way, so that a missing library or entry point is something
// the engine reports rather than a start-up failure of the program.
class TLibrary {
public:
  TLibrary() = default;
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;
  ~TLibrary();

  // Loads the library at path (a bare name is searched the system's way);
  // false, with Error() set, when it cannot be loaded.
  bool Load(const std::string& path);
  // The address of an exported symbol, or nullptr when it is missing.
  void* Symbol(const char* name) const;
  bool Loaded() const { return handle_ != nullptr; }
  // The loader's text for the last failure.
  const std::string& Error() const { return error_; }
  // Closes the library; its symbols must not be used after. Safe when not loaded.
  void Unload();

private:
  void* handle_ = nullptr;
  std::string error_;
};

// Raises FatalError("Attempt to call uninitialized function pointer"), the
// runtime's error for a call through an entry point that was never bound.
[[noreturn]] void UnboundEntryPoint();

// A stub of every entry-point signature that raises that error, so a pointer
// left unbound (library or export missing) is always safe to call.
template <class F>
struct UnboundEntry;
template <class R, class... A>
struct UnboundEntry<R (*)(A...)> {
  static R Call(A...) { UnboundEntryPoint(); }
};
