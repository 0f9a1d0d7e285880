#pragma once
#include <cstdint>

// The program's shared pseudo-random generator. Its whole state is one
// integer, the seed: RndSeed reads it and SeedRnd sets it, so a caller can
// store the state after some draws and replay the same values later. The
// sequence is fixed for a seed on every machine (a Park-Miller generator,
// multiplier 48271 modulo 2^31 - 1). Main thread only.

// Sets the state. Seeds are taken modulo 2^31 - 1; 0 (which would stick at 0)
// becomes 1.
void SeedRnd(int32_t seed);
// The current state, a value SeedRnd takes back.
int32_t RndSeed();
// A uniform float from the lower bound up to (not including) the upper one
// (the bounds may come in either order); with one argument, from 0 to that
// value.
float Rnd(float min = 1.0f, float max = 0.0f);
// A uniform whole number from min to max, both included (the bounds may come
// in either order); with one argument, from 1 to that value.
int32_t Rand(int32_t min, int32_t max = 1);
