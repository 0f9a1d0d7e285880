#pragma once
#include <stdexcept>
#include <string>

// The engine's unrecoverable error: the first logged error, a failed assert,
// a stream failure or a call through an unbound library entry point. It
// carries the exact message text; each program's main shows it and exits
// non-zero, tests catch it.
class FatalError : public std::runtime_error {
public:
  explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

// Raises FatalError("Assert failed") when the condition does not hold.
inline void Assert(bool condition, const char* text = "Assert failed") {
  if (!condition) throw FatalError(text);
}

// The object a free function works on; FatalError naming the function when
// it is Null (a plain crash would say nothing about the caller's mistake).
template <class T>
T* NotNull(T* object, const char* function) {
  if (!object) throw FatalError(std::string("Attempt to access field or method of Null object in ") + function);
  return object;
}

// Raises FatalError for a feature whose code has not been built yet.
[[noreturn]] inline void NotBuiltYet(const std::string& what) {
  throw FatalError(what + " not built yet");
}
