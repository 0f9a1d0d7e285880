/*
 * Produces repeatable random numbers and noise that can tile. Rng advances a 64-bit state and
 * scrambles it, while the noise functions keep no state: Fbm sums octaves of ValueNoise, which
 * blends four LatticeValue corners.
 */
#include "Random.h"

#include <cmath>

namespace demoassets {

uint64_t Rng::Next64() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 24 bits fit a float exactly, so the largest result is 16777215/16777216 and never rounds
// up to 1.
float Rng::Float() { return float(Next64() >> 40) / float(1 << 24); }

int Rng::Int(int lo, int hi) {
  // An empty or single-value range returns without advancing the state.
  if (hi <= lo) return lo;
  return lo + int(Next64() % uint64_t(int64_t(hi) - lo + 1));
}

float LatticeValue(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return float(h >> 8) / float(1 << 24);
}

namespace {

float Quintic(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

int32_t Wrap(int32_t v, int period) {
  if (period <= 0) return v;
  // The remainder takes the sign of v: with period 4, -1 gives -1, which becomes 3.
  int32_t m = v % period;
  return m < 0 ? m + period : m;
}

}  // namespace

float ValueNoise(float x, float y, uint32_t seed, int period) {
  // Floor, unlike a cast, rounds negatives down: -0.25 lies in cell -1 at fraction 0.75.
  const float fx = std::floor(x), fy = std::floor(y);
  const int32_t ix = int32_t(fx), iy = int32_t(fy);
  const float tx = Quintic(x - fx), ty = Quintic(y - fy);
  const int32_t x0 = Wrap(ix, period), x1 = Wrap(ix + 1, period);
  const int32_t y0 = Wrap(iy, period), y1 = Wrap(iy + 1, period);
  const float a = Mix(LatticeValue(x0, y0, seed), LatticeValue(x1, y0, seed), tx);
  const float b = Mix(LatticeValue(x0, y1, seed), LatticeValue(x1, y1, seed), tx);
  return Mix(a, b, ty) * 2.0f - 1.0f;
}

float Fbm(float x, float y, uint32_t seed, int octaves, int period) {
  float sum = 0.0f, amplitude = 1.0f, total = 0.0f;
  for (int o = 0; o < octaves; ++o) {
    sum += ValueNoise(x, y, seed + uint32_t(o) * 1013u, period) * amplitude;
    total += amplitude;
    x *= 2.0f;
    y *= 2.0f;
    // The period doubles with the coordinates: 0..4 becomes 0..8, still one whole repeat.
    if (period > 0) period *= 2;
    amplitude *= 0.5f;
  }
  return total > 0.0f ? sum / total : 0.0f;
}

float SmoothStep(float edge0, float edge1, float x) {
  const float t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3.0f - 2.0f * t);
}

float Mix(float a, float b, float t) { return a + (b - a) * t; }

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace demoassets
