// Entities whose world box is not finite (a NaN or infinite position, or a
// zero-scaled parent) among ordinary ones: they may be unfindable, but they
// never hide another entity from a camera or from a line pick.
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/SceneGraphTestSupport.h"
#include "world/WorldTestSupport.h"
#include "core/MathTestUtil.h"
#include "core/TForm.h"
#include "world/LinePick.h"
#include "entity/Pivot.h"

namespace {
int NoteVisible(Object* o, Object*, int) {
  Seen().push_back(o);
  return 0;
}

bool FiniteBox(const TAABB& b) {
  for (float v : {b.x0, b.y0, b.z0, b.x1, b.y1, b.z1})
    if (!std::isfinite(v)) return false;
  return true;
}

// The nearest hit of a..b among the shown meshes with finite boxes, each
// tested on its own (a hit at a point that is not finite does not count).
struct Hit {
  TMesh* mesh = nullptr;
  TVec3 at;
  double distance = 0;
};
Hit BruteForcePick(const std::vector<TMesh*>& meshes, const TVec3& a, const TVec3& b) {
  Hit best;
  for (TMesh* m : meshes) {
    if (m->Hidden() || !FiniteBox(m->aabb)) continue;
    const TVec3 p0 = TFormPointm(a, nullptr, &m->mat), p1 = TFormPointm(b, nullptr, &m->mat);
    TVec3 position, normal;
    if (!m->RayCast(p0, p1, position, normal, 0, 1)) continue;
    const TVec3 at = TFormPointm(position, &m->mat, nullptr);
    if (!(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z))) continue;
    const double d = std::hypot(double(at.x) - a.x, double(at.y) - a.y, double(at.z) - a.z);
    if (!best.mesh || d < best.distance) best = Hit{m, at, d};
  }
  return best;
}
}  // namespace

// Unit cubes over a grid of 8 x 8 cells of 50 units, many in and beyond the
// corner cell where a NaN box lands, with cubes at NaN, infinite and 1e30
// positions, NaN heights and under zero-scaled parents, made, moved and
// freed at random. After each render: a camera seeing a random box is
// handed every shown cube with a finite box that meets it, a line pick
// reports what testing every such cube by itself finds, and every cell's
// box is finite.
TEST_F(WorldTest, EntitiesWithoutAFiniteBoxHideNoOtherFromCamerasOrPicks) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(8, 400);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  int picksHit = 0, seenChecked = 0;
  for (unsigned seed : {1u, 2u, 3u}) {
    world->Clear();
    Ref<BoxViewCamera> camera(new BoxViewCamera());
    camera->projMode = 0;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-260, 260), corner(-320, -140), y(-3, 3), unit(0, 1);
    std::vector<TMesh*> good, bad;
    std::vector<TPivot*> parents;
    auto place = [&] {
      return rng() % 3 == 0 ? Vec3(corner(rng), y(rng), corner(rng)) : Vec3(pos(rng), y(rng), pos(rng));
    };
    // A cube without a finite box, or (kind 3) one far out at 1e30.
    auto spoil = [&](TMesh* m) {
      switch (rng() % 6) {
        case 0: m->SetPosition(Vec3(nan, nan, nan)); break;
        case 1: m->SetPosition(Vec3(nan, 0, corner(rng))); break;
        case 2: m->SetPosition(Vec3(rng() % 2 ? inf : -inf, 0, corner(rng))); break;
        case 3: m->SetPosition(Vec3(rng() % 2 ? 1e30f : -1e30f, y(rng), rng() % 2 ? 1e30f : -1e30f)); break;
        case 4: m->SetPosition(Vec3(corner(rng), nan, corner(rng))); break;
        default: {
          TPivot* parent = CreatePivot();
          parent->SetPosition(place());
          parent->SetScale(Vec3(0, 0, 0));
          parents.push_back(parent);
          m->SetParent(parent, 0);
          m->SetPosition(Vec3(1, 0, 1));
          break;
        }
      }
    };
    // Bad cubes first into the empty grid, then the good ones after them.
    for (int i = 0; i < 6; ++i) {
      bad.push_back(MakeBoxMesh(place(), Vec3(0.5f, 0.5f, 0.5f)));
      spoil(bad.back());
    }
    world->Render(RENDER_ALL);
    for (int i = 0; i < 120; ++i) good.push_back(MakeBoxMesh(place(), Vec3(0.5f, 0.5f, 0.5f)));
    for (int round = 0; round < 40; ++round) {
      for (int op = 0; op < 12; ++op) {
        const int kind = int(rng() % 6);
        if (kind == 0) {
          // A bad cube made first in its cell, before the good ones filed there.
          TMesh* m = MakeBoxMesh(place(), Vec3(0.5f, 0.5f, 0.5f));
          spoil(m);
          bad.push_back(m);
        } else if (kind == 1 && !bad.empty()) {
          const size_t i = rng() % bad.size();
          bad[i]->Free();
          bad.erase(bad.begin() + long(i));
        } else if (kind == 2 && !bad.empty()) {
          // A bad cube becomes good again (its parent let go).
          TMesh* m = bad[rng() % bad.size()];
          m->SetParent(nullptr, 0);
          m->SetScale(Vec3(1, 1, 1));
          m->SetPosition(place());
        } else if (kind == 3 && !bad.empty()) {
          spoil(bad[rng() % bad.size()]);
        } else {
          good[rng() % good.size()]->SetPosition(place());
        }
      }
      world->Render(RENDER_ALL);
      ASSERT_EQ(CheckSceneGraph(g), "") << "seed " << seed << " round " << round;
      std::vector<TMesh*> all = good;
      all.insert(all.end(), bad.begin(), bad.end());
      for (int q = 0; q < 10; ++q) {
        // A camera seeing a box (now and then one reaching far beyond the grid).
        const float x = pos(rng), z = pos(rng), w = 20 + unit(rng) * 200;
        camera->view = q % 4 == 0 ? Box(-1e31f, -10, -1e31f, 1e31f, 10, 1e31f) : Box(x, -10, z, x + w, 10, z + w);
        Seen().clear();
        g->ForEachVisibleNodeDo(camera, NoteVisible, nullptr);
        const std::set<Object*> seen(Seen().begin(), Seen().end());
        for (TMesh* m : all)
          if (FiniteBox(m->aabb) && m->aabb.Intersects(camera->view, 0)) {
            ASSERT_TRUE(seen.count(m)) << "seed " << seed << " round " << round << ": a cube at "
                                       << m->mat.Translation().ToString() << " is hidden";
            ++seenChecked;
          }
        // A line pick, mostly aimed through a cube.
        TVec3 a = place(), b = place();
        if (rng() % 3 != 0) {
          const TVec3 t = good[rng() % good.size()]->mat.Translation();
          b = Vec3(a.x + (t.x - a.x) * 1.5f, t.y + y(rng) / 6, a.z + (t.z - a.z) * 1.5f);
        }
        const TVec3 from = a, to = b;
        const Hit expected = BruteForcePick(all, a, b);
        // Through the graph, and by the walk over every mesh that a world
        // without it makes (which meets the bad cubes too).
        for (int graph : {1, 0}) {
          world->usescenegraph = graph;
          TVec3 end = to;
          TPick* pick = LinePick(a, end);
          world->usescenegraph = 1;
          ASSERT_EQ(pick != nullptr, expected.mesh != nullptr) << "seed " << seed << " round " << round << " graph "
                                                                << graph << " segment " << from.ToString() << " to "
                                                                << to.ToString();
          if (!pick) continue;
          ++picksHit;
          const TVec3 at = Vec3(pick->x, pick->y, pick->z);
          ASSERT_TRUE(VecNear(at, expected.at, 1e-3f))
              << "graph " << graph << ": " << at.ToString() << " vs " << expected.at.ToString();
        }
      }
      // Every non-empty cell's box is finite once refitted.
      g->Update();
      for (int cx = 0; cx < g->resolution; ++cx)
        for (int cz = 0; cz < g->resolution; ++cz) {
          const TSceneCell* c = g->Cell(cx, cz);
          if (c->countnodes() > 0) {
            ASSERT_TRUE(FiniteBox(c->aabb)) << "cell " << cx << "," << cz << " " << c->aabb.MinExtent().ToString() << c->aabb.MaxExtent().ToString();
          }
        }
    }
    // With the bad cubes gone, every cell's box covers its cubes again.
    for (TMesh* m : bad) m->Free();
    world->Render(RENDER_ALL);
    EXPECT_EQ(CheckSceneGraph(g, true), "");
    for (TPivot* p : parents) p->Free();
    camera->Free();
  }
  EXPECT_GT(seenChecked, 1000);
  EXPECT_GT(picksHit, 50);
  PickResult = nullptr;
}
