#pragma once
#include <vector>

#include "core/List.h"
#include "mesh/Surface.h"
#include "world/Entity.h"

// An entity drawn from surfaces. Meshes take part in the scene graph, and an
// animated mesh carries the skinning matrices its bones write.
class TMesh : public TEntity {
public:
  // Joins the current world's mesh list; useSceneGraph = 1.
  TMesh();
  // Leaves the world's mesh list, then the entity's Free.
  int Free() override;
  // A new mesh in the current world sharing this mesh's surfaces, with the
  // entity state (and with recursive copies of the children) copied.
  Ref<TEntity> Copy(int recursive) override;
  // Shares this mesh's surfaces with a mesh target, then copies the entity state.
  int CopyTo(TEntity* entity, int recursive) override;
  TMesh* AsMesh() override { return this; }

  // The surface at the 1-based position; Null outside 1..count.
  TSurface* GetSurface(int index) const;
  // Appends a surface; returns it.
  TSurface* AddSurface(TSurface* surface);
  // Queues a shadow-casting mesh once for the lights' refresh at the next render.
  int AddToUpdateList();
  // Recollects the lights whose scene-graph boxes meet the mesh's world box. Returns 0.
  virtual int UpdateAffectedLights();

  TList<TSurface> surfaces;
  // Skinning matrices, QN_MAXBONES * 16 floats once the first bone writes.
  std::vector<float> animMatrix;
  Ref<TLink<TEntity>> meshlink;
  // The lights that touched the mesh at its last refresh.
  TList<TEntity> affectingLights;
};

// A mesh entity in the current world; with a parent, attached to it keeping
// its local transform.
TMesh* CreateMesh(TEntity* parent = nullptr);
