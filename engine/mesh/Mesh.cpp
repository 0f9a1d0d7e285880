#include "mesh/Mesh.h"

#include <algorithm>

#include "mesh/MeshReference.h"
#include "world/World.h"

TMesh::TMesh() {
  useSceneGraph = 1;
  meshlink = world->meshes.AddFirst(this);
}

int TMesh::Free() {
  Ref<TEntity> self(this);
  affectingLights.Clear();
  if (meshlink) {
    meshlink->Remove();
    meshlink = nullptr;
  }
  if (reference) {
    Ref<TMeshReference> ref = reference;
    reference = nullptr;
    if (--ref->instancecount < 1) ref->Free();
  }
  surfaces.Clear();
  return TEntity::Free();
}

Ref<TEntity> TMesh::Copy(int recursive) {
  Ref<TEntity> copy(new TMesh());
  CopyTo(copy, recursive);
  return copy;
}

int TMesh::CopyTo(TEntity* entity, int recursive) {
  if (TMesh* target = entity->AsMesh()) {
    for (TSurface* s : surfaces)
      if (s) target->surfaces.AddLast(s);
    target->reference = reference;
    if (reference) ++reference->instancecount;
  }
  return TEntity::CopyTo(entity, recursive);
}

TSurface* TMesh::GetSurface(int index) {
  int i = 1;
  for (TLink<TSurface>* l = surfaces.FirstLink(); l; l = l->NextLink(), ++i)
    if (i == index) return l->Value();
  return nullptr;
}

int TMesh::UpdateLocalAABB() {
  bool first = true;
  TAABB box = localAABB.value_or(TAABB{});
  for (TSurface* s : surfaces) {
    if (!s) continue;
    const TAABB& b = s->AABB;
    if (first) {
      box = b;
      first = false;
      continue;
    }
    box.x0 = std::min(box.x0, b.x0);
    box.y0 = std::min(box.y0, b.y0);
    box.z0 = std::min(box.z0, b.z0);
    box.x1 = std::max(box.x1, b.x1);
    box.y1 = std::max(box.y1, b.y1);
    box.z1 = std::max(box.z1, b.z1);
  }
  box.Update();
  localAABB = box;
  return 0;
}

int TMesh::Paint(TMaterial* matl, int recursive) {
  for (TSurface* s : surfaces)
    if (s) s->Paint(matl);
  return TEntity::Paint(matl, recursive);
}

int TMesh::Update() {
  for (TSurface* s : surfaces)
    if (s) s->Update();
  UpdateLocalAABB();
  UpdateAABB();
  return 0;
}

int TMesh::Lock() {
  for (TSurface* s : surfaces)
    if (s) s->Lock();
  return 0;
}

TSurface* TMesh::FindSurface(TMaterial* matl) {
  for (TSurface* s : surfaces)
    if (s && s->material.Get() == matl) return s;
  return nullptr;
}

Ref<TSurface> TMesh::AddSurface(TMaterial* matl) {
  Ref<TSurface> s(new TSurface());
  s->material = matl;
  surfaces.AddLast(s);
  return s;
}

TSurface* TMesh::AddSurface(TSurface* surface) {
  surfaces.AddLast(surface);
  return surface;
}

int TMesh::AddToUpdateList() {
  if (addedToUpdateList) return 0;
  if (castShadows && world) {
    world->meshupdatemap.AddFirst(this);
    addedToUpdateList = 1;
  }
  return 0;
}

TMesh* CreateMesh(TEntity* parent) {
  TMesh* mesh = new TMesh();
  if (parent) mesh->SetParent(parent, 0);
  return mesh;
}

namespace {
int CollectLight(Object* o, Object* extra) {
  TMesh* mesh = static_cast<TMesh*>(extra);
  if (TEntity* light = dynamic_cast<TEntity*>(o)) mesh->affectingLights.AddLast(light);
  return 1;
}
}  // namespace

int TMesh::UpdateAffectedLights() {
  affectingLights.Clear();
  if (world && world->scenegraph) world->scenegraph->ForEachNodeInAABBDo(aabb, CollectLight, this, 1);
  return 0;
}
