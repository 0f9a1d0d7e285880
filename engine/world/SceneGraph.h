#pragma once
#include "core/List.h"
#include "core/Object.h"

class TEntity;

// An entity's entry in the scene-graph grid. The render's re-insertion makes
// nodes and files them into cells; until then an entity has none.
class TSceneNode : public Object {
public:
  // Takes the node out of every cell it is filed in; the entity keeps the
  // node for a later re-insertion. Returns 0.
  virtual int Free();
};

// A world's uniform X/Z grid that culls and finds entities by their world
// boxes. This holds the grid's geometry; the cells, insertion and queries
// are added by the scene-graph code of the renderer.
class TSceneGraph : public Object {
public:
  // Lays res x res cells over size x size units centred on the origin
  // (res below 1 is taken as 1). Returns 0.
  int Fill(int res, float size);
  // Empties the grid. Returns 0.
  int Free();

  int resolution = 0;  // cells per side
  float size = 0;      // edge length of the covered square
  float cellSize = 0;  // edge length of one cell
  float x0 = 0, z0 = 0;  // minimum corner of the grid
};
