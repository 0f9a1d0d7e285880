#pragma once
#include <cstdint>

// Counts calls of the global operator new (every form) in this test program,
// so that a test can show that a code path allocates nothing:
//   const auto before = AllocCounter::Count();
//   ... code under test ...
//   EXPECT_EQ(AllocCounter::Count() - before, 0);
// and remembers the largest single request, so that a test can show that a
// code path never asks for a block sized by a claim it has not checked:
//   AllocCounter::ResetLargest();
//   ... code under test ...
//   EXPECT_LT(AllocCounter::Largest(), limit);
// and follows the bytes held through operator new, so that a test can show
// how much a code path holds at its peak (a second copy of an image, say):
//   AllocCounter::ResetPeakLive();
//   const int64_t before = AllocCounter::Live();
//   ... code under test ...
//   EXPECT_LT(AllocCounter::PeakLive() - before, limit);
// The counting operators forward to malloc/free, so the sanitizers still see
// every allocation.
namespace AllocCounter {
// Number of operator new calls since the program started (all threads).
int64_t Count();
// The largest number of bytes one operator new call asked for since the last
// ResetLargest (or the program's start), all threads.
int64_t Largest();
void ResetLargest();
// Bytes held through operator new now (all threads, as malloc counts them).
int64_t Live();
// The most bytes held at once since the last ResetPeakLive.
int64_t PeakLive();
void ResetPeakLive();
}  // namespace AllocCounter
