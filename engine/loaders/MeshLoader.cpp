#include "loaders/MeshLoader.h"

#include "core/Startup.h"

Ref<TMeshLoader> MD3MeshLoader;
Ref<TMeshLoader> GMFMeshLoader;
Ref<TMeshLoader> OBJMeshLoader;
Ref<TMeshLoader> _XWDMeshLoader;
float MD3LoaderScale = 0;
float _XWDLOADERSCALE = 0;

// Never destroyed: the registries live until the process ends.
TMap<Ref<TMeshLoader>>& MeshLoaderMap() {
  static auto* map = new TMap<Ref<TMeshLoader>>();
  return *map;
}

TList<TMeshLoader>& MeshLoaderList() {
  static auto* list = new TList<TMeshLoader>();
  return *list;
}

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
