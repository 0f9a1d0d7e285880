// Terrain visibility and batched drawing on Mesa, read back from an
// offscreen target: the sectors a camera sees with their levels and order,
// a crack-free terrain at every mix of levels, heights that reach the
// screen, the maps' orientation and units, layer limits, and the shadow
// pass.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TerrainSceneSupport.h"
#include "assetgen/formats/Qmp.h"
#include "core/Maths.h"
#include "core/Random.h"
#include "core/TempDir.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "loaders/QmpReader.h"
#include "support/LogCapture.h"
#include "terrain/Terrain.h"

namespace {

class TerrainDraw : public TerrainScene {
protected:
  // A built terrain of res tiles of 1 metre, altitude `altitude`, with
  // heights h(grid x, grid y) (0..1), sectors of sr tiles and `levels` levels.
  TTerrain* Terrain(int res, int sr, int levels, float altitude, const std::function<float(int, int)>& h) {
    TTerrain* t = CreateTerrain(res, 1.0f);
    EXPECT_TRUE(t);
    t->SetScale(Vec3(1, altitude, 1));
    for (int x = 0; x <= res; ++x)
      for (int y = 0; y <= res; ++y) t->SetHeight(x, y, h(x, y), 0);
    EXPECT_EQ(t->Build(sr, levels), 1);
    return t;
  }
  // Fills the weight of layer 1..4 over the grid cells x0..x1-1, y0..y1-1
  // with w, then uploads the map.
  static void Weigh(TTerrain* t, int layer, float w, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    if (x1 < 0) x1 = t->resolution;
    if (y1 < 0) y1 = t->resolution;
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y) t->SetAlpha(x, y, w, layer, 0);
    t->UpdateAlphaMap(0, 0, -1, -1);
  }
  // The levels a batch uses.
  static std::set<int> Levels(const TTerrainBatch& b) {
    std::set<int> used;
    for (size_t d = 0; d < b.pass.size(); ++d)
      if (!b.pass[d].empty()) used.insert(int(d));
    return used;
  }
};

}  // namespace

TEST_F(TerrainDraw, SectorsAreCulledToTheViewAndSortedNearestFirstWithTheirLevels) {
  // 8 x 8 sectors of 16 m over 128 m; LODDistance is 200 tiles of 1 m.
  TTerrain* t = Terrain(128, 16, 3, 10, [](int, int) { return 0.0f; });
  world->renderTicks = 7;
  // Looking down from 100 m with a narrow view: only the middle sectors.
  LookDown(Vec3(0, 100, 0), 4.0f);
  camera->UpdateViewport();
  camera->UpdateFrustum();
  Ref<TTerrainBatch> b = t->DetermineVisibleSectors(camera);
  EXPECT_EQ(b->terrain, t);
  ASSERT_EQ(b->pass.size(), 3u);
  // 100 m * tan(45) / 4 = 25 m each side: sectors from -32 to 32 on x and z.
  ASSERT_EQ(b->sectorDrawQueue.size(), 16u);
  for (const TTerrainBatch::Entry& e : b->sectorDrawQueue) {
    EXPECT_GE(e.sector->px, 2);
    EXPECT_LE(e.sector->px, 5);
    EXPECT_EQ(e.sector->renderTicks, 7);
    EXPECT_FLOAT_EQ(e.dist, e.sector->dist);
  }
  EXPECT_EQ(Levels(*b), std::set<int>{0});
  // Nearest first; the four middle sectors tie and keep their queueing order
  // (column by column, rows ascending).
  for (size_t i = 1; i < b->sectorDrawQueue.size(); ++i)
    EXPECT_LE(b->sectorDrawQueue[i - 1].dist, b->sectorDrawQueue[i].dist);
  const int firstFour[4][2] = {{3, 3}, {3, 4}, {4, 3}, {4, 4}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b->sectorDrawQueue[size_t(i)].sector->px, firstFour[i][0]) << i;
    EXPECT_EQ(b->sectorDrawQueue[size_t(i)].sector->py, firstFour[i][1]) << i;
  }

  // Levels follow the LOD position, culling the camera's own view. Sector
  // centres lie at x = -56, -40, ..., 56 and z the same.
  struct Case {
    float lodx;
    std::set<int> levels;
  } cases[] = {{-200, {0, 1}}, {-380, {1, 2}}, {-2000, {2}}};
  for (const Case& c : cases) {
    camera->LODPosition = Vec3(c.lodx, 0, 0);
    Ref<TTerrainBatch> lod = t->DetermineVisibleSectors(camera);
    EXPECT_EQ(lod->sectorDrawQueue.size(), 16u);
    EXPECT_EQ(Levels(*lod), c.levels) << c.lodx;
    for (size_t d = 0; d < lod->pass.size(); ++d)
      for (const TTerrainBatch::Entry& e : lod->pass[d]) {
        const float tiles = PointDistance(e.sector->center, *camera->LODPosition) / float(LODDistance);
        EXPECT_EQ(int(d), std::min(int(tiles), 2)) << e.sector->px << ", " << e.sector->py;
      }
    // A later camera rewrites the sectors' dist but not this batch's order.
    const std::vector<TTerrainBatch::Entry> order = lod->sectorDrawQueue;
    camera->LODPosition = Vec3(-c.lodx, 0, 0);
    t->DetermineVisibleSectors(camera);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(lod->sectorDrawQueue[i].sector, order[i].sector);
  }
  camera->LODPosition.reset();

  // Looking away from the terrain, or from beyond it: nothing.
  LookDown(Vec3(0, 100, 0));
  camera->SetRotation(Vec3(-90, 0, 0));
  camera->UpdateFrustum();
  EXPECT_TRUE(t->DetermineVisibleSectors(camera)->sectorDrawQueue.empty());
  LookDown(Vec3(5000, 100, 0), 4.0f);
  camera->UpdateFrustum();
  Ref<TTerrainBatch> none = t->DetermineVisibleSectors(camera);
  EXPECT_TRUE(none->sectorDrawQueue.empty());
  EXPECT_EQ(none->pass.size(), 3u);
}

// Every tile collides, so every tile is drawn, whatever the resolution:
// sectors of the asked size when it divides the terrain, else as many as
// that size would need, of nearly one size, the last column and row holding
// what is left. The same through a scene file, which always builds with 128.
TEST_F(TerrainDraw, EveryTileACameraAboveSeesLiesInASectorItDraws) {
  TempDir dir;
  struct Case {
    int res, sr, sectors;  // made by Build(128, 3)
  } cases[] = {{64, 64, 1}, {128, 128, 1}, {200, 100, 2}, {256, 128, 2}, {131, 66, 2}, {257, 86, 3}};
  for (bool throughScene : {false, true})
    for (const Case& c : cases) {
      const std::string name = std::to_string(c.res) + (throughScene ? " through a scene" : "");
      LogCapture log;
      Ref<TEntity> root;
      TTerrain* t = nullptr;
      if (throughScene) {
        assetgen::QmpTerrain q;
        q.resolution = c.res;
        assetgen::QmpScene scene;
        scene.objects.push_back(assetgen::QmpTerrainObject(q));
        const std::vector<uint8_t> text = assetgen::WriteQmp(scene);
        root = LoadScene(dir.Write("scene.qmp", std::string(text.begin(), text.end())));
        ASSERT_TRUE(root) << name;
        ASSERT_EQ(world->terrains.Count(), 1u) << name;
        t = static_cast<TTerrain*>(world->terrains.First());
      } else {
        t = CreateTerrain(c.res, 1.0f);
        ASSERT_TRUE(t) << name;
        ASSERT_EQ(t->Build(128, 3), 1) << name;
      }
      EXPECT_EQ(t->sectorresolution, c.sr) << name;
      EXPECT_EQ(t->sectors, c.sectors) << name;
      EXPECT_EQ(t->detaillevels, 3) << name;
      EXPECT_EQ(log.Count("Warning: Terrain"), 0) << name << "\n" << log.Text();

      // The whole terrain in view from above.
      LookDown(Vec3(0, 0.75f * float(c.res), 0));
      Ref<TTerrainBatch> b = DrawTerrain(t);
      std::vector<char> drawn(size_t(c.res * c.res), 0);
      const int sr = t->sectorresolution;
      for (const TTerrainBatch::Entry& e : b->sectorDrawQueue)
        for (int x = e.sector->px * sr; x < e.sector->px * sr + e.sector->tilesx; ++x)
          for (int y = e.sector->py * sr; y < e.sector->py * sr + e.sector->tilesy; ++y)
            drawn[size_t(x * c.res + y)] += 1;
      EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 0), 0) << name << ": tiles under no drawn sector";
      EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(), [](char n) { return n > 1; }), 0)
          << name << ": tiles under two sectors";
      // And on the screen: no clear colour inside the terrain's square.
      const float half = 0.5f * float(c.res);
      const TVec3 a = camera->FromWorld(Vec3(-half, 0, -half)), z = camera->FromWorld(Vec3(half, 0, half));
      int magenta = 0;
      for (int y = int(std::min(a.y, z.y)) + 2; y < int(std::max(a.y, z.y)) - 2; ++y)
        for (int x = int(std::min(a.x, z.x)) + 2; x < int(std::max(a.x, z.x)) - 2; ++x)
          if (Pixel(float(x), float(y)) == kMagenta) ++magenta;
      EXPECT_EQ(magenta, 0) << name;
      t->Free();
      if (root) root->Free();
    }
}

// A terrain of a prime number of tiles (131: sectors of 66 and 65) is drawn
// up to every edge at every level, the coarser ones ending each sector in a
// shorter cell: seen from close above each corner, the ground reaches the
// edges and stops there.
TEST_F(TerrainDraw, AnAwkwardSizeIsDrawnUpToItsEdgesAtEveryLevel) {
  // Rising towards +x and +z, so that the edges stand at heights of their own.
  TTerrain* t = Terrain(131, 128, 3, 20, [](int x, int y) { return float(x + y) / 262.0f * 0.5f; });
  ASSERT_EQ(t->sectors, 2);
  ASSERT_EQ(t->Sector(1, 1)->tilesx, 65);
  const float e = 65.5f;
  // LOD positions nearer than 200 tiles to every sector's centre, 200 to
  // 400, and farther.
  const std::optional<TVec3> lods[3] = {std::nullopt, Vec3(300, 0, 0), Vec3(1000, 0, 0)};
  for (int level = 0; level < 3; ++level) {
    camera->LODPosition = lods[level];
    for (const float cx : {-1.0f, 1.0f})
      for (const float cz : {-1.0f, 1.0f}) {
        const std::string corner = "level " + std::to_string(level) + ", corner " + std::to_string(int(cx)) + "," +
                                   std::to_string(int(cz));
        LookDown(Vec3(cx * (e - 4), t->CalcHeight(cx * e, cz * e) + 12, cz * (e - 4)));
        Ref<TTerrainBatch> b = DrawTerrain(t);
        ASSERT_EQ(Levels(*b), std::set<int>{level}) << corner;
        // Along both edges near the corner: a quarter metre inside is ground,
        // a quarter metre outside is not.
        for (float along = 0.25f; along < 8.0f; along += 0.5f) {
          const float x = cx * (e - along), z = cz * (e - along);
          for (const TVec3& in : {Vec3(cx * (e - 0.25f), 0, z), Vec3(x, 0, cz * (e - 0.25f))}) {
            EXPECT_NE(PixelAt(Vec3(in.x, t->CalcHeight(in.x, in.z), in.z)), kMagenta)
                << corner << ": nothing drawn at " << in.x << "," << in.z;
          }
          for (const TVec3& out : {Vec3(cx * (e + 0.25f), 0, z), Vec3(x, 0, cz * (e + 0.25f))}) {
            const float h = t->CalcHeight(std::clamp(out.x, -e, e), std::clamp(out.z, -e, e));
            EXPECT_EQ(PixelAt(Vec3(out.x, h, out.z)), kMagenta) << corner << ": drawn beyond the edge at " << out.x
                                                                << "," << out.z;
          }
        }
      }
  }
  camera->LODPosition.reset();
}

TEST_F(TerrainDraw, NoCrackOpensBetweenSectorsAtAnyMixOfLevels) {
  // Rough noise over 128 m with sectors of 16 tiles at three levels; and
  // over 131 m, where they are 15 tiles (no multiple of the coarsest step)
  // and 11 in the last column and row.
  for (const int res : {128, 131}) {
    SeedRnd(5);
    std::vector<float> noise(size_t((res + 1) * (res + 1)));
    for (float& v : noise) v = Rnd(0.0f, 1.0f);
    TTerrain* t = Terrain(res, 16, 3, 20, [&](int x, int y) { return noise[size_t(x * (res + 1) + y)]; });
    ASSERT_EQ(t->Sector(t->sectors - 1, 0)->tilesx, res == 128 ? 16 : 11);
    // From above and at a slant, so that height steps between sectors would
    // show as gaps; the view lies inside the terrain everywhere: over the
    // middle, and towards the +X/+Z corner over the last column and row.
    for (const TVec3& at : {Vec3(0, 45, -20), Vec3(30, 45, 10)}) {
      camera->SetPosition(at);
      camera->SetRotation(Vec3(70, 0, 0));
      camera->SetZoom(2.0f);
      // The camera's own place (all level 0), then LOD positions ahead of
      // the camera that put the seen sectors at levels 0 and 1, and 1 and 2,
      // finer ahead: a view ray crossing from a coarse sector into a finer
      // one would pass under the finer edge where it is higher than the
      // coarse one.
      const std::optional<TVec3> lods[] = {std::nullopt, Vec3(at.x, 0, at.z + 230), Vec3(at.x, 0, at.z + 430)};
      for (const std::optional<TVec3>& lod : lods) {
        camera->LODPosition = lod;
        const int drawn = world->TerrainSectorsDrawn;
        Ref<TTerrainBatch> b = DrawTerrain(t);
        const std::string name = std::to_string(res) + " tiles, camera at " + std::to_string(at.x) + "," +
                                 std::to_string(at.z) + ", LOD position z " + std::to_string(lod ? lod->z : 0.0f);
        EXPECT_EQ(world->TerrainSectorsDrawn - drawn, int(b->sectorDrawQueue.size())) << name;
        EXPECT_EQ(Levels(*b).size(), lod ? 2u : 1u) << name;
        int magenta = 0;
        for (int y = 0; y < kSize; ++y)
          for (int x = 0; x < kSize; ++x)
            if (Pixel(float(x), float(y)) == kMagenta) ++magenta;
        EXPECT_EQ(magenta, 0) << name;
      }
      camera->LODPosition.reset();
    }
    t->Free();
  }
}

// Seen in perspective close to where four sectors meet, a tilted plane
// shows no background through its seams, whatever the terrain's size and
// its sectors' (even cuts, uneven ones and a last column and row of their
// own), with every sector at one level and where levels meet.
TEST_F(TerrainDraw, NoBackgroundShowsThroughTheSeamsOfATiltedPlaneInPerspective) {
  struct Case {
    int res, sr;
  };
  const Case cases[] = {{131, 16}, {500, 37}, {514, 64}, {1021, 16}, {2049, 128},
                        {768, 128}, {384, 128}, {640, 64}, {1024, 128}};
  std::vector<uint8_t> frame(size_t(kSize) * size_t(kSize) * 4);
  const auto background = [&] {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    int n = 0;
    for (size_t i = 0; i < frame.size(); i += 4) n += frame[i] == 255 && frame[i + 1] == 0 && frame[i + 2] == 255;
    return n;
  };
  Ref<TEntity> focus = CreatePivot();
  for (const Case& c : cases) {
    // Rising a fifth of the size along x and a tenth along z.
    const float altitude = float(c.res) * 0.3f;
    TTerrain* t = Terrain(c.res, c.sr, 3, altitude,
                          [&](int x, int y) { return (float(x) * 2.0f + float(y)) / (3.0f * float(c.res)); });
    const int sr = t->sectorresolution, last = t->sectors - 1;
    // Crossings of seams towards the -X/-Z corner, near the middle and
    // towards the +X/+Z corner, where the coordinates are largest. Every
    // view lies wholly on the terrain: a background pixel is a crack.
    int mixed = 0;
    for (const int k : {1, last / 2, last - 1}) {
      if (k < 1 || k > last) continue;
      const float qx = t->GridX(k * sr), qz = t->GridZ(k * sr);
      const TVec3 q = Vec3(qx, t->CalcHeight(qx, qz), qz);
      focus->SetPosition(q);
      for (const TVec3& from : {Vec3(-1.5f, 4, -1), Vec3(1, 3.5f, -1.5f), Vec3(-1, 5, 1.5f)}) {
        camera->SetPosition(q.Plus(from));
        PointEntity(camera, focus);
        camera->SetZoom(2.0f);
        // One level for all, then LOD positions that put the sectors around
        // the crossing at two levels: at the edge of level 0 or of level 1
        // along either diagonal.
        std::vector<std::optional<TVec3>> lods = {std::nullopt};
        for (const float reach : {200.0f, 400.0f})
          for (const float along : {-1.0f, 1.0f})
            lods.push_back(q.Plus(Vec3(along, 0, along).Scale((reach + float(sr) * 0.35f) / std::sqrt(2.0f))));
        for (const std::optional<TVec3>& lod : lods) {
          camera->LODPosition = lod;
          Ref<TTerrainBatch> b = DrawTerrain(t);
          if (Levels(*b).size() > 1) ++mixed;
          EXPECT_EQ(background(), 0) << c.res << " tiles in sectors of " << sr << ", crossing " << k
                                     << ", camera offset " << from.x << "," << from.y << "," << from.z
                                     << (lod ? ", LOD position " + std::to_string(lod->x) + "," +
                                                   std::to_string(lod->z)
                                             : std::string(", one level"));
        }
        camera->LODPosition.reset();
      }
    }
    EXPECT_GT(mixed, 0) << c.res << ": no view showed two levels";
    t->Free();
  }
  FreeEntity(focus);
}

// A tile collides as two triangles split along (x1, z0)-(x0, z1); heights
// asked of the terrain and the drawn surface lie on the same two triangles,
// on both sides of the diagonal, whether it is a ridge or a valley.
TEST_F(TerrainDraw, HeightsCollisionAndDrawingShareEachTilesDiagonal) {
  // Saddles of 20 m: vertex height 1 where x + y is odd, else 0. A tile
  // (i, j) with i + j even has a ridge on its diagonal, the others a valley.
  TTerrain* t = CreateTerrain(4, 10.0f);  // world -20..20
  ASSERT_TRUE(t);
  t->SetScale(Vec3(1, 20, 1));
  for (int x = 0; x <= 4; ++x)
    for (int y = 0; y <= 4; ++y) t->SetHeight(x, y, float((x + y) % 2), 0);
  ASSERT_EQ(t->Build(4, 1), 1);
  // Red above 10 m over a white base.
  CreateLayer(t, Colour(0xFFFFFF), nullptr);
  ConstrainLayer(CreateLayer(t, Colour(0xFF0000), nullptr), 10, 30, 0, 90);
  Weigh(t, 1, 1.0f);
  LookDown(Vec3(0, 100, 0), 2.5f);
  DrawTerrain(t);
  struct Case {
    int i, j;      // the tile
    float dx, dz;  // inside it
    float h;       // on its collision triangle, 0..1
  } cases[] = {
      {0, 0, 0.3f, 0.3f, 0.6f},   {0, 0, 0.7f, 0.7f, 0.6f},   {0, 0, 0.2f, 0.5f, 0.7f}, {3, 3, 0.8f, 0.6f, 0.6f},
      {1, 0, 0.3f, 0.3f, 0.4f},   {1, 0, 0.7f, 0.7f, 0.4f},   {1, 0, 0.2f, 0.5f, 0.3f}, {2, 3, 0.6f, 0.8f, 0.4f},
      {2, 1, 0.45f, 0.45f, 0.1f}, {2, 1, 0.55f, 0.55f, 0.1f},
  };
  for (const Case& c : cases) {
    const float x = -20 + 10 * (float(c.i) + c.dx), z = -20 + 10 * (float(c.j) + c.dz);
    const std::string at = "tile " + std::to_string(c.i) + "," + std::to_string(c.j) + " at " + std::to_string(c.dx) +
                           "," + std::to_string(c.dz);
    EXPECT_NEAR(t->CalcHeight(x, z), c.h * 20, 0.01f) << at;
    TVec3 hit, normal;
    ASSERT_EQ(t->RayCast(Vec3(x, 100, z), Vec3(x, -100, z), hit, normal, 0, 0), 1) << at;
    EXPECT_NEAR(hit.y, c.h * 20, 0.01f) << "collision, " << at;
    EXPECT_EQ(PixelAt(Vec3(x, c.h * 20, z)), c.h > 0.5f ? 0xFF0000u : 0xFFFFFFu) << "drawn, " << at;
  }
}

TEST_F(TerrainDraw, HeightsColouredByAltitudeRiseAcrossTheTerrain) {
  // The ground rises from 0 m at x = -32 to 100 m at x = 32; layers 1 to 4
  // paint the bands of 25 m each over a black base.
  TTerrain* t = Terrain(64, 16, 2, 100, [](int x, int) { return float(x) / 64.0f; });
  CreateLayer(t, Colour(0x000000), nullptr);
  const uint32_t bands[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  for (int i = 0; i < 4; ++i) {
    Ref<TLayer> l = CreateLayer(t, Colour(bands[i]), nullptr);
    ConstrainLayer(l, 25.0f * float(i), 25.0f * float(i + 1), 0, 90);
    Weigh(t, i + 1, 1.0f);
  }
  LookDown(Vec3(0, 300, 0), 4.0f);
  Ref<TTerrainBatch> b = DrawTerrain(t);
  ASSERT_FALSE(b->sectorDrawQueue.empty());
  for (int i = 0; i < 4; ++i) {
    const float h = 12.5f + 25.0f * float(i);
    const float x = -32.0f + 64.0f * h / 100.0f;
    for (float z : {-20.0f, 0.0f, 20.0f})
      EXPECT_EQ(PixelAt(Vec3(x, h, z)), bands[i]) << std::hex << "height " << h << " at z " << z;
  }
}

TEST_F(TerrainDraw, TheAlphaMapsTopLeftCellIsTheTerrainsMinusXPlusZCorner) {
  TTerrain* t = Terrain(64, 16, 1, 10, [](int, int) { return 0.0f; });
  CreateLayer(t, Colour(0xFFFFFF), nullptr);
  CreateLayer(t, Colour(0xFF0000), nullptr);
  // Grid cells x 0..7, y 56..63: the first columns of the last rows.
  Weigh(t, 1, 1.0f, 0, 56, 8, 64);
  EXPECT_EQ(t->alphamap->PixelPtr(3, 3)[0], 255) << "the top left of the map image";
  LookDown(Vec3(0, 100, 0), 1.2f);
  DrawTerrain(t);
  EXPECT_EQ(PixelAt(Vec3(-28, 0, 28)), 0xFF0000u);
  EXPECT_EQ(PixelAt(Vec3(28, 0, 28)), 0xFFFFFFu);
  EXPECT_EQ(PixelAt(Vec3(-28, 0, -28)), 0xFFFFFFu);
  EXPECT_EQ(PixelAt(Vec3(28, 0, -28)), 0xFFFFFFu);
  EXPECT_EQ(PixelAt(Vec3(0, 0, 0)), 0xFFFFFFu);
  EXPECT_EQ(PixelAt(Vec3(-80, 0, 0)), kMagenta) << "beyond the terrain";
  // Removing the base layer makes the red layer the base: all red now.
  FreeLayer(t->layer[0]);
  DrawTerrain(t);
  EXPECT_EQ(PixelAt(Vec3(28, 0, -28)), 0xFF0000u);
  // Without textures the surface shows the material's colour.
  FreeLayer(t->layer[0]);
  t->material->color = Vec4(0, 1, 0, 1);
  DrawTerrain(t);
  EXPECT_EQ(PixelAt(Vec3(0, 0, 0)), 0x00FF00u);
}

TEST_F(TerrainDraw, OnlyPresentTexturesTakeUnitsInLayerOrderThenTheBumpMaps) {
  // Layer 1 has no texture (it leaves the colour as it is) but a flat bump
  // map, so layer 2's texture takes unit 3 and the bump map unit 4.
  TTerrain* t = Terrain(64, 16, 1, 10, [](int, int) { return 0.0f; });
  CreateLayer(t, Colour(0xFFFFFF), nullptr);
  CreateLayer(t, nullptr, Colour(0x8080FF));
  CreateLayer(t, Colour(0xFF0000), nullptr);
  Weigh(t, 1, 1.0f);
  Weigh(t, 2, 1.0f, 0, 56, 8, 64);
  LookDown(Vec3(0, 100, 0), 1.2f);
  DrawTerrain(t);
  EXPECT_EQ(GetMaterialTexture(t->material, 2), t->layer[0]->texture.Get());
  EXPECT_EQ(GetMaterialTexture(t->material, 3), t->layer[2]->texture.Get());
  EXPECT_EQ(GetMaterialTexture(t->material, 4), t->layer[1]->bumpmap.Get());
  EXPECT_EQ(PixelAt(Vec3(-28, 0, 28)), 0xFF0000u);
  EXPECT_EQ(PixelAt(Vec3(28, 0, -28)), 0xFFFFFFu);
}

TEST_F(TerrainDraw, TheProgramReceivesTheTerrainAndLayerValues) {
  TTerrain* t = Terrain(64, 16, 1, 50, [](int, int) { return 0.0f; });
  Ref<TLayer> base = CreateLayer(t, Colour(0xFFFFFF), nullptr);
  base->scale = 4;
  base->rotation = 90;
  Ref<TLayer> a = CreateLayer(t, Colour(0xFF0000), nullptr);  // defaults: slopes and minimum widened
  Ref<TLayer> b = CreateLayer(t, Colour(0x00FF00), nullptr);
  ConstrainLayer(b, 1, 50.5f, 0.5f, 60);  // kept as they are
  Ref<TLayer> c = CreateLayer(t, Colour(0x0000FF), nullptr);
  ConstrainLayer(c, 0, 50, 10, 90);  // minimum height and the full range widened
  LookDown(Vec3(0, 100, 0));
  DrawTerrain(t);
  TShader* s = FindTerrainShader(1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const GLuint program = GLuint(s->program);
  const auto read = [&](const char* name, int n) {
    std::vector<float> v(size_t(n), -1.0f);
    glGetUniformfv(program, glGetUniformLocation(program, name), v.data());
    return v;
  };
  EXPECT_EQ(read("TerrainSize", 1)[0], 64.0f);
  EXPECT_EQ(read("TerrainAltitude", 1)[0], 50.0f);
  const std::vector<float> scale = read("LayerScale[0]", 1), turn = read("LayerRotation[0]", 2);
  EXPECT_EQ(scale[0], 4.0f);
  EXPECT_NEAR(turn[0], 0.0f, 1e-6f);
  EXPECT_NEAR(turn[1], 1.0f, 1e-6f);
  const float limits[3][4] = {{-10, 100, -10, 8388610}, {0.5f, 60, 1, 50.5f}, {10, 100, -10, 60}};
  for (int k = 0; k < 3; ++k) {
    const std::string name = "LayerConstraints[" + std::to_string(k) + "]";
    const std::vector<float> v = read(name.c_str(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[size_t(i)], limits[k][i]) << name << " " << i;
  }
}

TEST_F(TerrainDraw, ALayerLimitedToSteepSlopesShowsOnlyOnTheSteepSide) {
  // A ridge at x = -16: 70 degrees up from x = -32, 15 degrees down to x = 32.
  const float steep = std::tan(70.0f * float(kPi) / 180.0f), gentle = std::tan(15.0f * float(kPi) / 180.0f);
  TTerrain* t = Terrain(64, 16, 2, 100, [&](int x, int) {
    const float m = x <= 16 ? float(x) * steep : 16.0f * steep - float(x - 16) * gentle;
    return m / 100.0f;
  });
  t->UpdateNormals();
  CreateLayer(t, Colour(0xFFFFFF), nullptr);
  Ref<TLayer> rock = CreateLayer(t, Colour(0xFF0000), nullptr);
  ConstrainLayer(rock, 0, 100, 40, 90);
  Weigh(t, 1, 1.0f);
  LookDown(Vec3(0, 300, 0), 3.0f);
  DrawTerrain(t);
  for (float z : {-20.0f, 10.0f}) {
    EXPECT_EQ(PixelAt(Vec3(-24, t->CalcHeight(-24, z), z)), 0xFF0000u) << "steep side";
    EXPECT_EQ(PixelAt(Vec3(8, t->CalcHeight(8, z), z)), 0xFFFFFFu) << "gentle side";
    EXPECT_EQ(PixelAt(Vec3(24, t->CalcHeight(24, z), z)), 0xFFFFFFu) << "gentle side";
  }
}

TEST_F(TerrainDraw, TheShadowPassWritesDepthOnlyAtTheTerrainsHeights) {
  // Two plateaus: 10 m on the -x half, 40 m on the +x half.
  TTerrain* t = Terrain(64, 16, 2, 50, [](int x, int) { return x < 32 ? 0.2f : 0.8f; });
  LookDown(Vec3(0, 100, 0), 1.5f);
  BeginFrame();
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  Ref<TTerrainBatch> b = t->DetermineVisibleSectors(camera);
  b->Draw(camera, 1);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  EndFrame();
  ASSERT_TRUE(Shader_Terrain_Shadow);
  EXPECT_EQ(Shader_Terrain_Shadow->fragObject, 0);
  const TVec3 low = camera->FromWorld(Vec3(-16, 10, 0)), high = camera->FromWorld(Vec3(16, 40, 0));
  const TVec3 outside = camera->FromWorld(Vec3(-60, 0, 0));
  const float dLow = Depth(int(low.x), int(low.y)), dHigh = Depth(int(high.x), int(high.y));
  EXPECT_LT(dLow, 1.0f);
  EXPECT_LT(dHigh, dLow) << "the higher plateau is nearer";
  EXPECT_EQ(Depth(int(outside.x), int(outside.y)), 1.0f);
  // Levels without sectors are not prepared: only level 0 lost its upload.
  EXPECT_EQ(t->LODPatch[0]->vertexarray->buffer, 0);
  EXPECT_NE(t->LODPatch[1]->vertexarray->buffer, 0);
  EXPECT_EQ(Levels(*b), std::set<int>{0});
}

// The world render reaches the terrain through its camera's pass: a terrain
// filling the view leaves none of the clear colour.
TEST_F(TerrainDraw, TheWorldRenderDrawsTheTerrainInView) {
  Terrain(64, 16, 2, 5, [](int x, int) { return float(x) / 64.0f; });
  LookDown(Vec3(0, 40, 0), 2.0f);
  camera->clscolor = Vec4(1, 0, 1, 1);
  SetBuffer(target);
  RenderWorld(RENDER_ALL);
  glFinish();
  int magenta = 0;
  for (int y = 0; y < kSize; y += 4)
    for (int x = 0; x < kSize; x += 4)
      if (Pixel(float(x), float(y)) == kMagenta) ++magenta;
  EXPECT_EQ(magenta, 0);
  EXPECT_GT(world->TerrainSectorsDrawn, 0);
}

// A new scale after Build moves what is drawn and what is culled together:
// a camera that sees only the raised ground (the old ground lies beyond its
// far plane) draws it, and then again after the ground is shifted back down
// by an edit.
TEST_F(TerrainDraw, GroundRaisedByANewScaleOrAnEditIsCulledWhereItIsDrawn) {
  TTerrain* t = Terrain(64, 16, 2, 10, [](int, int) { return 0.5f; });  // 5 m
  t->SetScale(Vec3(1, 400, 1));                                           // 200 m
  LookDown(Vec3(0, 230, 0), 1.5f);
  CameraRange(camera, 0.5f, 100.0f);
  Ref<TTerrainBatch> b = DrawTerrain(t);
  EXPECT_EQ(b->sectorDrawQueue.size(), size_t(t->sectors * t->sectors)) << "every sector in view";
  EXPECT_NE(PixelAt(Vec3(0, 200, 0)), kMagenta);
  // 0.5 - 0.25 of 400 m: 100 m, beyond the far plane now.
  t->Translatet(-0.25f);
  EXPECT_TRUE(DrawTerrain(t)->sectorDrawQueue.empty());
  CameraRange(camera, 0.5f, 200.0f);
  EXPECT_EQ(DrawTerrain(t)->sectorDrawQueue.size(), size_t(t->sectors * t->sectors));
  EXPECT_NE(PixelAt(Vec3(0, 100, 0)), kMagenta);
}

// The normal map and the alpha map hold one texel per grid point; where a
// vertex is drawn, the program reads that vertex's own texel, not a blend
// with the texels of its neighbours: a feature of one texel shows whole at
// its vertex and not at all at the next vertices.
TEST_F(TerrainDraw, EachVertexShowsItsOwnTexelOfTheNormalAndAlphaMaps) {
  TTerrain* t = CreateTerrain(16, 4.0f);  // world -32..32, tiles of 4 m
  ASSERT_TRUE(t);
  ASSERT_EQ(t->Build(16, 1), 1);
  CreateLayer(t, Colour(0xFFFFFF), nullptr);
  Ref<TLayer> red = CreateLayer(t, Colour(0xFF0000), nullptr);
  const int fx = 5, fy = 9;  // the feature's grid point
  struct Case {
    const char* map;
    std::function<void()> feature;
  } cases[] = {
      // Red where the weight of layer 1 is 1: that one cell alone.
      {"alpha map", [&] {
         ConstrainLayer(red, 0, 100, 0, 90);
         Weigh(t, 1, 0.0f);
         t->SetAlpha(fx, fy, 1.0f, 1, 1);
         t->FlattenNormals();
       }},
      // Red where the ground is steeper than 40 degrees: one normal of 60.
      {"normal map", [&] {
         ConstrainLayer(red, 0, 100, 40, 90);
         Weigh(t, 1, 1.0f);
         t->FlattenNormals();
         t->SetNormal(fx, fy, Vec3(0.8660254f, 0.5f, 0), 1);
       }},
  };
  LookDown(Vec3(0, 40, 0));  // 2.5 pixels a metre
  for (const Case& c : cases) {
    c.feature();
    DrawTerrain(t);
    const auto green = [&](int x, int y) { return int((PixelAt(Vec3(t->GridX(x), 0, t->GridZ(y))) >> 8) & 0xFF); };
    EXPECT_LE(green(fx, fy), 40) << c.map << ": red at the feature's vertex";
    const int next[4][2] = {{fx - 1, fy}, {fx + 1, fy}, {fx, fy - 1}, {fx, fy + 1}};
    for (const auto& n : next)
      EXPECT_GE(green(n[0], n[1]), 215) << c.map << ": white at vertex " << n[0] << "," << n[1];
  }
}
