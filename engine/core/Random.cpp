/*
 * Steps one shared integer through a multiplicative generator and maps it to floats or whole
 * numbers, each draw advancing the state once.
 */
#include "core/Random.h"

#include <cmath>

namespace {
constexpr int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr int64_t kMultiplier = 48271;
int64_t gState = 0x1234;

// Advances the state; the result lies in [0, 1).
double Next() {
  gState = gState * kMultiplier % kModulus;
  // The state stays within 1 to kModulus - 1, so subtracting 1 makes 0 reachable and keeps the
  // quotient below 1.
  return double(gState - 1) / double(kModulus - 1);
}
}  // namespace

void SeedRnd(int32_t seed) {
  int64_t s = int64_t(seed) % kModulus;
  // The remainder keeps the seed's sign: -5 becomes 2147483642.
  if (s < 0) s += kModulus;
  gState = s == 0 ? 1 : s;
}

int32_t RndSeed() { return int32_t(gState); }

float Rnd(float min, float max) {
  const double lo = min < max ? min : max, hi = min < max ? max : min;
  const float r = float(lo + (hi - lo) * Next());
  // Rounding to float can land on the upper bound itself.
  return (double(r) >= hi && hi > lo) ? std::nextafter(float(hi), float(lo)) : r;
}

int32_t Rand(int32_t min, int32_t max) {
  int64_t lo = min, hi = max;
  if (lo > hi) {
    const int64_t t = lo;
    lo = hi;
    hi = t;
  }
  // Needs 64 bits: the full int32_t range spans 2^32 values.
  const int64_t span = hi - lo + 1;
  int64_t pick = int64_t(Next() * double(span));
  if (pick >= span) pick = span - 1;
  return int32_t(lo + pick);
}
