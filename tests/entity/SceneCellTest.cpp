#include "support/SceneGraphTestSupport.h"
#include "entity/EntityFunctions.h"
#include "entity/Occlusion.h"
#include "support/FatalText.h"

// A hidden node is skipped by traversals but still shapes its cell: it
// counts, and a full refit still covers it.
TEST(SceneCell, AHiddenNodeStillCountsAndStillShapesAFullRefit) {
  Ref<TSceneGraph> g(CreateSceneGraph(4, 400));  // cell (2, 2) spans 0..100
  Ref<Object> tall(new Object()), side(new Object()), low(new Object());
  const TAABB tallBox = Box(40, -5, 40, 50, 80, 50);
  const TAABB sideBox = Box(10, 0, 10, 90, 1, 90);
  const TAABB lowBox = Box(45, -20, 45, 46, 0, 46);
  Ref<TSceneNode> nt(g->InsertObject(tall, &tallBox, 0, nullptr));
  Ref<TSceneNode> ns(g->InsertObject(side, &sideBox, 0, nullptr));
  Ref<TSceneNode> nl(g->InsertObject(low, &lowBox, 1, nullptr));
  g->Update();
  TSceneCell* cell = g->Cell(2, 2);
  EXPECT_EQ(cell->aabb, Box(10, -20, 10, 90, 80, 90));
  nt->Hide();
  EXPECT_EQ(cell->countnodes(), 3);
  // Taking out the nodes on the box's faces refits from what is left,
  // the hidden node included.
  ns->Free();
  nl->Free();
  EXPECT_EQ(cell->fullupdate(), 1);
  g->Update();
  EXPECT_EQ(cell->aabb, tallBox);
  EXPECT_EQ(cell->countnodes(), 1);
  g->Free();
}

// Without the renderer start-up (no GL context here) there is no query
// shader and no cube: the graph's query pass and a solid box say so.
TEST(SceneCell, BeforeTheRendererStartUpQueriesAndSolidBoxesSayWhatTheyNeed) {
  Ref<TSceneGraph> g(CreateSceneGraph(4, 400));
  const int mode = OcclusionCullingMode;
  OcclusionCullingMode = 1;
  g->visiblelist.push_back(g->Cell(2, 2));
  EXPECT_EQ(FatalText([&] { g->PerformQueries(nullptr); }),
            "Occlusion queries need the renderer start-up (a GL context with GLSL 1.20)");
  OcclusionCullingMode = mode;
  EXPECT_EQ(FatalText([] { DrawAABB(Box(0, 0, 0, 1, 1, 1), 1); }),
            "Box drawing needs the renderer start-up (a GL context with GLSL 1.20)");
  EXPECT_EQ(DrawAABB(Box(0, 0, 0, 1, 1, 1), 2), 0) << "other modes draw nothing";
  g->Free();
}
