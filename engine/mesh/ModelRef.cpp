// Model resources: the shared level series, shape and keys of a model file
// and their instancing (LoadModel, which reads them, is a loader).
#include <algorithm>
#include <string>

#include "core/AppLog.h"
#include "core/Error.h"
#include "mesh/Mesh.h"
#include "mesh/Model.h"
#include "physics/NewtonBinding.h"

// The map is allocated once and left undeleted, so a resource that is freed while static objects
// are being destroyed can still look itself up in it.
TMap<Ref<TModelRef>>& ModelReferenceMap() {
  static auto* map = new TMap<Ref<TModelRef>>();
  return *map;
}

TModelRef::~TModelRef() { AppLog("Deleting model reference \"" + path + "\"."); }

Ref<TModel> TModelRef::Instance(TEntity* parent) {
  // Holds the resource for the whole call, so a reference dropped while the levels are copied
  // cannot destroy it midway.
  Ref<TModelRef> self(this);
  Ref<TModel> model(new TModel());
  InstanceTo(model);
  if (parent) model->SetParent(parent, 0);
  return model;
}

// Meant to run once per model: each call raises instancecount by one, while a model gives back
// only one in its Free.
int TModelRef::InstanceTo(TModel* model) {
  // The resource can store 32 levels but a model has 8 slots, so with ten levels stored the model
  // gets 0 to 7 and level 7 is the one shown.
  const int count = std::min(LOD_count, MODEL_LOD_SLOTS);
  for (int i = 0; i < count; ++i) {
    TEntity* master = LODEntity[size_t(i)].Get();
    if (!master) continue;
    Ref<TEntity> copy = master->Copy(1);
    model->LODEntity[size_t(i)] = copy;
    SetEntityModel(copy, model);
    copy->SetParent(model, 1);
    if (i == count - 1) {
      copy->Show();
      copy->SetParent(model, 0);
      model->currentLODEntity = copy;
    } else {
      copy->Hide();
    }
  }
  instancecount += 1;
  model->reference = this;
  model->shape = shape;
  // Merged into the model's own keys, so that its "class" stays "Model"
  // (the key file cannot set "class").
  for (const auto& [key, value] : keys) model->keys[key] = value;
  if (shape) model->CreateNewtonBody(shape);
  return 0;
}

int TModelRef::SetEntityModel(TEntity* entity, TModel* model) {
  entity->model = model;
  for (TEntity* child : entity->kids)
    if (child) SetEntityModel(child, model);
  return 0;
}

int TModelRef::AddLODEntity(TEntity* entity) {
  if (LOD_count >= kMaxLODEntities) return 0;
  LODEntity[size_t(LOD_count)] = entity;
  LOD_count += 1;
  return 0;
}

Ref<TShape> TModelRef::BuildShape() {
  Ref<TShape> built(new TShape());
  built->newtonCollision = NewtonCreateTreeCollision(TShape::ShapeWorld());
  NewtonTreeCollisionBeginBuild(built->newtonCollision);
  // Takes the last stored level, which may lie past a model's slots: with ten levels the shape
  // comes from level 9. Triangles can be added only between the begin and end calls.
  if (LOD_count > 0 && LODEntity[size_t(LOD_count - 1)]) Add(LODEntity[size_t(LOD_count - 1)], built);
  NewtonTreeCollisionEndBuild(built->newtonCollision, 0);
  built->MakeUnique();
  return built;
}

int TModelRef::Add(TEntity* entity, TShape* shape) {
  // An entity that is not a mesh adds no triangles itself, but its children are still visited.
  if (TMesh* mesh = entity->AsMesh())
    for (TSurface* s : mesh->surfaces)
      if (s) s->AddToShape(shape, &mesh->mat);
  for (TEntity* child : entity->kids)
    if (child) Add(child, shape);
  return 0;
}

int TModelRef::Free() {
  // The map may hold the last reference; without this one the erase below could destroy the object
  // while its own method is running.
  Ref<TModelRef> self(this);
  for (int i = 0; i < LOD_count && i < kMaxLODEntities; ++i) {
    Ref<TEntity> master = LODEntity[size_t(i)];
    // The slot is emptied before the master is freed, so the table never offers a freed entity.
    LODEntity[size_t(i)] = nullptr;
    if (master) master->Free();
  }
  LOD_count = 0;
  if (!path.empty()) {
    // Another resource may be registered under the same path, so the entry is erased only when it
    // is this object.
    auto it = ModelReferenceMap().find(path);
    if (it != ModelReferenceMap().end() && it->second.Get() == this) ModelReferenceMap().erase(it);
  }
  return 0;
}

int SetModelLODDistance(TModel* model, float distance, int index) {
  TModel* m = NotNull(model, "SetModelLODDistance");
  if (index < 0 || index >= MODEL_LOD_SLOTS) {
    AppLog("SetModelLODDistance: index " + std::to_string(index) + " is outside 0.." +
               std::to_string(MODEL_LOD_SLOTS - 1) + "; nothing changes",
           APPLOG_WARNING);
    return 0;
  }
  // A model without a resource has no distance table, so the call then changes nothing.
  if (m->reference) m->reference->LODDistance[index] = distance;
  return 0;
}

std::string ModelName(TModel* model) {
  TModel* m = NotNull(model, "ModelName");
  return m->reference ? m->reference->path : std::string();
}
