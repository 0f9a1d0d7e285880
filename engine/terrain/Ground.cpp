/*
 * Builds a flat grid at y = 0 once, in the constructor, and from then on treats the ground as a
 * single height, mat.ty. Culled compares the camera's view box with that height alone, and
 * DrawQueryGeometry places the grid under the current camera through QueryMatrix. The list entry
 * taken in the constructor is given up in Free.
 */
#include "terrain/Ground.h"

#include <GL/glew.h>

#include "render/Camera.h"
#include "render/Light.h"
#include "entity/WorldBase.h"

TGround::TGround() {
  groundlink = world->grounds.AddFirst(this);
  useSceneGraph = 0;
  castShadows = 0;
  Ref<TSurface> surface = AddSurface(nullptr);
  const float w = float(mwidth), h = float(mheight);
  for (int r = 0; r < mheight; ++r)
    for (int c = 0; c < mwidth; ++c) {
      // Row 0 lies at +z: r = 0 gives za = 0.475 and zb = 0.5, while c = 0 gives xa = -0.5 and xb
      // = -0.475.
      const float xa = float(c) / w - 0.5f, xb = float(c + 1) / w - 0.5f;
      const float za = 0.5f - float(r + 1) / h, zb = 0.5f - float(r) / h;
      const int a = surface->AddVertex(TVec3{xa, 0, za});
      const int b = surface->AddVertex(TVec3{xa, 0, zb});
      const int cc = surface->AddVertex(TVec3{xb, 0, zb});
      const int d = surface->AddVertex(TVec3{xb, 0, za});
      surface->AddTriangle(a, b, cc);
      surface->AddTriangle(a, cc, d);
    }
  RemoveNode(0);
  RemoveNodeRefresh(0);
  surface->Update();
  localAABB = surface->AABB;
  // The one box the ground ever gets: UpdateAABB keeps it from here on.
  TEntity::UpdateAABB();
}

int TGround::Free() {
  // Keeps the ground alive until the return, even when the list's reference goes.
  Ref<TEntity> self(this);
  if (groundlink) {
    groundlink->Remove();
    groundlink = nullptr;
  }
  return TMesh::Free();
}

int TGround::UpdateAABB() { return 0; }

int TGround::Culled(TCamera* camera) {
  const float y = mat.ty;
  // Negated, so a NaN height counts as culled.
  if (!(camera->aabb.y1 >= y)) return 1;
  if (!(camera->aabb.y0 <= y)) return 1;
  return 0;
}

TMat4 TGround::QueryMatrix(const TCamera& camera) const {
  TMat4 m = TMat4::Identity();
  // A far range of 1000 gives a square 3000 wide, reaching 1500 each way from the camera.
  m.ix = camera.farRange * 3.0f;
  m.kz = camera.farRange * 3.0f;
  m.tx = camera.mat.tx;
  m.ty = mat.ty;
  m.tz = camera.mat.tz;
  return m;
}

int TGround::DrawQueryGeometry() {
  if (!CurrentCamera) return 0;
  const TMat4 m = QueryMatrix(*CurrentCamera);
  for (TSurface* surface : surfaces) {
    if (!surface) continue;
    surface->material = nullptr;
    // Without the push and pop, the matrix would multiply up from surface to surface.
    glPushMatrix();
    glMultMatrixf(m.Pointer());
    surface->Draw();
    glPopMatrix();
    surface->material = material;
  }
  return 0;
}

Ref<TEntity> TGround::Copy(int recursive) {
  Ref<TGround> copy(new TGround());
  // The copy shares this ground's surfaces instead of its own new plane.
  copy->surfaces.Clear();
  CopyTo(copy, recursive);
  return copy;
}

TGround* CreateGround(TEntity* parent) {
  TWorldBase::Require("CreateGround");
  Ref<TGround> ground(new TGround());
  if (parent) ground->SetParent(parent, 0);
  // The world's grounds list keeps the ground alive once the local Ref is gone.
  return ground.Get();
}

int MeshIsGround(TMesh* mesh) { return dynamic_cast<TGround*>(mesh) ? 1 : 0; }
