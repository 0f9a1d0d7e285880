#pragma once
#include <cstdio>
#include <cstdlib>

// Ends a test program whose shared set-up failed. A failed assertion in a
// test environment's SetUp makes GoogleTest report every test as skipped,
// which ctest counts as a pass: a GL program without its window must fail.
inline void RequireForAllTests(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "Test set-up failed: %s\n", what);
  std::exit(EXIT_FAILURE);
}
