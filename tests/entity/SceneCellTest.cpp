#include "support/SceneGraphTestSupport.h"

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
