#include "mesh/Mesh.h"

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
  return TEntity::Free();
}

Ref<TEntity> TMesh::Copy(int recursive) {
  Ref<TEntity> copy(new TMesh());
  CopyTo(copy, recursive);
  return copy;
}

int TMesh::CopyTo(TEntity* entity, int recursive) {
  if (TMesh* target = entity->AsMesh())
    for (TSurface* s : surfaces)
      if (s) target->surfaces.AddLast(s);
  return TEntity::CopyTo(entity, recursive);
}

TSurface* TMesh::GetSurface(int index) const {
  int i = 1;
  for (TLink<TSurface>* l = surfaces.FirstLink(); l; l = l->NextLink(), ++i)
    if (i == index) return l->Value();
  return nullptr;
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
