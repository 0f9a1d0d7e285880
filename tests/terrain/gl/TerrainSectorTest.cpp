// Sectors and detail levels: Build and its refusals, the shared level
// patches, which sectors hold a vertex, the seam rule (heights agree across
// every seam at every level) and the refresh after edits.
#include <algorithm>
#include <cmath>
#include <string>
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
  // After the grid, each side's seam fans close it against the straight
  // edges between the coarsest level's vertices (every 4 tiles, 32 a side):
  // 3, 1 and 0 triangles between two of them.
  const int fans[3] = {4 * 32 * 3, 4 * 32, 0};
  for (int n = 0; n < 3; ++n) {
    TSurface* patch = t->LODPatch[size_t(n)];
    ASSERT_NE(patch, nullptr);
    const int side = cells[n] + 1;
    EXPECT_EQ(patch->mode, 4);
    EXPECT_EQ(patch->CountVertices(), side * side);
    EXPECT_EQ(patch->CountIndices(), cells[n] * cells[n] * 6 + fans[n] * 3);
    // Vertex x * (res + 1) + y at (x, y) / res of the sector.
    EXPECT_FLOAT_EQ(patch->vertexarray->data->PeekFloat(size_t(1 * side + 2) * 8), 256.0f / float(cells[n]));
    EXPECT_FLOAT_EQ(patch->vertexarray->data->PeekFloat(size_t(1 * side + 2) * 8 + 4), 512.0f / float(cells[n]));
    // The first cell, v = res + 2 its (x1, z1) corner: two triangles split
    // along (x1, z0)-(x0, z1), i.e. v - 1 to v - (res + 1).
    const int v = side + 1;
    const int cell[6] = {v, v - 1, v - side, v - 1, v - side - 1, v - side};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(patch->IndiceVertex(i), cell[i]);
    if (n == 0) {
      // The -x side's first fan, from its corner over the vertices 1 to 4
      // of column 0.
      const int fan[9] = {0, 2, 1, 0, 3, 2, 0, 4, 3};
      for (int i = 0; i < 9; ++i) EXPECT_EQ(patch->IndiceVertex(cells[0] * cells[0] * 6 + i), fan[i]);
    }
    EXPECT_EQ(t->Sector(3, 5)->heightarray[size_t(n)]->data->Size(), size_t(side * side * 2));
  }
  TSector* s = t->Sector(3, 5);
  EXPECT_FLOAT_EQ(s->offset.x, 3 * 256.0f - 1024.0f);
  EXPECT_FLOAT_EQ(s->offset.z, 5 * 256.0f - 1024.0f);
  EXPECT_FLOAT_EQ(s->center.x, s->offset.x + 128.0f);
  EXPECT_FLOAT_EQ(s->aabb.x1 - s->aabb.x0, 256.0f);
}

// A patch of any shape, odd sides and uneven last cells included: every cell
// is the two triangles of its own four corners, the positions step over the
// level's tiles, and its box is the one UpdateAABB finds from them.
TEST_F(TerrainTest, EveryCellOfAPatchOfAnyShapeIsSplitAlikeAndBoxed) {
  struct Case {
    int tilesx, tilesy, step;
    float sizex, sizez;
  } cases[] = {{128, 128, 1, 256, 256}, {85, 86, 2, 170, 172}, {86, 85, 4, 43, 42.5f}, {3, 5, 2, 1.5f, 2.5f}};
  for (const Case& c : cases) {
    Ref<TSurface> patch = TTerrain::CreateSectorPatch(c.tilesx, c.tilesy, c.step, c.sizex, c.sizez, 4);
    const std::string name = std::to_string(c.tilesx) + " x " + std::to_string(c.tilesy) + " / " +
                             std::to_string(c.step);
    ASSERT_NE(patch, nullptr) << name;
    const int sx = (c.tilesx + c.step - 1) / c.step + 1, sy = (c.tilesy + c.step - 1) / c.step + 1;
    ASSERT_EQ(patch->CountVertices(), sx * sy) << name;
    ASSERT_GE(patch->CountIndices(), (sx - 1) * (sy - 1) * 6) << name;
    int wrong = 0;
    for (int x = 0; x < sx; ++x)
      for (int y = 0; y < sy; ++y) {
        const int v = x * sy + y;
        const float px = float(std::min(x * c.step, c.tilesx)) / float(c.tilesx) * c.sizex;
        const float pz = float(std::min(y * c.step, c.tilesy)) / float(c.tilesy) * c.sizez;
        wrong += patch->vertexarray->data->PeekFloat(size_t(v) * 8) != px;
        wrong += patch->vertexarray->data->PeekFloat(size_t(v) * 8 + 4) != pz;
        if (x == 0 || y == 0) continue;
        const int first = ((x - 1) * (sy - 1) + (y - 1)) * 6;
        const int cell[6] = {v, v - 1, v - sy, v - 1, v - sy - 1, v - sy};
        for (int i = 0; i < 6; ++i) wrong += patch->IndiceVertex(first + i) != cell[i];
      }
    EXPECT_EQ(wrong, 0) << name;
    const TAABB built = patch->AABB;
    patch->UpdateAABB();
    for (float TAABB::*f : {&TAABB::x0, &TAABB::x1, &TAABB::y0, &TAABB::y1, &TAABB::z0, &TAABB::z1, &TAABB::cx,
                            &TAABB::cy, &TAABB::cz, &TAABB::w, &TAABB::h, &TAABB::d, &TAABB::radius})
      EXPECT_EQ(built.*f, patch->AABB.*f) << name;
  }
}

// Sectors cut the whole grid: a terrain the asked size does not divide is
// cut into as many sectors a side as it would need of that size, all equal
// but the last column and row, which hold what is left; each sector has the
// patch of its shape at every level and heights to fit it, and every
// vertex, the far edges included, lies in a sector.
TEST_F(TerrainTest, BuildCutsTheWholeGridIntoSectorsOfNearlyOneSize) {
  struct Case {
    int res, sr, levels;   // asked of Build
    int madeSr, sectors, last;
    const char* warning;  // "" for none
  } cases[] = {
      {16, 8, 2, 8, 2, 8, ""},
      {96, 12, 3, 12, 8, 12, ""},
      // A side of 10 tiles is no multiple of the coarsest step (4): its
      // last coarse cell is shorter.
      {40, 10, 3, 10, 4, 10, ""},
      {100, 64, 2, 50, 2, 50, ""},
      {32, 64, 2, 32, 1, 32, ""},
      {101, 128, 3, 101, 1, 101, ""},
      {254, 128, 3, 127, 2, 127, ""},
      {131, 128, 2, 66, 2, 65, ""},
      {129, 128, 3, 65, 2, 64, ""},
      {257, 128, 3, 86, 3, 85, ""},
      {67, 8, 3, 8, 9, 3, ""},
      {1030, 4, 2, 5, 206, 5,
       "Warning: Terrain sectors of 4 tiles would make more than 256 a side on a terrain of 1030 tiles; sectors of 5 "
       "tiles are used."},
  };
  for (const Case& c : cases) {
    world->Clear();
    TTerrain* t = Make(c.res);
    LogCapture log;
    ASSERT_EQ(t->Build(c.sr, c.levels), 1) << c.res;
    EXPECT_EQ(log.Text(), c.warning[0] ? std::string(c.warning) + "\n" : "") << c.res;
    EXPECT_EQ(t->sectorresolution, c.madeSr) << c.res;
    EXPECT_EQ(t->detaillevels, c.levels) << c.res;
    ASSERT_EQ(t->sectors, c.sectors) << c.res;
    EXPECT_EQ(t->LODPatch.size(), size_t(c.levels)) << c.res;
    for (int px = 0; px < t->sectors; ++px)
      for (int py = 0; py < t->sectors; ++py) {
        const TSector* s = t->Sector(px, py);
        const std::string name = std::to_string(c.res) + " sector " + std::to_string(px) + "," + std::to_string(py);
        ASSERT_EQ(s->tilesx, px + 1 < c.sectors ? c.madeSr : c.last) << name;
        ASSERT_EQ(s->tilesy, py + 1 < c.sectors ? c.madeSr : c.last) << name;
        // Its box and corner on the grid, its far edge on the next's.
        EXPECT_NEAR(s->aabb.x0, t->GridX(px * c.madeSr), 1e-3f) << name;
        EXPECT_NEAR(s->aabb.x1, t->GridX(px * c.madeSr + s->tilesx), 1e-3f) << name;
        EXPECT_NEAR(s->aabb.z1, t->GridZ(py * c.madeSr + s->tilesy), 1e-3f) << name;
        ASSERT_EQ(s->patch.size(), size_t(c.levels)) << name;
        for (int n = 0; n < c.levels; ++n) {
          TSurface* patch = s->patch[size_t(n)];
          ASSERT_NE(patch, nullptr) << name;
          const int d = 1 << n, sx = (s->tilesx + d - 1) / d + 1, sy = (s->tilesy + d - 1) / d + 1;
          if (s->tilesx == c.madeSr && s->tilesy == c.madeSr) {
            EXPECT_EQ(patch, t->LODPatch[size_t(n)].Get()) << name;
          }
          EXPECT_EQ(patch->CountVertices(), sx * sy) << name << " level " << n;
          EXPECT_EQ(s->heightarray[size_t(n)]->data->Size(), size_t(sx * sy * 2)) << name << " level " << n;
          // The last vertex lies on the far corner.
          const size_t far = size_t(sx * sy - 1) * 8;
          EXPECT_NEAR(patch->vertexarray->data->PeekFloat(far), s->aabb.x1 - s->aabb.x0, 1e-3f) << name;
          EXPECT_NEAR(patch->vertexarray->data->PeekFloat(far + 4), s->aabb.z1 - s->aabb.z0, 1e-3f) << name;
        }
      }
    for (int g : {0, c.res / 2, c.res - 1, c.res}) {
      EXPECT_FALSE(t->GetSectorAtPoints(g, c.res)->IsEmpty()) << c.res << " at " << g;
      EXPECT_FALSE(t->GetSectorAtPoints(c.res, g)->IsEmpty()) << c.res << " at " << g;
    }
  }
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
  const int lo = start + (along - start) / d * d, hi = std::min(lo + d, start + (onX ? s->tilesy : s->tilesx));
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
// and the refreshed sectors hold what a fresh build would give them: also
// where the sectors are no multiple of the coarsest step and the last column
// and row are narrower.
TEST_F(TerrainTest, HeightsAgreeAcrossEverySeamAtEveryLevel) {
  struct Case {
    int res, sr, levels;
  } cases[] = {{64, 16, 3}, {64, 32, 5}, {96, 32, 4}, {48, 8, 2},
               // Sectors of 14 tiles and 11 in the last column and row;
               // of 27 and 23; of 8 and 2 with a step of 4; of 10, all.
               {67, 16, 3}, {131, 32, 4}, {50, 8, 3}, {40, 10, 3}};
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
            const int sr = t->sectorresolution;
            const int fixed = ((onX ? px : py) + 1) * sr;
            const int start = (onX ? py : px) * sr;
            for (int a = start; a <= start + (onX ? s->tilesy : s->tilesx); ++a) {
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

// Every level of every sector holds the level-of-detail height of each of
// its vertices, Int(CalcLODHeight x 65535), and the sector's box spans the
// world heights of its finest level exactly: with even and uneven cuts,
// heights at both ends of the range, and a height range that runs
// downwards (a negative Y scale) or is flat.
TEST_F(TerrainTest, SectorsHoldEveryVertexsLevelHeightAndBoxIt) {
  struct Case {
    int res, sr, levels;
    float scaleY;
  } cases[] = {{64, 16, 3, 100}, {67, 16, 3, 100}, {131, 32, 4, -3}, {40, 10, 3, 0}, {9, 8, 2, 7}};
  for (const Case& c : cases) {
    world->Clear();
    TTerrain* t = Make(c.res);
    t->scale.y = c.scaleY;
    SeedRnd(c.res * 7 + c.levels);
    Fill(t, [](int x, int y) { return (x + y) % 17 == 0 ? float((x + y) % 2) : Rnd(0.0f, 1.0f); });
    ASSERT_EQ(t->Build(c.sr, c.levels), 1);
    const std::string name = std::to_string(c.res) + "/" + std::to_string(c.sr) + "/" + std::to_string(c.levels);
    for (const TSector* s : t->sector) {
      ASSERT_EQ(s->heightarray.size(), size_t(c.levels)) << name;
      int wrong = 0;
      float y0 = 0, y1 = 0;
      for (int x = 0; x <= s->tilesx; ++x)
        for (int y = 0; y <= s->tilesy; ++y) {
          const int gx = s->px * t->sectorresolution + x, gy = s->py * t->sectorresolution + y;
          const float h = t->CalcLODHeight(gx, gy), wy = h * c.scaleY;
          y0 = x == 0 && y == 0 ? wy : std::min(y0, wy);
          y1 = x == 0 && y == 0 ? wy : std::max(y1, wy);
          for (int n = 0; n < c.levels; ++n) {
            const int d = 1 << n;
            if (sector_layout::LevelIndex(x, s->tilesx, d) < 0 || sector_layout::LevelIndex(y, s->tilesy, d) < 0)
              continue;
            wrong += SectorHeight(t, s, n, gx, gy) != int(uint16_t(h * 65535.0f));
          }
        }
      EXPECT_EQ(wrong, 0) << name << " sector " << s->px << "," << s->py;
      EXPECT_EQ(s->aabb.y0, y0) << name << " sector " << s->px << "," << s->py;
      EXPECT_EQ(s->aabb.y1, y1) << name << " sector " << s->px << "," << s->py;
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
