// The scene graph's walks: along a line, with callbacks that change the
// graph, without allocating; filing in place; the node-update queue.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/SceneGraphTestSupport.h"
#include "world/WorldTestSupport.h"
#include "support/AllocCounter.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"

namespace {
// Objects with their own boxes, filed in a graph of 8 x 8 cells of 50 units.
struct Boxes {
  Ref<TSceneGraph> g{CreateSceneGraph(8, 400)};
  std::vector<Ref<Object>> objects;
  std::vector<TAABB> boxes = std::vector<TAABB>(64);  // fixed storage: nodes point into it
  std::vector<Ref<TSceneNode>> nodes;
  ~Boxes() { g->Free(); }
  Object* Add(const TAABB& box, int id = 0) {
    boxes[objects.size()] = box;
    objects.emplace_back(new Object());
    nodes.emplace_back(g->InsertObject(objects.back(), &boxes[objects.size() - 1], id, nullptr));
    return objects.back();
  }
};

std::vector<Object*> Walk(TSceneGraph* g, TVec3 a, TVec3 b, float radius = 0) {
  Seen().clear();
  g->ForEachNodeAlongLineDo(a, b, radius, Note, nullptr, -1);
  return Seen();
}
}  // namespace

TEST(SceneGraphLine, TheWalkGoesFromTheStartAndStopsPastAnEndPulledBack) {
  Boxes s;
  // One small box in each of the cells along z = 10, from x = -175 to 175.
  std::vector<Object*> row;
  for (int i = 0; i < 8; ++i) {
    const float x = -175 + 50 * float(i);
    row.push_back(s.Add(Box(x - 1, -1, 9, x + 1, 1, 11)));
  }
  EXPECT_EQ(Walk(s.g, Vec3(-200, 0, 10), Vec3(200, 0, 10)), row);
  EXPECT_EQ(Walk(s.g, Vec3(200, 0, 10), Vec3(-200, 0, 10)), std::vector<Object*>(row.rbegin(), row.rend()));
  // Beside the line: met only within the radius.
  EXPECT_TRUE(Walk(s.g, Vec3(-200, 0, 14), Vec3(200, 0, 14)).empty());
  EXPECT_EQ(Walk(s.g, Vec3(-200, 0, 14), Vec3(200, 0, 14), 3.5f).size(), 8u);
  // Diagonally: only what the segment passes, not what lies in its box.
  EXPECT_TRUE(Walk(s.g, Vec3(-180, 0, 40), Vec3(-120, 0, -20)).empty());
  EXPECT_EQ(Walk(s.g, Vec3(-135, 0, 0), Vec3(-115, 0, 20)), std::vector<Object*>{row[1]});

  // A callback that pulls the end back to the third box: the walk ends there.
  static TVec3 end;
  static Object* third;
  third = row[2];
  end = Vec3(200, 0, 10);
  Seen().clear();
  s.g->ForEachNodeAlongLineDo(
      Vec3(-200, 0, 10), end, 0,
      [](Object* o, Object*) {
        Seen().push_back(o);
        if (o == third) end = Vec3(-76, 0, 10);
        return 1;
      },
      nullptr, -1);
  EXPECT_EQ(Seen(), (std::vector<Object*>{row[0], row[1], row[2]}));

  // Beyond the covered square the edge cells still hold what lies there.
  Object* far = s.Add(Box(900, -1, 9, 902, 1, 11));
  EXPECT_EQ(Walk(s.g, Vec3(850, 0, 10), Vec3(950, 0, 10)), std::vector<Object*>{far});
  // A segment with a coordinate that is not finite meets nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(Walk(s.g, Vec3(nan, 0, 10), Vec3(200, 0, 10)).empty());
  EXPECT_TRUE(Walk(s.g, Vec3(-200, 0, 10), Vec3(inf, 0, 10)).empty());
  EXPECT_TRUE(Walk(s.g, Vec3(-200, 0, 10), Vec3(200, 0, 10), nan).empty());
}

TEST(SceneGraphLine, CallbacksThatFileOrFreeNodesNeverGetANodeTwice) {
  Boxes s;
  // Nine boxes in one cell, one spanning four cells.
  for (int i = 0; i < 9; ++i) s.Add(Box(10 + float(i), 0, 10, 11 + float(i), 1, 11), i % 2);
  s.Add(Box(-10, 0, -10, 10, 1, 10));
  static Boxes* boxes;
  boxes = &s;
  static int calls;
  calls = 0;
  // Each call takes out the node two places on and files a new box.
  auto churn = [](Object* o, Object*) {
    Seen().push_back(o);
    Boxes& b = *boxes;
    const size_t next = (size_t(++calls) * 2) % b.nodes.size();
    b.nodes[next]->Free();
    if (b.objects.size() < 40) b.Add(Box(20, 0, 20, 21 + float(calls), 1, 21));
    return 1;
  };
  Seen().clear();
  s.g->ForEachNodeInAABBDo(Box(-100, -10, -100, 100, 10, 100), churn, nullptr, -1);
  std::set<Object*> distinct(Seen().begin(), Seen().end());
  EXPECT_EQ(distinct.size(), Seen().size());
  EXPECT_EQ(CheckSceneGraph(s.g), "");

  Seen().clear();
  calls = 0;
  s.g->ForEachNodeAlongLineDo(Vec3(-100, 0.5f, 10.5f), Vec3(100, 0.5f, 10.5f), 0, churn, nullptr, -1);
  distinct = std::set<Object*>(Seen().begin(), Seen().end());
  EXPECT_EQ(distinct.size(), Seen().size());
  EXPECT_EQ(CheckSceneGraph(s.g), "");
}

TEST_F(WorldTest, VisibleTraversalsSurviveCallbacksThatChangeTheGraphAndAllocateNothing) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(8, 400);
  std::vector<TMesh*> meshes;
  for (int i = 0; i < 30; ++i)
    meshes.push_back(MakeBoxMesh(Vec3(-180 + 12 * float(i), 0, 5 + float(i % 3)), Vec3(1 + float(i % 4) * 10, 1, 1)));
  world->Render(RENDER_ALL);
  Ref<BoxViewCamera> camera(new BoxViewCamera());
  camera->projMode = 0;
  camera->view = Box(-150, -10, -100, 150, 10, 100);

  // A callback that hides, frees and shows meshes while the walk goes on.
  static std::vector<TMesh*>* all;
  all = &meshes;
  static std::vector<Object*> handed;
  handed.clear();
  g->ForEachVisibleNodeDo(
      camera,
      [](Object* o, Object*, int) {
        handed.push_back(o);
        const size_t k = handed.size();
        TMesh* other = (*all)[(k * 7) % all->size()];
        if (k % 3 == 0) other->Hide();
        if (k % 3 == 1 && other->node) other->node->Free();
        if (k % 3 == 2) other->Show();
        return 0;
      },
      nullptr);
  std::set<Object*> distinct(handed.begin(), handed.end());
  EXPECT_EQ(distinct.size(), handed.size()) << "a node was handed out twice";
  EXPECT_GT(handed.size(), 5u);
  for (TMesh* m : meshes) {
    m->Show();
    m->RefreshNode(0);  // the ones whose node was freed are filed again
  }
  world->Render(RENDER_ALL);
  EXPECT_EQ(CheckSceneGraph(g, true), "");

  // Once warm, the traversals allocate nothing.
  camera->view = Box(-1000, -1000, -1000, 1000, 1000, 1000);
  int count = 0;
  auto countVisible = [](Object*, Object* extra, int) {
    ++*reinterpret_cast<int*>(static_cast<void*>(extra));
    return 0;
  };
  Object* extra = reinterpret_cast<Object*>(static_cast<void*>(&count));
  g->ForEachVisibleNodeDo(camera, countVisible, extra);
  const auto before = AllocCounter::Count();
  for (int i = 0; i < 10; ++i) {
    g->ForEachVisibleNodeDo(camera, countVisible, extra);
    g->ForEachNodeInAABBDo(Box(-100, -5, -5, 100, 5, 5), [](Object*, Object*) { return 1; }, nullptr, -1);
    g->ForEachNodeAlongLineDo(Vec3(-200, 0, 6), Vec3(200, 0, 6), 1, [](Object*, Object*) { return 1; }, nullptr,
                              -1);
  }
  EXPECT_EQ(AllocCounter::Count() - before, 0);
  EXPECT_EQ(count, 11 * int(meshes.size()));
  camera->Free();
}

// A move that empties the cells a node leaves and fills those it joins
// (most moves in a sparse scene): once every cell it reaches has held a node
// before, it allocates nothing, whichever way it is filed, and the cells it
// filled lead nonemptycells. One node goes round three places alone in
// their cells, beside a mesh that stays put.
TEST_F(WorldTest, MovesThatEmptyAndFillCellsAllocateNothingOnceWarm) {
  struct Case {
    const char* how;
    float offset;  // from a cell's centre to where the node stands, in X and Z
    size_t cells;
    bool direct;  // freed and inserted again, rather than moved and rendered
  };
  const Case cases[] = {
      {"one cell, moved", 0, 1, false},        // the render's move alone
      {"two cells, moved", 0, 2, false},       // on a boundary in X: moves of few cells
      {"four cells, moved", 50, 4, false},     // on a corner: out of all and in again
      {"one cell, freed and inserted", 0, 1, true},
      {"four cells, freed and inserted", 50, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TSceneGraph* g = world->scenegraph.Get();
    g->Fill(8, 800);  // cells 100 wide, centres at -350, -250, .. 350
    TMesh* still = MakeBoxMesh(Vec3(350, 0, 350), Vec3(1, 1, 1));
    const TVec3 places[] = {Vec3(-250, 0, -250), Vec3(50, 0, -150), Vec3(-150, 0, 150)};
    const auto at = [&c](const TVec3& p) {
      return Vec3(p.x + (c.cells == 2 ? 50 : c.offset), 0, p.z + c.offset);
    };
    TMesh* mover = MakeBoxMesh(at(places[0]), Vec3(1, 1, 1));
    world->Render(RENDER_ALL);
    // Moves the node; returns the allocations of the filing.
    const auto move = [&](const TVec3& p) {
      if (!c.direct) {
        const int64_t before = AllocCounter::Count();
        mover->SetPosition(p);
        world->Render(RENDER_ALL);
        return AllocCounter::Count() - before;
      }
      Ref<TSceneNode> node = mover->node;
      mover->SetPosition(p);
      world->nodeupdatelist.Remove(mover);
      const int64_t before = AllocCounter::Count();
      node->Free();
      g->InsertObject(mover, &mover->aabb, 0, node);
      return AllocCounter::Count() - before;
    };
    for (int round = 0; round < 2; ++round)
      for (int k = 1; k <= 3; ++k) {
        const int64_t allocations = move(at(places[k % 3]));
        if (round == 1) {
          EXPECT_EQ(allocations, 0) << "to place " << k % 3;
        }
        const std::vector<TSceneCell*> cells = mover->node->cells();
        ASSERT_EQ(cells.size(), c.cells);
        // Its cells lead the list, the still mesh's cell comes after them.
        size_t i = 0;
        for (TSceneCell* cell : g->nonemptycells) {
          if (i < c.cells) {
            EXPECT_NE(std::find(cells.begin(), cells.end(), cell), cells.end()) << "entry " << i;
          }
          ++i;
        }
        EXPECT_EQ(i, c.cells + 1);
        ASSERT_EQ(CheckSceneGraph(g), "");
      }
    still->Free();
    mover->Free();
    world->Render(RENDER_ALL);
    EXPECT_TRUE(g->nonemptycells.IsEmpty());
  }
}

TEST_F(WorldTest, AnEntityMovedWithinItsCellsStaysFiledWhereItWasAndItsCellsRefitAsAfterARefile) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(4, 400);  // cell (2, 2) spans 0..100 in X and Z
  TMesh* edge = MakeBoxMesh(Vec3(20, 0, 20), Vec3(5, 5, 5));
  TMesh* inner = MakeBoxMesh(Vec3(50, 1, 50), Vec3(1, 1, 1));
  TMesh* alone = MakeBoxMesh(Vec3(-50, 0, -50), Vec3(5, 5, 5));  // alone in cell (1, 1)
  world->Render(RENDER_ALL);
  g->Update();
  TSceneCell* cell = g->Cell(2, 2);
  ASSERT_EQ(cell->aabb, Box(15, -5, 15, 51, 5, 51));
  const size_t slot = ItemIndex(g, cell, edge->node);
  const TSceneItem* items = cell->Items().data();
  // The box that set three faces moves inward: the cell is refitted from
  // what is there now.
  edge->SetPosition(Vec3(40, 0, 40));
  alone->SetPosition(Vec3(-60, 2, -40));
  world->Render(RENDER_ALL);
  g->Update();
  EXPECT_EQ(ItemIndex(g, cell, edge->node), slot);
  EXPECT_EQ(cell->Items().data(), items);
  EXPECT_EQ(cell->aabb, Box(35, -5, 35, 51, 5, 51));
  EXPECT_EQ(g->Cell(1, 1)->aabb, Box(-65, -3, -45, -55, 7, -35));
  // Moved into another cell: filed there.
  inner->SetPosition(Vec3(150, 0, 50));
  world->Render(RENDER_ALL);
  EXPECT_EQ(inner->node->cells()[0], g->Cell(3, 2));
  EXPECT_EQ(cell->countnodes(), 1);
  EXPECT_EQ(CheckSceneGraph(g, true), "");
}

TEST_F(WorldTest, AFilingThatFailsLeavesTheEntitiesNotFiledQueued) {
  TMesh* a = MakeBoxMesh(Vec3(0, 0, 0), Vec3(1, 1, 1));
  TMesh* b = MakeBoxMesh(Vec3(10, 0, 0), Vec3(1, 1, 1));
  TMesh* c = MakeBoxMesh(Vec3(20, 0, 0), Vec3(1, 1, 1));
  TMesh* d = MakeBoxMesh(Vec3(30, 0, 0), Vec3(1, 1, 1));
  // The render takes d (hidden: it waits), c, b (an id beyond the node
  // lists, taken in as b is queued again: filing it fails), and never gets
  // to a.
  d->Hide();
  b->sceneGraphID = 12;
  b->RefreshNode(0);
  EXPECT_THROW(world->Render(RENDER_ALL), FatalError);
  EXPECT_TRUE(c->node && !c->nodeupdatelink);
  EXPECT_EQ(world->nodeupdatelist.Count(), 3u);
  for (TEntity* e : {a, b, d}) EXPECT_TRUE(world->nodeupdatelist.Contains(e));
  // A drain that keeps every entity queues them again, in their order.
  std::vector<TEntity*> seen;
  world->nodeupdatelist.Drain([&seen](const TNodeUpdateQueue::Entry& e) {
    seen.push_back(e.entity);
    return true;
  });
  ASSERT_EQ(seen.size(), 3u);
  b->sceneGraphID = 0;
  d->Show();
  world->Render(RENDER_ALL);
  EXPECT_TRUE(world->nodeupdatelist.IsEmpty());
  EXPECT_TRUE(a->node && b->node && d->node);
  EXPECT_EQ(CheckSceneGraph(world->scenegraph, true), "");
}

// The queue keeps a moved entity's id in a byte: an id that is no scene
// node id is not kept, and the render refuses the entity's own id.
TEST_F(WorldTest, AMoveWithAnIdBeyondTheNodeListsIsRefusedAtTheRender) {
  TMesh* a = MakeBoxMesh(Vec3(0, 0, 0), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  for (int id : {12, 256 + 3, -1}) {
    a->sceneGraphID = id;
    a->SetPosition(Vec3(float(id), 0, 5));
    try {
      world->Render(RENDER_ALL);
      ADD_FAILURE() << "id " << id << " was filed";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("id " + std::to_string(id) + " is out of range"), std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(world->nodeupdatelist.Contains(a));
  }
  a->sceneGraphID = 0;
  world->Render(RENDER_ALL);
  EXPECT_TRUE(world->nodeupdatelist.IsEmpty());
  EXPECT_EQ(a->node->cells()[0], world->scenegraph->GetCellAtPoint(-1, 5));
  EXPECT_EQ(CheckSceneGraph(world->scenegraph, true), "");
}

TEST_F(WorldTest, TheNodeUpdateQueueKeepsItsOrderAndLetsEntitiesLeave) {
  TMesh* a = MakeBoxMesh(Vec3(0, 0, 0), Vec3(1, 1, 1));
  TMesh* b = MakeBoxMesh(Vec3(10, 0, 0), Vec3(1, 1, 1));
  TMesh* c = MakeBoxMesh(Vec3(20, 0, 0), Vec3(1, 1, 1));
  EXPECT_EQ(world->nodeupdatelist.Count(), 3u);
  EXPECT_TRUE(world->nodeupdatelist.Contains(b));
  // Waiting entities keep their order: the most recently queued is filed
  // first, and those that wait stay in the order they had.
  a->Hide();
  c->Hide();
  world->Render(RENDER_ALL);
  EXPECT_TRUE(b->node && !b->nodeupdatelink);
  EXPECT_EQ(world->nodeupdatelist.Count(), 2u);
  std::vector<TEntity*> order;
  world->nodeupdatelist.Drain([&order](const TNodeUpdateQueue::Entry& e) {
    order.push_back(e.entity);
    return true;
  });
  EXPECT_EQ(order, (std::vector<TEntity*>{c, a}));
  EXPECT_EQ(world->nodeupdatelist.Count(), 2u);
  // Leaving and joining again many times between renders.
  for (int i = 0; i < 1000; ++i) {
    a->RemoveNodeRefresh(0);
    a->RefreshNode(0);
  }
  EXPECT_EQ(world->nodeupdatelist.Count(), 2u);
  c->RemoveNodeRefresh(0);
  EXPECT_FALSE(c->nodeupdatelink);
  EXPECT_EQ(world->nodeupdatelist.Count(), 1u);
  a->Show();
  world->Render(RENDER_ALL);
  EXPECT_TRUE(world->nodeupdatelist.IsEmpty());
  EXPECT_TRUE(a->node);
  // A freed entity leaves the queue; the world's end empties it.
  b->SetPosition(Vec3(11, 0, 0));
  b->Free();
  EXPECT_TRUE(world->nodeupdatelist.IsEmpty());
  a->SetPosition(Vec3(1, 0, 0));
  EXPECT_EQ(world->nodeupdatelist.Count(), 1u);
}

// A moved entity leaves its new box on the queue for the render; whatever
// changes it after that (another move, its box, its hidden state, its node)
// is what the render files.
TEST_F(WorldTest, TheRenderFilesEachQueuedEntityAsItIsAtTheRender) {
  TSceneGraph* g = world->scenegraph.Get();
  g->Fill(4, 400);  // cells of 100 units
  struct Case {
    const char* label;
    void (*change)(TMesh* m, Ref<TSceneNode>& keep);
    TVec3 filedAt;  // a point of the one cell the mesh ends up in
    bool waits;     // left on the queue, filed nowhere
  };
  const Case cases[] = {
      {"moved twice",
       [](TMesh* m, Ref<TSceneNode>&) {
         m->SetPosition(Vec3(-150, 0, -150));
         m->SetPosition(Vec3(150, 0, -150));
       },
       Vec3(150, 0, -150), false},
      {"moved, then its surfaces moved",
       [](TMesh* m, Ref<TSceneNode>&) {
         m->SetPosition(Vec3(-150, 0, -150));
         m->surfaces.Clear();
         m->surfaces.AddLast(TriangleSurface());  // 0..1 on X and Y
         m->TranslateSurfaces(Vec3(200, 0, 0));
       },
       Vec3(50, 0, -150), false},
      {"moved, then its local box moved",
       [](TMesh* m, Ref<TSceneNode>&) {
         m->SetPosition(Vec3(-150, 0, -150));
         m->localAABB = Box(-1, -1, 199, 1, 1, 201);
         UpdateEntityAABB(m, 1);
       },
       Vec3(-150, 0, 50), false},
      {"moved, then hidden", [](TMesh* m, Ref<TSceneNode>&) {
         m->SetPosition(Vec3(-150, 0, -150));
         m->Hide();
       },
       Vec3(0, 0, 0), true},
      {"moved, then hidden through its parent",
       [](TMesh* m, Ref<TSceneNode>&) {
         m->SetPosition(Vec3(-150, 0, -150));
         m->parent->Hide();
       },
       Vec3(0, 0, 0), true},
      {"moved, then its node removed",
       [](TMesh* m, Ref<TSceneNode>& keep) {
         m->SetPosition(Vec3(-150, 0, -150));
         keep = m->node;
         m->RemoveNode(0);
       },
       Vec3(-150, 0, -150), false},
  };
  for (const Case& c : cases) {
    TPivot* parent = CreatePivot(nullptr);
    TMesh* m = MakeBoxMesh(Vec3(50, 0, 50), Vec3(1, 1, 1));
    m->SetParent(parent, 0);
    world->Render(RENDER_ALL);
    ASSERT_TRUE(m->node) << c.label;
    Ref<TSceneNode> old;
    c.change(m, old);
    world->Render(RENDER_ALL);
    EXPECT_EQ(CheckSceneGraph(g, true), "") << c.label;
    if (c.waits) {
      EXPECT_TRUE(m->nodeupdatelink) << c.label;
      EXPECT_TRUE(!m->node || m->node->cells().empty()) << c.label;
    } else {
      EXPECT_FALSE(m->nodeupdatelink) << c.label;
      ASSERT_TRUE(m->node) << c.label;
      ASSERT_EQ(m->node->cells().size(), 1u) << c.label;
      EXPECT_EQ(m->node->cells()[0], g->GetCellAtPoint(c.filedAt.x, c.filedAt.z)) << c.label;
    }
    // A node taken away is not filed again.
    if (old) {
      EXPECT_NE(old.Get(), m->node.Get()) << c.label;
      EXPECT_TRUE(old->cells().empty()) << c.label;
    }
    parent->Free();
  }
  EXPECT_EQ(CheckSceneGraph(g, true), "");
}
