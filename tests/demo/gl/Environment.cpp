// One hidden window with the engine and the physics library for the whole
// test program.
#include "support/EngineWindow.h"

// The leak checker's exit scan walks the dynamic thread-local blocks of the
// libraries loaded at run time (GL driver, OpenAL, physics); on this
// glibc it was seen to read a bogus block and fault ("Tracer caught signal
// 11"), depending on nothing but how the program happened to be laid out.
// Without the interception those blocks are not scanned, which can only
// report a leak too many, never hide one.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace {
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));
}  // namespace
