#include "world/SceneGraph.h"

int TSceneNode::Free() { return 0; }

int TSceneGraph::Fill(int res, float sz) {
  resolution = res < 1 ? 1 : res;
  size = sz;
  cellSize = sz / float(resolution);
  x0 = z0 = -sz * 0.5f;
  return 0;
}

int TSceneGraph::Free() {
  resolution = 0;
  size = cellSize = 0;
  return 0;
}
