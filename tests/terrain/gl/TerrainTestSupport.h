#pragma once
// Terrains need a world with the physics library (their height-field body)
// and a GL context (their map textures and level patches); the program's
// environment (TerrainGridTest.cpp) gives one hidden window for all tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/AppLog.h"
#include "terrain/Terrain.h"
#include "terrain/detail/SectorLayout.h"
#include "world/World.h"

// The stored 16-bit height of a vertex.
inline int Stored(const TTerrain* t, int x, int y) { return t->heightarray[size_t(t->GridVertex(x, y))]; }

// The stored 16-bit level-of-detail height of grid vertex (x, y) at level n
// in sector s (which must hold it at that level).
inline int SectorHeight(const TTerrain* t, const TSector* s, int n, int x, int y) {
  const int sr = t->sectorresolution, d = 1 << n;
  const int kx = sector_layout::LevelIndex(x - s->px * sr, s->tilesx, d);
  const int ky = sector_layout::LevelIndex(y - s->py * sr, s->tilesy, d);
  if (kx < 0 || ky < 0) {
    ADD_FAILURE() << "level " << n << " of sector " << s->px << "," << s->py << " has no vertex " << x << "," << y;
    return -1;
  }
  return s->heightarray[size_t(n)]->data->PeekShort(size_t(kx * sector_layout::LevelSide(s->tilesy, d) + ky) * 2);
}

// A fresh current world per test, freed afterwards.
class TerrainTest : public ::testing::Test {
protected:
  void SetUp() override { world = new TWorld(); }
  void TearDown() override {
    FreeWorld(world);
    world = nullptr;
  }

  // A new terrain of res tiles of mpt metres; the test fails without one.
  static TTerrain* Make(int res, float mpt = 1.0f) {
    TTerrain* t = CreateTerrain(res, mpt);
    EXPECT_NE(t, nullptr) << res << " x " << mpt;
    return t;
  }
  // Sets every vertex (the edges included) to h(x, y), without sector refresh.
  static void Fill(TTerrain* t, const std::function<float(int, int)>& h) {
    for (int x = 0; x <= t->resolution; ++x)
      for (int y = 0; y <= t->resolution; ++y) t->SetHeight(x, y, h(x, y), 0);
  }
  Ref<TWorld> world;
};
