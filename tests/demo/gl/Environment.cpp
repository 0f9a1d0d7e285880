// One hidden window with the engine and the physics library for the whole
// test program.
#include "support/EngineWindow.h"

// The sanitizers' options are every test program's (support/SanitizerDefaults.cpp).

namespace {
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));
}  // namespace
