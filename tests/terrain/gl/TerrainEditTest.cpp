// The whole-terrain edits: smoothing in place, noise from the shared
// generator, scaling and shifting, against small hand-computed grids.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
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

TEST_F(TerrainTest, ScaleShiftAndNoiseClampEveryHeight) {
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
    c.edit(t);
    for (int x = 0; x <= 8; ++x)
      for (int y = 0; y <= 8; ++y) ASSERT_NEAR(t->GetHeight(x, y), c.after, 2 * kUnit) << c.name;
    EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(5, 6)], Stored(t, 5, 6)) << c.name;
  }
}

namespace {
// Every sector shows the terrain as it is: each level holds the vertex's
// level-of-detail height, no GPU copy is older than it (a dropped copy is
// uploaded again at the next draw) and the box holds every height drawn at
// the terrain's scale; `tight`: the box fits the sector's stored heights.
void ExpectSectorsShowTheHeights(TTerrain* t, const std::string& name, bool tight) {
  const int sr = t->sectorresolution;
  for (TSector* s : t->sector) {
    const std::string at = name + ", sector " + std::to_string(s->px) + "," + std::to_string(s->py);
    float lo = 1e30f, hi = -1e30f, stored0 = 1e30f, stored1 = -1e30f;
    for (int n = 0; n < t->detaillevels; ++n) {
      const int d = 1 << n;
      TVertexArray& a = *s->heightarray[size_t(n)];
      if (a.buffer) {
        std::vector<uint8_t> uploaded(a.data->Size());
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(a.buffer));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(uploaded.size()), uploaded.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(std::memcmp(uploaded.data(), a.data->Buf(), uploaded.size()), 0) << at << " level " << n << ": an old GPU copy";
      }
      for (int x = s->px * sr; x <= (s->px + 1) * sr; x += d)
        for (int y = s->py * sr; y <= (s->py + 1) * sr; y += d) {
          const float lod = t->CalcLODHeight(x, y);
          ASSERT_EQ(SectorHeight(t, s, n, x, y), int(lod * 65535.0f))
              << at << " level " << n << " vertex " << x << "," << y;
          lo = std::min(lo, lod * t->scale.y), hi = std::max(hi, lod * t->scale.y);
          stored0 = std::min(stored0, t->GetHeight(x, y) * t->scale.y);
          stored1 = std::max(stored1, t->GetHeight(x, y) * t->scale.y);
        }
    }
    // The box holds what is drawn; refitted, it fits the stored heights.
    EXPECT_LE(s->aabb.y0, lo + 1e-3f) << at;
    EXPECT_GE(s->aabb.y1, hi - 1e-3f) << at;
    EXPECT_NEAR(s->aabb.cy, (s->aabb.y0 + s->aabb.y1) / 2, 1e-3f) << at;
    if (tight) {
      EXPECT_NEAR(s->aabb.y0, stored0, 1e-3f) << at;
      EXPECT_NEAR(s->aabb.y1, stored1, 1e-3f) << at;
    }
  }
}
}  // namespace

// A new scale and every height edit reach what is drawn: the sectors'
// level-of-detail heights, their GPU copies and their boxes. A seam vertex
// of the coarsest level also moves the seam vertices bent towards it.
TEST_F(TerrainTest, ANewScaleAndEveryHeightEditRefreshTheSectors) {
  struct Case {
    const char* name;
    std::function<void(TTerrain*)> edit;
    bool tight;  // a single vertex's refresh only widens the boxes
  } cases[] = {
      {"new scale", [](TTerrain* t) { t->SetScale(Vec3(1, 37, 1)); }, true},
      {"shift", [](TTerrain* t) { t->Translatet(0.2f); }, true},
      {"shift down", [](TTerrain* t) { t->Translatet(-0.3f); }, true},
      {"scale", [](TTerrain* t) { t->Scalet(0.5f); }, true},
      {"noise", [](TTerrain* t) { t->AddNoise(0.5f, 1.0f); }, true},
      {"smooth", [](TTerrain* t) { t->Smooth(1); }, true},
      // (8, 4) lies on the seam between sectors (0, 0) and (1, 0) and on the
      // coarsest grid (step 4): (8, 1) to (8, 7) are bent towards it.
      {"seam vertex", [](TTerrain* t) { t->SetHeight(8, 4, 0.9f, 1); }, false},
      {"seam vertex on a crossing", [](TTerrain* t) { t->SetHeight(8, 8, 0.05f, 1); }, false},
      {"seam gaps", [](TTerrain* t) {
         t->SetHeight(8, 12, 0.7f, 0);
         t->FixGaps(8, 12, 1, 1);
       }, false},
  };
  for (const Case& c : cases) {
    world->Clear();
    TTerrain* t = Make(16);
    t->SetScale(Vec3(1, 20, 1));
    SeedRnd(3);
    Fill(t, [](int x, int y) { return 0.3f + 0.02f * float(x) + Rnd(0.0f, 0.2f) + 0.01f * float(y); });
    ASSERT_EQ(t->Build(8, 3), 1);
    // The drawn copies exist before the edit.
    for (TSector* s : t->sector)
      for (const Ref<TVertexArray>& a : s->heightarray) a->Lock();
    c.edit(t);
    ExpectSectorsShowTheHeights(t, c.name, c.tight);
  }
}

// A fixed terrain has dropped its heights, but what was built and the
// collision stay: heights asked of it are those it collides with, and a new
// scale scales its boxes with the surface drawn.
TEST_F(TerrainTest, AFixedTerrainAnswersHeightsFromWhatItCollidesWith) {
  TTerrain* t = Make(16, 2.0f);
  t->SetScale(Vec3(1, 20, 1));
  Fill(t, [](int x, int y) { return 0.1f + 0.03f * float(x) + 0.02f * float(y % 3); });
  ASSERT_EQ(t->Build(8, 2), 1);
  const TVec3 points[] = {Vec3(0, 0, 0), Vec3(-15.3f, 0, 7.9f), Vec3(15.9f, 0, 15.9f), Vec3(-15.9f, 0, -15.9f), Vec3(3.1f, 0, -11)};
  std::vector<float> before;
  for (const TVec3& p : points) before.push_back(t->CalcHeight(p.x, p.z));
  std::vector<float> boxes;
  for (TSector* s : t->sector) boxes.push_back(s->aabb.y1);
  t->Fix();
  for (size_t i = 0; i < std::size(points); ++i) {
    EXPECT_NEAR(t->CalcHeight(points[i].x, points[i].z), before[i], 1e-3f) << i;
    TVec3 hit, normal;
    ASSERT_EQ(t->RayCast(Vec3(points[i].x, 100, points[i].z), Vec3(points[i].x, -100, points[i].z), hit, normal, 0, 0), 1)
        << i;
    EXPECT_NEAR(hit.y, before[i], 1e-3f) << i;
  }
  EXPECT_EQ(t->CalcHeight(40, 0), 0.0f) << "outside";
  t->SetScale(Vec3(1, 60, 1));
  for (size_t i = 0; i < std::size(points); ++i) EXPECT_NEAR(t->CalcHeight(points[i].x, points[i].z), 3 * before[i], 3e-3f) << i;
  for (size_t i = 0; i < t->sector.size(); ++i) EXPECT_NEAR(t->sector[i]->aabb.y1, 3 * boxes[i], 3e-3f) << i;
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
