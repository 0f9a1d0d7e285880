// Model resources: the shared level series, shape and keys of a model file,
// their instancing, and LoadModel.
#include <memory>
#include <vector>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/FileStream.h"
#include "core/FileSystem.h"
#include "core/StreamError.h"
#include "core/Text.h"
#include "loaders/MeshLoader.h"
#include "mesh/Mesh.h"
#include "mesh/Model.h"
#include "entity/WorldSwitch.h"
#include "physics/Newton.h"
#include "resources/AbstractStream.h"

TMap<Ref<TModelRef>>& ModelReferenceMap() {
  static auto* map = new TMap<Ref<TModelRef>>();
  return *map;
}

TModelRef::~TModelRef() { AppLog("Deleting model reference \"" + path + "\".", 0); }

Ref<TModel> TModelRef::Instance(TEntity* parent) {
  Ref<TModelRef> self(this);
  Ref<TModel> model(new TModel());
  InstanceTo(model);
  if (parent) model->SetParent(parent, 0);
  return model;
}

int TModelRef::InstanceTo(TModel* model) {
  const int count = std::min(LOD_count, MODEL_LOD_SLOTS);
  for (int i = 0; i < count; ++i) {
    TEntity* master = LODEntity[size_t(i)].Get();
    if (!master) continue;
    Ref<TEntity> copy = master->Copy(1);
    model->LODEntity[size_t(i)] = copy;
    SetEntityModel(copy, model);
    copy->SetParent(model, 1);
    if (i == count - 1) {
      copy->Show();
      copy->SetParent(model, 0);
      model->currentLODEntity = copy;
    } else {
      copy->Hide();
    }
  }
  instancecount += 1;
  model->reference = this;
  model->shape = shape;
  // Merged into the model's own keys, so that its "class" stays "Model"
  // (the key file cannot set "class").
  for (const auto& [key, value] : keys) model->keys[key] = value;
  if (shape) model->CreateNewtonBody(shape);
  return 0;
}

int TModelRef::SetEntityModel(TEntity* entity, TModel* model) {
  entity->model = model;
  for (TEntity* child : entity->kids)
    if (child) SetEntityModel(child, model);
  return 0;
}

int TModelRef::AddLODEntity(TEntity* entity) {
  if (LOD_count >= kMaxLODEntities) return 0;
  LODEntity[size_t(LOD_count)] = entity;
  LOD_count += 1;
  return 0;
}

Ref<TShape> TModelRef::BuildShape() {
  Ref<TShape> built(new TShape());
  built->newtonCollision = NewtonCreateTreeCollision(TShape::ShapeWorld());
  NewtonTreeCollisionBeginBuild(built->newtonCollision);
  if (LOD_count > 0 && LODEntity[size_t(LOD_count - 1)]) Add(LODEntity[size_t(LOD_count - 1)], built);
  NewtonTreeCollisionEndBuild(built->newtonCollision, 0);
  built->MakeUnique();
  return built;
}

int TModelRef::Add(TEntity* entity, TShape* shape) {
  if (TMesh* mesh = entity->AsMesh())
    for (TSurface* s : mesh->surfaces)
      if (s) s->AddToShape(shape, &mesh->mat);
  for (TEntity* child : entity->kids)
    if (child) Add(child, shape);
  return 0;
}

int TModelRef::Free() {
  Ref<TModelRef> self(this);
  for (int i = 0; i < LOD_count && i < kMaxLODEntities; ++i) {
    Ref<TEntity> master = LODEntity[size_t(i)];
    LODEntity[size_t(i)] = nullptr;
    if (master) master->Free();
  }
  LOD_count = 0;
  if (!path.empty()) {
    auto it = ModelReferenceMap().find(path);
    if (it != ModelReferenceMap().end() && it->second.Get() == this) ModelReferenceMap().erase(it);
  }
  return 0;
}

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
    AppLog("Failed to load model \"" + path + "\": Path not found.", APPLOG_WARNING);
    return nullptr;
  }
  auto found = ModelReferenceMap().find(apath);
  if (found != ModelReferenceMap().end() && found->second) return found->second->Instance(parent);
  AppLog("Loading model \"" + apath + "\"...", 0);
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

int SetModelLODDistance(TModel* model, float distance, int index) {
  TModel* m = NotNull(model, "SetModelLODDistance");
  if (index < 0 || index >= MODEL_LOD_SLOTS) {
    AppLog("SetModelLODDistance: index " + std::to_string(index) + " is outside 0.." +
               std::to_string(MODEL_LOD_SLOTS - 1) + "; nothing changes",
           APPLOG_WARNING);
    return 0;
  }
  if (m->reference) m->reference->LODDistance[index] = distance;
  return 0;
}

std::string ModelName(TModel* model) {
  TModel* m = NotNull(model, "ModelName");
  return m->reference ? m->reference->path : std::string();
}
