// Linked into every test program that links the engine: the hook tables are
// filled in before the first test, as InitEngine fills them in a program, so
// that a test of one subsystem can make cameras, meshes, lights, sounds and
// terrains without the whole start-up.
#include <gtest/gtest.h>

#include "startup/Hooks.h"

namespace {
class HookTables : public ::testing::Environment {
public:
  void SetUp() override { FillHookTables(); }
};

const auto* const kHookTables = ::testing::AddGlobalTestEnvironment(new HookTables);
}  // namespace
