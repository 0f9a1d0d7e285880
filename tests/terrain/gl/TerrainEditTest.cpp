// The whole-terrain edits: smoothing in place, noise from the shared
// generator, scaling and shifting, against small hand-computed grids.
#include <vector>

#include "TerrainTestSupport.h"
#include "core/Random.h"

namespace {
constexpr float kUnit = 1.0f / 65535.0f;
}

TEST_F(TerrainTest, SmoothAveragesTheNeighboursInsideTheGridInPlace) {
  // A 2 x 2-tile terrain, 0 everywhere but 0.9 in the middle. A vertex on
  // the border averages the neighbours it has (the far edges are vertices
  // of their own), and each vertex sees the values already smoothed before
  // it (x outer, y inner).
  TTerrain* t = Make(2);
  t->SetHeight(1, 1, 0.9f, 0);
  t->Smooth(1);
  const float expect[3][3] = {{0, 0.3f, 0.15f}, {0.3f, 0.15f, 0.1f}, {0.15f, 0.1f, 0.1f}};  // [x][y]
  for (int x = 0; x <= 2; ++x)
    for (int y = 0; y <= 2; ++y)
      EXPECT_NEAR(float(Stored(t, x, y)) * kUnit, expect[x][y], 3 * kUnit) << x << "," << y;
}

TEST_F(TerrainTest, OneSmoothingPassSpreadsARaisedVertex) {
  TTerrain* t = Make(16);
  t->SetHeight(8, 8, 0.8f, 0);
  const float h = t->GetHeight(8, 8);
  t->Smooth(1);
  EXPECT_NEAR(t->GetHeight(8, 7), h / 4, 2 * kUnit);
  EXPECT_NEAR(t->GetHeight(7, 8), h / 4, 2 * kUnit);
  EXPECT_NEAR(t->GetHeight(8, 8), h / 8, 2 * kUnit);
  EXPECT_NEAR(t->GetHeight(7, 9), h / 16, 2 * kUnit);
  EXPECT_NEAR(t->GetHeight(8, 9), 3 * h / 64, 2 * kUnit);
  EXPECT_EQ(t->GetHeight(3, 3), 0.0f);
  // The collision follows.
  EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(8, 8)], Stored(t, 8, 8));
}

TEST_F(TerrainTest, SmoothRefreshesTheSectorsAndReportsProgressToExactlyOne) {
  TTerrain* t = Make(16);
  ASSERT_EQ(t->Build(8, 2), 1);
  t->SetHeight(4, 4, 0.8f, 0);
  t->SetHeight(8, 4, 0.8f, 0);  // on the seam between sectors (0, 0) and (1, 0)
  std::vector<float> reported;
  t->Smooth(2, [&](float p) { reported.push_back(p); });
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 1.0f);
  for (size_t i = 1; i < reported.size(); ++i) EXPECT_GT(reported[i], reported[i - 1]);
  for (int x : {3, 4, 8}) {
    Ref<TList<TSector>> holding = t->GetSectorAtPoints(x, 4);
    for (const TSector* s : *holding)
      EXPECT_EQ(SectorHeight(t, s, 0, x, 4), int(t->CalcLODHeight(x, 4) * 65535.0f)) << x;
  }
  // No pass still fixes the gaps: a seam height set without refresh shows.
  t->SetHeight(8, 5, 0.5f, 0);
  t->Smooth(0);
  Ref<TList<TSector>> holding = t->GetSectorAtPoints(8, 5);
  ASSERT_EQ(holding->Count(), 2u);
  for (const TSector* s : *holding)
    EXPECT_EQ(SectorHeight(t, s, 0, 8, 5), int(t->CalcLODHeight(8, 5) * 65535.0f));
}

TEST_F(TerrainTest, ScaleShiftAndNoiseClampEveryHeightAndLeaveTheSectors) {
  struct Case {
    const char* name;
    std::function<void(TTerrain*)> edit;
    float before, after;
  } cases[] = {{"scale 0", [](TTerrain* t) { t->Scalet(0); }, 0.7f, 0},
               {"scale 2 clamps", [](TTerrain* t) { t->Scalet(2); }, 0.6f, 1},
               {"scale 2", [](TTerrain* t) { t->Scalet(2); }, 0.25f, 0.5f},
               {"shift down clamps", [](TTerrain* t) { t->Translatet(-0.5f); }, 0.3f, 0},
               {"shift up", [](TTerrain* t) { t->Translatet(0.25f); }, 0.5f, 0.75f},
               {"noise of nothing", [](TTerrain* t) { t->AddNoise(1, 0); }, 0.4f, 0},
               {"no noise", [](TTerrain* t) { t->AddNoise(0, 1); }, 0.4f, 0.4f}};
  for (const Case& c : cases) {
    world->Clear();
    TTerrain* t = Make(8);
    Fill(t, [&](int, int) { return c.before; });
    ASSERT_EQ(t->Build(4, 1), 1);
    const int sectorBefore = SectorHeight(t, t->Sector(1, 1), 0, 5, 6);
    c.edit(t);
    for (int x = 0; x <= 8; ++x)
      for (int y = 0; y <= 8; ++y) ASSERT_NEAR(t->GetHeight(x, y), c.after, 2 * kUnit) << c.name;
    EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(5, 6)], Stored(t, 5, 6)) << c.name;
    EXPECT_EQ(SectorHeight(t, t->Sector(1, 1), 0, 5, 6), sectorBefore) << c.name;
  }
}

TEST_F(TerrainTest, NoiseDrawsOneValueOfTheSharedGeneratorPerVertexInVisitingOrder) {
  TTerrain* t = Make(4);
  Fill(t, [](int x, int y) { return 0.1f * float(x) + 0.02f * float(y); });
  std::vector<float> before;
  for (int x = 0; x <= 4; ++x)
    for (int y = 0; y <= 4; ++y) before.push_back(t->GetHeight(x, y));
  SeedRnd(1234);
  t->AddNoise(0.25f, 0.5f);
  SeedRnd(1234);
  size_t i = 0;
  for (int x = 0; x <= 4; ++x)
    for (int y = 0; y <= 4; ++y) {
      const float expect = before[i++] * 0.75f + Rnd(0.0f, 0.5f) * 0.25f;
      EXPECT_NEAR(float(Stored(t, x, y)) * kUnit, expect, kUnit) << x << "," << y;
    }
}

TEST_F(TerrainTest, EditsOfAFixedTerrainDoNothing) {
  TTerrain* t = Make(4);
  t->SetHeight(1, 1, 0.5f, 0);
  t->Fix();
  EXPECT_EQ(t->Smooth(3), 0);
  EXPECT_EQ(t->AddNoise(1, 1), 0);
  EXPECT_EQ(t->Scalet(0), 0);
  EXPECT_EQ(t->Translatet(1), 0);
  EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(1, 1)], 32767);
}
