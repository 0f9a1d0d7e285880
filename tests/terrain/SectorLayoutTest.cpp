// How a terrain is cut into sectors and how each detail level steps over a
// sector, as plain arithmetic: at every size from 2 to 8192 tiles every tile
// lies in exactly one sector, an even cut is the one asked for, the sector
// counts stay those the asked size needs, every level of every sector
// reaches its far edges, and every level keeps the seam vertices that the
// others are bent between, so that sectors meet at any mix of levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "terrain/detail/SectorLayout.h"

using namespace sector_layout;

namespace {

// The sectors along a side end on its far edge: all but the last of
// sectorresolution tiles, the last of 1 to sectorresolution, narrower by
// less than one tile a sector, and the last tile found in it.
void ExpectSectorsEndOnTheFarEdge(int resolution, const Cut& cut, const std::string& name) {
  ASSERT_GE(cut.sectors, 1) << name;
  ASSERT_EQ((cut.sectors - 1) * cut.sectorresolution + cut.last, resolution) << name;
  ASSERT_TRUE(cut.last >= 1 && cut.last <= cut.sectorresolution) << name << ": " << cut.last;
  ASSERT_GT(cut.last, cut.sectorresolution - cut.sectors) << name;
  ASSERT_EQ((resolution - 1) / cut.sectorresolution, cut.sectors - 1) << name;
}

// Every tile 0..resolution-1 along a side in exactly one sector, the one
// at tile / sectorresolution.
void ExpectEveryTileInOneSector(int resolution, const Cut& cut, const std::string& name) {
  ExpectSectorsEndOnTheFarEdge(resolution, cut, name);
  std::vector<int> owners(size_t(resolution), 0);
  for (int p = 0; p < cut.sectors; ++p) {
    const int tiles = SectorTiles(cut, p);
    ASSERT_GE(tiles, 1) << name << " sector " << p;
    ASSERT_LE(tiles, cut.sectorresolution) << name << " sector " << p;
    for (int t = p * cut.sectorresolution; t < p * cut.sectorresolution + tiles; ++t) {
      ASSERT_LT(t, resolution) << name << " sector " << p;
      ++owners[size_t(t)];
    }
  }
  for (int t = 0; t < resolution; ++t) {
    ASSERT_EQ(owners[size_t(t)], 1) << name << " tile " << t;
    ASSERT_LT(t / cut.sectorresolution, cut.sectors) << name << " tile " << t;
  }
}

// Each level of a side of `tiles` tiles: from the corner to the far edge,
// in steps of d but the last, each vertex found again by its tile.
void ExpectLevelsSpanTheSide(int tiles, const std::string& name) {
  for (int d = 1; d <= 64; d *= 2) {
    const int side = LevelSide(tiles, d);
    ASSERT_EQ(LevelTile(0, tiles, d), 0) << name << " step " << d;
    ASSERT_EQ(LevelTile(side - 1, tiles, d), tiles) << name << " step " << d;
    for (int k = 1; k < side; ++k) {
      const int gap = LevelTile(k, tiles, d) - LevelTile(k - 1, tiles, d);
      ASSERT_TRUE(gap >= 1 && gap <= d) << name << " step " << d << " vertex " << k;
    }
    for (int t = 0, k = 0; t <= tiles; ++t) {
      const bool used = k < side && LevelTile(k, tiles, d) == t;
      ASSERT_EQ(LevelIndex(t, tiles, d), used ? k : -1) << name << " step " << d << " tile " << t;
      if (used) ++k;
    }
  }
}

}  // namespace

TEST(SectorLayout, EveryResolutionIsCutIntoSectorsOfNearlyOneSizeCoveringEveryTile) {
  struct Case {
    int resolution, asked;
    int sectorresolution, sectors, last;
  } cases[] = {
      // Even cuts are the ones asked for: the demo's 256, maps of 1024.
      {256, 128, 128, 2, 128},
      {1024, 128, 128, 8, 128},
      {8192, 128, 128, 64, 128},
      {96, 12, 12, 8, 12},
      {40, 10, 10, 4, 10},
      // A terrain no larger than a sector is one sector.
      {2, 128, 2, 1, 2},
      {100, 128, 100, 1, 100},
      {128, 128, 128, 1, 128},
      // A prime above 128, twice a prime above 256, one tile more than a
      // multiple: as many sectors as sectors of 128 need, nearly equal.
      {131, 128, 66, 2, 65},
      {257, 128, 86, 3, 85},
      {514, 128, 103, 5, 102},
      {1021, 128, 128, 8, 125},
      {129, 128, 65, 2, 64},
      {4097, 128, 125, 33, 97},
      {8191, 128, 128, 64, 127},
      {200, 128, 100, 2, 100},
      {100, 64, 50, 2, 50},
      {67, 8, 8, 9, 3},
      // At most 256 sectors a side: small sectors grow.
      {8192, 8, 32, 256, 32},
      {8191, 2, 32, 256, 31},
      {1030, 4, 5, 206, 5},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.resolution) + " asked " + std::to_string(c.asked);
    const Cut cut = CutTerrain(c.resolution, c.asked);
    EXPECT_EQ(cut.sectorresolution, c.sectorresolution) << name;
    EXPECT_EQ(cut.sectors, c.sectors) << name;
    EXPECT_EQ(cut.last, c.last) << name;
    ExpectEveryTileInOneSector(c.resolution, cut, name);
  }
  // Every resolution a terrain can have, with the sizes the scene reader
  // and the bench ask for: cut up to the far edge, even cuts as asked, and
  // no more sectors than the asked size needs.
  for (int asked : {128, 64, 16})
    for (int resolution = 2; resolution <= 8192; ++resolution) {
      const std::string name = std::to_string(resolution) + " asked " + std::to_string(asked);
      const Cut cut = CutTerrain(resolution, asked);
      ExpectSectorsEndOnTheFarEdge(resolution, cut, name);
      const int needed = (resolution + asked - 1) / asked;
      if (needed <= kMaxSectorsPerSide) {
        ASSERT_EQ(cut.sectors, needed) << name;
        ASSERT_LE(cut.sectorresolution, asked) << name;
        if (resolution % asked == 0) {
          ASSERT_EQ(cut.sectorresolution, asked) << name;
        }
      } else {
        ASSERT_LE(cut.sectors, kMaxSectorsPerSide) << name;
        ASSERT_EQ(cut.sectorresolution, (resolution + kMaxSectorsPerSide - 1) / kMaxSectorsPerSide) << name;
      }
    }
}

TEST(SectorLayout, EveryLevelOfEverySectorReachesItsFarEdges) {
  for (int tiles = 1; tiles <= 130; ++tiles) ExpectLevelsSpanTheSide(tiles, std::to_string(tiles) + " tiles");
}

// Along a seam, every level holds the two coarsest-level vertices around
// each seam vertex, a coarsest step or less apart within one sector's side:
// a level that skips a seam vertex draws it on the line between vertices
// that every level shares, and the seam rule puts it there at every level.
TEST(SectorLayout, EveryLevelHoldsTheSeamVerticesTheOthersAreBentBetween) {
  struct Case {
    int resolution, asked, levels;
  } cases[] = {{256, 128, 3}, {131, 128, 3}, {67, 16, 3}, {50, 8, 3}, {40, 10, 3}, {4097, 128, 7}, {1021, 64, 6}};
  for (const Case& c : cases) {
    const Cut cut = CutTerrain(c.resolution, c.asked);
    const int step = 1 << (c.levels - 1);
    for (int g = 0; g <= c.resolution; ++g) {
      const std::string name = std::to_string(c.resolution) + "/" + std::to_string(c.asked) + " at " + std::to_string(g);
      int lo = 0, hi = 0;
      SeamVertices(g, cut.sectorresolution, c.resolution, step, lo, hi);
      ASSERT_TRUE(lo <= g && g <= hi && hi - lo <= step) << name << ": " << lo << ".." << hi;
      // The sector side that holds g (the one before it at its far end).
      const int p = std::min(g / cut.sectorresolution, cut.sectors - 1);
      const int start = p * cut.sectorresolution, tiles = SectorTiles(cut, p);
      ASSERT_TRUE(start <= lo && hi <= start + tiles) << name;
      for (int d = 1; d <= step; d *= 2) {
        ASSERT_GE(LevelIndex(lo - start, tiles, d), 0) << name << " step " << d;
        ASSERT_GE(LevelIndex(hi - start, tiles, d), 0) << name << " step " << d;
      }
      // The coarsest level itself holds a seam vertex exactly when it is
      // not bent.
      ASSERT_EQ(LevelIndex(g - start, tiles, step) >= 0, lo == g || hi == g) << name;
    }
  }
}
