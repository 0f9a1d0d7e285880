/*
 * Turns a path into a mesh instance in the caller's world. The file's extension picks a registered
 * loader, which builds one master in a hidden world; the master is then kept under its resolved
 * path and later loads only instance it. InitMeshLoaders has to run first, as it fills the
 * registry and sets the scales.
 */
#include "loaders/MeshLoader.h"

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/FileSystem.h"
#include "core/Startup.h"
#include "core/Text.h"
#include "loaders/detail/ReaderLog.h"
#include "mesh/Mesh.h"
#include "mesh/MeshReference.h"
#include "entity/WorldSwitch.h"
#include "resources/AbstractStream.h"
#include "world/World.h"

Ref<TMeshLoader> MD3MeshLoader;
Ref<TMeshLoader> GMFMeshLoader;
Ref<TMeshLoader> OBJMeshLoader;
Ref<TMeshLoader> _XWDMeshLoader;
float MD3LoaderScale = 0;
float _XWDLOADERSCALE = 0;

Ref<TMesh> TMeshLoader::Load(const std::string&) {
  throw FatalError("Attempt to call abstract method TMeshLoader.Load");
}

// Never destroyed: the registries live until the process ends.
TMap<Ref<TMeshLoader>>& MeshLoaderMap() {
  static auto* map = new TMap<Ref<TMeshLoader>>();
  return *map;
}

TList<TMeshLoader>& MeshLoaderList() {
  static auto* list = new TList<TMeshLoader>();
  return *list;
}

// The key is stored as given, while LoadMesh looks up the lower-cased extension, so one registered
// as "MD3" is not found. A loader registered under two extensions is listed once and remembers the
// later one.
void RegisterMeshLoader(TMeshLoader* loader, const std::string& extension) {
  loader->extension = extension;
  MeshLoaderMap()[extension] = loader;
  if (!MeshLoaderList().Contains(loader)) MeshLoaderList().AddLast(loader);
}

void InitMeshLoaders() {
  static bool done = false;
  if (!RunOnce(done)) return;
  MeshLoaderMap();
  MeshLoaderList();
  // Replaces a scale set before this first run.
  MD3LoaderScale = 1.0f;
  _XWDLOADERSCALE = 1.0f;
  MD3MeshLoader = new TMD3MeshLoader();
  RegisterMeshLoader(MD3MeshLoader, "md3");
  GMFMeshLoader = new TGMFMeshLoader();
  RegisterMeshLoader(GMFMeshLoader, "gmf");
  OBJMeshLoader = new TObjMeshLoader();
  RegisterMeshLoader(OBJMeshLoader, "obj");
  _XWDMeshLoader = new TXWDMeshLoader();
  RegisterMeshLoader(_XWDMeshLoader, "xwd");
}

// Never destroyed: a world's destruction at exit would reach the physics
// library after it is gone.
Ref<TWorld>& MeshReferenceWorld() {
  static auto* world = new Ref<TWorld>();
  return *world;
}


TWorld* RequireMeshReferenceWorld() {
  Ref<TWorld>& hidden = MeshReferenceWorld();
  if (!hidden) {
    // The caller's world is put back even when CreateWorld fails; the slot then stays Null and the
    // next call tries again.
    Ref<TWorld> previous(TWorld::Current());
    hidden = CreateWorld();
    TWorld::SetCurrent(previous);
  }
  return hidden.Get();
}

Ref<TMesh> LoadMesh(const std::string& path, TEntity* parent, int flags) {
  TWorld::Require("LoadMesh");
  const std::string apath = AbstractPath(path);
  if (apath.empty()) {
    // The flag silences this warning alone. LoadModel passes it for the levels after the first,
    // where a missing file just ends the series.
    if (!(flags & 1))
      AppLog("Failed to load mesh \"" + path + "\": " + reader_detail::UnresolvedPath(path), APPLOG_WARNING);
    return nullptr;
  }
  if (TMeshReference* ref = TMeshReference::Find(apath)) return ref->Instance(parent);
  auto it = MeshLoaderMap().find(LowerAscii(ExtractExt(apath)));
  if (it == MeshLoaderMap().end() || !it->second) {
    AppLog("Failed to load mesh \"" + apath + "\": No loader available for extension.", APPLOG_WARNING);
    return nullptr;
  }
  // Holds the loader through Load, even if its registry entry is replaced meanwhile.
  Ref<TMeshLoader> loader = it->second;
  TWorld* hidden = RequireMeshReferenceWorld();
  if (!hidden) {
    AppLog("Failed to load mesh \"" + apath + "\": No world for the master mesh.", APPLOG_WARNING);
    return nullptr;
  }
  Ref<TMesh> master;
  {
    // The switch ends with this block, so the instance made below belongs to the caller's world.
    WorldSwitch inHidden(hidden);
    AppLog("Loading mesh \"" + apath + "\"...");
    master = loader->Load(apath);
  }
  // Nothing is registered on failure, so the next request reads the file again.
  if (!master) {
    AppLog("Failed to load mesh \"" + apath + "\": Mesh loader failed.", APPLOG_WARNING);
    return nullptr;
  }
  return CreateMeshReference(master, apath)->Instance(parent);
}
