#pragma once
#include <vector>

#include "core/List.h"
#include "mesh/Surface.h"
#include "world/Entity.h"

#include "mesh/MeshReference.h"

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
  // The local box: the union of the surfaces' boxes (kept as it was, and
  // only refreshed, without surfaces). Returns 0.
  int UpdateLocalAABB() override;
  // Paints every surface, then the entity's Paint. Returns 0.
  int Paint(TMaterial* material, int recursive) override;

  // Every surface's box, tree, tangents and upload, then the mesh's boxes.
  // Returns 0.
  virtual int Update();
  // Uploads every surface. Returns 0.
  virtual int Lock();
  // The first surface whose material is that very object (Null finds one
  // without material), else Null.
  virtual TSurface* FindSurface(TMaterial* material);
  // The surface at the 1-based position; Null outside 1..count.
  virtual TSurface* GetSurface(int index);
  // Appends a new empty surface with the material (no paint step); returns it.
  virtual Ref<TSurface> AddSurface(TMaterial* material);
  // Appends a surface; returns it.
  TSurface* AddSurface(TSurface* surface);
  // Queues a shadow-casting mesh once for the lights' refresh at the next render.
  int AddToUpdateList();
  // Recollects the lights whose scene-graph boxes meet the mesh's world box. Returns 0.
  virtual int UpdateAffectedLights();

  TList<TSurface> surfaces;
  // The shared resource this mesh is an instance of, or Null.
  Ref<TMeshReference> reference;
  // Skinning matrices, QN_MAXBONES * 16 floats once the first bone writes.
  std::vector<float> animMatrix;
  Ref<TLink<TEntity>> meshlink;
  // The lights that touched the mesh at its last refresh.
  TList<TEntity> affectingLights;
};

// A mesh entity in the current world; with a parent, attached to it keeping
// its local transform.
TMesh* CreateMesh(TEntity* parent = nullptr);
