// Mesh layers: creation and its refusals, cells placed the same way every
// time, the incremental update that follows the camera one row or column at
// a time, the density, height, slope and terrain-edge filters, alignment to
// the ground, drawing (one instance per visible cell, each layer's own range
// and height in a shared program) and the world's update.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "TerrainSceneSupport.h"
#include "core/Maths.h"
#include "core/Random.h"
#include "gfx/Uniform.h"
#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"
#include "terrain/MeshLayer.h"
#include "terrain/Terrain.h"
#include "entity/Pivot.h"

namespace {

class MeshLayerTest : public TerrainScene {
protected:
  // A terrain of res tiles of 1 metre, heights h(x, y) (0..1) of `altitude` metres.
  static TTerrain* Ground(int res, const std::function<float(int, int)>& h, float altitude = 10) {
    TTerrain* t = CreateTerrain(res, 1.0f);
    EXPECT_TRUE(t);
    t->SetScale(Vec3(1, altitude, 1));
    for (int x = 0; x <= res; ++x)
      for (int y = 0; y <= res; ++y) t->SetHeight(x, y, h(x, y), 0);
    return t;
  }
  static TTerrain* Flat(int res, float h = 0.0f) {
    return Ground(res, [h](int, int) { return h; });
  }
  // A layer of a unit cube over the terrain.
  static TMeshLayer* Layer(TTerrain* t, int res, float size) {
    TMeshLayer* l = CreateMeshLayer(CreateCube(), t, res, size, 8);
    EXPECT_TRUE(l);
    return l;
  }
  // The instance matrix of cell (x, z).
  static const float* Cell(const TMeshLayer* l, int x, int z) {
    return l->batch->instancematrix() + size_t(x * l->resolution + z) * 16;
  }
  static TMat4 CellMatrix(const TMeshLayer* l, int x, int z) {
    const float* f = Cell(l, x, z);
    TMat4 m;
    float* fields[16] = {&m.ix, &m.iy, &m.iz, &m.iw, &m.jx, &m.jy, &m.jz, &m.jw,
                         &m.kx, &m.ky, &m.kz, &m.kw, &m.tx, &m.ty, &m.tz, &m.tw};
    for (int i = 0; i < 16; ++i) *fields[i] = f[i];
    return m;
  }
  static bool Hidden(const TMeshLayer* l, int x, int z) {
    const float* m = Cell(l, x, z);
    return m[0] == 0 && m[5] == 0 && m[10] == 0;
  }
  static std::vector<float> Matrices(const TMeshLayer* l) {
    const float* m = l->batch->instancematrix();
    return std::vector<float>(m, m + size_t(l->resolution * l->resolution) * 16);
  }
  void PlaceCamera(float x, float z) { camera->SetPosition(Vec3(x, 50, z)); }
};

}  // namespace

TEST_F(MeshLayerTest, CreationRefusesGridsWithoutCellsAndCapsTheResolution) {
  TTerrain* t = Flat(16);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    int res;
    float size;
    int made;  // resolution made, 0 for none
    float madeSize;
  } cases[] = {{1, 10, 0, 0},   {0, 10, 0, 0},   {-3, 10, 0, 0},   {5, 0, 0, 0},
               {5, -1, 0, 0},   {5, nan, 0, 0},  {5, inf, 0, 0},   {2, 10, 2, 10},
               {100, 10, 100, 10},
               // More instances than a batch holds: the cells asked for, as
               // far apart, over a smaller square.
               {150, 200, 100, 200.0f * 100 / 150}, {1000, 50, 100, 5}};
  for (const Case& c : cases) {
    LogCapture log;
    TMeshLayer* l = CreateMeshLayer(CreateCube(), t, c.res, c.size, 8);
    EXPECT_EQ(l ? l->resolution : 0, c.made) << c.res << " x " << c.size;
    EXPECT_EQ(log.HasPrefix("Warning: Mesh layer"), c.made == 0 || c.res != c.made) << log.Text();
    if (!l) continue;
    EXPECT_FLOAT_EQ(l->size, c.madeSize) << c.res;
    EXPECT_FLOAT_EQ(l->size / float(l->resolution), c.size / float(c.res)) << c.res << ": the spacing asked for";
    EXPECT_EQ(l->batch->instance_count, c.made * c.made);
    EXPECT_EQ(l->seed.size(), size_t(c.made * c.made));
    l->Free();
  }
  {
    LogCapture log;
    Layer(t, 150, 200)->Free();
    EXPECT_TRUE(log.Has("Warning: Mesh layer of 150 x 150 cells over 200 units holds more than the 10000 instances "
                        "of a batch; 100 x 100 cells over 133.333 units, as far apart, are used."))
        << log.Text();
  }
  EXPECT_EQ(CreateMeshLayer(nullptr, t, 5, 10, 8), nullptr);
  EXPECT_EQ(FatalText([] { CreateMeshLayer(CreateCube(), nullptr, 5, 10, 8); }),
            "Attempt to access field or method of Null object in CreateMeshLayer");
  EXPECT_TRUE(world->meshlayers.IsEmpty());
  EXPECT_TRUE(t->meshlayers.IsEmpty());
}

TEST_F(MeshLayerTest, ANewLayerJoinsBothListsHidesItsMeshAndDrawsEachCellsSeed) {
  TTerrain* t = Flat(16);
  Ref<TMesh> cube = CreateCube();
  SeedRnd(42);
  TMeshLayer* l = CreateMeshLayer(cube, t, 3, 10, 8);
  ASSERT_TRUE(l);
  EXPECT_EQ(world->meshlayers.First(), l);
  EXPECT_EQ(t->meshlayers.First(), l);
  EXPECT_EQ(l->mesh[0], cube);
  EXPECT_TRUE(cube->Hidden()) << "the scattered mesh itself does not stand at the origin";
  EXPECT_EQ(l->subdivision, 8);
  EXPECT_EQ(l->Copy(1), nullptr);
  // Each seed is the generator's state after one draw from 1 to 100.
  SeedRnd(42);
  for (int32_t s : l->seed) {
    Rand(1, 100);
    EXPECT_EQ(s, RndSeed());
  }
  for (float v : l->row) EXPECT_EQ(v, TMeshLayer::kUnplaced);
  for (float v : Matrices(l)) EXPECT_EQ(v, 0.0f) << "nothing placed yet";
  // A second layer comes first in both lists; freeing leaves both.
  TMeshLayer* second = Layer(t, 2, 10);
  EXPECT_EQ(world->meshlayers.First(), second);
  EXPECT_EQ(t->meshlayers.First(), second);
  second->Free();
  EXPECT_FALSE(world->meshlayers.Contains(second));
  EXPECT_FALSE(t->meshlayers.Contains(second));
  // Freeing the terrain frees its layers.
  Ref<TMeshLayer> keep = l;
  t->Free();
  EXPECT_TRUE(world->meshlayers.IsEmpty());
  EXPECT_EQ(keep->terrain, nullptr);
  keep->Update(camera, 0);  // nothing left to place: no crash
  keep->Draw(camera, 0);
}

TEST_F(MeshLayerTest, ACellPlacedAgainAtTheSameSpotGetsTheSameMatrix) {
  TTerrain* t =
      Ground(64, [](int x, int y) { return 0.5f + 0.3f * std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f); });
  TMeshLayer* l = Layer(t, 11, 20);
  PlaceCamera(3, 4);
  l->Update(camera, 0);
  const std::vector<float> first = Matrices(l);
  // Other users of the generator do not change the vegetation.
  SeedRnd(7);
  Rnd(0, 1);
  l->Update(camera, 0);
  EXPECT_EQ(Matrices(l), first);
  TMat4 scratch;
  l->UpdateInstance(4, 6, camera, 0, 0, scratch);
  EXPECT_EQ(Matrices(l), first);
  // Every instance is turned about the vertical only, jittered by less than
  // half a cell (20 / 11 / 2) around its cell, and stands on the ground.
  const float spacing = 20.0f / 11.0f * 0.5f;
  for (int x = 0; x < 11; ++x)
    for (int z = 0; z < 11; ++z) {
      const TMat4 m = CellMatrix(l, x, z);
      ASSERT_FALSE(Hidden(l, x, z));
      EXPECT_NEAR(m.ix * m.ix + m.iz * m.iz, 1.0f, 1e-5f);
      EXPECT_EQ(m.jy, 1.0f);
      EXPECT_EQ(m.iy, 0.0f);
      EXPECT_FLOAT_EQ(m.kx, -m.iz);
      EXPECT_FLOAT_EQ(m.kz, m.ix);
      EXPECT_LE(std::abs(m.tx - l->CellPosition(x, 0, 3)), spacing);
      EXPECT_LE(std::abs(m.tz - l->CellPosition(z, 0, 4)), spacing);
      EXPECT_FLOAT_EQ(m.ty, t->CalcHeight(m.tx, m.tz));
    }
  // Limit 0 leaves the rows and columns marked as never placed.
  for (float v : l->column) EXPECT_EQ(v, TMeshLayer::kUnplaced);
}

TEST_F(MeshLayerTest, TheIncrementalUpdateFollowsTheCameraOneRowOrColumnAtATime) {
  TTerrain* t = Flat(64, 0.3f);
  // Cells 20 / 11 units apart: columns at -9.09, -7.27, ..., 9.09 around the
  // camera cell.
  TMeshLayer* l = Layer(t, 11, 20);
  PlaceCamera(0.5f, 0.5f);
  l->Update(camera, 0);
  const std::vector<float> all = Matrices(l);
  // After a reset every cell is placed again within 2 * 11 - 1 updates, to
  // the same matrices.
  std::memset(l->batch->instancematrix(), 0, all.size() * sizeof(float));
  l->Reset();
  for (int i = 0; i < 21; ++i) l->Update(camera, 1);
  EXPECT_EQ(Matrices(l), all);
  // Once every row and column has had its pass, standing still places
  // nothing.
  l->Update(camera, 1);
  std::memset(l->batch->instancematrix(), 0, all.size() * sizeof(float));
  for (int i = 0; i < 30; ++i) l->Update(camera, 1);
  for (float v : Matrices(l)) ASSERT_EQ(v, 0.0f);
  l->Update(camera, 0);
  // Walking to x = 2.5 carries column 0 (x = -9.09) more than half the
  // square behind: it wraps to x = 10.91 within two updates; nothing else
  // moves.
  PlaceCamera(2.5f, 0.5f);
  const std::vector<float> before = Matrices(l);
  l->Update(camera, 1);
  l->Update(camera, 1);
  const float wrapped = 20.0f * (0.5f / 11.0f + 0.5f);
  EXPECT_FLOAT_EQ(l->column[0], wrapped);
  for (int x = 0; x < 11; ++x)
    for (int z = 0; z < 11; ++z) {
      const TMat4 m = CellMatrix(l, x, z);
      if (x == 0) {
        EXPECT_NEAR(m.tx, wrapped, 1.0f) << z;
      } else {
        EXPECT_EQ(std::memcmp(Cell(l, x, z), before.data() + size_t(x * 11 + z) * 16, 64), 0) << x << ", " << z;
      }
    }
}

// Every cell has a place of its own: wherever the camera stands, the
// columns (and rows) lie one cell apart around the whole square, none on
// another's spot, each within half the square of the camera, so every
// instance is placed once.
TEST_F(MeshLayerTest, EveryCellHasAPlaceOfItsOwnAroundTheCamera) {
  TTerrain* t = Flat(64);
  struct Case {
    int res;
    float size, camera;
  } cases[] = {{11, 20, 0.5f}, {11, 20, 0}, {11, 20, 20}, {5, 40, -13.7f}, {2, 10, 4.99f}, {50, 60, 1.7f}, {7, 48, -7.3f}};
  for (const Case& c : cases) {
    TMeshLayer* l = Layer(t, c.res, c.size);
    const int camcell = Round(c.camera / c.size);
    std::vector<float> at;
    for (int x = 0; x < c.res; ++x) {
      at.push_back(l->CellPosition(x, camcell, c.camera));
      EXPECT_LE(std::abs(at.back() - c.camera), c.size * 0.5f + 1e-4f) << c.res << " at " << c.camera;
    }
    std::sort(at.begin(), at.end());
    for (size_t i = 1; i < at.size(); ++i)
      EXPECT_NEAR(at[i] - at[i - 1], c.size / float(c.res), 1e-3f) << c.res << " at " << c.camera << ", " << i;
    // Around the torus, the last and the first are a cell apart too.
    EXPECT_NEAR(at.front() + c.size - at.back(), c.size / float(c.res), 1e-3f) << c.res << " at " << c.camera;
    // Placed, each instance shows, within half a cell of its own place.
    PlaceCamera(c.camera, c.camera);
    l->Update(camera, 0);
    const float half = c.size / float(c.res) * 0.5f + 1e-4f;
    for (int x = 0; x < c.res; ++x)
      for (int z = 0; z < c.res; ++z) {
        ASSERT_FALSE(Hidden(l, x, z)) << c.res << " at " << c.camera;
        EXPECT_LE(std::abs(CellMatrix(l, x, z).tx - l->CellPosition(x, camcell, c.camera)), half);
        EXPECT_LE(std::abs(CellMatrix(l, x, z).tz - l->CellPosition(z, camcell, c.camera)), half);
      }
    l->Free();
  }
}

TEST_F(MeshLayerTest, CellsAreFilteredByDensityHeightSlopeAndTheTerrainsEdge) {
  // Density: a map whose left half is 128 (shown) and right half 127.
  {
    TTerrain* t = Flat(64);
    TMeshLayer* l = Layer(t, 5, 40);  // columns at -16, -8, 0, 8, 16
    Ref<TPixmap> map = CreatePixmap(64, 64, PF_RGBA8888);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) map->WritePixel(x, y, x < 32 ? 0xFF800000u : 0xFF7F0000u);
    l->SetPixmap(map);
    PlaceCamera(0, 0);
    l->Update(camera, 0);
    for (int x = 0; x < 5; ++x)
      for (int z = 0; z < 5; ++z) EXPECT_EQ(Hidden(l, x, z), x >= 3) << x << ", " << z;
    t->Free();
  }
  // Height: the ground stands at h; h itself is allowed at both limits.
  {
    TTerrain* t = Flat(64, 0.5f);
    TMeshLayer* l = Layer(t, 3, 10);
    PlaceCamera(0, 0);
    l->Update(camera, 0);
    const float h = CellMatrix(l, 1, 1).ty;
    ASSERT_NEAR(h, 5.0f, 0.001f);
    struct Case {
      float minh, maxh;
      bool hidden;
    } cases[] = {{-100, h, false}, {-100, h - 0.001f, true}, {h, 100, false}, {h + 0.001f, 100, true}};
    for (const Case& c : cases) {
      ConstrainMeshLayer(l, c.minh, c.maxh, 0, 90, 0);
      l->Update(camera, 0);
      EXPECT_EQ(Hidden(l, 1, 1), c.hidden) << c.minh << " .. " << c.maxh;
    }
    t->Free();
  }
  // The terrain's edge: a cell exactly on it is placed, one beyond is not.
  {
    TTerrain* t = Flat(64);           // x and z from -32 to 32
    TMeshLayer* l = Layer(t, 3, 48);  // cells 16 apart
    PlaceCamera(30, 0);               // columns wrap to 32, 48, 16
    l->Update(camera, 0);
    EXPECT_FLOAT_EQ(l->CellPosition(0, 1, 30), 32.0f);
    EXPECT_FLOAT_EQ(l->CellPosition(1, 1, 30), 48.0f);
    for (int z = 0; z < 3; ++z) {
      EXPECT_FALSE(Hidden(l, 0, z));
      EXPECT_TRUE(Hidden(l, 1, z));
      EXPECT_FALSE(Hidden(l, 2, z));
    }
    t->Free();
  }
  // Slope: read from the heights, whatever the normal map says (it was
  // never updated here and still points straight up).
  {
    // Flat up to grid x = 36, then rising 3 m per metre.
    TTerrain* t = Ground(
        64, [](int x, int) { return x <= 36 ? 0.0f : float(x - 36) * 0.03f; }, 100);
    ASSERT_GT(t->GetNormal(42, 32).y, 0.99f);
    TMeshLayer* l = Layer(t, 5, 40);  // columns at -16, -8, 0, 8, 16: grid x 16 .. 48
    ConstrainMeshLayer(l, -100, 100, 30, 90, 0);
    PlaceCamera(0, 0);
    l->Update(camera, 0);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Hidden(l, x, 2), x < 3) << x;
    // A fixed terrain still has the heights it collides with.
    t->Fix();
    l->Update(camera, 0);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Hidden(l, x, 2), x < 3) << x;
  }
}

// Instances stand on the ground as it is: a new scale, a height edit or a
// new height map re-places every cell within the incremental updates, and a
// fixed terrain still gives the heights it collides with.
TEST_F(MeshLayerTest, InstancesStandOnTheGroundAfterANewScaleEditsAndFix) {
  TTerrain* t = Flat(64, 0.5f);  // 5 m
  ASSERT_EQ(t->Build(16, 2), 1);
  TMeshLayer* l = Layer(t, 5, 40);
  PlaceCamera(0.5f, 0.5f);
  const auto settle = [&] {
    for (int i = 0; i < 2 * 5 - 1; ++i) l->Update(camera, 1);
  };
  settle();
  struct Case {
    const char* name;
    std::function<void()> change;
    float ground;
  } cases[] = {
      {"placed", [] {}, 5},
      {"new scale", [&] { t->SetScale(Vec3(1, 20, 1)); }, 10},
      {"shift", [&] { t->Translatet(0.25f); }, 15},
      {"scale", [&] { t->Scalet(0.5f); }, 7.5f},
      {"noise of nothing", [&] { t->AddNoise(0.5f, 0.0f); }, 3.75f},
      {"smooth", [&] { t->Smooth(1); }, 3.75f},
      {"fixed", [&] { t->Fix(); }, 3.75f},
      {"fixed, new scale", [&] { t->SetScale(Vec3(1, 40, 1)); }, 7.5f},
  };
  for (const Case& c : cases) {
    c.change();
    settle();
    for (int x = 0; x < 5; ++x)
      for (int z = 0; z < 5; ++z) {
        ASSERT_FALSE(Hidden(l, x, z)) << c.name;
        ASSERT_NEAR(CellMatrix(l, x, z).ty, c.ground, 0.01f) << c.name << " " << x << ", " << z;
      }
  }
}

// A height edit of one vertex re-places what stands on the tiles around it
// (their heights, and the normals their slope and lean come from) within
// the incremental updates, to the very matrices that placing every cell
// anew gives: with and without the sector refresh, a rise and a fall, on a
// seam, on the +X edge and at a corner.
TEST_F(MeshLayerTest, InstancesOnTheTilesAroundAnEditedVertexArePlacedAgain) {
  TTerrain* t = Ground(
      64, [](int x, int y) { return 0.3f + 0.1f * std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f); }, 50);
  ASSERT_EQ(t->Build(16, 2), 1);
  // Many cells a tile, and fewer with height and slope limits that lean.
  TMeshLayer* dense = Layer(t, 100, 60);
  TMeshLayer* limited = Layer(t, 40, 50);
  ConstrainMeshLayer(limited, 5, 40, 0, 30, 1);
  PlaceCamera(1.3f, -0.7f);
  const auto settle = [&] {
    for (int i = 0; i < 2 * 100 - 1; ++i) {
      dense->Update(camera, 1);
      limited->Update(camera, 1);
    }
  };
  settle();
  struct Case {
    const char* name;
    int x, y;
    float h;
    int updatesectors;
  } cases[] = {
      {"a rise", 40, 30, 0.9f, 1},      {"a fall", 20, 21, 0.0f, 1},   {"on a seam", 32, 18, 0.8f, 1},
      {"unrefreshed", 10, 50, 1.0f, 0}, {"+X edge", 64, 40, 0.75f, 1}, {"corner", 64, 0, 0.05f, 1},
  };
  for (const Case& c : cases) {
    t->SetHeight(c.x, c.y, c.h, c.updatesectors);
    settle();
    for (TMeshLayer* l : {dense, limited}) {
      const std::vector<float> incremental = Matrices(l);
      l->Update(camera, 0);
      const std::vector<float> placed = Matrices(l);
      int stale = 0;
      float deepest = 0;
      for (size_t i = 0; i < placed.size(); i += 16)
        if (!std::equal(placed.begin() + long(i), placed.begin() + long(i) + 16, incremental.begin() + long(i))) {
          ++stale;
          deepest = std::max(deepest, std::abs(placed[i + 13] - incremental[i + 13]));
        }
      EXPECT_EQ(stale, 0) << c.name << ", " << l->resolution << " cells a side: off by up to " << deepest << " m";
    }
  }
}

TEST_F(MeshLayerTest, AlignedInstancesFaceTheSlopesNormal) {
  // A plane rising 0.5 m per metre along x and 0.25 along z.
  TTerrain* t = Ground(
      64, [](int x, int y) { return 0.1f + float(x) * 0.005f + float(y) * 0.0025f; }, 100);
  TMeshLayer* l = Layer(t, 5, 30);
  ConstrainMeshLayer(l, -100, 100, 0, 90, 1);
  PlaceCamera(0, 0);
  l->Update(camera, 0);
  const TVec3 n = t->HeightNormal(32, 32);
  EXPECT_LT(n.x, -0.1f);
  EXPECT_LT(n.z, -0.05f);
  TPivot* pivot = CreatePivot();
  for (int x = 0; x < 5; ++x)
    for (int z = 0; z < 5; ++z) {
      const TMat4 m = CellMatrix(l, x, z);
      ASSERT_FALSE(Hidden(l, x, z));
      // All face the same way (the quantised heights shift the normal a
      // little from place to place)...
      EXPECT_NEAR(m.jx, n.x, 1e-3f);
      EXPECT_NEAR(m.jy, n.y, 1e-3f);
      EXPECT_NEAR(m.jz, n.z, 1e-3f);
      // ... along the normal of their own grid point, as a pivot aligned
      // to it would.
      const int gx = int((l->CellPosition(x, 0, 0) / 64 + 0.5f) * 64),
                gy = int((l->CellPosition(z, 0, 0) / 64 + 0.5f) * 64);
      pivot->AlignToVector(t->HeightNormal(gx, gy), 2, 1.0f, 0.0f);
      const TMat4& p = pivot->mat;
      const float axes[9] = {m.ix, m.iy, m.iz, m.jx, m.jy, m.jz, m.kx, m.ky, m.kz};
      const float pivotAxes[9] = {p.ix, p.iy, p.iz, p.jx, p.jy, p.jz, p.kx, p.ky, p.kz};
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(axes[i], pivotAxes[i], 1e-5f) << i;
      EXPECT_EQ(m.iw, 0.0f);
      EXPECT_EQ(m.tw, 1.0f);
    }
  pivot->Free();
}

TEST_F(MeshLayerTest, EveryVisibleCellShowsOneInstanceAndHiddenCellsNothing) {
  TTerrain* t = Flat(64, 0.2f);
  // Cubes of 3 units, in cells 48 / 7 apart.
  Ref<TMesh> cube = CreateCube();
  ScaleMesh(cube, Vec3(3));
  TMeshLayer* l = CreateMeshLayer(cube, t, 7, 48, 8);
  ASSERT_TRUE(l);
  // Density: nothing on the +x third of the terrain.
  Ref<TPixmap> map = CreatePixmap(64, 64, PF_RGBA8888);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) map->WritePixel(x, y, x < 40 ? 0xFFFFFFFFu : 0xFF000000u);
  l->SetPixmap(map);
  LookDown(Vec3(0, 100, 0), 1.5f);
  l->Update(camera, 0);
  int visible = 0;
  for (int x = 0; x < 7; ++x)
    for (int z = 0; z < 7; ++z) visible += Hidden(l, x, z) ? 0 : 1;
  EXPECT_EQ(visible, 5 * 7) << "columns at -20.6 .. 6.9 shown, 13.7 and 20.6 not";
  const int meshes = world->MeshesDrawn;
  BeginFrame();
  glColor4f(1, 1, 1, 1);
  l->Draw(camera, 0);
  EndFrame();
  EXPECT_EQ(world->MeshesDrawn - meshes, 49) << "every slot goes to the batch";
  for (int x = 0; x < 7; ++x)
    for (int z = 0; z < 7; ++z) {
      const TMat4 m = CellMatrix(l, x, z);
      const TVec3 top =
          Hidden(l, x, z) ? Vec3(l->CellPosition(x, 0, 0), 2, l->CellPosition(z, 0, 0)) : Vec3(m.tx, m.ty + 1.5f, m.tz);
      EXPECT_EQ(PixelAt(top) == kMagenta, Hidden(l, x, z)) << x << ", " << z;
    }
  // A mesh without surfaces draws nothing and leaves the globals alone.
  CurrentMeshLayerRange = 3;
  TMeshLayer* empty = CreateMeshLayer(CreateMesh(), t, 2, 10, 8);
  empty->Draw(camera, 0);
  EXPECT_EQ(CurrentMeshLayerRange, 3);
}

TEST_F(MeshLayerTest, EachLayerSendsItsOwnRangeAndHeightToASharedProgram) {
  TTerrain* t = Flat(64);
  Ref<TMaterial> leaves = CreateMaterial();
  leaves->shader = LoadShader("abstract::vegetation.vert", "abstract::vegetation.frag");
  ASSERT_TRUE(leaves->shader);
  Ref<TMesh> small = CreateCube(), tall = CreateCube();
  small->Paint(leaves, 1);
  tall->Paint(leaves, 1);
  tall->SetScale(Vec3(1, 3, 1));
  TMeshLayer* a = CreateMeshLayer(small, t, 3, 40, 8);
  TMeshLayer* b = CreateMeshLayer(tall, t, 3, 100, 8);
  const GLuint program = GLuint(leaves->shader->program);
  const auto sent = [&](const char* name) {
    float v = -1;
    glGetUniformfv(program, glGetUniformLocation(program, name), &v);
    return v;
  };
  LookDown(Vec3(0, 100, 0));
  BeginFrame();
  a->Draw(camera, 0);
  EXPECT_EQ(sent("meshlayerrange"), 20.0f);
  EXPECT_FLOAT_EQ(sent("MeshLayerHeight"), 1.0f);
  b->Draw(camera, 0);
  EXPECT_EQ(sent("meshlayerrange"), 50.0f) << "the second layer's range, in the program still bound";
  EXPECT_FLOAT_EQ(sent("MeshLayerHeight"), 3.0f);
  EXPECT_EQ(CurrentMeshLayerRange, 50);
  EXPECT_FLOAT_EQ(CurrentMeshLayerHeight, 3.0f);
  a->Draw(camera, 0);
  EXPECT_EQ(sent("meshlayerrange"), 20.0f);
  EndFrame();
}

TEST_F(MeshLayerTest, TheWorldUpdateMovesShownLayersWithTheFirstDrawnCamera) {
  TTerrain* t = Flat(64);
  TMeshLayer* shown = Layer(t, 5, 20);
  TMeshLayer* hidden = Layer(t, 5, 20);
  hidden->Hide();
  PlaceCamera(0, 0);
  // Without a drawn camera nothing moves.
  camera->Hide();
  world->RegularUpdates();
  EXPECT_EQ(shown->updatemode, 0);
  camera->Show();
  world->RegularUpdates();
  EXPECT_EQ(shown->updatemode, 1) << "one column pass";
  EXPECT_NE(shown->column[size_t(shown->ux)], TMeshLayer::kUnplaced);
  EXPECT_EQ(hidden->updatemode, 0);
  for (float v : hidden->column) EXPECT_EQ(v, TMeshLayer::kUnplaced);
  // Clearing the world frees the layers.
  Ref<TMeshLayer> keep = shown;
  FreeWorld(world);
  world = new TWorld();
  EXPECT_EQ(keep->batch, nullptr);
  EXPECT_EQ(keep->meshlayerlink, nullptr);
  camera = CreateCamera();
}
