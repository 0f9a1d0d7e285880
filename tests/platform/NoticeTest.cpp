// Test programs keep message boxes off the screen by themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Window.h"

namespace {

// Sets (or, with nothing, removes) an environment variable for one scope.
class ScopedVar {
public:
  ScopedVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// A test program run by hand (ctest in a build tree on a desktop, or under
// xvfb-run) has neither CI nor anything else set: a notice must still never
// wait for somebody to answer a box.
TEST(TestPrograms, NeverShowAMessageBoxWhateverTheEnvironment) {
  struct Case {
    const char* what;
    std::optional<std::string> ci, display, wayland;
  };
  const std::vector<Case> cases = {
      {"an X desktop, no CI", std::nullopt, ":0", std::nullopt},
      {"a Wayland desktop, no CI", std::nullopt, std::nullopt, "wayland-0"},
      {"xvfb-run by hand", std::nullopt, ":99", std::nullopt},
      {"under CI", "true", ":99", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedVar ci("CI", c.ci), display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_FALSE(DisplayIsInteractive());
  }
}
