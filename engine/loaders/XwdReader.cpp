/*
 * Turns a parsed XWD brush map into one mesh in the current world. LoadMeshXWD reads the file into
 * memory, has Parse check it and fill a Map, then hands the objects to a Builder in file order.
 * Brush faces become triangles on that mesh's surfaces, while placed mesh instances and point
 * entities become child pivots carrying their keys. Materials and mesh names are kept by object
 * number, so later objects can look up what earlier ones stored.
 */
#include "loaders/XwdReader.h"

#include <map>
#include <vector>

#include "core/AppLog.h"
#include "core/Stream.h"
#include "core/Text.h"
#include "core/Vec.h"
#include "gfx/MaterialLoader.h"
#include "loaders/MeshLoader.h"
#include "loaders/detail/ReaderLog.h"
#include "loaders/detail/XwdParse.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"

Ref<TMesh> TXWDMeshLoader::Load(const std::string& path) { return LoadMeshXWD(path); }

void SetXWDLoaderScale(float scale) { _XWDLOADERSCALE = scale; }

namespace {

using namespace xwd_detail;

TVec3 Scaled(const float* v, float scale) { return TVec3{v[0] * scale, v[1] * scale, v[2] * scale}; }

TMap<std::string> KeyMap(const Keys& keys) {
  TMap<std::string> map;
  for (const auto& [key, value] : keys) map[key] = value;
  return map;
}

// The extensions are tried in this order and the first that loads wins. Null is a valid result,
// which the Builder stores like any other.
Ref<TMaterial> BrushMaterial(const std::string& name) {
  for (const char* ext : {".mat", ".dds", ".tga", ".png", ".bmp", ".jpg"})
    if (Ref<TMaterial> m = LoadMaterial("abstract::" + name + ext, LOADMATERIAL_QUIET)) return m;
  return nullptr;
}

// Builds the mesh of a parsed map: the objects in file order, so that a
// face or instance refers only to materials and mesh references read
// before it.
class Builder {
public:
  // Object numbers start at 1, so the tables get one extra slot and slot 0 stays empty.
  Builder(const std::string& path, TMesh* mesh, size_t objects)
      : path_(path), mesh_(mesh), material_(objects + 1), meshname_(objects + 1) {}

  void Object(size_t number, const xwd_detail::Object& o) {
    switch (o.kind) {
      case Kind::Material: material_[number] = BrushMaterial(o.name); break;
      case Kind::MeshReference: meshname_[number] = o.name; break;
      case Kind::Mesh: MeshInstance(o); break;
      case Kind::Brush: Brush(o.brush); break;
      case Kind::Entity: Entity(o); break;
      case Kind::Other: break;
    }
  }

private:
  void MeshInstance(const xwd_detail::Object& o) {
    TPivot* pivot = CreatePivot(mesh_);
    // Replaces the whole key map, so the two keys below must be set after it.
    pivot->keys = KeyMap(o.keys);
    pivot->SetKey("classname", "meshinstance");
    pivot->SetKey("meshname", meshname_[size_t(o.meshReference)]);
    PositionEntity(pivot, Scaled(o.position, _XWDLOADERSCALE), 0);
    RotateEntity(pivot, Scaled(o.rotation, 1.0f), 0);
    if (o.flags & 1) ScaleEntity(pivot, Scaled(o.scale, _XWDLOADERSCALE));
  }

  void Entity(const xwd_detail::Object& o) {
    TPivot* pivot = CreatePivot(mesh_);
    pivot->SetPosition(Scaled(o.position, _XWDLOADERSCALE), 1);
    pivot->keys = KeyMap(o.keys);
    const std::string angles = pivot->GetKey("angles");
    // The local angles string is already a copy, so erasing the key leaves it intact. Fewer than
    // three words leave the pivot's rotation as created.
    pivot->keys.erase("angles");
    const std::vector<std::string> words = SplitWords(angles);
    if (words.size() >= 3)
      pivot->SetRotation(TVec3{TextToFloat(words[0]), TextToFloat(words[1]), TextToFloat(words[2])}, 0);
  }

  // The surface a face of material m adds to: the first one of that
  // material, or the one that continued it when it was full.
  TSurface* SurfaceFor(TMaterial* m, size_t corners) {
    // A reference into the map, so assigning s below also updates the cached surface for the next
    // face of this material.
    TSurface*& s = current_[m];
    if (!s) s = mesh_->FindSurface(m);
    if (!s) s = mesh_->AddSurface(m).Get();
    // The whole face must fit, because its triangles index vertices of one surface: with 65,534
    // vertices present, a quad would make 65,538 and so starts a new surface.
    if (size_t(s->CountVertices()) + corners > size_t(TSurface::kMaxVertexIndex) + 1) {
      if (!warnedSplit_)
        AppLog("XWD file \"" + path_ + "\": a material's faces pass 65536 vertices and continue on a new surface.",
               APPLOG_WARNING);
      warnedSplit_ = true;
      s = mesh_->AddSurface(m).Get();
    }
    return s;
  }

  void Brush(const xwd_detail::Brush& b) {
    std::vector<int> made;
    for (const Face& f : b.faces) {
      TMaterial* m = f.material > 0 ? material_[size_t(f.material)].Get() : nullptr;
      const bool build = !(f.flags & 4);
      // A face that is not built still asks for its surface, with no corners, so the surface
      // exists even if all faces of the material are skipped.
      TSurface* s = SurfaceFor(m, build ? f.corners.size() : 0);
      if (!build) continue;
      const TVec3 normal{f.normal[0], f.normal[1], f.normal[2]};
      made.clear();
      // Each face adds its own vertices, so corners shared in the file are not shared here. For a
      // quad with vertices 0 to 3 the triangles are (1, 0, 2) and (2, 0, 3).
      for (size_t k = 0; k < f.corners.size(); ++k) {
        const Corner& c = f.corners[k];
        const TVec2 uv{c.u, c.v};
        made.push_back(s->AddVertex(Scaled(&b.vertices[size_t(c.vertex) * 3], _XWDLOADERSCALE), &normal, &uv));
        // A fan around corner 0, the stored order reversed.
        if (k >= 2) s->AddTriangle(made[k - 1], made[0], made[k]);
      }
    }
  }

  const std::string& path_;
  TMesh* mesh_;
  std::vector<Ref<TMaterial>> material_;
  std::vector<std::string> meshname_;
  std::map<TMaterial*, TSurface*> current_;
  bool warnedSplit_ = false;
};

}  // namespace

Ref<TMesh> LoadMeshXWD(const std::string& path) {
  bool opened = false;
  Ref<TBank> bytes = reader_detail::ReadFileBytes("XWD", path, opened);
  if (!bytes) return nullptr;
  std::string reason;
  Map map;
  int version = 0;
  int64_t offset = 0;
  switch (Parse(bytes->Buf(), bytes->Size(), map, version, offset, reason)) {
    case Result::BadVersion: AppLog("Unsupported XWD file version " + std::to_string(version)); return nullptr;
    case Result::Damaged: reader_detail::Refuse("XWD", path, offset, reason); return nullptr;
    case Result::Ok: break;
  }
  bytes = nullptr;

  Ref<TMesh> mesh = CreateMesh(nullptr);
  try {
    Builder builder(path, mesh, map.objects.size());
    for (size_t i = 0; i < map.objects.size(); ++i) builder.Object(i + 1, map.objects[i]);
    mesh->Update();
  } catch (...) {
    // Nothing half-built stays in the world.
    mesh->Free();
    throw;
  }
  return mesh;
}
