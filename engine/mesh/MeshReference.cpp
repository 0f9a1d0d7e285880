#include "mesh/MeshReference.h"

#include "core/FileSystem.h"
#include "core/Text.h"
#include "mesh/Mesh.h"

TMap<Ref<TMeshReference>>& MeshReferenceMap() {
  static auto* map = new TMap<Ref<TMeshReference>>();
  return *map;
}

TMeshReference* TMeshReference::Find(const std::string& path) {
  auto it = MeshReferenceMap().find(LowerAscii(path));
  return it == MeshReferenceMap().end() ? nullptr : it->second.Get();
}

Ref<TMesh> TMeshReference::Instance(TEntity* parent) {
  Ref<TEntity> copy = mesh->Copy(1);
  Ref<TMesh> instance(copy->AsMesh());
  instance->reference = this;
  if (parent) instance->SetParent(parent, 0);
  ++instancecount;
  return instance;
}

int TMeshReference::Free() {
  Ref<TMeshReference> self(this);
  auto it = MeshReferenceMap().find(path);
  if (!path.empty() && it != MeshReferenceMap().end() && it->second.Get() == this) MeshReferenceMap().erase(it);
  if (mesh) {
    Ref<TMesh> master = mesh;
    mesh = nullptr;
    master->Free();
  }
  return 0;
}

Ref<TMeshReference> CreateMeshReference(TMesh* mesh, const std::string& path) {
  Ref<TMeshReference> ref(new TMeshReference());
  ref->mesh = mesh;
  ref->path = path;
  ref->time = FileTime(path);
  MeshReferenceMap()[path] = ref;
  return ref;
}
