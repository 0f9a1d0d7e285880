#pragma once
#include <string>

#include "core/List.h"
#include "core/Map.h"
#include "core/Object.h"

class TEntity;
class TMesh;
class TModel;
class TWorld;

// A reader of one model file format, found by the file's lower-case
// extension.
class TMeshLoader : public Object {
public:
  // Reads the file at the resolved path into a new master mesh of the
  // current world; Null when the file cannot be read. A bare loader has no
  // format: FatalError.
  virtual Ref<TMesh> Load(const std::string& path);

  std::string extension;  // lower case, without the dot
};

// Each format's Load forwards to its reader (LoadMeshMD3, LoadMeshGMF,
// LoadMeshObj, LoadMeshXWD).
class TMD3MeshLoader : public TMeshLoader {
public:
  Ref<TMesh> Load(const std::string& path) override;
};
class TGMFMeshLoader : public TMeshLoader {
public:
  Ref<TMesh> Load(const std::string& path) override;
};
class TObjMeshLoader : public TMeshLoader {
public:
  Ref<TMesh> Load(const std::string& path) override;
};
class TXWDMeshLoader : public TMeshLoader {
public:
  Ref<TMesh> Load(const std::string& path) override;
};

// The registry: extension to loader, and every registered loader in order.
TMap<Ref<TMeshLoader>>& MeshLoaderMap();
TList<TMeshLoader>& MeshLoaderList();
// Sets the loader's extension and registers it under it (replacing an earlier one).
void RegisterMeshLoader(TMeshLoader* loader, const std::string& extension);

extern Ref<TMeshLoader> MD3MeshLoader;
extern Ref<TMeshLoader> GMFMeshLoader;
extern Ref<TMeshLoader> OBJMeshLoader;
extern Ref<TMeshLoader> _XWDMeshLoader;
// Scale factors of the MD3 and XWD readers.
extern float MD3LoaderScale;
extern float _XWDLOADERSCALE;

// Creates the four mesh loaders and registers them; runs once.
void InitMeshLoaders();

// The hidden world in which master meshes are built and kept; Null until the
// first load that reaches a reader (or a model load) creates it. It is never
// rendered and never freed.
Ref<TWorld>& MeshReferenceWorld();
// MeshReferenceWorld, created with CreateWorld when it does not exist yet;
// Null (with the warning of CreateWorld) when it cannot be made. The current
// world is left as it was.
TWorld* RequireMeshReferenceWorld();

// Loads a mesh file (any path the resource layer resolves) as an instance in
// the current world, a child of parent when one is given. The first load of
// a resolved path runs the reader registered for its extension inside
// MeshReferenceWorld and registers the result as a TMeshReference; later
// loads instance that without reading. Logs "Loading mesh" when a reader
// runs. Null with a warning when the path does not resolve (silent with
// bit 1 of flags), when no reader serves the extension, or when the reader
// fails. The current world is the same on return, on every path; FatalError
// without a current world.
Ref<TMesh> LoadMesh(const std::string& path, TEntity* parent = nullptr, int flags = 0);

// An instance of the model file at path, a child of parent when one is
// given. The first load of a resolved path reads the level series (the file,
// then <name>lod1.<ext>, <name>lod2.<ext> ... up to MODEL_LOD_SLOTS levels),
// the shape file <name>.phy (or a triangle tree of the coarsest level) and
// the keys of <name>.ini; later loads read nothing. Null with a warning when
// the path does not resolve or its first level does not load. The current
// world is the same on return; FatalError without one. The levels are read
// through the mesh loaders (ModelLoader.cpp).
Ref<TModel> LoadModel(const std::string& path, TEntity* parent = nullptr);
