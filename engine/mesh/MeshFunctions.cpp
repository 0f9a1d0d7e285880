/*
 * Offers mesh operations as free functions, which check their mesh with NotNull and then work
 * through TMesh and its surfaces. Surfaces can be shared, so a geometry edit shows in each mesh
 * holding them, while the boxes refreshed are those of the mesh passed in. ScaleMesh ends with a
 * full Update; RotateMesh, FlipMesh and BoxMapMesh do not.
 */
#include "mesh/MeshFunctions.h"

#include "core/Error.h"
#include "mesh/MeshReference.h"
#include "entity/WorldBase.h"

Ref<TMesh> CreateMesh(TEntity* parent) {
  TWorldBase::Require("CreateMesh");
  Ref<TMesh> mesh(new TMesh());
  if (parent) mesh->SetParent(parent, 0);
  return mesh;
}

Ref<TSurface> CreateSurface(TMesh* mesh, TMaterial* material) {
  return NotNull(mesh, "CreateSurface")->AddSurface(material);
}

TSurface* FindSurface(TMesh* mesh, TMaterial* material) {
  return NotNull(mesh, "FindSurface")->FindSurface(material);
}

int CountSurfaces(TMesh* mesh) { return int(NotNull(mesh, "CountSurfaces")->surfaces.Count()); }

TSurface* GetSurface(TMesh* mesh, int i) { return NotNull(mesh, "GetSurface")->GetSurface(i); }

int UpdateMesh(TMesh* mesh) { return NotNull(mesh, "UpdateMesh")->Update(); }

int ScaleMesh(TMesh* mesh, const TVec3& scale) {
  // Scalet uploads again just the surfaces that were uploaded before; the Update that follows
  // uploads the others too and has the lights recomputed.
  NotNull(mesh, "ScaleMesh")->Scalet(scale);
  return mesh->Update();
}

int RotateMesh(TMesh* mesh, const TVec3& rotation) { return NotNull(mesh, "RotateMesh")->Rotate(rotation); }

int FlipMesh(TMesh* mesh) {
  for (TSurface* s : NotNull(mesh, "FlipMesh")->surfaces)
    if (s) {
      s->Flip();
      s->Lock();
    }
  return 0;
}

int BoxMapMesh(TMesh* mesh, const TVec2& scale, const TVec3& offset) {
  for (TSurface* s : NotNull(mesh, "BoxMapMesh")->surfaces) {
    if (!s) continue;
    // A nonzero buffer marks a surface that has been uploaded; one that has not is left for a
    // later Lock.
    const bool locked = s->vertexarray && s->vertexarray->buffer != 0;
    s->BoxMap(&scale, &offset);
    if (locked) s->Lock();
  }
  return 0;
}

std::string MeshName(TMesh* mesh) {
  TMesh* m = NotNull(mesh, "MeshName");
  return m->reference ? m->reference->path : std::string();
}

int AddMesh(TMesh* src, TMesh* dst) {
  NotNull(src, "AddMesh");
  NotNull(dst, "AddMesh");
  // Every source surface goes into the one surface of the source entity's
  // material, whatever its own material.
  TMaterial* m = src->material.Get();
  for (TSurface* s : src->surfaces) {
    if (!s) continue;
    TSurface* target = dst->FindSurface(m);
    Ref<TSurface> made;
    if (!target) {
      // Made without a material and then painted, because AddSurface stores a material without the
      // paint step.
      made = CreateSurface(dst, nullptr);
      made->Paint(m);
      target = made;
    }
    s->Add(target, nullptr);
  }
  dst->UpdateLocalAABB();
  dst->UpdateAABB();
  if (dst->world && dst->world->usescenegraph && dst->useSceneGraph) dst->RefreshNode(0);
  return 0;
}

Ref<TMesh> CreateDecal(Object* o, const TVec3& position, float radius, int maxtris) {
  TAABB box;
  box.x0 = position.x - radius;
  box.y0 = position.y - radius;
  box.z0 = position.z - radius;
  box.x1 = position.x + radius;
  box.y1 = position.y + radius;
  box.z1 = position.z + radius;
  TSurface* surface = dynamic_cast<TSurface*>(o);
  if (!surface) return nullptr;
  Ref<TSurface> result(new TSurface());
  // Extraction comes before CreateMesh, so a miss returns without an empty mesh having joined the
  // world's mesh list.
  if (surface->Extract(box, result, maxtris) == 0) return nullptr;
  Ref<TMesh> decal = CreateMesh(nullptr);
  decal->surfaces.AddLast(result);
  const TVec2 scale{2 * radius, 2 * radius};
  // Moves the box's low corner to 0. With position.x 5 and radius 2 the box runs from 3 to 7, the
  // offset is -3 and the scale 4: x 3 maps to 0 and x 7 to 1.
  const TVec3 offset{radius - position.x, radius - position.y, radius - position.z};
  result->BoxMap(&scale, &offset);
  decal->UpdateLocalAABB();
  decal->UpdateAABB();
  return decal;
}
