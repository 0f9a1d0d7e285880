#include "loaders/GmfReader.h"

#include <GL/glew.h>

#include <cmath>
#include <memory>

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Notify.h"
#include "core/Text.h"
#include "gfx/MaterialLoader.h"
#include "gfx/VertexArray.h"
#include "loaders/MeshLoader.h"
#include "loaders/detail/GmfDecode.h"
#include "loaders/detail/ReaderLog.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "resources/AbstractStream.h"
#include "entity/Pivot.h"

using namespace gmf_detail;

int GMF_BONEITERATOR = 0;
std::string LoadMeshGMFPath;

Ref<TMesh> TGMFMeshLoader::Load(const std::string& path) { return LoadMeshGMF(path); }

namespace {

// The file of the load in progress and whether a node of it was refused;
// once refused, the walk stops and builds nothing more.
std::string gFile;
bool gRefused = false;

// The highest bone index the load's vertices name, and where: checked
// against the bones read once the whole tree is walked (bones usually come
// after the surfaces that name them).
struct BoneReference {
  int index = -1;
  int vertex = 0;
  int64_t offset = 0;
};
BoneReference gHighestBone;

// Chunks found where they do not belong: the first one, and how many.
struct Misplaced {
  int count = 0;
  int id = 0;
  int parentKind = 0;
  int64_t offset = 0;
};
Misplaced gMisplaced;

void ResetLoadState(const std::string& file) {
  gFile = file;
  gRefused = false;
  gHighestBone = {};
  gMisplaced = {};
}

// Which node kinds each kind holds: FILE the entities; entities further
// entities and their properties, keys and boxes; meshes and nodes their
// surfaces; surfaces their arrays and properties. parentKind 0 is the top
// of the file, which holds the FILE node. Unknown kinds belong anywhere
// (they are kept and their data skipped).
bool Belongs(int parentKind, int id) {
  if (id < GMF_FILE || id > GMF_SURFACE) return true;
  switch (parentKind) {
    case 0: return id == GMF_FILE;
    case GMF_FILE: return id == GMF_NODE || id == GMF_MESH || id == GMF_BONE;
    case GMF_NODE:
    case GMF_MESH:
    case GMF_BONE:
      return id == GMF_NODE || id == GMF_MESH || id == GMF_BONE || id == GMF_PROPERTIES ||
             id == GMF_ANIMATIONKEYS || id == GMF_AABB || (id == GMF_SURFACE && parentKind != GMF_BONE);
    case GMF_SURFACE: return id == GMF_VERTEXARRAY || id == GMF_INDICEARRAY || id == GMF_PROPERTIES;
    default: return false;
  }
}

void NoteMisplaced(TGMFNode* node, int parentKind) {
  if (gMisplaced.count++ == 0) gMisplaced = {1, node->id, parentKind, int64_t(node->pos) - 12};
}

// One warning for the chunks a load passed over, naming the first.
void ReportMisplaced() {
  if (!gMisplaced.count) return;
  const std::string where =
      gMisplaced.parentKind ? "under " + TGMFNode::TagName(gMisplaced.parentKind) : "at the top of the file";
  std::string text = "GMF file \"" + gFile + "\": " + TGMFNode::TagName(gMisplaced.id) + " chunk at offset " +
                     std::to_string(gMisplaced.offset) + " does not belong " + where + " and is passed over";
  if (gMisplaced.count > 1) text += " (" + std::to_string(gMisplaced.count) + " misplaced chunks in all)";
  AppLog(text + ".", APPLOG_WARNING);
}

// Keeps the highest bone index of a bone-index block.
void NoteBoneIndices(const VertexBlock& b, int64_t valuesOffset) {
  const uint8_t* v = b.bytes->Buf();
  for (size_t i = 0; i < size_t(b.count) * 4; ++i)
    if (v[i] > gHighestBone.index) gHighestBone = {v[i], int(i / 4), valuesOffset + int64_t(i)};
}

Ref<Object> Refuse(const Problem& p) {
  if (!gRefused) reader_detail::Refuse("GMF", gFile.empty() ? std::string("stream") : gFile, p.offset, p.reason);
  gRefused = true;
  return nullptr;
}

// Sets an entity's local transform from a matrix, as the file's rest pose.
bool PlaceEntity(TEntity* e, const TMat4& m, TGMFNode* node) {
  const TQuat q = m.Rotation();
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) {
    Refuse({node->pos, "matrix has no rotation (a zero axis)"});
    return false;
  }
  e->quaternion = q;
  e->position = m.Translation();
  e->RotationFollowsQuat();
  e->scale = m.Scale();
  e->SetPosition(e->position, 0);
  e->originalmatinverse = e->mat.Inverse();
  return true;
}

void AddVertexBlock(TSurface* s, VertexBlock& b) {
  Ref<TVertexArray> a = CreateVertexArray(b.target, b.type, b.components, b.unit, 0);
  a->data = b.bytes;
  switch (b.kind) {
    case GMF_POSITION: s->vertexarray = a; break;
    case GMF_NORMAL: s->normalarray = a; break;
    case GMF_TEXTURE_COORD:
      // The first block is UV set 0; later ones set 1 (the last one wins).
      if (!s->texcoordarray[0]) {
        s->texcoordarray[0] = a;
      } else {
        a->textureunit = 1;
        s->texcoordarray[1] = a;
      }
      break;
    case GMF_COLOR: s->colorarray = a; break;
    case GMF_TANGENT: s->tangentarray = a; break;
    case GMF_BINORMAL: s->binormalarray = a; break;
    case GMF_BONEINDICE: s->boneindicearray = a; break;
    case GMF_BONEWEIGHT: s->boneweightarray = a; break;
    default: break;
  }
}

// The node's own data, applied to entity; the new entity or surface when the
// node makes one, else entity itself. Null (after Refuse) on a fault.
Ref<Object> Interpret(TGMFNode* node, Object* entity, bool topLevel, bool& stop) {
  Problem p;
  TEntity* asEntity = dynamic_cast<TEntity*>(entity);
  TSurface* asSurface = dynamic_cast<TSurface*>(entity);
  switch (node->id) {
    case GMF_FILE: {
      int version = 0;
      if (!DecodeVersion(node, version, p)) return Refuse(p);
      if (version != 1) {
        Notify("File version not supported,", false);
        stop = true;
        return nullptr;
      }
      return entity;
    }
    case GMF_NODE:
    case GMF_MESH:
    case GMF_BONE: {
      // Entities belong under entities (or at the top); one elsewhere is
      // passed over, so that nothing is left unattached.
      if (asSurface || (!asEntity && !topLevel)) {
        stop = true;
        return nullptr;
      }
      TMat4 m;
      if (!DecodeMatrix(node, m, p)) return Refuse(p);
      Ref<TEntity> made;
      if (node->id == GMF_BONE) {
        TBone* bone = CreateBone(asEntity);
        if (GMF_BONEITERATOR < QN_MAXBONES) bone->animMatrixIndex = GMF_BONEITERATOR;
        ++GMF_BONEITERATOR;
        made = bone;
      } else {
        made = CreateMesh(asEntity).Get();
      }
      if (!PlaceEntity(made, m, node)) {
        if (!asEntity) made->Free();
        return nullptr;
      }
      return made;
    }
    case GMF_SURFACE: {
      TMesh* mesh = asEntity ? asEntity->AsMesh() : nullptr;
      if (!mesh) {
        stop = true;
        return nullptr;
      }
      return mesh->AddSurface(static_cast<TMaterial*>(nullptr));
    }
    case GMF_VERTEXARRAY: {
      if (!asSurface) return entity;
      VertexBlock b;
      const Outcome o = DecodeVertexArray(node, b, p);
      if (o == Outcome::Refuse) return Refuse(p);
      if (o == Outcome::Ok) {
        if (b.kind == GMF_BONEINDICE) NoteBoneIndices(b, int64_t(node->pos) + 16);
        AddVertexBlock(asSurface, b);
      }
      return entity;
    }
    case GMF_INDICEARRAY: {
      if (!asSurface) return entity;
      IndexBlock b;
      if (!DecodeIndexArray(node, b, p)) return Refuse(p);
      Ref<TElementArray> a = CreateElementArray(GL_TRIANGLES, GL_UNSIGNED_SHORT);
      a->type_ = b.type;
      a->data = b.bytes;
      asSurface->indicearray = a;
      return entity;
    }
    case GMF_PROPERTIES: {
      if (!asEntity && !asSurface) return entity;
      std::vector<std::pair<std::string, std::string>> pairs;
      if (!DecodeProperties(node, pairs, p)) return Refuse(p);
      for (auto& [key, value] : pairs) {
        if (asEntity) {
          asEntity->SetKey(key, value);
        } else if (key == "material" && !StripAll(value).empty()) {
          asSurface->Paint(FindMaterial(value, LoadMeshGMFPath));
          asSurface->preferredMaterialName = value;
        }
      }
      return entity;
    }
    case GMF_ANIMATIONKEYS: {
      if (!asEntity) return entity;
      std::vector<float> keys;
      if (!DecodeAnimationKeys(node, keys, p)) return Refuse(p);
      for (float f : keys)
        if (!std::isfinite(f)) return Refuse({node->pos, "animation key has no rotation (a zero axis)"});
      if (!keys.empty()) {
        asEntity->animkeys = std::make_shared<const std::vector<float>>(std::move(keys));
        asEntity->animMesh = asEntity->FindAnimMesh();
      }
      return entity;
    }
    case GMF_AABB: {
      if (!asEntity) return entity;
      TAABB box;
      if (!DecodeAABB(node, box, p)) return Refuse(p);
      asEntity->localAABB = box;
      return entity;
    }
    default: return entity;
  }
}

}  // namespace

namespace {

// parentKind is the kind of the nearest known node above (0 at the top of
// the file); a node that does not belong there is passed over, subtree and
// all, and reported once the load ends.
Ref<Object> LoadNode(TGMFNode* gmfnode, Object* entity, int parentKind) {
  if (gRefused) return nullptr;
  if (!Belongs(parentKind, gmfnode->id)) {
    NoteMisplaced(gmfnode, parentKind);
    return nullptr;
  }
  bool stop = false;
  Ref<Object> own = Interpret(gmfnode, entity, parentKind == GMF_FILE, stop);
  if (gRefused || stop) return nullptr;
  const bool makesEntity =
      gmfnode->id == GMF_NODE || gmfnode->id == GMF_MESH || gmfnode->id == GMF_BONE || gmfnode->id == GMF_SURFACE;
  // A node of unknown kind stands in for its parent: its children are read
  // as the parent's.
  const bool known = gmfnode->id >= GMF_FILE && gmfnode->id <= GMF_SURFACE;
  const int kind = known ? gmfnode->id : parentKind;
  // Under FILE the node has no entity of its own until its first child makes
  // one; later top-level entities hang below that first one.
  Ref<Object> current = own;
  for (TGMFNode* child : gmfnode->subnodes) {
    if (!child) continue;
    Ref<Object> made = LoadNode(child, current, kind);
    if (gRefused) break;
    if (!current && kind == GMF_FILE && made && dynamic_cast<TEntity*>(made.Get())) current = made;
  }
  TEntity* e = dynamic_cast<TEntity*>(current.Get());
  if (gRefused) {
    // Everything made hangs from the first top-level entity, which frees
    // the whole hierarchy; an entity with a parent goes with its parent.
    if (e && !e->parent) e->Free();
    return nullptr;
  }
  switch (gmfnode->id) {
    case GMF_SURFACE:
      if (TSurface* s = dynamic_cast<TSurface*>(current.Get())) {
        if (!s->Check()) {
          Refuse({gmfnode->pos, "the surface's streams or indices do not match its vertex count"});
          return nullptr;
        }
        s->Update();
      }
      break;
    case GMF_MESH:
      if (TMesh* m = e ? e->AsMesh() : nullptr) {
        m->UpdateLocalAABB();
        m->UpdateAABB();
        if (GMF_BONEITERATOR > 0 && m->surfaces.Count() > 0) m->EnableQueries();
      }
      break;
    case GMF_NODE:
      if (e) e->UpdateAABB();
      break;
    default: break;
  }
  return makesEntity || kind == GMF_FILE ? current : own;
}

}  // namespace

Ref<Object> LoadGMF(TGMFNode* gmfnode, Object* entity) {
  int parentKind = 0;
  if (dynamic_cast<TSurface*>(entity))
    parentKind = GMF_SURFACE;
  else if (dynamic_cast<TBone*>(entity))
    parentKind = GMF_BONE;
  else if (dynamic_cast<TEntity*>(entity))
    parentKind = GMF_MESH;
  return LoadNode(gmfnode, entity, parentKind);
}

Ref<TMesh> LoadMeshGMF(const std::string& path) {
  LoadMeshGMFPath = ExtractDir(path);
  GMF_BONEITERATOR = 0;
  Ref<TGMFNode> root = ReadGMF(path, 0);
  if (!root) return nullptr;
  ResetLoadState(path);
  Ref<Object> result;
  try {
    result = LoadGMF(root, nullptr);
  } catch (...) {
    gFile.clear();
    root->data->Close();
    throw;
  }
  root->data->Close();
  ReportMisplaced();
  TEntity* top = dynamic_cast<TEntity*>(result.Get());
  TMesh* mesh = top ? top->AsMesh() : nullptr;
  if (!mesh) {
    // A bone as the first top-level node builds a hierarchy without a mesh.
    if (top) top->Free();
    gFile.clear();
    return nullptr;
  }
  if (GMF_BONEITERATOR > QN_MAXBONES) {
    AppLog("Mesh exceeds maximum number of bones (59 allow, mesh has " + std::to_string(GMF_BONEITERATOR) + ").",
           APPLOG_WARNING);
    mesh->Free();
    gFile.clear();
    return nullptr;
  }
  // Skinning reads one bone matrix per index; an index past the bones read
  // would read past the mesh's bone matrices.
  if (gHighestBone.index >= GMF_BONEITERATOR) {
    Refuse({gHighestBone.offset, "vertex " + std::to_string(gHighestBone.vertex) + " names bone " +
                                     std::to_string(gHighestBone.index) + ", the file has " +
                                     std::to_string(GMF_BONEITERATOR) + " bones"});
    mesh->Free();
    gFile.clear();
    return nullptr;
  }
  gFile.clear();
  mesh->UpdateMatrix(1);
  return mesh;
}

Ref<TMaterial> FindMaterial(const std::string& file, const std::string& dir) {
  const std::string bare = StripAll(file);
  if (TrimBlank(bare).empty()) return nullptr;
  std::vector<std::string> candidates = {StripExt(file)};
  if (!dir.empty()) candidates.push_back(dir + "/" + bare);
  candidates.push_back("abstract::" + bare);
  for (const char* ext : {"mat", "dds", "tga", "png", "bmp", "jpg"})
    for (const std::string& c : candidates) {
      const std::string url = c + "." + ext;
      if (AbstractPath(url).empty()) continue;
      if (Ref<TMaterial> m = LoadMaterial(url, 0)) return m;
    }
  return nullptr;
}
