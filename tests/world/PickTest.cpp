#include <cmath>
#include <random>

#include "support/SceneGraphTestSupport.h"
#include "WorldTestSupport.h"
#include "core/Error.h"
#include "core/MathTestUtil.h"
#include "physics/Body.h"
#include "physics/BodyFunctions.h"
#include "physics/Collision.h"
#include "terrain/Terrain.h"
#include "world/LinePick.h"
#include "entity/Pivot.h"

namespace {
// A surface that reports a fixed hit (in mesh space) whenever it is asked.
class FixedHitSurface : public TSurface {
public:
  explicit FixedHitSurface(const TVec3& at) : at(at) {}
  int RayCast(const TVec3&, const TVec3&, TVec3& position, TVec3& normal, float, int) override {
    position = at;
    normal = Vec3(0, 0, -1);
    return 1;
  }
  TVec3 at;
};

// Meshes are filed in the graph at the render; picks see that registration.
class PickTest : public WorldTest {
protected:
  void TearDown() override {
    TCollision::ClearResponses();
    PickResult = nullptr;  // the latest result holds its entity
    WorldTest::TearDown();
  }
};
}  // namespace

TEST_F(PickTest, APickReportsTheNearestMeshWhereTheSegmentEntersIt) {
  // Created far-first and near-first: the nearer mesh wins either way.
  for (bool nearFirst : {false, true}) {
    world->Clear();
    TMesh *nearMesh = nullptr, *farMesh = nullptr;
    if (nearFirst) nearMesh = MakeBoxMesh(Vec3(0, 0, 5), Vec3(0.5f, 0.5f, 0.5f));
    farMesh = MakeBoxMesh(Vec3(0, 0, 8), Vec3(0.5f, 0.5f, 0.5f));
    if (!nearFirst) nearMesh = MakeBoxMesh(Vec3(0, 0, 5), Vec3(0.5f, 0.5f, 0.5f));
    world->Render(RENDER_ALL);
    TVec3 a = Vec3(0, 0, 0), b = Vec3(0, 0, 20);
    TPick* pick = LinePick(a, b);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->entity.Get(), nearMesh);
    EXPECT_TRUE(VecNear(Vec3(pick->x, pick->y, pick->z), Vec3(0, 0, 4.5f)));
    EXPECT_TRUE(VecNear(Vec3(pick->nx, pick->ny, pick->nz), Vec3(0, 0, -1)));
    EXPECT_TRUE(VecNear(b, Vec3(0, 0, 4.5f))) << "the caller's end holds the hit";
    (void)farMesh;
  }
  // An end inside a mesh: the entry point.
  TVec3 a = Vec3(0, 0, 0), b = Vec3(0, 0, 5);
  ASSERT_NE(LinePick(a, b), nullptr);
  EXPECT_TRUE(VecNear(b, Vec3(0, 0, 4.5f)));
  // Nothing on the line.
  TVec3 c = Vec3(3, 0, 0), d = Vec3(3, 0, 20);
  EXPECT_EQ(LinePick(c, d), nullptr);
  EXPECT_EQ(d, (TVec3{3, 0, 20}));
}

// Random cubes over a fine grid (some beyond it), random segments (some
// with a radius): the walk through the graph's cells finds the same nearest
// hit as testing every mesh, and stopping picks agree on whether the line is
// blocked.
TEST_F(PickTest, PicksThroughTheGraphFindWhatTestingEveryMeshFinds) {
  world->scenegraph->Fill(16, 400);
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> pos(-240, 240), y(-3, 3), unit(0, 1);
  for (int i = 0; i < 300; ++i) MakeBoxMesh(Vec3(pos(rng), y(rng), pos(rng)), Vec3(0.5f, 0.5f, 0.5f));
  world->Render(RENDER_ALL);
  int hits = 0;
  for (int i = 0; i < 400; ++i) {
    const TVec3 a = Vec3(pos(rng), y(rng), pos(rng));
    const TVec3 b = i % 5 == 0 ? Vec3(a.x + pos(rng) / 20, y(rng), a.z) : Vec3(pos(rng), y(rng), pos(rng));
    const float radius = i % 3 == 0 ? unit(rng) : 0;
    TVec3 a1 = a, b1 = b, a2 = a, b2 = b;
    Ref<TPick> walked = LinePick(a1, b1, radius);
    SceneGraphMode(0);
    Ref<TPick> tested = LinePick(a2, b2, radius);
    SceneGraphMode(1);
    ASSERT_EQ(bool(walked), bool(tested)) << "segment " << i;
    if (!walked) continue;
    ++hits;
    EXPECT_EQ(walked->entity.Get(), tested->entity.Get()) << "segment " << i;
    EXPECT_TRUE(VecNear(Vec3(walked->x, walked->y, walked->z), Vec3(tested->x, tested->y, tested->z), 1e-3f));
    TVec3 a3 = a, b3 = b, a4 = a, b4 = b;
    const int seen = PointVisible(a3, b3, radius);
    SceneGraphMode(0);
    EXPECT_EQ(seen, PointVisible(a4, b4, radius)) << "segment " << i;
    SceneGraphMode(1);
  }
  EXPECT_GT(hits, 20);
}

TEST_F(PickTest, WithinOneMeshTheNearestSurfaceHitWins) {
  TMesh* mesh = MakeBoxMesh(Vec3(0, 0, 0), Vec3(10, 10, 10));
  mesh->surfaces.Clear();
  TSurface* nearSurface = new FixedHitSurface(Vec3(0, 0, -3));
  mesh->surfaces.AddLast(nearSurface);
  mesh->surfaces.AddLast(new FixedHitSurface(Vec3(0, 0, 6)));
  world->Render(RENDER_ALL);
  TVec3 a = Vec3(0, 0, -20), b = Vec3(0, 0, 20);
  TPick* pick = LinePick(a, b);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->surface.Get(), nearSurface);
  EXPECT_FLOAT_EQ(pick->z, -3);
}

namespace {
// One large triangle across the z axis: the plane z = at + slope * y.
Ref<TSurface> Across(float at, float slope) {
  Ref<TSurface> s(new TSurface());
  for (const auto& [x, y] : {std::pair{-100.0f, -100.0f}, {-100.0f, 300.0f}, {300.0f, -100.0f}})
    s->AddVertex2(x, y, at + slope * y);
  s->AddTriangle(0, 1, 2);
  s->UpdateAABB();
  return s;
}
}  // namespace

// A wall at z = 500 with a slope just behind it: whichever is tested first,
// the nearest-hit picks report the wall's point with the wall's normal, never
// the slope's normal at the wall's point.
TEST_F(PickTest, TheNearestHitKeepsThePointAndNormalOfOneSurface) {
  const TVec3 wallNormal = Vec3(0, 0, -1);
  for (bool wallFirst : {true, false}) {
    world->Clear();
    // Within one mesh: its own ray test shortens the segment to each hit.
    TMesh* mesh = CreateMesh();
    mesh->surfaces.AddLast(Across(wallFirst ? 500 : 500.04f, wallFirst ? 0 : 0.5f));
    mesh->surfaces.AddLast(Across(wallFirst ? 500.04f : 500, wallFirst ? 0.5f : 0));
    TVec3 position, normal;
    ASSERT_EQ(mesh->RayCast(Vec3(0, 0, 0), Vec3(0, 0, 1000), position, normal, 0, 1), 1);
    EXPECT_NEAR(position.z, 500, 1e-3f);
    EXPECT_TRUE(VecNear(normal, wallNormal, 1e-4f)) << normal.ToString();
    mesh->Free();
    // Between meshes: the pick shortens the segment to each mesh's hit.
    for (bool wall : {wallFirst, !wallFirst}) {
      TMesh* m = CreateMesh();
      m->surfaces.AddLast(Across(wall ? 500 : 500.04f, wall ? 0 : 0.5f));
      m->UpdateLocalAABB();
      m->UpdateAABB();
    }
    world->Render(RENDER_ALL);
    for (int graph : {1, 0}) {
      SceneGraphMode(graph);
      TVec3 a = Vec3(0, 0, 0), b = Vec3(0, 0, 1000);
      TPick* pick = LinePick(a, b);
      ASSERT_NE(pick, nullptr);
      EXPECT_NEAR(pick->z, 500, 1e-3f);
      EXPECT_TRUE(VecNear(Vec3(pick->nx, pick->ny, pick->nz), wallNormal, 1e-4f))
          << "wall first " << wallFirst << " graph " << graph;
    }
    SceneGraphMode(1);
  }
}

TEST_F(PickTest, CollisionTypesHiddenEntitiesAndFiltersLetTheLinePass) {
  TMesh* mesh = MakeBoxMesh(Vec3(0, 0, 5), Vec3(0.5f, 0.5f, 0.5f));
  mesh->SetCollisionType(2, 0);
  world->Render(RENDER_ALL);
  TCollision::SetResponse(1, 3, 1);
  auto hits = [](int type, PickFilterFunc filter = nullptr) {
    TVec3 a = Vec3(0, 0, 0), b = Vec3(0, 0, 20);
    return LinePick(a, b, 0, type, filter) != nullptr;
  };
  EXPECT_TRUE(hits(0));   // no filtering
  EXPECT_FALSE(hits(1));  // 1 and 2 do not collide
  // A material's collision type stands in for the mesh's.
  Ref<TMaterial> matl(new TMaterial());
  matl->collisionType = 3;
  mesh->GetSurface(1)->material = matl;
  EXPECT_TRUE(hits(1));
  EXPECT_FALSE(hits(1, [](TEntity*) { return 0; }));
  mesh->Hide();
  EXPECT_FALSE(hits(0));
  mesh->Show();
  EXPECT_TRUE(hits(0));
}

// A pick sees every entity where it is now, also between a move (or a show,
// or its making) and the next render.
TEST_F(PickTest, APickSeesEntitiesWhereTheyAreSinceTheLastRender) {
  const TVec3 half = Vec3(0.5f, 0.5f, 0.5f);
  TMesh* cube = MakeBoxMesh(Vec3(80, 0, 40), half);
  world->Render(RENDER_ALL);
  // Into the next column: the segment crosses the old cell's column far
  // from the cube's row.
  cube->SetPosition(Vec3(83, 0, 40));
  TVec3 a = Vec3(81, 0, 132.3f), b = Vec3(84, 0, -5.7f);
  TPick* pick = LinePick(a, b);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->entity.Get(), cube);
  EXPECT_NEAR(pick->z, 40.5f, 1e-3f);  // through its +Z face
  // Gone from where it was.
  cube->SetPosition(Vec3(300, 0, 40));
  a = Vec3(83, 0, 0);
  b = Vec3(83, 0, 100);
  EXPECT_EQ(LinePick(a, b), nullptr);
  // Made, hidden and shown again since the last render.
  TMesh* made = MakeBoxMesh(Vec3(-300, 0, 0), half);
  auto across = [] {
    TVec3 p = Vec3(-300, 0, -10), q = Vec3(-300, 0, 10);
    TPick* hit = LinePick(p, q);
    return hit ? hit->entity.Get() : nullptr;
  };
  EXPECT_EQ(across(), made);
  made->Hide();
  EXPECT_EQ(across(), nullptr);
  made->Show();
  EXPECT_EQ(across(), made);
}

TEST_F(PickTest, PointVisibleStopsAtTheFirstHitAndRestoresTheSwitches) {
  MakeBoxMesh(Vec3(0, 0, 5), Vec3(0.5f, 0.5f, 0.5f));
  world->Render(RENDER_ALL);
  PickAbort = 7;
  PickClosestPoint = 9;
  TVec3 a = Vec3(0, 0, 0), b = Vec3(0, 0, 20);
  EXPECT_EQ(PointVisible(a, b), 0);
  EXPECT_TRUE(VecNear(b, Vec3(0, 0, 4.5f)));
  EXPECT_EQ(PickAbort, 0);
  EXPECT_EQ(PickClosestPoint, 1);
  TVec3 c = Vec3(2, 0, 0), d = Vec3(2, 0, 20);
  EXPECT_EQ(PointVisible(c, d), 1);
  TPivot* p1 = CreatePivot();
  TPivot* p2 = CreatePivot();
  p2->SetPosition(Vec3(0, 0, 20));
  EXPECT_EQ(EntityVisible(p1, p2), 0);
  p2->SetPosition(Vec3(0, 3, 20));
  EXPECT_EQ(EntityVisible(p1, p2), 1);
}

TEST_F(PickTest, EntityPickLooksAlongTheEntitysZAxisAndPicksWorkWithoutTheGraph) {
  TMesh* mesh = MakeBoxMesh(Vec3(0, 0, 5), Vec3(0.5f, 0.5f, 0.5f));
  world->Render(RENDER_ALL);
  TPivot* eye = CreatePivot();
  TPick* pick = EntityPick(eye, 10);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->entity.Get(), mesh);
  EXPECT_EQ(EntityPick(eye, 4), nullptr);
  eye->SetRotation(Vec3(0, 90, 0));  // now facing +X
  EXPECT_EQ(EntityPick(eye, 10), nullptr);
  // Without the graph every mesh is tested, whatever was filed.
  eye->SetRotation(Vec3(0, 0, 0));
  mesh->SetPosition(Vec3(0, 0, 7));
  SceneGraphMode(0);
  pick = EntityPick(eye, 10);
  ASSERT_NE(pick, nullptr);
  EXPECT_FLOAT_EQ(pick->z, 6.5f);
  SceneGraphMode(1);
  // A terrain without a height field is asked and is not hit.
  new TTerrain();
  pick = EntityPick(eye, 10);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->entity.Get(), mesh);
}

namespace {
std::vector<NewtonWorldConvexCastReturnInfo>& Scripted() {
  static std::vector<NewtonWorldConvexCastReturnInfo> contacts;
  return contacts;
}
NewtonWorldConvexCastReturnInfo Contact(float y, float ny, float nx) {
  NewtonWorldConvexCastReturnInfo c{};
  c.point1 = y;
  c.normal0 = nx;
  c.normal1 = ny;
  return c;
}
}  // namespace

TEST_F(PickTest, ThePhysicsPickReportsTheHighestWalkableContact) {
  auto saved = NewtonWorldConvexCast;
  NewtonWorldConvexCast = [](const NewtonWorld*, const float*, const float*, const NewtonCollision*, float*, void*,
                             NewtonWorldRayPrefilterCallback, NewtonWorldConvexCastReturnInfo* out, int max) {
    int n = 0;
    for (const auto& c : Scripted())
      if (n < max) out[n++] = c;
    return n;
  };
  const float s45 = std::sin(45.0f * 3.14159265f / 180);
  const float s44 = std::sin(46.0f * 3.14159265f / 180);  // a 44-degree slope
  struct Case {
    std::vector<NewtonWorldConvexCastReturnInfo> contacts;
    bool hit;
    float y;
  } cases[] = {
      {{Contact(1, 1.0000001f, 0)}, true, 1},              // flat ground, rounded above 1
      {{Contact(1, 1, 0), Contact(3, s45 - 0.01f, 0.72f)}, true, 1},  // 45.7 degrees: too steep
      {{Contact(1, 1, 0), Contact(2, s44, 0.69f)}, true, 2},           // walkable and higher
      {{Contact(5, 0, 1)}, false, 0},                                  // a wall
      {{}, false, 0},
  };
  TVec3 a = Vec3(0, 10, 0), b = Vec3(0, -10, 0);
  for (const Case& c : cases) {
    Scripted() = c.contacts;
    TPick* pick = NewtonLinePick(a, b, nullptr, 1);
    EXPECT_EQ(pick != nullptr, c.hit);
    if (pick && c.hit) {
      EXPECT_FLOAT_EQ(pick->y, c.y);
    }
  }
  // Collision type 0: no cast at all.
  Scripted() = {Contact(1, 1, 0)};
  EXPECT_EQ(NewtonLinePick(a, b, nullptr, 0), nullptr);
  NewtonWorldConvexCast = saved;
}

TEST_F(PickTest, ThePhysicsRayPickFindsTheNearestBody) {
  TCollision::SetResponse(1, 1, 1);
  auto box = [&](const TVec3& p) {
    TBody* body = CreateBodyBox(1, 1, 1);
    body->SetPosition(p);
    body->SetCollisionType(1, 0);
    return body;
  };
  TBody* nearBody = box(Vec3(0, 0, 5));
  TBody* farBody = box(Vec3(0, 0, 9));
  TVec3 a = Vec3(0, 0, 0), b = Vec3(0, 0, 20);
  TPick* pick = NewtonLinePick2(a, b, 0, 1);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->entity.Get(), nearBody);
  EXPECT_NEAR(pick->z, 4.5f, 1e-3f);
  nearBody->Hide();
  pick = NewtonLinePick2(a, b, 0, 1);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->entity.Get(), farBody);
  EXPECT_EQ(NewtonLinePick2(a, b, 0, 2), nullptr);  // 1 and 2 do not collide
}

TEST_F(PickTest, ThePhysicsRayPickReadsConesAndEllipsoidsWhereTheyAre) {
  // A cone of radius 8 and height 20 standing on the origin (apex up), and
  // a ball of radius 20 scaled (2, 1, 1) into an ellipsoid at x = 200; rays
  // straight down meet their closed forms.
  TCollision::SetResponse(1, 1, 1);
  TBody* cone = CreateBodyCone(8, 20);
  cone->SetCollisionType(1, 0);
  TBody* egg = CreateBodySphere(20);
  egg->SetScale(Vec3(2, 1, 1));
  egg->SetPosition(Vec3(200, 0, 0));
  egg->SetCollisionType(1, 0);
  struct Case {
    float x, z;
    bool onCone;
  } cases[] = {{0.5f, 0.3f, true}, {3, -2, true}, {-5, 1, true}, {6.5f, 2, true},
               {210, 3, false}, {175, -8, false}, {235, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
    double y, n[3];
    if (c.onCone) {
      const double rho = std::hypot(c.x, c.z), slant = std::sqrt(20.0 * 20 + 8 * 8);
      y = 10 - 20 * rho / 8;
      n[0] = 20 * c.x / rho / slant, n[1] = 8 / slant, n[2] = 20 * c.z / rho / slant;
    } else {
      const double dx = c.x - 200.0;
      y = 20 * std::sqrt(1 - (dx / 40) * (dx / 40) - (c.z / 20.0) * (c.z / 20.0));
      const double g[3] = {dx / 1600, y / 400, c.z / 400.0}, len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
      for (int k = 0; k < 3; ++k) n[k] = g[k] / len;
    }
    TVec3 a = Vec3(c.x, 60, c.z), b = Vec3(c.x, -60, c.z);
    TPick* pick = NewtonLinePick2(a, b, 0, 1);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->entity.Get(), c.onCone ? cone : egg);
    EXPECT_NEAR(pick->y, y, 1e-3);
    EXPECT_NEAR(pick->nx, n[0], 1e-4);
    EXPECT_NEAR(pick->ny, n[1], 1e-4);
    EXPECT_NEAR(pick->nz, n[2], 1e-4);
  }
}
