#pragma once
#include <functional>
#include <vector>

#include "assetgen/formats/Bytes.h"

// Terrain height maps as headerless raw files ("raw", "r16"): resolution x
// resolution unsigned 16-bit little-endian samples, row after row, columns
// fastest. Sample row r, column c is the terrain's grid point (c,
// resolution - 1 - r), so the first row stored is the terrain's +Z edge. A
// sample v stands for the height v / 65535 of the terrain's vertical scale.
namespace assetgen {

// The sample of a normalised height: round(h x 65535), clamped to 0..65535.
uint16_t HeightSample(float h);

// The samples of a terrain of `resolution` whose normalised height at grid
// point (x, y) is height(x, y), in file order.
std::vector<uint16_t> HeightSamples(int resolution, const std::function<float(int x, int y)>& height);

// The file's bytes: each sample, little-endian.
std::vector<uint8_t> WriteHeightRaw(const std::vector<uint16_t>& samples);

}  // namespace assetgen
