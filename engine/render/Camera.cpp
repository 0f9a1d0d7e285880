#include "render/Camera.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "core/TForm.h"
#include "gfx/Buffer.h"
#include "gfx/OpenGLHelper.h"
#include "mesh/Batch.h"
#include "render/Light.h"
#include "entity/EntityHooks.h"
#include "entity/SceneGraph.h"
#include "entity/WorldBase.h"

Ref<TCamera> CurrentCamera;
DrawCameraHookFunc DrawCameraHook = nullptr;
int DebugPhysicsMode = 0;
int DebugLightsMode = 0;
int DebugEntitiesMode = 0;
int DebugSceneGraphMode = 0;

namespace {
// How far from `from` the camera's view reaches: to the farthest corner of
// its frustum (the corners of the far plane lie beyond the far range), and
// at least the far range while no frustum has been built.
float ViewReach(const TCamera& camera, const TVec3& from) {
  float farthest = camera.farRange * camera.farRange;
  for (const float(&corner)[3] : camera.frustumpoints)
    farthest = std::max(farthest, PointDistanceSqrd(TVec3{corner[0], corner[1], corner[2]}, from));
  return std::sqrt(farthest);
}

}  // namespace

// Whether camera does not see entity in this pass: beyond the entity's view
// distance; for lights beyond its shadow distance or the sun's last cascade;
// for other cameras beyond the view's reach; outside the frustum or a clip
// plane.
int CameraCullsEntity(TCamera* camera, TEntity* entity) {
  const TEntity& e = *entity;
  const TVec3 campos = camera->cullposition ? *camera->cullposition : camera->mat.Translation();
  const float ds = PointDistanceSqrd(e.mat.Translation(), campos);
  if (e.viewDistance2 > 0 && ds >= e.viewDistance2 * e.viewDistance2) return 1;
  if (TLight* light = dynamic_cast<TLight*>(camera)) {
    if (e.shadowdistance > 0 && ds > e.shadowdistance * e.shadowdistance) return 1;
    if (TDirectionalLight* sun = dynamic_cast<TDirectionalLight*>(light))
      if (ds > sun->viewrange[2] * sun->viewrange[2]) return 1;
  }
  const TAABB& aabb = e.aabb;
  const TVec3 centre{aabb.cx, aabb.cy, aabb.cz};
  // The box's stored radius is a fast estimate that can fall a few percent
  // short of its half diagonal, and a sphere that short lets a corner of the
  // box reach into the view unseen.
  const float radius = 0.5f * std::sqrt(aabb.w * aabb.w + aabb.h * aabb.h + aabb.d * aabb.d);
  if (!dynamic_cast<TLight*>(camera)) {
    // Measured from the box's centre: the entity's position may lie
    // anywhere in or outside its box.
    const float reach = ViewReach(*camera, campos) + radius;
    if (PointDistanceSqrd(centre, campos) > reach * reach) return 1;
  }
  if (camera->CullsPoint(centre, radius)) return 1;
  if (e.cullaabb == 1) {
    for (const std::optional<TPlane>& plane : camera->clipPlane)
      if (plane && plane->DistanceToPoint(centre) < -radius) return 1;
    if (camera->CullsAABB(aabb)) return 1;
  }
  return 0;
}

namespace {
// The frustum corners of the planes and edges below, by number: 0-3 the near
// rectangle (left top, right top, right bottom, left bottom), 4-7 the far one.
struct EdgeRow {
  int point0, point1, plane0, plane1;
};
constexpr EdgeRow kEdges[12] = {
    {1, 5, 4, 2}, {4, 0, 5, 2}, {7, 3, 3, 5}, {2, 6, 4, 3}, {4, 5, 2, 1}, {6, 7, 3, 1},
    {5, 6, 4, 1}, {4, 7, 5, 1}, {0, 1, 2, 0}, {2, 3, 3, 0}, {2, 1, 4, 0}, {0, 3, 5, 0},
};

// Eight camera-space corners (x, y, z rows) into world space.
void CornersToWorld(const TMat4& mat, const float (&local)[8][3], float (&world)[8][3], TVec3 (&c)[8]) {
  for (int i = 0; i < 8; ++i) {
    TFormPointm(TVec3{local[i][0], local[i][1], local[i][2]}, &mat, nullptr, &c[i]);
    world[i][0] = c[i].x;
    world[i][1] = c[i].y;
    world[i][2] = c[i].z;
  }
}

// 1 when the point lies strictly behind the plane by more than radius (a
// distance that is not a number counts as behind).
inline bool Behind(const TPlane& plane, const TVec3& p, float radius) {
  return !(plane.DistanceToPoint(p) >= -radius);
}
}  // namespace

void SortZSortObjects(std::vector<TZSortObject>& objects) {
  // Reversed first, so that the stable sort leaves the later of two equally
  // distant objects in front.
  std::reverse(objects.begin(), objects.end());
  auto key = [](float d) { return std::isnan(d) ? std::numeric_limits<float>::infinity() : d; };
  std::stable_sort(objects.begin(), objects.end(), [&](const TZSortObject& a, const TZSortObject& b) {
    return key(a.distsqrd) > key(b.distsqrd);
  });
}

TShaderCameraState ShaderCameraState(const TCamera& camera) {
  TShaderCameraState state;
  state.nearRange = camera.nearRange;
  state.farRange = camera.farRange;
  state.zoom = camera.zoom;
  state.position = camera.mat.Translation();
  state.inverseMatrix = camera.glInverseMatrix;
  return state;
}

bool CurrentCameraShaderState(TShaderCameraState& state) {
  TCamera* camera = CurrentCamera.Get();
  if (!camera) return false;
  state = ShaderCameraState(*camera);
  return true;
}

int CameraCullsBox(TCamera* camera, const TAABB& box) { return camera->CullsAABB(box); }

TVec3 CameraGlobalPosition(TCamera* camera) { return camera->mat.Translation(); }

float CameraNearRange(TCamera* camera) { return camera->nearRange; }

// --- Construction, copying, freeing ------------------------------------------------

TCamera::TCamera() {
  cameralink = world->cameras.AddLast(this);
  SetKey("class", "Camera");
}

TCamera::~TCamera() = default;

int TCamera::Free() {
  Ref<TEntity> self(this);
  // Entities and cells key their occlusion answers by camera address; a
  // camera made later at this address must start without them.
  if (TWorldBase* w = world.Get()) {
    for (TEntity* e : w->entities)
      if (e) e->ClearQueries(this);
    if (TSceneGraph* graph = w->scenegraph.Get()) graph->ForgetCamera(this);
  }
  if (cameralink) {
    cameralink->Remove();
    cameralink = nullptr;
  }
  return TEntity::Free();
}

int TCamera::UpdateAABB() {
  BoxChanged();
  aabb = TAABB::FromCloud(8, &frustumpoints[0][0]);
  return 0;
}

Ref<TEntity> TCamera::Copy(int recursive) {
  Ref<TEntity> copy(new TCamera());
  CopyTo(copy, recursive);
  return copy;
}

int TCamera::CopyTo(TEntity* entity, int recursive) {
  if (TCamera* target = dynamic_cast<TCamera*>(entity)) {
    target->zoom = zoom;
    target->aspect = aspect;
    target->clsmode = clsmode;
    target->clscolor = clscolor;
    target->projMode = projMode;
    target->theta = theta;
    target->nearRange = nearRange;
    target->farRange = farRange;
    std::copy(std::begin(viewport), std::end(viewport), std::begin(target->viewport));
  }
  return TEntity::CopyTo(entity, recursive);
}

bool TCamera::MirrorsView() const {
  const TMat4& m = mat;
  const float det = m.ix * (m.jy * m.kz - m.jz * m.ky) - m.iy * (m.jx * m.kz - m.jz * m.kx) +
                    m.iz * (m.jx * m.ky - m.jy * m.kx);
  return det < 0;
}

// --- Frustum and culling -------------------------------------------------------------

int TCamera::UpdateFrustum() {
  const float n = nearRange, f = farRange;
  TVec3 c[8];
  if (projMode == 1) {
    const float th = theta, a = aspect;
    const float local[8][3] = {
        {-n * th, (n / a) * th, n},  {n * th, (n / a) * th, n},  {n * th, -(n / a) * th, n},
        {-n * th, -(n / a) * th, n}, {-f * th, (f / a) * th, f}, {f * th, (f / a) * th, f},
        {f * th, -(f / a) * th, f},  {-f * th, -(f / a) * th, f},
    };
    std::copy(&local[0][0], &local[0][0] + 24, &localfrustumpoints[0][0]);
    CornersToWorld(mat, local, frustumpoints, c);
    const TVec3 t = mat.Translation();
    plane[0] = TPlane::FromTriangle(c[0], c[2], c[1]);
    plane[1] = TPlane::FromTriangle(c[7], c[5], c[6]);
    plane[2] = TPlane::FromTriangle(t, c[5], c[4]);
    plane[3] = TPlane::FromTriangle(t, c[7], c[6]);
    plane[4] = TPlane::FromTriangle(t, c[6], c[5]);
    plane[5] = TPlane::FromTriangle(t, c[4], c[7]);
    for (int i = 0; i < 12; ++i) {
      edge[i].point[0] = c[kEdges[i].point0];
      edge[i].point[1] = c[kEdges[i].point1];
      edge[i].plane[0] = &plane[kEdges[i].plane0];
      edge[i].plane[1] = &plane[kEdges[i].plane1];
    }
    // A mirrored view turns the windings over: turn the normals back inwards.
    if (flippedaxes % 2 == 1)
      for (TPlane& p : plane) p.Invert();
  } else if (projMode == 2) {
    const float w = float(viewport[2]) / zoom, h = float(viewport[3]) / zoom;
    const float local[8][3] = {
        {-w / 2, h / 2, n}, {w / 2, h / 2, n}, {w / 2, -h / 2, n}, {-w / 2, -h / 2, n},
        {-w / 2, h / 2, f}, {w / 2, h / 2, f}, {w / 2, -h / 2, f}, {-w / 2, -h / 2, f},
    };
    CornersToWorld(mat, local, frustumpoints, c);
    plane[0] = TPlane::FromTriangle(c[0], c[2], c[1]);
    plane[1] = TPlane::FromTriangle(c[7], c[5], c[6]);
    plane[2] = TPlane::FromTriangle(c[0], c[5], c[4]);
    plane[3] = TPlane::FromTriangle(c[2], c[7], c[6]);
    plane[4] = TPlane::FromTriangle(c[1], c[6], c[5]);
    plane[5] = TPlane::FromTriangle(c[3], c[4], c[7]);
    if (flippedaxes % 2 == 1)
      for (TPlane& p : plane) p = p.Inverse();
  }
  UpdateAABB();
  return 0;
}

int TCamera::CullsPoint(const TVec3& p, float radius) {
  for (const TPlane& pl : plane)
    if (Behind(pl, p, radius)) return 1;
  for (const std::optional<TPlane>& clip : clipPlane)
    if (clip && Behind(*clip, p, radius)) return 1;
  return 0;
}

int TCamera::CullsAABB(const TAABB& box) {
  const TVec3 centre{box.cx, box.cy, box.cz};
  if (!aabb.IntersectsAABB(box, 0)) return 1;
  if (CullsPoint(centre, 0) == 0) return 0;
  for (const TPlane& pl : plane)
    if (box.IntersectsPlane(pl) == -1) return 1;
  for (const std::optional<TPlane>& clip : clipPlane)
    if (clip && box.IntersectsPlane(*clip) == -1) return 1;
  return 0;
}

int TCamera::CountAABBPointsInFrustum(const TAABB& box) {
  const TVec3 corners[8] = {
      {box.x0, box.y0, box.z0}, {box.x1, box.y0, box.z0}, {box.x0, box.y1, box.z0},
      {box.x0, box.y0, box.z1}, {box.x1, box.y1, box.z0}, {box.x0, box.y1, box.z1},
      {box.x1, box.y0, box.z1}, {box.x1, box.y1, box.z1},
  };
  int count = 0;
  for (const TVec3& corner : corners)
    if (CullsPoint(corner, 0) == 0) ++count;
  return count;
}

// --- Viewport, projection, screen transforms -------------------------------------------

int TCamera::SetViewport(int x, int y, int width, int height) {
  // A rectangle without pixels shows nothing, and GL answers a negative one
  // (or an orthographic projection of no width or height) with an error that
  // would end the program at the end of the pass.
  if (width < 1 || height < 1) {
    AppLog("SetViewport: a viewport of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is refused; the camera keeps its viewport.",
           APPLOG_WARNING);
    return 0;
  }
  viewport[0] = x;
  viewport[1] = y;
  viewport[2] = width;
  viewport[3] = height;
  viewportSpecified = 1;
  return 0;
}

int TCamera::UpdateViewport() {
  if (viewportSpecified == 0)
    if (TBuffer* target = CurrentBuffer()) {
      viewport[0] = target->OffsetX();
      viewport[1] = target->OffsetY();
      viewport[2] = target->width();
      viewport[3] = target->height();
    }
  // A target without height (a minimised window) would make the aspect, and
  // with it every frustum plane and culling answer, not a number.
  if (viewport[3] != 0) aspect = float(viewport[2]) / float(viewport[3]);
  return 0;
}

int TCamera::SetZoom(float z) {
  zoom = z;
  theta = float(Tan(45.0) / double(z));
  return 0;
}

TVec3 TCamera::FromWorld(const TVec3& p) {
  if (viewportSpecified == 0) UpdateViewport();
  TVec3 v;
  TFormPointm(p, nullptr, &mat, &v);
  const float W = float(viewport[2]), H = float(viewport[3]);
  float x = v.x, y = v.y;
  if (projMode == 1) {
    x = W / 2 + (v.x / v.z) * W * 0.5f / theta;
    y = H / 2 - (v.y / v.z) * H * 0.5f * aspect / theta;
  } else if (projMode == 2) {
    x = v.x * zoom + W / 2;
    y = -v.y * zoom + H / 2;
  }
  return TVec3{x + float(viewport[0]), y + float(viewport[1]), v.z};
}

TVec3 TCamera::ToWorld(const TVec3& p) {
  if (viewportSpecified == 0) UpdateViewport();
  TVec3 v = p;
  v.x -= float(viewport[0]);
  v.y -= float(viewport[1]);
  const float W = float(viewport[2]), H = float(viewport[3]);
  v.x = (v.x - W / 2) / W * 2;
  v.y = (v.y - H / 2) / H * 2 / aspect;
  if (projMode == 1) {
    v.x = v.x * v.z * theta;
    v.y = v.y * v.z * theta;
  } else if (projMode == 2) {
    v.x = v.x * (W * 0.5f) / zoom;
    v.y = v.y * (H * 0.5f) * aspect / zoom;
  }
  v.y = -v.y;
  TVec3 world;
  TFormPointm(v, &mat, nullptr, &world);
  return world;
}

// --- Clip planes -------------------------------------------------------------------------

int TCamera::SetClipPlane(int n, const std::optional<TPlane>& p) {
  if (n < 0 || n >= CLIP_PLANE_SLOTS) {
    AppLog("Clip plane index " + std::to_string(n) + " is outside 0 to " +
               std::to_string(CLIP_PLANE_SLOTS - 1) + "; the plane is ignored.",
           APPLOG_WARNING);
    return 0;
  }
  clipPlane[size_t(n)] = p;
  return 0;
}

int TCamera::EnableClipPlanes() {
  RequireGLContext();
  const int limit = glMaxClipPlanes();
  for (int n = 0; n < CLIP_PLANE_SLOTS && n < limit; ++n) {
    const std::optional<TPlane>& p = clipPlane[size_t(n)];
    if (!p) continue;
    const GLdouble equation[4] = {p->nx, p->ny, p->nz, p->d};
    glEnable(GLenum(GL_CLIP_PLANE0 + n));
    glClipPlane(GLenum(GL_CLIP_PLANE0 + n), equation);
  }
  return 0;
}

int TCamera::DisableClipPlanes() {
  RequireGLContext();
  // Every slot, not only the set ones: a plane emptied while the pass ran
  // must not stay switched on for whatever is drawn next.
  const int limit = glMaxClipPlanes();
  for (int n = 0; n < CLIP_PLANE_SLOTS && n < limit; ++n) glDisable(GLenum(GL_CLIP_PLANE0 + n));
  return 0;
}

// --- Projection and clearing ----------------------------------------------------------------

void TCamera::LoadProjection() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The viewport counts y from the top edge, GL from the bottom.
  TBuffer* target = CurrentBuffer();
  const int H = target ? target->height() : 0;
  glViewport(viewport[0], H - viewport[1] - viewport[3], viewport[2], viewport[3]);
  const double n = nearRange, f = farRange;
  if (projMode == 1) {
    const float x = nearRange * theta, y = nearRange * theta / aspect;
    glFrustum(-x, x, -y, y, n, f);
  } else if (projMode == 2) {
    const double w = viewport[2], h = viewport[3];
    glOrtho(-w / 2 / zoom, w / 2 / zoom, -h / 2 / zoom, h / 2 / zoom, n, f);
  }
}

void TCamera::LoadView() {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // The engine's left-handed space mirrored into GL's right-handed one.
  glScalef(1, 1, -1);
  const TMat4 view = mat.Inverse();
  glMultMatrixf(view.Pointer());
}

int TCamera::DoMatrix() {
  RequireGLContext();
  LoadProjection();
  LoadView();
  return 0;
}

int TCamera::ClearBuffer() {
  if (clsmode == 0) return 0;
  RequireGLContext();
  glClearColor(clscolor.x, clscolor.y, clscolor.z, clscolor.w);
  GLbitfield mask = 0;
  if (clsmode & BUFFER_COLOR) mask |= GL_COLOR_BUFFER_BIT;
  if (clsmode & BUFFER_DEPTH) mask |= GL_DEPTH_BUFFER_BIT;
  glClear(mask);
  return 0;
}

// --- Draw queues -------------------------------------------------------------------------------

int TCamera::ClearDrawQueues() {
  // A pass leaves its batches empty; one cut short (an error thrown while
  // drawing) may not have, and a filled batch would keep its surface out of
  // the next pass's queue.
  for (TSurface* surface : BatchDrawQueue)
    if (surface && surface->batch) surface->batch->Clear();
  BatchDrawQueue.Clear();
  EmitterDrawQueue.Clear();
  batches.Clear();
  CoronaDrawQueue.Clear();
  TerrainBatchDrawQueue.clear();
  return 0;
}

void TCamera::ResetUpdateLists() {
  LODUpdateModels.clear();
  LODUpdateModelCount = 0;
  OcclusionUpdateEntities.clear();
  OcclusionUpdateEntityCount = 0;
  OcclusionUpdateSpecialEntities.clear();
  OcclusionUpdateSpecialEntityCount = 0;
}

// --- Camera functions ----------------------------------------------------------------------------

TCamera* CreateCamera(TEntity* parent) {
  TWorldBase::Require("CreateCamera");
  TCamera* camera = new TCamera();
  if (parent) camera->SetParent(parent, 0);
  return camera;
}

int CameraRange(TCamera* camera, float nearRange, float farRange) {
  NotNull(camera, "CameraRange");
  // GL refuses a projection whose near range is not above 0 or not below its
  // far range, and that error would end the program at the end of the next
  // pass; a range that is not a finite number gives no picture either.
  if (!(nearRange > 0) || !(farRange > nearRange) || !std::isfinite(farRange)) {
    AppLog("CameraRange: near " + std::to_string(nearRange) + " and far " + std::to_string(farRange) +
               " are refused (near must lie above 0 and below far); the camera keeps " +
               std::to_string(camera->nearRange) + " to " + std::to_string(camera->farRange) + ".",
           APPLOG_WARNING);
    return 0;
  }
  camera->nearRange = nearRange;
  camera->farRange = farRange;
  return 0;
}

int CameraProjMode(TCamera* camera, int mode) {
  NotNull(camera, "CameraProjMode")->projMode = mode;
  return 0;
}

int CameraClearColor(TCamera* camera, const TVec4& color) {
  NotNull(camera, "CameraClearColor")->clscolor = color;
  return 0;
}

int CameraClearMode(TCamera* camera, int mode) {
  NotNull(camera, "CameraClearMode")->clsmode = mode;
  return 0;
}

int CameraZoom(TCamera* camera, float zoom) {
  NotNull(camera, "CameraZoom");
  // The opening is 1 / zoom: a zoom not above 0, or one whose opening is not
  // a finite number, makes the projection and the view volume infinite or
  // not a number, and GL refuses a frustum without width.
  if (!(zoom > 0) || !std::isfinite(zoom) || !std::isfinite(1 / zoom)) {
    AppLog("CameraZoom: zoom " + FloatToText(zoom) +
               " is refused (it must be a finite number above 0); the camera keeps " + FloatToText(camera->zoom) + ".",
           APPLOG_WARNING);
    return 0;
  }
  return camera->SetZoom(zoom);
}

TVec3 CameraProject(TCamera* camera, const TVec3& p) { return NotNull(camera, "CameraProject")->ToWorld(p); }

TVec3 CameraUnproject(TCamera* camera, const TVec3& p) {
  return NotNull(camera, "CameraUnproject")->FromWorld(p);
}

int SetCameraClipPlane(TCamera* camera, int n, const std::optional<TPlane>& plane) {
  return NotNull(camera, "SetCameraClipPlane")->SetClipPlane(n, plane);
}

int SetDrawCameraHook(DrawCameraHookFunc hook) {
  DrawCameraHook = hook;
  return 0;
}

int DebugPhysics(int mode) {
  DebugPhysicsMode = mode;
  return 0;
}

int DebugEntities(int mode) {
  DebugEntitiesMode = mode;
  return 0;
}

int DebugLights(int mode) {
  DebugLightsMode = mode;
  return 0;
}

int DebugSceneGraph(int mode) {
  DebugSceneGraphMode = mode;
  return 0;
}
