// Mesh entities: surfaces, copies, boxes, ray tests and the upkeep of the
// lights a mesh casts shadows into.
#include "mesh/Mesh.h"

#include <algorithm>

#include "core/MathKernels.h"
#include "mesh/MeshReference.h"
#include "mesh/detail/SurfaceStreams.h"
#include "mesh/LightHooks.h"
#include "entity/EntityHooks.h"
#include "entity/WorldBase.h"


// The entity layer's mesh entries (see EntityHooks.h).
bool MeshHasSurfaces(TMesh* mesh) { return !mesh->surfaces.IsEmpty(); }

void WriteBoneMatrix(TMesh* mesh, int index, const float* bone, const float* restInverse) {
  std::vector<float>& am = mesh->animMatrix;
  if (am.empty()) am.assign(size_t(QN_MAXBONES) * 16, 0.0f);
  // The slot keeps its iw, jw and kw, which the product leaves untouched.
  AffineMatrixMultiply(bone, restInverse, am.data() + size_t(index) * 16);
  if (mesh->castShadows != 0) {
    mesh->AddToUpdateList();
    mesh->lastRenderMatrix.reset();
  }
}

TMesh::TMesh() {
  meshlink = world->meshes.AddFirst(this);
  SetKey("class", "Mesh");
  localAABB = TAABB{};
  EnableQueries();
  useSceneGraph = 1;
  RefreshNode(0);
}

// --- Lifecycle and copies --------------------------------------------------------

int TMesh::Free() {
  Ref<TEntity> self(this);
  if (meshlink) {
    meshlink->Remove();
    meshlink = nullptr;
  }
  ClearAffectedLights();
  // A world that is never rendered (the masters' world) never empties its
  // update list: leave it now.
  if (updatelink) {
    updatelink->Remove();
    updatelink = nullptr;
  }
  addedToUpdateList = 0;
  if (reference) {
    Ref<TMeshReference> ref = reference;
    ref->instancecount -= 1;
    if (ref->instancecount < 1) ref->Free();
    reference = nullptr;
  }
  surfaces.Clear();
  return TEntity::Free();
}

Ref<TEntity> TMesh::Copy(int recursive) {
  Ref<TMesh> copy(new TMesh());
  CopyTo(copy, recursive);
  return copy;
}

int TMesh::CopyTo(TEntity* entity, int recursive) {
  TMesh* target = entity->AsMesh();
  if (target) {
    for (TSurface* s : surfaces)
      if (s) target->surfaces.AddLast(s);
    if (reference && target->reference != reference) {
      target->reference = reference;
      reference->instancecount += 1;
    }
  }
  TEntity::CopyTo(entity, recursive);
  if (target && target->IsShadowCaster()) target->AddToUpdateList();
  return 0;
}

// --- Box, visibility, transform ----------------------------------------------------

int TMesh::UpdateLocalAABB() {
  if (!localAABB) localAABB = TAABB{};
  TAABB& box = *localAABB;
  bool first = true;
  for (TSurface* s : surfaces) {
    if (!s) continue;
    const TAABB& b = s->AABB;
    if (first) {
      box = b;
      first = false;
      continue;
    }
    surface_detail::Enclose(box, TVec3{b.x0, b.y0, b.z0});
    surface_detail::Enclose(box, TVec3{b.x1, b.y1, b.z1});
  }
  box.Update();
  return 0;
}

int TMesh::Hide() {
  if (_hidden) return 0;
  Ref<TEntity> self(this);
  TEntity::Hide();
  if (CountsForLights()) {
    RefreshAffectedLights();
    ClearAffectedLights();
  }
  return 0;
}

int TMesh::Show() {
  if (!_hidden) return 0;
  Ref<TEntity> self(this);
  TEntity::Show();
  if (CountsForLights()) {
    if (IsShadowCaster()) AddToUpdateList();
    RefreshAffectedLights();
  }
  return 0;
}

int TMesh::FinishHideUpdate() {
  ClearAffectedLights();
  return 0;
}

int TMesh::FinishShowUpdate() {
  // The lights were let go when the mesh was hidden: find them again even
  // when the mesh has not moved since.
  RequestLightUpdate();
  return 0;
}

int TMesh::DoUpdateMatrixStuff() {
  TEntity::DoUpdateMatrixStuff();
  AddToUpdateList();
  return 0;
}

int TMesh::Paint(TMaterial* material, int recursive) {
  for (TSurface* s : surfaces)
    if (s) s->Paint(material);
  TEntity::Paint(material, recursive);
  FollowShadowCasting();
  return 0;
}

int TMesh::SetShadowMode(int mode, int recursive) {
  TEntity::SetShadowMode(mode, recursive);
  FollowShadowCasting();
  return 0;
}

void TMesh::FollowShadowCasting() {
  // A mesh that no longer casts shadows leaves its lights; one that does is
  // (re)joined to the lights in its reach at the next render.
  if (IsShadowCaster()) {
    RefreshAffectedLights();
    RequestLightUpdate();
  } else {
    ClearAffectedLights();
  }
}

int TMesh::RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
                   int closest) {
  TVec3 end = p1;
  int result = 0;
  for (TSurface* s : surfaces) {
    if (!s) continue;
    if (s->CountVertices() > 0 && !s->AABB.IntersectsRay(p0, end)) continue;
    if (!s->RayCast(p0, end, position, normal, radius, closest)) continue;
    if (closest == 0) return 1;
    end = position;
    result = 1;
  }
  return result;
}

// --- Lights ----------------------------------------------------------------------------

int TMesh::IsShadowCaster() {
  if (castShadows == 0) return 0;
  for (TSurface* s : surfaces) {
    if (!s || s->CountVertices() == 0) continue;
    if (!s->material || s->material->castshadows) return 1;
  }
  return 0;
}

int TMesh::CountsForLights() {
  if (castShadows == 0) return 0;
  bool anyMaterial = false;
  for (TSurface* s : surfaces) {
    if (!s || !s->material) continue;
    anyMaterial = true;
    if (s->material->castshadows) return 1;
  }
  return anyMaterial ? 0 : 1;
}

void TMesh::RequestLightUpdate() {
  if (!IsShadowCaster()) return;
  lastRenderMatrix.reset();
  AddToUpdateList();
}

int TMesh::AddToUpdateList() {
  if (addedToUpdateList) return 0;
  // Only listed meshes are marked: the world clears the mark of the meshes
  // on its list alone, so a mark without a place would block later requests.
  if (!world || !IsShadowCaster()) return 0;
  updatelink = world->meshupdatemap.AddFirst(this);
  addedToUpdateList = 1;
  return 0;
}

int TMesh::ClearAffectedLights() {
  // Every linked light lets go of the mesh, whatever the mesh is now (a mesh
  // that stopped casting or is being freed must not stay in a shadow map).
  std::map<TLight*, Ref<TEntity>> lights;
  lights.swap(affectedLights);
  for (auto& [key, light] : lights)
    if (light) MeshLightHooks.unlinkMesh(key, this);
  return 0;
}

int TMesh::AddLight(TLight* light) {
  // The light's layer makes both links: it can count a light.
  MeshLightHooks.linkMesh(light, this);
  return 0;
}

namespace {
// One light node meeting the mesh's box; always goes on with the walk, so
// that a light that casts no shadows does not hide the lights after it.
int AffectingLightCallback(Object* o, Object* extra) {
  TMesh* mesh = static_cast<TMesh*>(extra);
  if (TLight* light = MeshLightHooks.affectingLight(o, mesh)) mesh->AddLight(light);
  return 1;
}
}  // namespace

int TMesh::UpdateAffectedLights() {
  if (!affectedLights.empty()) ClearAffectedLights();
  // Lights are found through the graph alone: with no light filed there is
  // nothing to collect, so the surfaces need not be looked at (most meshes
  // of a scene without shadow-casting lights move this way every frame).
  TSceneGraph* graph = world && world->usescenegraph && node ? world->scenegraph.Get() : nullptr;
  if (!graph || !graph->HoldsIds(1, 1)) return 0;
  if (!IsShadowCaster() || Hidden()) return 0;
  graph->ForEachNodeInAABBDo(aabb, AffectingLightCallback, this, 1);
  return 0;
}

int TMesh::RefreshAffectedLights() {
  if (!IsShadowCaster() || Hidden()) return 0;
  for (auto& [key, light] : affectedLights)
    if (light) MeshLightHooks.refreshLight(key);
  return 0;
}

// --- Geometry ------------------------------------------------------------------------------

int TMesh::Animated() { return animMatrix.empty() ? 0 : 1; }

int TMesh::Add(TMesh* mesh) {
  for (TSurface* s : surfaces) {
    if (!s) continue;
    TSurface* target = mesh->FindSurface(s->material);
    Ref<TSurface> made;
    if (!target) {
      made = mesh->AddSurface(s->material);
      target = made;
    }
    s->Add(target, nullptr);
  }
  return 0;
}

template <class Op>
int TMesh::TransformSurfaces(Op op) {
  for (TSurface* s : surfaces) {
    if (!s) continue;
    const bool locked = s->vertexarray && s->vertexarray->buffer != 0;
    op(s);
    s->UpdateAABB();
    // Rebuilt by the next ray test or box query that needs it.
    s->updateCollisionNeeded = 1;
    if (locked) s->Lock();
  }
  UpdateLocalAABB();
  UpdateAABB();
  return 0;
}

int TMesh::Rotate(const TVec3& v) {
  return TransformSurfaces([&](TSurface* s) { s->Rotate(v); });
}

int TMesh::Scalet(const TVec3& v) {
  return TransformSurfaces([&](TSurface* s) { s->Scale(v); });
}

int TMesh::TranslateSurfaces(const TVec3& v) {
  return TransformSurfaces([&](TSurface* s) { s->Translate(v); });
}

int TMesh::Update() {
  for (TSurface* s : surfaces)
    if (s) s->Update();
  UpdateLocalAABB();
  UpdateAABB();
  Lock();
  RefreshAffectedLights();
  // New geometry may reach other lights even where the mesh stands still.
  RequestLightUpdate();
  RefreshNode(0);
  return 0;
}

int TMesh::Lock() {
  for (TSurface* s : surfaces)
    if (s) s->Lock();
  return 0;
}

int TMesh::UpdateNormals(int mode) {
  for (TSurface* s : surfaces)
    if (s) s->UpdateNormals(mode);
  return 0;
}

TSurface* TMesh::FindSurface(TMaterial* material) {
  for (TSurface* s : surfaces)
    if (s && s->material.Get() == material) return s;
  return nullptr;
}

TSurface* TMesh::GetSurface(int index) {
  if (index < 1) return nullptr;
  int i = 1;
  for (TLink<TSurface>* l = surfaces.FirstLink(); l; l = l->NextLink(), ++i)
    if (i == index) return l->Value();
  return nullptr;
}

Ref<TSurface> TMesh::AddSurface(TMaterial* material) {
  Ref<TSurface> s(new TSurface());
  s->material = material;
  surfaces.AddLast(s);
  return s;
}
