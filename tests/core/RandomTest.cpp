// The shared generator: its state is one integer that can be read and set
// again to replay the same values, and its draws stay inside their bounds.
#include <gtest/gtest.h>

#include <vector>

#include "core/Random.h"

TEST(Random, StoredStateReplaysTheSameDraws) {
  SeedRnd(77);
  Rnd();
  const int32_t state = RndSeed();
  std::vector<float> first;
  for (int i = 0; i < 5; ++i) first.push_back(Rnd(-3.0f, 9.0f));
  const int32_t pick = Rand(1, 100);
  SeedRnd(state);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Rnd(-3.0f, 9.0f), first[size_t(i)]);
  EXPECT_EQ(Rand(1, 100), pick);
  // Seed 0 would stick at 0: it is taken as 1, and the draws still move.
  SeedRnd(0);
  const float a = Rnd(), b = Rnd();
  EXPECT_NE(a, b);
}

TEST(Random, DrawsStayInsideTheirBoundsInEitherOrder) {
  SeedRnd(12345);
  bool sawLow = false, sawHigh = false;
  for (int i = 0; i < 20000; ++i) {
    const float f = Rnd(2.0f, -2.0f);
    ASSERT_GE(f, -2.0f);
    ASSERT_LT(f, 2.0f);
    const float one = Rnd(0.5f);  // 0 .. 0.5
    ASSERT_GE(one, 0.0f);
    ASSERT_LT(one, 0.5f);
    const int32_t n = Rand(6, 1);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 6);
    sawLow = sawLow || n == 1;
    sawHigh = sawHigh || n == 6;
  }
  EXPECT_TRUE(sawLow && sawHigh);
  EXPECT_EQ(Rnd(0.0f, 0.0f), 0.0f);
}
