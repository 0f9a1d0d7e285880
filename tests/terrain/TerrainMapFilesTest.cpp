// The terrain's map files on a disk with no room: a save fails whole.
#include <gtest/gtest.h>

#include <string>

#include "support/FullDisk.h"
#include "terrain/Terrain.h"

// A map saved where it does not fit says so and leaves the old map (or
// nothing) under the name, as every file the programs write.
TEST(TerrainMapFiles, ASaveOnAFullDiskFailsWhole) {
  const std::string samples(10000, 'h');
  ExpectWritesOnAFullDiskFailWhole({{"a raw map", [&](const std::string& path) {
                                       return TTerrain::SaveRaw(path, samples.data(), int64_t(samples.size())) == 1;
                                     }}});
}
