// Model entities: level-of-detail copies and their switching, the property
// setters that reach the copies, and release.
#include "mesh/Model.h"

#include <algorithm>

#include "core/MathKernels.h"
#include "mesh/Mesh.h"
#include "entity/WorldBase.h"

// Needs a current world, whose model list takes the model at the front; the link is kept so that
// Free can leave the list.
TModel::TModel() {
  modellink = world->models.AddFirst(this);
  SetKey("class", "Model");
}

// Clamped to the number of slots, so that loops up to it can index LODEntity. A model without a
// reference has 0 levels, and its setters then change the model alone.
int TModel::LODCount() const {
  return reference ? std::clamp(reference->LOD_count, 0, MODEL_LOD_SLOTS) : 0;
}

int TModel::Free() {
  Ref<TEntity> self(this);
  if (reference) {
    // Every copy goes with the model, also those the switch detached: they
    // are parentless, so the entity's Free would not reach them, and each
    // keeps its mesh resource counted.
    for (Ref<TEntity>& slot : LODEntity)
      if (slot) {
        // The slot is emptied before the copy is freed, so nothing that runs during that Free can
        // reach the copy through the model.
        Ref<TEntity> copy = slot;
        slot = nullptr;
        copy->Free();
      }
    Ref<TModelRef> ref = reference;
    reference = nullptr;
    ref->instancecount -= 1;
    if (ref->instancecount <= 0) ref->Free();
  }
  if (modellink) {
    modellink->Remove();
    modellink = nullptr;
  }
  currentLODEntity = nullptr;
  return TBody::Free();
}

// Gives child the model's matrix and an identity local transform. It sets the fields directly and
// does not make child a child of the model.
int TModel::PlaceChild(TEntity* child) {
  child->mat = mat;
  child->position = TVec3{0, 0, 0};
  child->KeepRotation(TVec3{0, 0, 0});
  child->scale = TVec3{1, 1, 1};
  child->quaternion = TQuat{};
  return 1;
}

// Tests the model's own name, then the level copies from slot 0 up, so a name found in several
// levels gives the one in the lowest slot. Going through the slots also reaches levels that are
// switched out.
TEntity* TModel::FindChild(const std::string& name) {
  if (GetKey("name", "") == name) return this;
  for (const Ref<TEntity>& copy : LODEntity)
    if (copy)
      if (TEntity* found = copy->FindChild(name)) return found;
  return nullptr;
}

// Instance supplies the new model of a referenced one, so the body state is copied with recursive
// 0, which keeps the level on show from being copied a second time as a child.
Ref<TEntity> TModel::Copy(int) {
  Ref<TModel> copy = reference ? reference->Instance(nullptr) : Ref<TModel>(new TModel());
  TBody::CopyTo(copy, 0);
  return copy;
}

// --- Setters that reach the level copies ------------------------------------------

int TModel::SetShadowRange(float range, int recursive) {
  // The copies are reached through their slots, since a level that UpdateLOD switched out is no
  // longer a child of the model. The setters below work the same way.
  shadowdistance = range;
  if (recursive)
    for (int i = 0; i < LODCount(); ++i)
      if (LODEntity[size_t(i)]) LODEntity[size_t(i)]->SetShadowRange(range, 1);
  return 0;
}

int TModel::Paint(TMaterial* material, int recursive) {
  // Keeps the material alive for the whole call, as replacing it on the model or a copy may drop
  // the last other reference.
  Ref<TMaterial> held(material);
  TEntity::Paint(material, recursive);
  if (recursive)
    for (int i = 0; i < LODCount(); ++i)
      if (LODEntity[size_t(i)]) LODEntity[size_t(i)]->Paint(material, 1);
  return 0;
}

int TModel::SetShadowMode(int mode, int recursive) {
  TEntity::SetShadowMode(mode, recursive);
  if (recursive)
    for (int i = 0; i < LODCount(); ++i)
      if (LODEntity[size_t(i)]) LODEntity[size_t(i)]->SetShadowMode(mode, 1);
  return 0;
}

int TModel::SetColor(const TVec4& c, int recursive) {
  color = c;
  if (recursive)
    for (int i = 0; i < LODCount(); ++i)
      if (LODEntity[size_t(i)]) LODEntity[size_t(i)]->SetColor(c, 1);
  return 0;
}

int TModel::SetCollisionType(int type, int recursive) {
  collisionType = float(type);
  if (recursive)
    for (int i = 0; i < LODCount(); ++i)
      if (LODEntity[size_t(i)]) LODEntity[size_t(i)]->SetCollisionType(type, 1);
  return 0;
}

int TModel::SetViewDistance(float fadebegin, float fadeend, int recursive) {
  viewDistance1 = fadebegin;
  viewDistance2 = fadeend;
  if (recursive)
    for (int i = 0; i < LODCount(); ++i)
      if (LODEntity[size_t(i)]) LODEntity[size_t(i)]->SetViewDistance(fadebegin, fadeend, 1);
  return 0;
}

int TModel::SetOcclusionMode(int mode, int recursive) {
  if (mode)
    EnableQueries();
  else
    DisableQueries();
  if (recursive)
    for (int i = 0; i < LODCount(); ++i)
      if (LODEntity[size_t(i)]) LODEntity[size_t(i)]->SetOcclusionMode(mode, 1);
  return 0;
}

// --- Level of detail ---------------------------------------------------------------

int TModel::UpdateLOD(TEntity* camera) {
  Ref<TEntity> self(this);
  int level = 0;
  // Cleared ahead of the early returns, so also when there is no camera or no level to choose.
  updateflag = 0;
  const int count = LODCount();
  if (count == 0 || !camera) return 0;
  const float dx = camera->mat.tx - mat.tx, dy = camera->mat.ty - mat.ty, dz = camera->mat.tz - mat.tz;
  const float d = FastSqrt(dx * dx + dy * dy + dz * dz);
  const int detail = world ? world->modelDetail : 0;
  // Takes the first level whose distance is greater than d; the last level has no limit, so the
  // loop always finds one. With 3 levels and distances 10 and 30, d = 20 stops at i = 1; a
  // modelDetail of 1 makes that 2, and one of 5 makes it 6, which the clamp brings back to 2.
  for (int i = 0; i < MODEL_LOD_SLOTS; ++i)
    if (d < reference->LODDistance[i] || i == count - 1) {
      level = i + detail;
      break;
    }
  // A negative modelDetail must not reach below the finest level.
  level = std::clamp(level, 0, count - 1);
  // A copy the application freed stays freed: the nearest level still
  // there stands in, coarser ones first.
  const auto usable = [this](int i) { return LODEntity[size_t(i)] && LODEntity[size_t(i)]->valid; };
  int chosen = level;
  while (chosen < count && !usable(chosen)) ++chosen;
  // No level from the wanted one up is usable, so the search turns to finer ones. With 3 levels
  // and level 1 wanted, a freed 1 gives 2, and freed 1 and 2 give 0. With none left the current
  // entity stays as it is.
  if (chosen == count) {
    chosen = level - 1;
    while (chosen >= 0 && !usable(chosen)) --chosen;
    if (chosen < 0) return 0;
  }
  Ref<TEntity> next = LODEntity[size_t(chosen)];
  if (next == currentLODEntity) return 0;
  if (currentLODEntity && currentLODEntity->valid) {
    Ref<TEntity> previous = currentLODEntity;
    previous->Hide();
    // Unlinked by hand once hidden; its slot in LODEntity still holds the copy for a later switch
    // back.
    if (previous->parentLink) previous->parentLink->Remove();
    previous->parentLink = nullptr;
    previous->parent = nullptr;
  }
  currentLODEntity = next;
  // SetParent with 0 keeps the local transform, so the identity set here places the copy exactly
  // on the model.
  next->position = TVec3{0, 0, 0};
  next->KeepRotation(TVec3{0, 0, 0});
  next->quaternion = TQuat{};
  next->scale = TVec3{1, 1, 1};
  // TMesh::Show returns at once for a mesh not marked hidden. Setting the mark makes the Show
  // below run in full, which queues a shadow caster for its lights.
  next->_hidden = 1;
  next->SetParent(this, 0);
  next->UpdateAABB();
  next->Show();
  return 0;
}
