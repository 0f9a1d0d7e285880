// The height-field collision: bodies rest on it, rays and picks hit it where
// the grid says, edits and new scales reach it, and no trench runs along the
// edges that maps do not cover.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "assetgen/formats/HeightRaw.h"
#include "core/MathTestUtil.h"
#include "core/TempDir.h"
#include "physics/Body.h"
#include "physics/BodyFunctions.h"
#include "physics/Collision.h"
#include "world/LinePick.h"

namespace {
int BodiesIn(const NewtonWorld* w) {
  int n = 0;
  for (const NewtonBody* b = NewtonWorldGetFirstBody(w); b; b = NewtonWorldGetNextBody(w, b)) ++n;
  return n;
}

// A vertical segment through world (x, z) from far above to far below.
int DropRay(TTerrain* t, float x, float z, TVec3& hit, TVec3& normal) {
  return t->RayCast(Vec3(x, 1000, z), Vec3(x, -1000, z), hit, normal, 0, 0);
}
}  // namespace

TEST_F(TerrainTest, ABallDroppedOnASlopedTerrainComesToRestOnItsSurface) {
  ClearCollisions();
  Collisions(1, 1, 1);
  world->gravity = Vec3(0, -10, 0);
  // A trough along z: 32 x 32 m, 5 m high at the x edges, lowest at x = 0.
  TTerrain* t = Make(32);
  t->scale.y = 10;
  t->UpdateCollision();
  Fill(t, [](int x, int) { return 0.5f * std::pow((float(x) - 16.0f) / 16.0f, 2.0f); });
  t->SetCollisionType(1, 0);
  TBody* ball = CreateBodySphere(0.5f);
  ball->SetMass(1);
  ball->SetCollisionType(1, 0);
  SetBodyDamping(ball, 0.5f, 0.5f);
  ball->SetPosition(Vec3(6, 8, 2));
  float lowest = 1e9f;
  for (int step = 0; step < 1200; ++step) {
    UpdateWorld(1);
    const TVec3 p = ball->mat.Translation();
    lowest = std::min(lowest, p.y - t->CalcHeight(p.x, p.z));
  }
  const TVec3 p = ball->mat.Translation();
  EXPECT_GT(lowest, 0.3f) << "the ball sank into the ground";
  EXPECT_NEAR(p.x, 0, 0.5f) << "it rolled down to the bottom of the trough";
  EXPECT_NEAR(p.y - t->CalcHeight(p.x, p.z), 0.5f, 0.05f) << "it lies on the surface, neither below nor above";
  EXPECT_LT(ball->GetVelocity(1).Length(), 0.1f);
  ClearCollisions();
}

TEST_F(TerrainTest, RaysHitTheSurfaceWhereTheGridSaysAndPicksFindTheTerrain) {
  TTerrain* t = Make(32);  // world -16..16, 1 m tiles
  TVec3 hit, normal;
  // Flat at 0: the segment from +1000 to -1000 is hit halfway.
  ASSERT_EQ(DropRay(t, 0, 0, hit, normal), 1);
  EXPECT_NEAR(hit.y, 0, 1e-3f);
  // A slope of 1 m per tile along x, so the bilinear height is the surface.
  Fill(t, [](int x, int) { return 0.01f * float(x); });
  t->UpdateNormals();
  for (TVec3 at : {Vec3(0.5f, 0, 3.25f), Vec3(-7.9f, 0, -12), Vec3(14.5f, 0, -15.9f)}) {
    ASSERT_EQ(DropRay(t, at.x, at.z, hit, normal), 1) << at.x;
    EXPECT_NEAR(hit.y, t->CalcHeight(at.x, at.z), 0.01f) << at.x;
    EXPECT_NEAR(hit.x, at.x, 1e-3f);
    EXPECT_TRUE(VecNear(normal, t->CalcNormal(hit.x, hit.z), 1e-6f));
  }
  // Segments that stop short, or pass beside the terrain, miss and leave
  // the position as it was.
  hit = Vec3(7, 7, 7);
  EXPECT_EQ(t->RayCast(Vec3(0, 50, 0), Vec3(0, 30, 0), hit, normal, 0, 0), 0);
  EXPECT_EQ(t->RayCast(Vec3(40, 50, 0), Vec3(40, -50, 0), hit, normal, 0, 0), 0);
  EXPECT_EQ(hit, Vec3(7, 7, 7));
  // The world's picks ask the terrain.
  TVec3 a = Vec3(2, 100, 1), b = Vec3(2, -100, 1);
  TPick* pick = LinePick(a, b);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->entity.Get(), t);
  EXPECT_NEAR(pick->y, t->CalcHeight(2, 1), 0.01f);
}

TEST_F(TerrainTest, EditsReachTheCollisionAtOnceAndANewScaleReplacesTheBody) {
  TTerrain* t = Make(16);
  TVec3 hit, normal;
  t->SetHeight(8, 8, 0.5f, 0);
  ASSERT_EQ(DropRay(t, 0, 0, hit, normal), 1);
  EXPECT_NEAR(hit.y, 50, 0.01f);
  Ref<TShape> oldShape = t->shape;
  EXPECT_EQ(BodiesIn(world->newtonWorld), 1);
  t->SetScale(Vec3(1, 30, 1));
  EXPECT_NE(t->shape.Get(), oldShape.Get());
  EXPECT_NE(t->terrainBody, nullptr);
  EXPECT_EQ(BodiesIn(world->newtonWorld), 1) << "the old body is destroyed";
  NewtonCollisionInfoRecord info{};
  NewtonCollisionGetInfo(oldShape->newtonCollision, &info);
  EXPECT_EQ(info.m_referenceCount, 1) << "only this test still holds the old collision";
  ASSERT_EQ(DropRay(t, 0, 0, hit, normal), 1);
  EXPECT_NEAR(hit.y, 15, 0.01f);
  t->Free();
  EXPECT_EQ(BodiesIn(world->newtonWorld), 0);
}

TEST_F(TerrainTest, LoadedHeightsLeaveNoTrenchAlongThePlusEdges) {
  // The same even height (128 / 255) from an image and from a raw file,
  // loaded into an unbuilt and into a built terrain.
  TempDir dir;
  const std::vector<uint16_t> samples(16 * 16, uint16_t(128 * 257));
  const std::vector<uint8_t> raw = assetgen::WriteHeightRaw(samples);
  const std::string rawPath = dir.Write("even.raw", std::string(raw.begin(), raw.end()));
  struct Case {
    const char* name;
    bool built;
    std::function<void(TTerrain*)> load;
  } cases[] = {{"image", false,
                [](TTerrain* t) {
                  Ref<TPixmap> grey = CreatePixmap(16, 16, PF_I8);
                  grey->ClearPixels(0xFF808080u);
                  t->SetHeightmap(grey);
                }},
               {"raw", false, [&](TTerrain* t) { ASSERT_EQ(t->LoadHeightmap(rawPath), 1); }},
               {"raw, built", true, [&](TTerrain* t) { ASSERT_EQ(t->LoadHeightmap(rawPath), 1); }}};
  const float h = 128.0f / 255.0f * 100.0f;
  for (const Case& c : cases) {
    world->Clear();
    TTerrain* t = Make(16);  // world -8..8
    if (c.built) {
      ASSERT_EQ(t->Build(8, 2), 1);
    }
    c.load(t);
    // The edge vertices hold the last column and row, in the grid and in
    // the collision.
    for (int i = 0; i <= 16; ++i) {
      EXPECT_EQ(Stored(t, 16, i), Stored(t, 15, std::min(i, 15))) << c.name << " " << i;
      EXPECT_EQ(Stored(t, i, 16), Stored(t, std::min(i, 15), 15)) << c.name << " " << i;
      EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(16, i)], Stored(t, 16, i)) << c.name << " " << i;
      EXPECT_EQ(t->newtonElevationMap[t->NewtonGridVertex(i, 16)], Stored(t, i, 16)) << c.name << " " << i;
    }
    TVec3 hit, normal;
    // Between the last mapped column (15) and the edge column (16), and the
    // same along z and in the corners.
    for (TVec3 at : {Vec3(7.75f, 0, 0), Vec3(0, 0, 7.75f), Vec3(7.9f, 0, 7.9f), Vec3(-7.9f, 0, -7.9f)}) {
      ASSERT_EQ(DropRay(t, at.x, at.z, hit, normal), 1) << c.name << " " << at.x << "," << at.z;
      EXPECT_NEAR(hit.y, h, 0.01f) << c.name << " " << at.x << "," << at.z;
    }
  }
}

// Both edges of the grid are inside the terrain (as CalcHeight has them):
// a ray straight down exactly on any edge or corner hits the surface there,
// at the height the grid gives, and so does a pick, whatever rounding the
// tile size brings.
TEST_F(TerrainTest, RaysExactlyOnEveryEdgeAndCornerHitTheSurface) {
  for (float mpt : {1.0f, 2.5f, 0.3f, 0.7f}) {
    world->Clear();
    TTerrain* t = Make(16, mpt);  // world -8 mpt .. +8 mpt
    // Rising along both axes, so each edge stands at a height of its own.
    Fill(t, [](int x, int y) { return 0.1f + 0.02f * float(x) + 0.01f * float(y); });
    const float e = 8.0f * mpt;
    for (TVec3 at : {Vec3(-e, 0, 1), Vec3(e, 0, 1), Vec3(1, 0, -e), Vec3(1, 0, e), Vec3(-e, 0, -e), Vec3(e, 0, -e),
                     Vec3(-e, 0, e), Vec3(e, 0, e)}) {
      const std::string name = std::to_string(mpt) + " m at " + std::to_string(at.x) + "," + std::to_string(at.z);
      TVec3 hit, normal;
      if (!DropRay(t, at.x, at.z, hit, normal)) {
        ADD_FAILURE() << "the ray misses " << name;
        continue;
      }
      EXPECT_NEAR(hit.y, t->CalcHeight(at.x, at.z), 0.01f) << name;
      TVec3 a = Vec3(at.x, 100, at.z), b = Vec3(at.x, -100, at.z);
      TPick* pick = LinePick(a, b);
      ASSERT_NE(pick, nullptr) << name;
      EXPECT_EQ(pick->entity.Get(), t) << name;
      EXPECT_NEAR(pick->y, t->CalcHeight(at.x, at.z), 0.01f) << name;
    }
    // A hair outside any edge is off the terrain.
    TVec3 hit, normal;
    for (TVec3 at : {Vec3(-e - 0.01f, 0, 1), Vec3(e + 0.01f, 0, 1), Vec3(1, 0, -e - 0.01f), Vec3(1, 0, e + 0.01f)})
      EXPECT_EQ(DropRay(t, at.x, at.z, hit, normal), 0) << mpt << " m at " << at.x << "," << at.z;
  }
}
