/*
 * Shares loaded meshes by path and counts the copies in use. CreateMeshReference registers a
 * master, Find looks it up and Instance copies it. TMesh::Free lowers the count and calls Free
 * here when it falls below 1.
 */
#include "mesh/MeshReference.h"

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/FileSystem.h"
#include "core/Text.h"
#include "mesh/Mesh.h"

TMap<Ref<TMeshReference>>& MeshReferenceMap() {
  static auto* map = new TMap<Ref<TMeshReference>>();
  return *map;
}

TMeshReference::~TMeshReference() { AppLog("Deleting mesh reference \"" + path + "\""); }

TMeshReference* TMeshReference::Find(const std::string& path) {
  // Keys are canonical paths, lower case already: only another spelling
  // needs lower-casing.
  auto it = IsFoldedPath(path) ? MeshReferenceMap().find(path) : MeshReferenceMap().find(LowerAscii(path));
  return it == MeshReferenceMap().end() ? nullptr : it->second.Get();
}

Ref<TMesh> TMeshReference::Instance(TEntity* parent) {
  Ref<TMeshReference> self(this);
  Ref<TEntity> copied = NotNull(mesh.Get(), "TMeshReference.Instance")->Copy(1);
  Ref<TMesh> copy(copied->AsMesh());
  // A master without a reference of its own passes none on in CopyTo, so the copy is tied to this
  // one here and counted below.
  copy->reference = this;
  if (parent) copy->SetParent(parent, 0);
  instancecount += 1;
  return copy;
}

int TMeshReference::Free() {
  // Erasing the map entry may drop the last other reference to this object.
  Ref<TMeshReference> self(this);
  if (!path.empty()) {
    auto it = MeshReferenceMap().find(path);
    // The path may have been registered again since; a newer reference keeps its entry.
    if (it != MeshReferenceMap().end() && it->second.Get() == this) MeshReferenceMap().erase(it);
  }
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
