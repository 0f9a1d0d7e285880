#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/SceneGraphTestSupport.h"
#include "world/WorldTestSupport.h"
#include "core/Error.h"
#include "render/Light.h"
#include "world/Renderer.h"

namespace {
std::vector<Object*>& Found() {
  static std::vector<Object*> found;
  return found;
}
int Collect(Object* o, Object*) {
  Found().push_back(o);
  return 1;
}
int CollectVisible(Object* o, Object*, int) {
  Found().push_back(o);
  return 0;
}
std::vector<Object*> Query(TSceneGraph* g, const TAABB& box, int id = -1) {
  Found().clear();
  g->ForEachNodeInAABBDo(box, Collect, nullptr, id);
  return Found();
}
bool Has(const std::vector<Object*>& v, Object* o) { return std::find(v.begin(), v.end(), o) != v.end(); }
}  // namespace

TEST(SceneGraph, FillLaysTheGridAndMapsPointsToCells) {
  Ref<TSceneGraph> g(CreateSceneGraph(50, 4096));
  EXPECT_EQ(g->grid.size(), 2500u);
  EXPECT_FLOAT_EQ(g->cellsize, 81.92f);
  EXPECT_FLOAT_EQ(g->Cell(0, 0)->bounds.x0, -2048.0f);
  EXPECT_NEAR(g->Cell(0, 0)->bounds.x1, -1966.08f, 1e-3f);
  EXPECT_FLOAT_EQ(g->Cell(25, 25)->bounds.x0, 0.0f);
  EXPECT_NEAR(g->Cell(25, 25)->bounds.z1, 81.92f, 1e-4f);
  EXPECT_NEAR(g->Cell(49, 0)->bounds.x1, 2048.0f, 1e-3f);
  EXPECT_EQ(g->Cell(3, 4)->aabb, g->Cell(3, 4)->bounds);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, z;
    int cx, cz;
  } cases[] = {{100, -100, 26, 23}, {5000, -5000, 49, 0}, {2048, 2048, 49, 49}, {-2048, -2048, 0, 0},
               {0, 0, 25, 25},     {nan, 10, 0, 25},      {nan, nan, 0, 0},      {-1e30f, 1e30f, 0, 49}};
  for (const Case& c : cases) {
    TSceneCell* cell = g->GetCellAtPoint(c.x, c.z);
    EXPECT_EQ(cell->x, c.cx) << c.x << "," << c.z;
    EXPECT_EQ(cell->z, c.cz) << c.x << "," << c.z;
  }
  // A resolution of 0 or less still gives a grid to index.
  g->Fill(0, 100);
  EXPECT_EQ(g->resolution, 1);
  EXPECT_EQ(g->GetCellAtPoint(1e9f, nan), g->Cell(0, 0));
  g->Fill(-5, 100);
  EXPECT_EQ(g->resolution, 1);
  g->Free();
  EXPECT_TRUE(g->grid.empty());
  EXPECT_THROW(g->GetCellAtPoint(0, 0), FatalError);
}

namespace {
// How far the segment a..b comes to the box, measured per axis (the most by
// which a point of it lies outside the box on any axis). Along the segment
// that is the largest of seven linear functions of its parameter t (how far
// past each of the six faces, and 0), so its least value on 0..1 lies at an
// end or where two of them cross: each of those is tried.
double SegmentGap(const TVec3& a, const TVec3& b, const TAABB& box) {
  const double from[3] = {a.x, a.y, a.z}, step[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  const double lo[3] = {box.x0, box.y0, box.z0}, hi[3] = {box.x1, box.y1, box.z1};
  double at0[7] = {0}, slope[7] = {0};  // the last stays 0: inside, the gap is 0
  for (int k = 0; k < 3; ++k) {
    at0[2 * k] = lo[k] - from[k];
    slope[2 * k] = -step[k];
    at0[2 * k + 1] = from[k] - hi[k];
    slope[2 * k + 1] = step[k];
  }
  auto gap = [&](double t) {
    double g = 0;
    for (int j = 0; j < 7; ++j) g = std::max(g, at0[j] + slope[j] * t);
    return g;
  };
  double least = std::min(gap(0), gap(1));
  for (int i = 0; i < 7; ++i)
    for (int j = i + 1; j < 7; ++j)
      if (slope[i] != slope[j]) {
        const double t = (at0[j] - at0[i]) / (slope[i] - slope[j]);
        if (t > 0 && t < 1) least = std::min(least, gap(t));
      }
  return least;
}

std::vector<Object*> Along(TSceneGraph* g, const TVec3& a, const TVec3& b, float radius, int id = -1) {
  Found().clear();
  g->ForEachNodeAlongLineDo(a, b, radius, Collect, nullptr, id);
  return Found();
}
}  // namespace

// Meshes (id 0) and lights (id 1) are made, moved far and a little, hidden,
// shown and freed at random; after each render the graph's structure is
// checked, and its box, visible and line queries are compared with a brute
// force over every entity and cell.
TEST_F(WorldTest, RandomOperationsKeepTheGraphConsistentAndQueriesMatchBruteForce) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(8, 400);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> pos(-260, 260), half(0.1f, 60), y(-50, 50), nudge(-4, 4), unit(0, 1);
  std::vector<Ref<TEntity>> live;
  Ref<BoxViewCamera> camera(new BoxViewCamera());
  camera->projMode = 0;
  int queriesChecked = 0;
  for (int op = 0; op < 100000; ++op) {
    const int kind = int(rng() % 100);
    if (kind < 20 || live.size() < 5) {
      if (live.size() >= 300) continue;
      const TVec3 p = Vec3(pos(rng), y(rng), pos(rng));
      const TVec3 h = Vec3(half(rng), half(rng), half(rng));
      if (rng() % 8 == 0) {
        TLight* light = new TLight();
        light->projMode = 0;
        light->localAABB = Box(-h.x, -h.y, -h.z, h.x, h.y, h.z);
        light->SetPosition(p);
        live.push_back(light);
      } else {
        live.push_back(MakeBoxMesh(p, h));
      }
    } else if (kind < 40) {
      live[rng() % live.size()]->SetPosition(Vec3(pos(rng), y(rng), pos(rng)));
    } else if (kind < 55) {
      // A small move mostly keeps the entity in its cells.
      TEntity* e = live[rng() % live.size()];
      const TVec3 p = e->mat.Translation();
      e->SetPosition(Vec3(p.x + nudge(rng), p.y + nudge(rng), p.z + nudge(rng)));
    } else if (kind < 65) {
      TEntity* e = live[rng() % live.size()];
      if (e->Hidden()) {
        e->Show();
      } else {
        e->Hide();
      }
    } else if (kind < 75) {
      const size_t i = rng() % live.size();
      live[i]->Free();
      live.erase(live.begin() + long(i));
    } else {
      world->Render(RENDER_ALL);
      if (op % 5 == 0) {
        ASSERT_EQ(CheckSceneGraph(g, true), "") << "op " << op;
      }
      // After a render every shown entity is filed under its current box.
      const float x = pos(rng), z = pos(rng);
      const TAABB box = Box(x, y(rng) - 40, z, x + half(rng) * 2, 60, z + half(rng) * 2);
      const int id = int(rng() % 3) - 1;
      std::vector<Object*> found;
      std::set<Object*> expected;
      switch (op % 3) {
        case 0:  // a box query of id -1, 0 or 1
          found = Query(g, box, id);
          for (TEntity* e : live)
            if (!e->Hidden() && e->aabb.Intersects(box, 0) && (id == -1 || e->sceneGraphID == id)) expected.insert(e);
          break;
        case 1: {  // a camera seeing the box: the shown nodes of the cells whose boxes it meets
          camera->view = box;
          Found().clear();
          g->ForEachVisibleNodeDo(camera, CollectVisible, nullptr);
          found = Found();
          // The traversal refitted the cells it looked at; the rest are
          // refitted now, and none of them may meet the view.
          g->Update();
          size_t cellsInView = 0;
          for (int cx = 0; cx < g->resolution; ++cx)
            for (int cz = 0; cz < g->resolution; ++cz) {
              TSceneCell* c = g->Cell(cx, cz);
              if (c->countnodes() > 0 && box.Intersects(c->aabb, 0)) ++cellsInView;
            }
          for (TEntity* e : live) {
            if (e->Hidden() || !e->node) continue;
            for (TSceneCell* c : e->node->cells())
              if (box.Intersects(c->aabb, 0)) expected.insert(e);
          }
          ASSERT_EQ(g->visiblelist.size(), cellsInView) << "op " << op;
          break;
        }
        default: {  // a segment, sometimes with a radius: what it surely meets must be found, and
                    // nothing it surely misses
          const TVec3 a = Vec3(pos(rng) * 1.2f, y(rng), pos(rng) * 1.2f);
          const TVec3 b = rng() % 4 == 0 ? Vec3(a.x, y(rng), pos(rng)) : Vec3(pos(rng) * 1.2f, y(rng), pos(rng) * 1.2f);
          const float radius = rng() % 2 ? 0 : unit(rng) * 10;
          found = Along(g, a, b, radius, id);
          for (TEntity* e : live) {
            if (e->Hidden() || (id != -1 && e->sceneGraphID != id)) continue;
            const double gap = SegmentGap(a, b, e->aabb);
            if (gap < radius - 0.01) expected.insert(e);
            if (std::fabs(gap - radius) <= 0.01)
              found.erase(std::remove(found.begin(), found.end(), e), found.end());  // on the edge: either way
          }
          break;
        }
      }
      std::set<Object*> distinct(found.begin(), found.end());
      ASSERT_EQ(distinct.size(), found.size()) << "a node was handed out twice at op " << op;
      ASSERT_EQ(distinct, expected) << "query " << op % 3 << " at op " << op;
      ++queriesChecked;
    }
    if (op % 97 == 0) {
      ASSERT_EQ(CheckSceneGraph(g), "") << "op " << op;
    }
  }
  world->Render(RENDER_ALL);
  EXPECT_EQ(CheckSceneGraph(g, true), "");
  EXPECT_GT(queriesChecked, 10000);
  camera->Free();
}

TEST_F(WorldTest, CellBoxesGrowOnInsertAndRefitOnlyWhenARemovalTouchedThem) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(4, 400);  // cells of 100 units; cell (2, 2) spans 0..100
  TMesh* a = MakeBoxMesh(Vec3(50, 0, 50), Vec3(10, 10, 10));
  world->Render(RENDER_ALL);
  TSceneCell* cell = g->Cell(2, 2);
  // Filing grows the cell's box; the refit publishes it.
  EXPECT_TRUE(cell->updatequeued());
  g->Update();
  EXPECT_EQ(cell->aabb, Box(40, -10, 40, 60, 10, 60));
  TLight* light = new TLight();  // id 1 joins the same cell and grows its box
  light->projMode = 0;
  light->localAABB = Box(-5, -5, -5, 5, 5, 5);
  light->SetPosition(Vec3(70, 30, 70));
  TMesh* inner = MakeBoxMesh(Vec3(50, 0, 50), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  g->Update();
  EXPECT_EQ(cell->aabb, Box(40, -10, 40, 75, 35, 75));
  EXPECT_EQ(cell->countnodes(), 3);
  EXPECT_TRUE(!cell->Items(0).empty() && !cell->Items(1).empty());
  EXPECT_TRUE(Has(Query(g, Box(60, 20, 60, 80, 40, 80), 1), light));
  EXPECT_TRUE(Query(g, Box(60, 20, 60, 80, 40, 80), 0).empty());

  inner->node->Free();  // strictly inside: nothing to refit
  EXPECT_FALSE(cell->updatequeued());
  light->node->Free();  // touched the box: a full refit is queued
  EXPECT_TRUE(cell->updatequeued());
  EXPECT_EQ(cell->fullupdate(), 1);
  EXPECT_TRUE(cell->Items(1).empty());
  g->Update();
  EXPECT_EQ(cell->aabb, Box(40, -10, 40, 60, 10, 60));
  a->node->Free();  // the last node: the cell leaves the non-empty list unqueued
  EXPECT_EQ(cell->countnodes(), 0);
  EXPECT_FALSE(cell->nonemptylisted());
  EXPECT_FALSE(cell->updatequeued());
  EXPECT_FALSE(g->nonemptycells.Contains(cell));
  light->Free();
}

TEST_F(WorldTest, EdgeCellsReachObjectsBeyondTheCoveredSquare) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(4, 400);
  TMesh* far = MakeBoxMesh(Vec3(900, 0, -900), Vec3(5, 5, 5));
  world->Render(RENDER_ALL);
  g->Update();
  TSceneCell* corner = g->Cell(3, 0);
  ASSERT_EQ(far->node->cells().size(), 1u);
  EXPECT_EQ(far->node->cells()[0], corner);
  // The outer faces are not clipped to the square, so a camera that sees the
  // object sees its cell too; inner faces are.
  EXPECT_FLOAT_EQ(corner->aabb.x1, 905);
  EXPECT_FLOAT_EQ(corner->aabb.z0, -905);
  TMesh* inner = MakeBoxMesh(Vec3(-50, 0, -50), Vec3(80, 5, 80));
  world->Render(RENDER_ALL);
  g->Update();
  EXPECT_FLOAT_EQ(g->Cell(1, 1)->aabb.x0, -100);
  EXPECT_FLOAT_EQ(g->Cell(1, 1)->aabb.x1, 0);
  Ref<BoxViewCamera> camera(new BoxViewCamera());
  camera->projMode = 0;
  camera->view = Box(850, -10, -950, 950, 10, -850);
  Found().clear();
  g->ForEachVisibleNodeDo(camera, CollectVisible, nullptr);
  EXPECT_EQ(Found(), std::vector<Object*>{far});
  EXPECT_TRUE(Has(Query(g, Box(800, -1, -1000, 1000, 1, -800)), far));
  (void)inner;
  camera->Free();
}

TEST_F(WorldTest, TraversalsHandEachShownNodeOnceAndStopWhenAsked) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(4, 400);
  TMesh* wide = MakeBoxMesh(Vec3(0, 0, 0), Vec3(150, 1, 150));  // spans 16 cells
  TMesh* small = MakeBoxMesh(Vec3(10, 0, 10), Vec3(1, 1, 1));
  TMesh* hidden = MakeBoxMesh(Vec3(20, 0, 20), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  hidden->node->Hide();
  const TAABB all = Box(-500, -500, -500, 500, 500, 500);
  std::vector<Object*> found = Query(g, all);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_TRUE(Has(found, wide) && Has(found, small));
  EXPECT_EQ(g->Cell(2, 2)->countnodes(), 3);  // a hidden node still counts
  // A callback returning 0 ends the traversal at once.
  static int calls;
  calls = 0;
  g->ForEachNodeInAABBDo(all, [](Object*, Object*) { return ++calls, 0; }, nullptr, -1);
  EXPECT_EQ(calls, 1);
  // Only the asked id's lists are walked.
  EXPECT_TRUE(Query(g, all, 1).empty());
  EXPECT_EQ(Query(g, all, 0).size(), 2u);
  // Touching boxes count.
  EXPECT_TRUE(Has(Query(g, Box(11, 1, 11, 12, 2, 12)), small));
  // The visible traversal hands every shown node once, whatever its cells.
  Ref<BoxViewCamera> camera(new BoxViewCamera());
  camera->projMode = 0;
  Found().clear();
  g->ForEachVisibleNodeDo(camera, CollectVisible, nullptr);
  EXPECT_EQ(Found().size(), 2u);
  EXPECT_EQ(g->visiblelist.size(), 16u);
  const int stamp = g->iterations;
  EXPECT_EQ(g->DetermineVisibleNodes(camera), nullptr);
  EXPECT_EQ(g->iterations, stamp + 1);
  // A camera seeing one cell's box gets that cell only.
  camera->view = Box(105, -1, 105, 110, 1, 110);
  Found().clear();
  g->ForEachVisibleNodeDo(camera, CollectVisible, nullptr);
  EXPECT_EQ(g->visiblelist.size(), 1u);
  EXPECT_EQ(Found(), std::vector<Object*>{wide});
  camera->Free();
}

TEST_F(WorldTest, NestedTraversalsAreRefused) {
  TSceneGraph* g = world->scenegraph.Get();
  MakeBoxMesh(Vec3(0, 0, 0), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  static TSceneGraph* graph;
  graph = g;
  auto nested = [](Object*, Object*) {
    graph->ForEachNodeInAABBDo(Box(-1, -1, -1, 1, 1, 1), Collect, nullptr, -1);
    return 1;
  };
  EXPECT_THROW(g->ForEachNodeInAABBDo(Box(-1, -1, -1, 1, 1, 1), nested, nullptr, -1), FatalError);
  // The refusal leaves the graph usable.
  EXPECT_EQ(Query(g, Box(-1, -1, -1, 1, 1, 1)).size(), 1u);
  EXPECT_THROW(g->InsertObject(world, &g->Cell(0, 0)->aabb, 10, nullptr), FatalError);
}

TEST_F(WorldTest, QueriesSeeTheRegistrationOfTheLastRender) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(4, 400);
  TMesh* m = MakeBoxMesh(Vec3(50, 0, 50), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  m->SetPosition(Vec3(-150, 0, -150));  // another cell; re-filed at the next render
  EXPECT_TRUE(m->nodeupdatelink);
  EXPECT_TRUE(Query(g, Box(-160, -5, -160, -140, 5, -140)).empty());
  // Through its old cell the node is tested against its current box.
  EXPECT_TRUE(Has(Query(g, Box(-160, -5, -160, 60, 5, 60)), m));
  world->Render(RENDER_ALL);
  EXPECT_TRUE(Has(Query(g, Box(-160, -5, -160, -140, 5, -140)), m));
  EXPECT_FALSE(m->nodeupdatelink);
}

namespace {
class CountingMesh : public TMesh {
public:
  int UpdateAffectedLights() override {
    ++refreshes;
    return TMesh::UpdateAffectedLights();
  }
  int refreshes = 0;
};
}  // namespace

TEST_F(WorldTest, RenderRefilesMovedEntitiesAndRefreshesTheLightsOfMovedMeshes) {
  TLight* light = new TPointLight();
  light->localAABB = Box(-50, -50, -50, 50, 50, 50);
  light->SetPosition(Vec3(0, 0, 0));
  world->Render(RENDER_ALL);
  CountingMesh* mesh = new CountingMesh();
  mesh->surfaces.AddLast(TriangleSurface());
  mesh->localAABB = Box(-1, -1, -1, 1, 1, 1);
  mesh->SetPosition(Vec3(10, 0, 0));
  TMesh* empty = CreateMesh();  // no surfaces: waits in the queue
  empty->SetPosition(Vec3(1, 0, 0));
  TMesh* hidden = MakeBoxMesh(Vec3(2, 0, 0), Vec3(1, 1, 1));
  hidden->Hide();
  hidden->SetPosition(Vec3(3, 0, 0));
  world->Render(RENDER_ALL);
  EXPECT_EQ(world->renderelements, 63);
  // Once when filed into the graph, once for the first matrix it renders with.
  EXPECT_EQ(mesh->refreshes, 2);
  EXPECT_EQ(mesh->affectedLights.size(), 1u);
  EXPECT_TRUE(empty->nodeupdatelink && !empty->node);
  EXPECT_TRUE(hidden->nodeupdatelink && !hidden->node);
  hidden->Show();
  world->Render(RENDER_MESHES | RENDER_TERRAIN);
  EXPECT_EQ(world->renderelements, 6);
  EXPECT_TRUE(hidden->node && !hidden->nodeupdatelink);

  // Queued meshes compare their matrix with the last rendered one; the w
  // entries do not count.
  mesh->refreshes = 0;
  mesh->lastRenderMatrix.reset();
  mesh->AddToUpdateList();
  world->Render(RENDER_ALL);
  EXPECT_EQ(mesh->refreshes, 1);  // no matrix remembered
  ASSERT_TRUE(mesh->lastRenderMatrix);
  mesh->AddToUpdateList();
  world->Render(RENDER_ALL);
  EXPECT_EQ(mesh->refreshes, 1);  // the same matrix
  mesh->mat.iw = 0.5f;
  mesh->AddToUpdateList();
  world->Render(RENDER_ALL);
  EXPECT_EQ(mesh->refreshes, 1);
  EXPECT_EQ(mesh->addedToUpdateList, 0);
  mesh->mat.ty = 0.5f;
  mesh->AddToUpdateList();
  world->Render(RENDER_ALL);
  EXPECT_EQ(mesh->refreshes, 2);
  EXPECT_TRUE(world->meshupdatemap.IsEmpty());
}

// A mesh that moved while no light could reach anything collects a light
// filed later, and lets go of one it no longer meets when it moves on.
TEST_F(WorldTest, MovedMeshesFollowTheLightsThatReachThemWhenLightsComeAndGo) {
  CountingMesh* mesh = new CountingMesh();
  mesh->surfaces.AddLast(TriangleSurface());
  mesh->localAABB = Box(-1, -1, -1, 1, 1, 1);
  mesh->SetPosition(Vec3(6, 0, 0));
  world->Render(RENDER_ALL);
  mesh->SetPosition(Vec3(4, 0, 0));
  world->Render(RENDER_ALL);
  EXPECT_TRUE(mesh->affectedLights.empty());
  TLight* light = new TPointLight();  // reaching 10 units
  light->SetPosition(Vec3(0, 0, 0));
  world->Render(RENDER_ALL);
  EXPECT_EQ(mesh->affectedLights.size(), 1u);
  EXPECT_TRUE(world->meshupdatemap.IsEmpty());
  // Far from the light, the mesh lets it go at the next render.
  mesh->SetPosition(Vec3(1500, 0, 1500));
  world->Render(RENDER_ALL);
  EXPECT_TRUE(mesh->affectedLights.empty());
  mesh->SetPosition(Vec3(4, 0, 0));
  world->Render(RENDER_ALL);
  EXPECT_EQ(mesh->affectedLights.size(), 1u);
  // With the light hidden nothing is filed under the lights' id; moving away
  // still drops it.
  light->Hide();
  mesh->SetPosition(Vec3(1500, 0, 1500));
  world->Render(RENDER_ALL);
  EXPECT_TRUE(mesh->affectedLights.empty());
}

TEST_F(WorldTest, ARenderLeavesChangedCellsToTheFirstTraversalThatLooksAtThem) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(4, 400);  // cells of 100 units; cell (2, 2) spans 0..100, cell (1, 1) -100..0
  TMesh* a = MakeBoxMesh(Vec3(50, 0, 50), Vec3(10, 10, 10));
  TMesh* b = MakeBoxMesh(Vec3(-50, 0, -50), Vec3(10, 10, 10));
  world->Render(RENDER_ALL);
  g->Update();
  TSceneCell* seen = g->Cell(2, 2);
  TSceneCell* unseen = g->Cell(1, 1);
  // Both move inwards from the faces of their cells' boxes, within their cells.
  a->SetPosition(Vec3(30, 0, 30));
  b->SetPosition(Vec3(-30, 0, -30));
  world->Render(RENDER_ALL);
  EXPECT_TRUE(seen->updatequeued() && unseen->updatequeued());
  EXPECT_EQ(seen->aabb, Box(40, -10, 40, 60, 10, 60));  // not refitted by the render
  Ref<BoxViewCamera> camera(new BoxViewCamera());
  camera->projMode = 0;
  // A view that meets the old box of the cell but not the new one sees nothing.
  camera->view = Box(45, -50, 45, 100, 50, 100);
  Found().clear();
  g->ForEachVisibleNodeDo(camera, CollectVisible, nullptr);
  EXPECT_TRUE(Found().empty());
  EXPECT_TRUE(g->visiblelist.empty());
  // One that meets the new box: the cell is refitted before it is tested.
  camera->view = Box(0, -50, 0, 100, 50, 100);
  g->ForEachVisibleNodeDo(camera, CollectVisible, nullptr);
  EXPECT_EQ(Found(), std::vector<Object*>{a});
  EXPECT_FALSE(seen->updatequeued());
  EXPECT_EQ(seen->aabb, Box(20, -10, 20, 40, 10, 40));
  // The cell out of view waits for its refit, which Update does.
  EXPECT_TRUE(unseen->updatequeued());
  EXPECT_EQ(unseen->aabb, Box(-60, -10, -60, -40, 10, -40));
  EXPECT_EQ(CheckSceneGraph(g, true), "");
  g->Update();
  EXPECT_EQ(unseen->aabb, Box(-40, -10, -40, -20, 10, -20));
  EXPECT_TRUE(g->updatelist.empty());
  // A queued cell freed on its own leaves the queue.
  b->SetPosition(Vec3(-50, 0, -50));
  a->SetPosition(Vec3(50, 0, 50));
  world->Render(RENDER_ALL);
  ASSERT_EQ(g->updatelist.size(), 2u);
  unseen->Free();
  EXPECT_EQ(g->updatelist, std::vector<TSceneCell*>{seen});
  camera->Free();
}

// The render's moves of a node known by its record take the quick way for
// a box within one cell; it must place the node where a point lookup does,
// at the edges of cells and of the grid, and nowhere for coordinates that
// are not finite.
TEST_F(WorldTest, AMoveByRecordFilesWhereThePointLookupSays) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(50, 4096);
  TMesh* a = MakeBoxMesh(Vec3(50, 0, 50), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float edge = g->Cell(26, 26)->bounds.x0;  // a cell boundary
  const float below = std::nextafter(edge, -inf);
  const float xs[] = {0, edge, below, 2048, -2048, 2047.999f, 5000, -5000, 1e30f, -1e30f, inf, -inf, nan};
  for (float x : xs)
    for (float z : {edge, below, nan, 7.5f}) {
      uint32_t record = a->noderecord;
      const TSceneExtents e{x, -1, z, x, 1, z};
      g->File(a, &a->aabb, e, 0, a->node, &record);
      a->noderecord = record;
      const std::vector<TSceneCell*> cells = a->node->cells();
      ASSERT_EQ(CheckSceneGraph(g), "") << x << "," << z;
      if (!std::isfinite(x) || !std::isfinite(z)) {
        // A box that is not finite is filed nowhere (it would spoil its cell's box).
        EXPECT_TRUE(cells.empty()) << x << "," << z;
        EXPECT_EQ(record, TSceneGraph::kNoRecord);
        continue;
      }
      ASSERT_EQ(cells.size(), 1u) << x << "," << z;
      EXPECT_EQ(cells[0], g->GetCellAtPoint(x, z)) << x << "," << z;
    }
}

// Boxes on cell boundaries: moves between one and two cells (and on to
// four and back) by record, among neighbours of lower and higher ids, keep
// the graph whole, each node where its box says, and the count of filed
// items per id right. (0, -50) to (-50, -50) takes the node out of both its
// cells, where it is the only one of its id, and files it again in one.
TEST_F(WorldTest, MovesBetweenOneAndTwoCellsKeepTheGraphWhole) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(4, 400);  // cells 100 wide, boundaries at -100, 0 and 100
  std::vector<TMesh*> neighbours;
  for (float x : {-50.f, 50.f, 150.f})
    for (float z : {-50.f, 50.f, 150.f}) neighbours.push_back(MakeBoxMesh(Vec3(x, 0, z), Vec3(1, 1, 1)));
  TMesh* a = MakeBoxMesh(Vec3(50, 0, 50), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  // A node of a higher id in one cell: there a's group is not the last.
  Ref<TSceneNode> high = g->InsertObject(neighbours[4], &neighbours[4]->aabb, 2, nullptr);  // at (50, 50)
  ASSERT_EQ(high->cells().size(), 1u);
  struct Case {
    float x, z;
    size_t cells;
  } moves[] = {{-50, 50, 1}, {0, 50, 2},   {0, -50, 2},  {-50, -50, 1}, {0, 0, 4},    {50, 0, 2},   {50, 100, 2},
               {50, 100.5f, 2}, {100, 50, 2}, {150, 50, 1}, {100, 150, 2}, {0, 150, 2},  {-50, 100, 2},
               {50, 50, 1},  {0, 50, 2},   {-100, 50, 2}, {-100, -50, 2}, {-100, -100, 4}, {-150, -100, 2}};
  uint32_t record = a->noderecord;
  for (int id : {1, 0}) {
    for (const Case& m : moves) {
      const TSceneExtents e{m.x - 1, -1, m.z - 1, m.x + 1, 1, m.z + 1};
      g->File(a, &a->aabb, e, id, a->node, &record);
      ASSERT_EQ(record, g->RecordOf(a->node)) << m.x << "," << m.z;
      const std::vector<TSceneCell*> cells = a->node->cells();
      ASSERT_EQ(cells.size(), m.cells) << m.x << "," << m.z;
      for (TSceneCell* c : {g->GetCellAtPoint(e.x0, e.z0), g->GetCellAtPoint(e.x1, e.z1)})
        EXPECT_NE(std::find(cells.begin(), cells.end(), c), cells.end()) << m.x << "," << m.z;
      ASSERT_EQ(CheckSceneGraph(g), "") << m.x << "," << m.z << " id " << id;
      EXPECT_TRUE(g->HoldsIds(id, id));
    }
    // Taken out from two cells, the node leaves no item of its id counted.
    g->File(a, &a->aabb, TSceneExtents{-1, -1, 49, 1, 1, 51}, id, a->node, &record);
    ASSERT_EQ(a->node->cells().size(), 2u);
    Ref<TSceneNode> node = a->node;
    node->Free();
    if (id == 1) {
      EXPECT_FALSE(g->HoldsIds(1, 1));
    }
    EXPECT_EQ(CheckSceneGraph(g), "");
    record = TSceneGraph::kNoRecord;
    g->File(a, &a->aabb, TSceneExtents{49, -1, 49, 51, 1, 51}, id, a->node, &record);
  }
  high->Free();
}

TEST_F(WorldTest, FilingPassesOverAWrongRecordNumber) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(4, 400);
  TMesh* a = MakeBoxMesh(Vec3(50, 0, 50), Vec3(1, 1, 1));
  TMesh* b = MakeBoxMesh(Vec3(-50, 0, -50), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  // The render keeps each entity's record number for its next move.
  const uint32_t ra = g->RecordOf(a->node), rb = g->RecordOf(b->node);
  ASSERT_NE(ra, TSceneGraph::kNoRecord);
  EXPECT_EQ(a->noderecord, ra);
  EXPECT_EQ(b->noderecord, rb);
  const float far = 150;
  for (uint32_t wrong : {rb, TSceneGraph::kNoRecord, 1000000u}) {
    uint32_t record = wrong;
    const TSceneExtents e{far - 1, -1, far - 1, far + 1, 1, far + 1};
    EXPECT_EQ(g->File(a, &a->aabb, e, 0, a->node, &record), a->node.Get());
    EXPECT_EQ(record, ra);
    ASSERT_EQ(a->node->cells().size(), 1u);
    EXPECT_EQ(a->node->cells()[0], g->GetCellAtPoint(far, far));
    EXPECT_EQ(b->node->cells()[0], g->GetCellAtPoint(-50, -50));
    EXPECT_EQ(CheckSceneGraph(g), "");
    const TSceneExtents back{49, -1, 49, 51, 1, 51};
    g->File(a, &a->aabb, back, 0, a->node, &record);
  }
  // A record let go (its node taken out) and taken by another node: the
  // number no longer stands for the first node.
  Ref<TSceneNode> old = a->node;
  a->RemoveNode(0);
  TMesh* c = MakeBoxMesh(Vec3(-150, 0, 150), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  ASSERT_EQ(g->RecordOf(c->node), ra);
  uint32_t record = ra;
  g->File(a, &a->aabb, TSceneExtents{49, -1, 49, 51, 1, 51}, 0, old, &record);
  EXPECT_NE(record, ra);
  EXPECT_EQ(record, g->RecordOf(old));
  EXPECT_EQ(c->node->cells()[0], g->GetCellAtPoint(-150, 150));
  EXPECT_EQ(old->cells()[0], g->GetCellAtPoint(50, 50));
  EXPECT_EQ(CheckSceneGraph(g), "");
  old->Free();
}

// Cells that fill past their blocks and past the point where their nodes
// keep their item's place, and empty again: many small meshes and lights
// crowd one cell of four, then move at random (most within one cell, some
// onto a boundary) and go in batches. After every render the graph is whole
// and a box query over each quadrant finds exactly the shown entities there.
TEST_F(WorldTest, CrowdedCellsKeepTheGraphWholeAsTheyFillAndEmpty) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(2, 400);  // four cells 200 wide, meeting at the origin
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> anywhere(-190, 190), crowd(10, 190);
  std::vector<Ref<TEntity>> live;
  for (int i = 0; i < 400; ++i) {
    const TVec3 p = Vec3(crowd(rng), 0, crowd(rng));
    if (i % 5 == 0) {
      TLight* light = new TLight();
      light->projMode = 0;
      light->localAABB = Box(-1, -1, -1, 1, 1, 1);
      light->SetPosition(p);
      live.push_back(light);
    } else {
      live.push_back(MakeBoxMesh(p, Vec3(0.5f, 0.5f, 0.5f)));
    }
  }
  size_t most = 0;
  auto check = [&](const char* step, int round) {
    world->Render(RENDER_ALL);
    ASSERT_EQ(CheckSceneGraph(g, true), "") << step << " " << round;
    for (int cx = 0; cx < 2; ++cx)
      for (int cz = 0; cz < 2; ++cz) most = std::max(most, size_t(g->Cell(cx, cz)->countnodes()));
    for (float x0 : {-200.f, 0.f})
      for (float z0 : {-200.f, 0.f}) {
        const TAABB box = Box(x0 + 0.75f, -10, z0 + 0.75f, x0 + 199.25f, 10, z0 + 199.25f);
        std::vector<Object*> found = Query(g, box, -1);
        std::set<Object*> expected;
        for (TEntity* e : live)
          if (!e->Hidden() && e->aabb.Intersects(box, 0)) expected.insert(e);
        ASSERT_EQ(std::set<Object*>(found.begin(), found.end()), expected) << step << " " << round;
      }
  };
  check("filled", 0);
  for (int round = 0; round < 12; ++round) {
    for (TEntity* e : live) {
      const int kind = int(rng() % 8);
      if (kind < 3) e->SetPosition(Vec3(anywhere(rng), 0, anywhere(rng)));
      else if (kind == 3) e->SetPosition(Vec3(0.25f, 0, anywhere(rng)));  // on the boundary: two cells
      else if (kind == 4 && round % 3 == 0) e->SetPosition(Vec3(crowd(rng), 0, crowd(rng)));
    }
    check("moved", round);
  }
  while (!live.empty()) {
    for (int k = 0; k < 37 && !live.empty(); ++k) {
      const size_t i = rng() % live.size();
      live[i]->Free();
      live.erase(live.begin() + long(i));
    }
    for (size_t i = 0; i < live.size(); i += 3) live[i]->SetPosition(Vec3(anywhere(rng), 0, anywhere(rng)));
    check("freed", int(live.size()));
  }
  // The crowded cell went well past the point where its nodes keep their
  // places, and every cell came back down to nothing.
  EXPECT_GT(most, 300u);
  for (int cx = 0; cx < 2; ++cx)
    for (int cz = 0; cz < 2; ++cz) EXPECT_EQ(g->Cell(cx, cz)->countnodes(), 0);
}
