// Every test program keeps message boxes off the screen by itself. Run by
// hand (ctest in a build tree on a desktop, or under xvfb-run) nothing sets
// CI, and a notice shown as a box would wait for an answer nobody gives.
// Set before main, so it holds in every test and in every program a test
// starts with the test program's environment.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kNoticesOffTheScreen = setenv("ENGINE_HEADLESS", "1", 1) == 0;

}  // namespace
