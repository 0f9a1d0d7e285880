// Every test program carries the settings its sanitized build needs, so that
// ctest by hand, one test program run alone and scripts/test see the same
// results: the leak checker's suppressions (tests/lsan.supp, built in) and
// the sanitizers' options. Options given in the environment still win. The
// same settings go into the environment for the programs a test starts (the
// demo), which are sanitized too but carry none of this.
#include <cstdlib>
#include <string>

#include "LsanSuppressions.h"

extern "C" {

// Read by the sanitizers at their start, before main; the environment's
// options are applied after these.
__attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return kLsanSuppressions;
}
__attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "print_suppressions=0";
}
// The leak checker's exit scan walks the dynamic thread-local blocks of the
// libraries loaded at run time (GL driver, OpenAL, physics); on this glibc it
// was seen to read a bogus block and fault ("Tracer caught signal 11"),
// depending on nothing but how the program happened to be laid out. Without
// the interception those blocks are not scanned, which can only report a
// leak too many, never hide one.
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0";
}
__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

}  // extern "C"

namespace {

bool SetDefaultEnvironment() {
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string file = std::string("suppressions=") + kLsanSuppressionsFile;
  if (!lsan || !*lsan) setenv("LSAN_OPTIONS", (file + ":print_suppressions=0").c_str(), 1);
  else if (std::string(lsan).find("suppressions=") == std::string::npos)
    setenv("LSAN_OPTIONS", (std::string(lsan) + ":" + file).c_str(), 1);
  setenv("ASAN_OPTIONS", __asan_default_options(), 0);
  setenv("UBSAN_OPTIONS", __ubsan_default_options(), 0);
  // Mesa's software rasteriser works on the calling thread: its worker
  // threads otherwise race the leak checker's thread suspension at exit.
  setenv("LP_NUM_THREADS", "0", 0);
  // Its shader disk cache writes from a thread too, with the same effect.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  // SDL reaches for the desktop bus when it opens a window (to hold off the
  // screensaver); a test has no business with the user's session, and where
  // there is none (CI) libdbus keeps a block from the failed attempt to the
  // end, whose suppression costs the leak checker a symbolizer start in
  // every GL test program: about 0.3 s of each run's 0.9 s.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  return true;
}

// Before main, so that it holds in every test and in every program a test
// starts with the test program's environment, and before any GL library
// reads it.
[[maybe_unused]] const bool kSanitizerDefaults = SetDefaultEnvironment();

}  // namespace
