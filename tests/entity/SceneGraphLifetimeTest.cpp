// Scene-graph nodes and graphs outliving each other, and the visit stamp
// over a long session.
#include <limits>
#include <vector>

#include "support/SceneGraphTestSupport.h"

TEST(SceneGraph, ABoxFiledInNoCellStillGivesTheCallerALiveNode) {
  const int64_t before = Object::LiveObjects();
  {
    Ref<TSceneGraph> g(CreateSceneGraph(4, 400));
    Ref<Object> o(new Object());
    // Minimum beyond maximum: no cell lies between the two corner cells.
    const TAABB inverted = Box(150, 0, 150, -150, 1, -150);
    Ref<TSceneNode> node(g->InsertObject(o, &inverted, 0, nullptr));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->o.Get(), o.Get());
    EXPECT_TRUE(node->cells().empty());
    EXPECT_TRUE(g->nonemptycells.IsEmpty());
    // The node can be filed again once its box is sound.
    const TAABB sound = Box(-10, 0, -10, 10, 1, 10);
    EXPECT_EQ(g->InsertObject(o, &sound, 0, node), node.Get());
    EXPECT_EQ(node->cells().size(), 4u);
    g->Free();
  }
  EXPECT_EQ(Object::LiveObjects(), before);
}

TEST(SceneGraph, AGraphDroppedWithoutFreeLetsGoOfItsNodes) {
  const int64_t before = Object::LiveObjects();
  {
    Ref<Object> o(new Object());
    const TAABB box = Box(-10, 0, -10, 10, 1, 10);
    Ref<TSceneGraph> g(CreateSceneGraph(4, 400));
    Ref<TSceneNode> node(g->InsertObject(o, &box, 0, nullptr));
    ASSERT_EQ(node->cells().size(), 4u);
    g = nullptr;
    EXPECT_TRUE(node->cells().empty());
    node->Free();  // its cells went with the graph
  }
  EXPECT_EQ(Object::LiveObjects(), before);
}

TEST(SceneGraph, TheVisitStampWrapsWithoutSkippingNodes) {
  Ref<TSceneGraph> g(CreateSceneGraph(4, 400));
  Ref<Object> a(new Object()), b(new Object());
  const TAABB wide = Box(-150, 0, -150, 150, 1, 150);  // in all 16 cells
  const TAABB small = Box(1, 0, 1, 2, 1, 2);
  Ref<TSceneNode> na(g->InsertObject(a, &wide, 0, nullptr));
  Ref<TSceneNode> nb(g->InsertObject(b, &small, 1, nullptr));
  g->Update();
  const TAABB all = Box(-500, -500, -500, 500, 500, 500);
  g->iterations = std::numeric_limits<int>::max() - 2;
  // The last stamps before the wrap, the wrap, and the first after it; a
  // new node's stamp (0) is never a traversal's.
  for (int round = 0; round < 4; ++round) {
    if (round == 2) {
      Ref<Object> c(new Object());
      Ref<TSceneNode> nc(g->InsertObject(c, &small, 0, nullptr));
      Seen().clear();
      g->ForEachNodeInAABBDo(all, Note, nullptr, -1);
      EXPECT_EQ(Seen().size(), 3u) << "round " << round;
      nc->Free();
      continue;
    }
    Seen().clear();
    g->ForEachNodeInAABBDo(all, Note, nullptr, -1);
    EXPECT_EQ(Seen().size(), 2u) << "round " << round;
  }
  EXPECT_EQ(g->iterations, 2);
  g->iterations = std::numeric_limits<int>::max();
  EXPECT_EQ(g->DetermineVisibleNodes(nullptr), nullptr);
  EXPECT_EQ(g->iterations, 1);
  g->Free();
}
