#pragma once
#include "entity/Entity.h"

// A plain transform node without geometry (key "class" = "Pivot").
class TPivot : public TEntity {
public:
  TPivot();
  // A new pivot with this one's state (recursive: and copies of the children).
  Ref<TEntity> Copy(int recursive) override;
};

// A skeleton bone (key "class" = "Bone"). After a matrix change it only
// refreshes its skinning matrix: no body, box, scene-graph or callback work.
class TBone : public TEntity {
public:
  TBone();
  Ref<TEntity> Copy(int recursive) override;
  int DoUpdateMatrixStuff() override;
};

// A new pivot in the current world; with a parent, attached to it at its
// origin (SetParent without glob).
TPivot* CreatePivot(TEntity* parent = nullptr);
// The same for a bone.
TBone* CreateBone(TEntity* parent = nullptr);
