#pragma once
#include <cstdint>

// Counts calls of the global operator new (every form) in this test program,
// so that a test can show that a code path allocates nothing:
//   const auto before = AllocCounter::Count();
//   ... code under test ...
//   EXPECT_EQ(AllocCounter::Count() - before, 0);
// The counting operators forward to malloc/free, so the sanitizers still see
// every allocation.
namespace AllocCounter {
// Number of operator new calls since the program started (all threads).
int64_t Count();
}  // namespace AllocCounter
