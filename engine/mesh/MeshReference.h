#pragma once
#include <cstdint>
#include <string>

#include "core/Map.h"
#include "core/Object.h"

class TEntity;
class TMesh;

// A mesh file read once per process: the master mesh the loader built (in
// the hidden MeshReferenceWorld, never drawn) and the count of its
// instances, registered in MeshReferenceMap under the file's resolved,
// lower-case path. Every instance is a copy of the master that shares its
// surfaces; the last instance to go frees the master and the registration.
class TMeshReference : public Object {
public:
  // Logs "Deleting mesh reference" and the quoted path.
  ~TMeshReference() override;

  // The reference registered under path in ASCII lower case, or Null.
  static TMeshReference* Find(const std::string& path);
  // A copy of the master with copies of its children in the current world,
  // sharing the master's surfaces; a child of parent (keeping the master's
  // local transform) when parent is not Null. Counts one instance.
  Ref<TMesh> Instance(TEntity* parent);
  // Leaves MeshReferenceMap (when the entry there is this reference) and
  // frees the master. Returns 0.
  int Free();

  std::string path;
  Ref<TMesh> mesh;
  int instancecount = 0;
  int64_t time = 0;  // the file's modification time when registered
};

// The registered references by path; never destroyed.
TMap<Ref<TMeshReference>>& MeshReferenceMap();
// A reference with mesh as master, registered under path as given
// (replacing an entry with the same key); no instance yet.
Ref<TMeshReference> CreateMeshReference(TMesh* mesh, const std::string& path);
