// Picks that stop at the first hit (PointVisible) still test every terrain,
// and picks that go on test every mesh on the line up to the nearest hit.
#include "support/SceneGraphTestSupport.h"
#include "WorldTestSupport.h"
#include "terrain/Terrain.h"
#include "world/LinePick.h"

namespace {
// A terrain whose ground is the plane y = 0; it counts the ray tests it gets.
class FlatTerrain : public TTerrain {
public:
  int RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float, int) override {
    ++tests;
    if ((p0.y > 0) == (p1.y > 0)) return 0;
    const float t = p0.y / (p0.y - p1.y);
    position = Vec3(p0.x + (p1.x - p0.x) * t, 0, p0.z + (p1.z - p0.z) * t);
    normal = Vec3(0, 1, 0);
    return 1;
  }
  int tests = 0;
};

int meshesSeen = 0;
int CountMeshes(TEntity* e) {
  if (e->AsMesh()) ++meshesSeen;
  return 1;
}
}  // namespace

TEST_F(WorldTest, AStoppingPickEndsAtTheFirstMeshHitButTestsEveryTerrain) {
  // A line from (x, 5, 0) down to (x, -5, 400) crossing the ground at z = 200,
  // two meshes on it in one cell (and one more further on), and two
  // terrains. The far mesh of the cell is filed first, so the walk through
  // the cell meets it first: a stopping pick ends there, a full pick goes on
  // to the nearer one, and with its end pulled back to that hit, not on to
  // the cells beyond.
  MakeBoxMesh(Vec3(0, 4.5f, 20), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  MakeBoxMesh(Vec3(0, 4.75f, 10), Vec3(1, 1, 1));
  MakeBoxMesh(Vec3(0, -2.5f, 300), Vec3(1, 1, 1));
  FlatTerrain* t1 = new FlatTerrain();
  FlatTerrain* t2 = new FlatTerrain();
  world->Render(RENDER_ALL);
  struct Case {
    bool stop;         // PointVisible instead of LinePick
    float x;           // 10: the line passes beside the meshes
    int meshesTested;  // meshes the filter was asked about
    float hitZ;        // where the line is stopped
  } cases[] = {{false, 0, 2, 9.5f}, {true, 0, 1, 19.5f}, {true, 10, 0, 200}, {false, 10, 0, 200}};
  for (const Case& c : cases) {
    meshesSeen = 0;
    t1->tests = t2->tests = 0;
    TVec3 a = Vec3(c.x, 5, 0), b = Vec3(c.x, -5, 400);
    if (c.stop) {
      EXPECT_EQ(PointVisible(a, b, 0, 0, CountMeshes), 0);
    } else {
      ASSERT_NE(LinePick(a, b, 0, 0, CountMeshes), nullptr);
    }
    EXPECT_NEAR(b.z, c.hitZ, 1e-3f) << c.stop << " " << c.x;
    EXPECT_EQ(meshesSeen, c.meshesTested) << c.stop << " " << c.x;
    EXPECT_EQ(t1->tests, 1);
    EXPECT_EQ(t2->tests, 1) << "every terrain is tested, whatever the one before returned";
  }
  EXPECT_EQ(PickAbort, 0);
  PickResult = nullptr;
}
