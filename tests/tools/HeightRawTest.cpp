#include <gtest/gtest.h>

#include <cmath>

#include "assetgen/formats/HeightRaw.h"

using namespace assetgen;

TEST(HeightRaw, SamplesRoundAndClamp) {
  const std::vector<std::pair<float, uint16_t>> cases = {
      {0.0f, 0}, {1.0f, 65535}, {0.5f, 32768}, {1.0f / 65535, 1}, {-1.0f, 0}, {2.0f, 65535}, {NAN, 0}};
  for (const auto& [h, v] : cases) EXPECT_EQ(HeightSample(h), v) << h;
  // The engine reads v / 65535 back: every sample survives the round trip.
  for (uint32_t v = 0; v <= 65535; v += 257) EXPECT_EQ(HeightSample(float(v) / 65535.0f), v);
}

TEST(HeightRaw, FirstRowIsTheTerrainsTopEdgeLittleEndian) {
  // Grid point (x, y) has the height (1 + x + 2y) / 65535.
  const auto samples = HeightSamples(2, [](int x, int y) { return float(1 + x + 2 * y) / 65535.0f; });
  EXPECT_EQ(samples, (std::vector<uint16_t>{3, 4, 1, 2}));  // row 0 is grid row 1
  EXPECT_EQ(WriteHeightRaw({3, 0x1234, 0xFFFF}), (std::vector<uint8_t>{3, 0, 0x34, 0x12, 0xFF, 0xFF}));
  EXPECT_EQ(WriteHeightRaw(HeightSamples(128, [](int, int) { return 0.25f; })).size(), 32768u);
}
