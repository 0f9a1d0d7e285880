/*
 * Checks that the line reader drops both kinds of line ending, and that both readers refuse an
 * oversized file and hand back an empty result.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/TempDir.h"
#include "gfx/detail/GfxFiles.h"
#include "support/LogCapture.h"

TEST(GfxFiles, ReadsLinesAndRefusesTextAssetsBeyondTheCap) {
  TempDir dir;
  std::vector<std::string> lines;
  ASSERT_TRUE(GfxReadLines(dir.Write("a.mat", "one\r\ntwo\nthree"), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));

  // A sparse file just past the cap: refused with a warning, nothing kept.
  const std::string big = dir.Write("big.vert", "");
  ASSERT_EQ(truncate(big.c_str(), kMaxGfxFileBytes + 1), 0);
  LogCapture log;
  // Filled beforehand, so the check for empty shows that a refused read clears the caller's bytes.
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_FALSE(GfxReadFile(big, bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(log.HasPrefix("Warning: File \"" + big + "\" is larger than 16 MB"));
  lines.clear();
  EXPECT_FALSE(GfxReadLines(big, lines));
  EXPECT_TRUE(lines.empty());
}
