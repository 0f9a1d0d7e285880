// Directional lights: stages fitted to the viewing camera, rendered as
// orthographic depth views into the tiles of one atlas.
#include <GL/glew.h>

#include <cmath>

#include "core/Maths.h"
#include "gfx/OpenGLHelper.h"
#include "mesh/Mesh.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "render/TerrainHooks.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

namespace {
// The atlas tiles of stages 0 to 3, in tiles from the lower left.
constexpr int kTile[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

int Sign(float v) { return (v > 0) - (v < 0); }
}  // namespace

TDirectionalLight::TDirectionalLight() {
  shadowMapResolution = 1024;
  style = LIGHT_DIRECTIONAL;
  SetKey("class", "Directionallight");
  projectionMatrix.assign(4, TMat4::Identity());
  CreateShadowmap();
  const float offsets[4] = {0.31f, 0.4f, 0.7f, 1.5f};
  for (int i = 0; i < 4; ++i) {
    offset[i] = offsets[i];
    muloffset[i] = 1;
  }
  viewDistance1 = viewDistance2 = 0;
  farRange = 500;
  range = farRange;
  clsmode = 0;
  useSceneGraph = 0;
}

int TDirectionalLight::CreateShadowmap() {
  if (!GLContextCurrent()) return 0;
  const int res = shadowMapResolution;
  if (2 * res > glMaxTextureSize() || 2 * res > MaxBufferSize()) return 0;
  shadowmap = nullptr;
  Ref<TTexture> texture = CreateTexture(0, 0, GL_RGBA, GL_TEXTURE_2D);
  if (!texture) return 0;
  const int face = GL_TEXTURE_2D;
  FinishShadowmap(texture, &face, 1, 2 * res, 2 * res, true);
  shadowmap = texture;
  return 1;
}

int TDirectionalLight::Update(TCamera* camera) {
  LODPosition = camera->mat.Translation();
  for (int i = 0; i < 4; ++i) {
    center[i] = viewrange[i] * 0.5f;
    const TVec3 corner = TFormPoint(camera->ToWorld(Vec3(0, 0, viewrange[i])), nullptr, camera);
    area[i] = std::sqrt(PointDistanceSqrd(Vec3(0, 0, center[i]), corner));
  }
  return 0;
}

int TDirectionalLight::RenderShadow(TCamera* camera) {
  if (!camera) return 0;
  // Caster clip planes: only what can throw a shadow into the viewing
  // camera's view is drawn. The outline of the view seen along the light
  // is swept along the light's direction.
  const TVec3 camcenter = TFormPoint(Vec3(0, 0, camera->farRange * 0.5f), camera, nullptr);
  const TVec3 k = mat.K();
  const TVec3 sweep = k.Normalize().Scale(100);
  for (int i = 0; i < CLIP_PLANE_SLOTS; ++i) SetClipPlane(i, std::nullopt);
  int pc = 1;
  for (TEdge& e : camera->edge) {
    // An orthographic camera keeps no edges.
    if (!e.plane[0] || !e.plane[1]) continue;
    for (TPlane* p : e.plane)
      if (p->DistanceToPoint(camcenter) < 0) p->Invert();
    if (Sign(Dot(k, e.plane[0]->Normal())) == Sign(Dot(k, e.plane[1]->Normal()))) continue;
    // A convex view has at most six outline edges; the slots hold eleven.
    if (pc >= CLIP_PLANE_SLOTS) continue;
    TPlane plane = TPlane::FromTriangle(e.point[1], e.point[0], e.point[0].Plus(sweep));
    if (plane.DistanceToPoint(camcenter) < 0) plane.Invert();
    SetClipPlane(pc, plane);
    pc += 1;
  }
  // Nothing wholly beyond the farthest rendered stage casts.
  const TVec3 far = TFormPoint(Vec3(0, 0, viewrange[2]), camera, nullptr);
  SetClipPlane(0, TPlane::FromPointNormal(far, camera->mat.K().Normalize().Scale(-1)));

  cullposition = camera->mat.Translation();
  Update(camera);
  // Without a map the light casts no shadow.
  if (!shadowmap) return 0;
  if (world) world->ShadowsDrawn += 1;
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(shadowmap->framebuffer[0]));
  if (projectionMatrix.size() < 4) projectionMatrix.resize(4, TMat4::Identity());
  ShadowPassFrame passFrame(this);
  clsmode = 1;
  projMode = 2;
  const TMat4& saved = passFrame.saved();
  const TVec3 i = saved.I().Normalize(), j = saved.J().Normalize(), kn = k.Normalize();
  const int res = shadowMapResolution;
  for (int n = 2; n >= 0; --n) {
    // The stage camera stands half its depth range behind the stage's
    // centre, looking along the light.
    TVec3 pos = TFormPoint(Vec3(0, 0, center[n]), camera, nullptr).Minus(kn.Scale(farRange / 2));
    // Texel snapping: the camera moves across its view only in steps of s,
    // so the stage's texels stay put on the ground as the viewer moves.
    const float s = 2 * area[n] / float(res / 2);
    if (s > 0) {
      const float ox = -Dot(pos, i), oy = -Dot(pos, j);
      pos = pos.Plus(i.Scale(ox - float(Round(ox / s)) * s)).Plus(j.Scale(oy - float(Round(oy / s)) * s));
    }
    mat = saved;
    TMat4& frame = projectionMatrix[size_t(n)];
    frame = saved.Normalize();
    for (float* c : {&frame.ix, &frame.iy, &frame.iz, &frame.jx, &frame.jy, &frame.jz}) *c *= 2 * area[n];
    frame.tx = pos.x;
    frame.ty = pos.y;
    frame.tz = pos.z;
    // The depths are stored offset[n] beyond what the light pass computes.
    pos = pos.Minus(kn.Scale(offset[n]));
    mat.tx = pos.x;
    mat.ty = pos.y;
    mat.tz = pos.z;
    SetViewport(kTile[n][0] * res, kTile[n][1] * res, res, res);
    currentCascadeLevel = n;
    // The cull volume is the drawn square: 2 area wide over res texels.
    SetZoom(float(res) / (2 * area[n]));
    Draw();
    // Only the first stage clears the atlas (the unused tile with it).
    clsmode = 0;
  }
  return 0;
}

int TDirectionalLight::DrawBegin() {
  BeginShadowDraw();
  const int c = currentCascadeLevel;
  const double a = area[c];
  glOrtho(-a, a, -a, a, nearRange, double(farRange) * muloffset[c]);
  LoadShadowView(GL_CW);
  // The casters found for the widest stage serve the two nearer ones.
  if (c == 2) DetermineVisibleObjects();
  return 0;
}

int TDirectionalLight::DrawMid() {
  const int c = currentCascadeLevel;
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1, 1);
  glEnable(GL_CULL_FACE);
  if (castTerrainShadows)
    for (auto& [terrain, entry] : TerrainBatchDrawQueue)
      if (entry.batch) TerrainHooks.drawSectors(entry.batch, this, 1);
  for (TSurface* surface : BatchDrawQueue) {
    if (!surface || !surface->batch) continue;
    surface->batch->Draw(surface, 1);
    if (c == 0) surface->batch->Clear();
  }
  // Vegetation casts into the two nearer stages only.
  if (c < 2 && world)
    for (TEntity* layer : world->meshlayers)
      if (layer && layer->castShadows && !layer->Hidden()) TerrainHooks.drawMeshLayer(layer, this, 1);
  glDisable(GL_POLYGON_OFFSET_FILL);
  return 0;
}
