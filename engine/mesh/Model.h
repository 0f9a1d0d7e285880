#pragma once
#include <array>
#include <string>

#include "core/Map.h"
#include "physics/Body.h"

class TModelRef;

// Level-of-detail copies a model holds; a model file with more levels keeps
// the finest ones.
constexpr int MODEL_LOD_SLOTS = 8;

// What a loaded model file becomes in a scene: a rigid body whose shape
// comes from the model's resource, carrying one copy of every
// level-of-detail mesh of the model and showing exactly one of them, chosen
// by the distance to a camera. Made by instancing a TModelRef (LoadModel);
// the resource holds the master meshes, the shape, the keys and the
// distance table that all its instances share.
//
// Every child of a model sits exactly at the model's transform. The copy
// shown is a child of the model; copies not shown are hidden, and a copy
// the switch took away is also parentless until it is chosen again.
class TModel : public TBody {
public:
  // A body of the current world that also joins the front of its model
  // list, with the key "class" "Model" and no level copies.
  TModel();

  // Frees every level copy (also those the switch detached), drops one
  // instance of the resource (freeing its masters with the last), leaves
  // the model list, then the body's Free. Returns 0.
  int Free() override;
  // Puts every direct child at the model's matrix with an identity local
  // transform (its follow-up and its own children follow). Returns 1.
  int PlaceChild(TEntity* child) override;
  // The model when its "name" key equals name, else the first match in the
  // level copies' hierarchies; other children are not searched.
  TEntity* FindChild(const std::string& name) override;
  // A new instance of the same resource without parent, with this body's
  // physics state; recursive is ignored.
  Ref<TEntity> Copy(int recursive) override;
  // Each sets the model's own value and, with recursive, the same on every
  // level copy; Paint and SetShadowMode also reach the other children.
  // Each returns 0.
  int SetShadowRange(float range, int recursive) override;
  int Paint(TMaterial* material, int recursive) override;
  int SetShadowMode(int mode, int recursive) override;
  int SetColor(const TVec4& color, int recursive) override;
  int SetCollisionType(int type, int recursive) override;
  int SetViewDistance(float fadebegin, float fadeend, int recursive) override;
  int SetOcclusionMode(int mode, int recursive) override;
  // Shows the level copy for camera's distance (FastSqrt of the distance
  // between the two global positions against the resource's distance
  // table; a distance equal to a limit takes the next level), shifted by
  // the world's modelDetail and kept within the levels. Returns 0.
  virtual int UpdateLOD(TEntity* camera);

  // The number of level copies the model holds.
  int LODCount() const;

  Ref<TLink<TEntity>> modellink;  // the entry in the world's model list
  // The shared resource (hides the body's shape-file reference, which a
  // model does not use).
  Ref<TModelRef> reference;
  Ref<TEntity> currentLODEntity;
  // This instance's copies of the resource's level meshes, 0 the finest.
  std::array<Ref<TEntity>, MODEL_LOD_SLOTS> LODEntity;
  // 1 while the model waits on a camera's level-of-detail list.
  int updateflag = 0;
};

// A model file read once: the master level meshes (hidden, in the hidden
// MeshReferenceWorld and out of its mesh list), the collision shape, the
// keys of its .ini file and the level distances, registered in
// ModelReferenceMap under the resolved path of its level-0 file. Its last
// instance to go frees the masters and the registration.
class TModelRef : public Object {
public:
  // Entries of the master table.
  static constexpr int kMaxLODEntities = 32;

  // Logs "Deleting model reference", the quoted path and a full stop.
  ~TModelRef() override;

  // A new model in the current world filled by InstanceTo, with the
  // resource's keys; a child of parent when one is given.
  Ref<TModel> Instance(TEntity* parent);
  // Gives model a copy of every level (the coarsest shown and current),
  // the resource, its shape and keys, and a physics body of the shape.
  // Returns 0.
  int InstanceTo(TModel* model);
  // Sets entity's model field, and its whole subtree's, to model. Returns 0.
  static int SetEntityModel(TEntity* entity, TModel* model);
  // Stores the next level; ignored when all entries are used. Returns 0.
  int AddLODEntity(TEntity* entity);
  // A static triangle tree of the coarsest level (empty without levels).
  Ref<TShape> BuildShape();
  // Adds the triangles of an entity hierarchy's meshes, carried by their
  // global matrices, to a tree shape being built. Returns 0.
  static int Add(TEntity* entity, TShape* shape);
  // Frees the masters and leaves ModelReferenceMap (when the entry there is
  // this resource); the shape and keys stay. Returns 0.
  int Free();

  std::string path;
  std::array<Ref<TEntity>, kMaxLODEntities> LODEntity;
  float LODDistance[MODEL_LOD_SLOTS] = {20, 40, 80, 160, 320, 1000, 10000, 100000};
  int LOD_count = 0;
  Ref<TShape> shape;
  int instancecount = 0;
  TMap<std::string> keys;
};

// The registered model resources by resolved path; never destroyed.
TMap<Ref<TModelRef>>& ModelReferenceMap();

// Sets switching distance index (0 to 7) of the model's resource, for every
// instance; another index is refused with a warning. Returns 0.
int SetModelLODDistance(TModel* model, float distance, int index);
// The resolved path of the model's file; "" for a model without resource.
std::string ModelName(TModel* model);
