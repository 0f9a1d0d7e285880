#pragma once
#include <cstdint>

// Deterministic randomness for the generated content: a seeded generator and
// lattice noise. Everything here is integer hashing and plain float
// arithmetic, so the same seed gives the same values on every run.
namespace demoassets {

// SplitMix64: small, fast and good enough for content; one per asset, each
// with a fixed seed, so assets do not depend on the order they are made in.
class Rng {
public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next64();
  // 0 <= value < 1.
  float Float();
  // lo <= value < hi.
  float Range(float lo, float hi) { return lo + (hi - lo) * Float(); }
  // lo <= value <= hi.
  int Int(int lo, int hi);

private:
  uint64_t state_;
};

// A hash of a lattice point and a seed, 0 <= value < 1.
float LatticeValue(int32_t x, int32_t y, uint32_t seed);

// Value noise in -1..1 with smooth (quintic) interpolation between lattice
// points one unit apart. With a period above 0 the lattice repeats every
// `period` units on both axes, so noise sampled over 0..period tiles.
float ValueNoise(float x, float y, uint32_t seed, int period = 0);

// Fractal sum of octaves of value noise, each twice the frequency and half
// the amplitude of the one before, normalised to -1..1. A period tiles the
// first octave (and so every octave).
float Fbm(float x, float y, uint32_t seed, int octaves, int period = 0);

// 0 below edge0, 1 above edge1, a smooth cubic step between.
float SmoothStep(float edge0, float edge1, float x);
float Mix(float a, float b, float t);
float Clamp01(float v);

}  // namespace demoassets
