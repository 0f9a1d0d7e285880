#pragma once
#include <functional>
#include <string>

#include "core/Error.h"

// The text of the FatalError a call raises, or "(no error)".
inline std::string FatalText(const std::function<void()>& call) {
  try {
    call();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "(no error)";
}
