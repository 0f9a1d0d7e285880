#include "render/Corona.h"

#include <GL/glew.h>

#include <vector>

#include "core/AppTiming.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "core/Notify.h"
#include "gfx/Material.h"
#include "render/Camera.h"
#include "entity/EntityFunctions.h"
#include "entity/Occlusion.h"
#include "entity/WorldBase.h"

Ref<TShader> Shader_Corona;

namespace {
// How far the fade moves per update at AppSpeed 1: fully in or out in 7 updates.
constexpr float kFadeStep = 0.15f;
// Degrees of roll per unit of distance: one turn per 100 units.
constexpr float kRollPerUnit = 360.0f / 100.0f;

// The fade by distance: 1 up to near, 0 from far on, linear between; equal
// distances make it a step, full up to that distance.
float DistanceFade(float dist, float near, float far) {
  if (far <= 0) return 1;
  if (far == near) return dist <= far ? 1.0f : 0.0f;
  return Clamp(1 - (dist - near) / (far - near), 0, 1);
}
}  // namespace

// --- Construction, copying, freeing -------------------------------------------------

TCorona::TCorona() {
  viewDistance1 = 75;
  viewDistance2 = 100;
  useSceneGraph = 1;
  RefreshNode(0);
  coronalink = world->coronas.AddFirst(this);
  UpdateAABB();
}

TCorona::~TCorona() = default;

int TCorona::Free() {
  Ref<TEntity> self(this);
  if (coronalink) {
    coronalink->Remove();
    coronalink = nullptr;
  }
  return TEntity::Free();
}

Ref<TEntity> TCorona::Copy(int recursive) {
  Ref<TEntity> copy(new TCorona());
  CopyTo(copy, recursive);
  return copy;
}

int TCorona::CopyTo(TEntity* entity, int recursive) {
  if (TCorona* target = dynamic_cast<TCorona*>(entity)) {
    target->radius = radius;
    target->radius1 = radius1;
    target->radius2 = radius2;
    target->visible = visible;
  }
  return TEntity::CopyTo(entity, recursive);
}

int TCorona::HideUpdate() {
  // Shown again, the corona fades in from nothing for every camera.
  for (auto& [camera, link] : cameramap) link->a = 0;
  return TEntity::HideUpdate();
}

int TCorona::ClearQueries(TCamera* camera) {
  if (camera)
    cameramap.erase(camera);
  else
    cameramap.clear();
  return TEntity::ClearQueries(camera);
}

// --- Box and queries ---------------------------------------------------------------------

int TCorona::UpdateAABB() {
  BoxChanged();
  const TVec3 p = mat.Translation();
  aabb.x0 = p.x - radius2;
  aabb.y0 = p.y - radius2;
  aabb.z0 = p.z - radius2;
  aabb.x1 = p.x + radius2;
  aabb.y1 = p.y + radius2;
  aabb.z1 = p.z + radius2;
  aabb.cx = p.x;
  aabb.cy = p.y;
  aabb.cz = p.z;
  aabb.w = aabb.h = aabb.d = 2 * radius2;
  aabb.radius = radius2;
  return 0;
}

int TCorona::SetRadius(float r1, float r2) {
  if (r2 == -1) r2 = r1;
  radius1 = r1;
  radius2 = r2;
  return UpdateAABB();
}

int TCorona::QueryVolumeContainsPoint(const TVec3&, float) { return 0; }

int TCorona::DrawQueryGeometry() {
  glBegin(GL_POINTS);
  glVertex3fv(&mat.tx);
  glEnd();
  return 0;
}

int TCorona::EnableQueries() { return 0; }

int TCorona::OcclusionCulled(TCamera*) { return 0; }

int TCorona::UpdateVisibility(TCamera* camera) {
  // Issues a query whatever the occlusion-culling switch says, and leaves
  // the switch as it found it.
  auto query = [this, camera] {
    struct Restore {
      int mode = OcclusionCullingMode;
      ~Restore() { OcclusionCullingMode = mode; }
    } restore;
    OcclusionCullingMode = 1;
    PerformQuery(camera);
  };
  visible = 0;
  TQuery* q = GetQuery(camera, 0);
  if (q && !q->Available()) q = GetQuery(camera, 1);
  if (!q) {
    query();
  } else if (q->Available()) {
    // Read before the next query replaces the one q points to.
    visible = q->GetResult() > 0 ? 1 : 0;
    query();
  }
  return visible;
}

// --- Update and drawing --------------------------------------------------------------------

float TCorona::Update(TCamera* camera) {
  NotNull(camera, "TCorona.Update");
  Ref<TCoronaCameraLink>& slot = cameramap[camera];
  if (!slot) slot = new TCoronaCameraLink();
  Ref<TCoronaCameraLink> link = slot;
  const float dist = EntityDistance(this, camera);
  angle = dist * kRollPerUnit;
  // Not clamped: beyond viewDistance2 the size keeps changing at the same rate.
  const float s = viewDistance2 > 0 ? dist / viewDistance2 : 1.0f;
  radius = radius1 * (1 - s) + radius2 * s;
  const float fade = DistanceFade(dist, viewDistance1, viewDistance2);
  if (fade > 0)
    UpdateVisibility(camera);
  else
    visible = 0;
  const float step = kFadeStep * AppSpeed();
  link->a = Clamp(visible == 1 ? link->a + step : link->a - step, 0, 1);
  return link->a * fade;
}

int TCorona::DrawGeometry(TCamera*) { return 0; }

int TCorona::Draw(TCamera* camera) {
  NotNull(camera, "TCorona.Draw");
  const float alpha = Update(camera);
  if (!(alpha > 0)) return 0;
  if (!Shader_Corona) {
    Shader_Corona = LoadShader("abstract::corona.vert", "abstract::corona.frag", "", 0);
    if (!Shader_Corona) {
      Notify("Failed to load shader.", true);
      throw FatalError("Failed to load shader.");
    }
  }

  // Turning the corona toward the camera must move no child and must leave
  // the corona's own orientation as it was: the children sit out the turn
  // in a list of their own, and the orientation is put back afterwards.
  struct Keep {
    TCorona* self;
    TVec3 rotation;
    TQuat quaternion;
    TMat4 mat;
    std::vector<Ref<TEntity>> children;
    void PutBackOrientation() {
      self->KeepRotation(rotation);
      self->quaternion = quaternion;
      self->mat = mat;
    }
    ~Keep() {
      PutBackOrientation();
      for (const Ref<TEntity>& child : children)
        if (child->parent.Get() == self && !child->parentLink) child->parentLink = self->kids.AddLast(child);
    }
  } keep{this, Rotation(), quaternion, mat, {}};
  for (TEntity* child : kids)
    if (child) {
      keep.children.emplace_back(child);
      child->parentLink = nullptr;
    }
  kids.Clear();

  SetShader(Shader_Corona);
  if (material) material->Enable();
  glColor4f(color.x, color.y, color.z, color.w * alpha * occlusionfade);
  Point(camera, 3, 1.0f, angle);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(mat.Pointer());
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex3f(-radius, -radius, 0);
  glTexCoord2f(1, 0);
  glVertex3f(radius, -radius, 0);
  glTexCoord2f(1, 1);
  glVertex3f(radius, radius, 0);
  glTexCoord2f(0, 1);
  glVertex3f(-radius, radius, 0);
  glEnd();
  glPopMatrix();
  keep.PutBackOrientation();
  if (material) material->Disable();
  return 0;
}

// --- Functions -------------------------------------------------------------------------------

TCorona* CreateCorona(TEntity* parent) {
  TWorldBase::Require("CreateCorona");
  TCorona* corona = new TCorona();
  if (parent) corona->SetParent(parent, 0);
  return corona;
}

int SetCoronaRadius(TCorona* corona, float radius1, float radius2) {
  NotNull(corona, "SetCoronaRadius");
  corona->radius1 = radius1;
  corona->radius2 = radius2;
  return 0;
}
