// LoadModel: reads a model file's level series, shape and keys into a
// shared model resource through the mesh loaders, and instances it.
#include <string>

#include "core/AppLog.h"
#include "core/FileStream.h"
#include "core/FileSystem.h"
#include "core/StreamError.h"
#include "core/Text.h"
#include "entity/WorldSwitch.h"
#include "world/World.h"
#include "loaders/MeshLoader.h"
#include "loaders/detail/ReaderLog.h"
#include "mesh/Mesh.h"
#include "mesh/Model.h"
#include "resources/AbstractStream.h"

namespace {
// The keys of a model's .ini file: key=value lines, double quotes dropped,
// keys lower case, both sides trimmed; "class" is not taken, and a value
// keeps only the text before a second "=".
void ReadModelKeys(const std::string& path, TMap<std::string>& keys) {
  Ref<TStream> in(ReadFile(path));
  if (!in) return;
  try {
    while (!in->Eof()) {
      std::string line = in->ReadLine();
      std::erase(line, '"');
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const size_t next = line.find('=', eq + 1);
      const std::string key = TrimBlank(LowerAscii(line.substr(0, eq)));
      const std::string value =
          TrimBlank(line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1));
      if (key == "class") continue;
      keys[key] = value;
    }
  } catch (const TStreamException&) {
    AppLog("Failed to read model keys from \"" + path + "\".", APPLOG_WARNING);
  }
}

// The file of level n of the model at apath (level 0 is the file itself).
std::string LevelFile(const std::string& apath, int n) {
  if (n == 0) return apath;
  return StripExt(apath) + "lod" + std::to_string(n) + "." + ExtractExt(apath);
}
}  // namespace

Ref<TModel> LoadModel(const std::string& path, TEntity* parent) {
  TWorld::Require("LoadModel");
  const std::string apath = AbstractPath(path);
  if (apath.empty()) {
    AppLog("Failed to load model \"" + path + "\": " + reader_detail::UnresolvedPath(path), APPLOG_WARNING);
    return nullptr;
  }
  auto found = ModelReferenceMap().find(apath);
  if (found != ModelReferenceMap().end() && found->second) return found->second->Instance(parent);
  AppLog("Loading model \"" + apath + "\"...");
  Ref<TModelRef> ref;
  for (int n = 0; n < TModelRef::kMaxLODEntities; ++n) {
    if (n == MODEL_LOD_SLOTS) {
      // A model holds MODEL_LOD_SLOTS copies: further levels are not read.
      if (AbstractFileExists(LevelFile(apath, n)))
        AppLog("Model \"" + apath + "\" has more than " + std::to_string(MODEL_LOD_SLOTS) +
                   " levels of detail; the coarser ones are ignored.",
               APPLOG_WARNING);
      break;
    }
    TWorld* hidden = RequireMeshReferenceWorld();
    if (!hidden) break;
    Ref<TMesh> lodmesh;
    {
      WorldSwitch inHidden(hidden);
      lodmesh = LoadMesh(LevelFile(apath, n), nullptr, n == 0 ? 0 : 1);
    }
    if (!lodmesh) break;
    if (!ref) {
      ref = new TModelRef();
      ModelReferenceMap()[apath] = ref;
      ref->path = apath;
      ref->shape = LoadShape(StripExt(apath) + ".phy");
      ReadModelKeys(ExtractDir(apath) + "/" + StripAll(apath) + ".ini", ref->keys);
    }
    ref->AddLODEntity(lodmesh);
    if (lodmesh->meshlink) {
      lodmesh->meshlink->Remove();
      lodmesh->meshlink = nullptr;
    }
    lodmesh->Hide();
  }
  if (!ref) {
    AppLog("Failed to load model.", APPLOG_WARNING);
    return nullptr;
  }
  if (!ref->shape) ref->shape = ref->BuildShape();
  return ref->Instance(parent);
}
