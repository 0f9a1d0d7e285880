#pragma once
#include <string>

#include "core/List.h"
#include "core/Map.h"
#include "core/Object.h"

// A reader of one model file format, found by the file's lower-case
// extension. The readers themselves are added by the model-loading code.
class TMeshLoader : public Object {
public:
  std::string extension;  // lower case, without the dot
};

class TMD3MeshLoader : public TMeshLoader {};
class TGMFMeshLoader : public TMeshLoader {};
class TObjMeshLoader : public TMeshLoader {};
class TXWDMeshLoader : public TMeshLoader {};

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
