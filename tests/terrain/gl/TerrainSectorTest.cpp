// Sectors and detail levels: Build and its refusals, the shared level
// patches, which sectors hold a vertex, the seam rule (heights agree across
// every seam at every level) and the refresh after edits.
#include <algorithm>
#include <cmath>
#include <vector>

#include "TerrainTestSupport.h"
#include "core/Random.h"
#include "support/LogCapture.h"

TEST_F(TerrainTest, BuildRefusesWhatItCannotCutAndKeepsTheOldSectors) {
  TTerrain* t = Make(16);
  ASSERT_EQ(t->Build(8, 2), 1);
  Ref<TSector> before = t->Sector(0, 0);
  struct Case {
    int sr, levels, result;
  } cases[] = {{256, 3, 0}, {4, 3, 0}, {8, 0, 0}, {8, -1, 0}, {0, 1, 0}, {-8, 1, 0}, {8, 40, 0}, {8, 3, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(t->Build(c.sr, c.levels), c.result) << c.sr << ", " << c.levels;
    if (!c.result) {
      EXPECT_EQ(t->Sector(0, 0), before.Get());
    }
  }
  EXPECT_EQ(t->detaillevels, 3);
  EXPECT_EQ(before->terrain, nullptr) << "a rebuild destroys the old sectors";
}

TEST_F(TerrainTest, BuildCutsSectorsAndSharesOnePatchPerLevel) {
  TTerrain* t = Make(1024, 2);
  std::vector<float> reported;
  ASSERT_EQ(t->Build(128, 3, [&](float p) { reported.push_back(p); }), 1);
  EXPECT_EQ(t->sectors, 8);
  EXPECT_EQ(t->sector.size(), 64u);
  EXPECT_FLOAT_EQ(t->sectorsize, 256.0f);
  ASSERT_EQ(reported.size(), 64u);  // one call per sector: 64 sectors make whole percents in steps
  EXPECT_EQ(reported.back(), 1.0f);
  const int cells[3] = {128, 64, 32};
  for (int n = 0; n < 3; ++n) {
    TSurface* patch = t->LODPatch[size_t(n)];
    ASSERT_NE(patch, nullptr);
    const int side = cells[n] + 1;
    EXPECT_EQ(patch->mode, 4);
    EXPECT_EQ(patch->CountVertices(), side * side);
    EXPECT_EQ(patch->CountIndices(), cells[n] * cells[n] * 6);
    // Vertex x * (res + 1) + y at (x, y) / res of the sector.
    EXPECT_FLOAT_EQ(patch->vertexarray->data->PeekFloat(size_t(1 * side + 2) * 8), 256.0f / float(cells[n]));
    EXPECT_FLOAT_EQ(patch->vertexarray->data->PeekFloat(size_t(1 * side + 2) * 8 + 4), 512.0f / float(cells[n]));
    // The first cell, v = res + 2 its (x1, z1) corner: two triangles split
    // along (x1, z0)-(x0, z1), i.e. v - 1 to v - (res + 1).
    const int v = side + 1;
    const int cell[6] = {v, v - 1, v - side, v - 1, v - side - 1, v - side};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(patch->IndiceVertex(i), cell[i]);
    EXPECT_EQ(t->Sector(3, 5)->heightarray[size_t(n)]->data->Size(), size_t(side * side * 2));
  }
  TSector* s = t->Sector(3, 5);
  EXPECT_FLOAT_EQ(s->offset.x, 3 * 256.0f - 1024.0f);
  EXPECT_FLOAT_EQ(s->offset.z, 5 * 256.0f - 1024.0f);
  EXPECT_FLOAT_EQ(s->center.x, s->offset.x + 128.0f);
  EXPECT_FLOAT_EQ(s->aabb.x1 - s->aabb.x0, 256.0f);
}

// Sectors cut the whole grid: a size that leaves a remainder, or that is
// no multiple of the coarsest step, gives way to the largest that fits.
TEST_F(TerrainTest, BuildCutsTheWholeGridWithTheLargestSectorsThatFit) {
  struct Case {
    int res, sr, levels;  // asked of Build
    int madeSr, madeLevels;
    const char* warning;  // "" for none
  } cases[] = {
      {100, 64, 2, 50, 2,
       "Warning: Terrain sectors of 64 tiles do not fit a terrain of 100 tiles with 2 detail levels; sectors of 50 "
       "tiles are used."},
      {32, 64, 2, 32, 2,
       "Warning: Terrain sectors of 64 tiles do not fit a terrain of 32 tiles with 2 detail levels; sectors of 32 "
       "tiles are used."},
      {96, 12, 3, 12, 3, ""},
      // 10 divides 40 but is no multiple of the step 4 of three levels.
      {40, 10, 3, 8, 3,
       "Warning: Terrain sectors of 10 tiles do not fit a terrain of 40 tiles with 3 detail levels; sectors of 8 "
       "tiles are used."},
      // An odd terrain has no even sector: one level.
      {101, 128, 3, 101, 1,
       "Warning: Terrain sectors of 128 tiles do not fit a terrain of 101 tiles with 3 detail levels; sectors of "
       "101 tiles with 1 detail level are used."},
      {254, 128, 3, 127, 1,
       "Warning: Terrain sectors of 128 tiles do not fit a terrain of 254 tiles with 3 detail levels; sectors of "
       "127 tiles with 1 detail level are used."},
      {16, 8, 2, 8, 2, ""},
  };
  for (const Case& c : cases) {
    world->Clear();
    TTerrain* t = Make(c.res);
    LogCapture log;
    ASSERT_EQ(t->Build(c.sr, c.levels), 1) << c.res;
    EXPECT_EQ(t->sectorresolution, c.madeSr) << c.res;
    EXPECT_EQ(t->detaillevels, c.madeLevels) << c.res;
    EXPECT_EQ(t->sectors * t->sectorresolution, c.res) << c.res;
    EXPECT_EQ(t->LODPatch.size(), size_t(c.madeLevels)) << c.res;
    EXPECT_EQ(log.Text(), c.warning[0] ? std::string(c.warning) + "\n" : "") << c.res;
    // Every vertex, the far edges included, lies in a sector.
    for (int g : {0, c.res / 2, c.res}) {
      EXPECT_FALSE(t->GetSectorAtPoints(g, c.res)->IsEmpty()) << c.res << " at " << g;
      EXPECT_FALSE(t->GetSectorAtPoints(c.res, g)->IsEmpty()) << c.res << " at " << g;
    }
  }
  // A prime resolution above the largest sector has no whole cut: refused,
  // the old sectors kept.
  world->Clear();
  TTerrain* prime = Make(131);
  LogCapture log;
  EXPECT_EQ(prime->Build(128, 2), 0);
  EXPECT_EQ(prime->sectors, 0);
  EXPECT_EQ(log.Text(),
            "Warning: Terrain of 131 tiles cannot be cut into square sectors of 2 to 128 tiles; it is not built.\n");
}

TEST_F(TerrainTest, TheSectorsOfAVertexAreThoseThatShareIt) {
  TTerrain* t = Make(256);
  EXPECT_EQ(t->VertexIsSeam(128, 128), 0) << "no sectors yet";
  ASSERT_EQ(t->Build(128, 3), 1);
  using P = std::pair<int, int>;
  struct Case {
    int x, y;
    std::vector<P> sectors;
  } cases[] = {{0, 0, {{0, 0}}},
               {128, 128, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
               {128, 50, {{0, 0}, {1, 0}}},
               {50, 128, {{0, 0}, {0, 1}}},
               {256, 256, {{1, 1}}},
               {256, 128, {{1, 1}, {1, 0}}},
               {257, 0, {}},
               {0, -1, {}}};
  for (const Case& c : cases) {
    std::vector<P> got;
    Ref<TList<TSector>> holding = t->GetSectorAtPoints(c.x, c.y);
    for (TSector* s : *holding) got.emplace_back(s->px, s->py);
    EXPECT_EQ(got, c.sectors) << c.x << "," << c.y;
    EXPECT_EQ(t->VertexIsSeam(c.x, c.y), c.sectors.size() > 1 ? 1 : 0) << c.x << "," << c.y;
  }
}

TEST_F(TerrainTest, SeamVerticesLieOnTheLineBetweenCoarsestVertices) {
  TTerrain* t = Make(256);
  Fill(t, [](int x, int y) { return float((x * 7 + y * 13) % 97) / 100.0f; });
  ASSERT_EQ(t->Build(128, 3), 1);  // coarsest step 4
  const float h4 = t->GetHeight(128, 4), h8 = t->GetHeight(128, 8);
  EXPECT_FLOAT_EQ(t->CalcLODHeight(128, 6), (h4 + h8) / 2);
  EXPECT_FLOAT_EQ(t->CalcLODHeight(128, 5), h4 * 0.75f + h8 * 0.25f);
  EXPECT_FLOAT_EQ(t->CalcLODHeight(6, 128), (t->GetHeight(4, 128) + t->GetHeight(8, 128)) / 2);
  for (auto [x, y] : {std::pair{128, 8}, {127, 6}, {0, 6}, {256, 6}, {6, 0}})
    EXPECT_FLOAT_EQ(t->CalcLODHeight(x, y), t->GetHeight(x, y)) << x << "," << y;
}

namespace {
// The height a sector shows at grid point `along` of a seam at one level:
// its level vertices on the seam joined by straight lines. onX: the seam
// runs along grid y at grid x = fixed; else along grid x at grid y = fixed.
float SeamHeight(const TTerrain* t, const TSector* s, int n, bool onX, int fixed, int along) {
  const int d = 1 << n;
  const int start = (onX ? s->py : s->px) * t->sectorresolution;
  const int lo = start + (along - start) / d * d, hi = std::min(lo + d, start + t->sectorresolution);
  const auto at = [&](int a) {
    return float(onX ? SectorHeight(t, s, n, fixed, a) : SectorHeight(t, s, n, a, fixed));
  };
  if (hi == lo) return at(lo);
  const float f = float(along - lo) / float(hi - lo);
  return at(lo) * (1 - f) + at(hi) * f;
}
}  // namespace

// After Build, after edits with sector refresh and FixGaps, every sector on
// either side of every seam shows the same heights along it at every level,
// and the refreshed sectors hold what a fresh build would give them.
TEST_F(TerrainTest, HeightsAgreeAcrossEverySeamAtEveryLevel) {
  struct Case {
    int res, sr, levels;
  } cases[] = {{64, 16, 3}, {64, 32, 5}, {96, 32, 4}, {48, 8, 2}};
  for (const Case& c : cases) {
    world->Clear();
    TTerrain* t = Make(c.res);
    SeedRnd(c.res * 31 + c.levels);
    Fill(t, [](int, int) { return Rnd(0.0f, 1.0f); });
    ASSERT_EQ(t->Build(c.sr, c.levels), 1);
    for (int pass = 0; pass < 2; ++pass) {
      for (int px = 0; px < t->sectors; ++px)
        for (int py = 0; py < t->sectors; ++py) {
          const TSector* s = t->Sector(px, py);
          for (int side = 0; side < 2; ++side) {
            // The seam on the +x side (onX) and on the +y side of the sector.
            const bool onX = side == 0;
            if ((onX ? px : py) + 1 >= t->sectors) continue;
            const TSector* o = onX ? t->Sector(px + 1, py) : t->Sector(px, py + 1);
            const int fixed = ((onX ? px : py) + 1) * c.sr;
            const int start = (onX ? py : px) * c.sr;
            for (int a = start; a <= start + c.sr; ++a) {
              const float ref = SeamHeight(t, s, 0, onX, fixed, a);
              for (int n = 0; n < c.levels; ++n)
                for (const TSector* which : {s, o})
                  ASSERT_NEAR(SeamHeight(t, which, n, onX, fixed, a), ref, 2.0f)
                      << c.res << "/" << c.sr << "/" << c.levels << " pass " << pass << " sector " << which->px
                      << "," << which->py << " level " << n << " at " << a;
            }
          }
        }
      if (pass == 1) break;
      // Edit every vertex the way the bulk operations do: refresh all but
      // the seams, then FixGaps.
      for (int x = 0; x <= c.res; ++x)
        for (int y = 0; y <= c.res; ++y)
          t->SetHeight(x, y, Rnd(0.0f, 1.0f), t->VertexIsSeam(x, y) ? 0 : 1);
      t->FixGaps(0, 0, 0, 0);
    }
    // The refreshed arrays equal a fresh build's.
    std::vector<std::vector<uint8_t>> refreshed;
    for (TSector* s : t->sector)
      for (const auto& a : s->heightarray) refreshed.emplace_back(a->data->Buf(), a->data->Buf() + a->data->Size());
    ASSERT_EQ(t->Build(c.sr, c.levels), 1);
    size_t i = 0;
    for (TSector* s : t->sector)
      for (const auto& a : s->heightarray) {
        const std::vector<uint8_t>& before = refreshed[i++];
        EXPECT_TRUE(std::equal(before.begin(), before.end(), a->data->Buf())) << "sector " << s->px << "," << s->py;
      }
  }
}

TEST_F(TerrainTest, RefreshedBoxesOnlyGrowUntilRefitted) {
  TTerrain* t = Make(16);
  t->scale.y = 10;
  Fill(t, [](int, int) { return 0.5f; });
  ASSERT_EQ(t->Build(8, 2), 1);
  TSector* s = t->Sector(0, 0);
  EXPECT_NEAR(s->aabb.y0, 5.0f, 1e-3f);
  t->SetHeight(3, 3, 0.1f, 1);
  EXPECT_NEAR(s->aabb.y0, 1.0f, 1e-3f);
  EXPECT_NEAR(s->aabb.y1, 5.0f, 1e-3f);
  EXPECT_NEAR(s->aabb.cy, 3.0f, 1e-3f);
  EXPECT_EQ(SectorHeight(t, s, 0, 3, 3), int(0.1f * 65535.0f));
  EXPECT_EQ(t->Sector(1, 0)->aabb.y0, t->Sector(1, 0)->aabb.y1) << "sectors without the vertex are untouched";
  t->SetHeight(3, 3, 0.5f, 1);
  EXPECT_NEAR(s->aabb.y0, 1.0f, 1e-3f);
  t->UpdateSectorAABBs();
  EXPECT_NEAR(s->aabb.y0, 5.0f, 1e-3f);
  // A fixed terrain's boxes fit what its sectors draw: its heights read 0
  // but are not 0.
  t->Fix();
  t->UpdateSectorAABBs();
  EXPECT_NEAR(s->aabb.y0, 5.0f, 1e-3f);
  EXPECT_NEAR(s->aabb.y1, 5.0f, 1e-3f);
}

TEST_F(TerrainTest, SectorsCompareByDistanceNearestFirst) {
  Ref<TSector> a(new TSector()), b(new TSector());
  a->dist = 4;
  b->dist = 9;
  EXPECT_EQ(a->Compare(b), -1);
  EXPECT_EQ(b->Compare(a), 1);
  b->dist = 4;
  EXPECT_EQ(a->Compare(b), 1);
  EXPECT_EQ(b->Compare(a), 1);
}
