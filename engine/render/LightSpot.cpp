// Spot lights (a cone of reach and one perspective shadow map) and box lights.
#include <GL/glew.h>

#include <cmath>

#include "core/Maths.h"
#include "gfx/OpenGLHelper.h"
#include "mesh/Mesh.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

namespace {
// The cone test of a point p (world space) widened by radius, in the light's
// space: p at depth z along the axis lies inside when within reach and
// closer to the axis than rim(z).
template <class Rim>
bool InCone(const TLight& light, const TVec3& p, float radius, Rim rim) {
  const TVec3 local = TFormPoint(p, nullptr, &light);
  if (local.z > light.range + radius) return false;
  if (local.z < -radius) return false;
  const float r = rim(local.z);
  return r * r > local.x * local.x + local.y * local.y;
}
}  // namespace

TSpotLight::TSpotLight() {
  style = LIGHT_SPOT;
  muloffset[0] = 1;
  offset[0] = 0.01f;
  shadowMapResolution = 256;
  CreateShadowmap();
  projectionMatrix.assign(1, TMat4{});
  localAABB = TAABB{};
  SetKey("class", "Spotlight");
  EnableQueries();
  RefreshNode(0);
}

// --- Volume --------------------------------------------------------------------------

int TSpotLight::UpdateAABB() {
  BoxChanged();
  const float t = float(Tan(double(outerconeangle)));
  if (!localAABB) localAABB = TAABB{};
  TAABB& box = *localAABB;
  box.x0 = -range * t;
  box.x1 = range * t;
  box.y0 = -range * t;
  box.y1 = range * t;
  box.z0 = 0;
  box.z1 = range;
  box.Update();
  aabb = box.TForm(&mat, nullptr);
  return 0;
}

int TSpotLight::QueryVolumeContainsPoint(const TVec3& p, float radius) {
  const double a = double(outerconeangle);
  const float s = float(Sin(a)), c = float(Cos(a));
  return InCone(*this, p, radius, [&](float z) { return (radius + z * s) / c; }) ? 1 : 0;
}

float TSpotLight::VolumeContainsPoint(const TVec3& p, float radius) {
  const double a = double(outerconeangle);
  const float s = float(Sin(a)), c = float(Cos(a));
  return InCone(*this, p, radius, [&](float z) { return (radius + z) * s / c; }) ? 1.0f : 0.0f;
}

int TSpotLight::AffectsMesh(TMesh* mesh) {
  return QueryVolumeContainsPoint(TVec3{mesh->aabb.cx, mesh->aabb.cy, mesh->aabb.cz}, mesh->aabb.radius);
}

int TSpotLight::DrawQueryGeometry() {
  InitQuerySurfaces();
  if (!LightConeSurface) return 0;
  const float s = float(Tan(double(outerconeangle))) * range;
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(mat.Pointer());
  // The unit cone is two long: half the range along the axis.
  glScalef(s, s, range * 0.5f);
  LightConeSurface->Draw();
  glPopMatrix();
  return 0;
}

int TSpotLight::CalculateProjectionMatrix() {
  if (projectionMatrix.empty()) projectionMatrix.resize(1);
  TMat4& m = projectionMatrix[0];
  m = mat;
  const float t = -float(Tan(double(outerconeangle)));
  m.ix *= t;
  m.iy *= t;
  m.iz *= t;
  m.jx *= t;
  m.jy *= t;
  m.jz *= t;
  return 0;
}

// --- Shadow map ----------------------------------------------------------------------

int TSpotLight::CreateShadowmap() {
  if (!GLContextCurrent()) return 0;
  const int res = shadowMapResolution;
  if (res > glMaxTextureSize() || res > MaxBufferSize()) return 0;
  shadowmap = nullptr;
  Ref<TTexture> texture = CreateTexture(0, 0, GL_RGBA, GL_TEXTURE_2D);
  if (!texture) return 0;
  const int face = GL_TEXTURE_2D;
  FinishShadowmap(texture, &face, 1, res, res, true);
  texture->_width = texture->_height = res;
  shadowmap = texture;
  return 1;
}

int TSpotLight::RenderShadow(TCamera* camera) {
  // Without a map, or a projection that holds nothing, the light casts no shadow.
  if (!shadowmap || !camera || !HasShadowVolume()) return 0;
  completeUpdateNeeded = 0;
  if (lastRenderMatrix) {
    // Moving or turning the light looks for its casters again.
    const TMat4& b = *lastRenderMatrix;
    if (mat.tx != b.tx || mat.ty != b.ty || mat.tz != b.tz || mat.ix != b.ix || mat.iy != b.iy ||
        mat.iz != b.iz || mat.jx != b.jx || mat.jy != b.jy || mat.jz != b.jz)
      UpdateAffectedMeshes();
  } else {
    UpdateAffectedMeshes();
  }
  lastRenderMatrix = mat;
  const TVec3 viewer = camera->mat.Translation();
  cullposition = viewer;
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  if (world) world->ShadowsDrawn += 1;
  LODPosition = viewer;
  ShadowPassFrame passFrame(this);
  CalculateProjectionMatrix();
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(shadowmap->framebuffer[0]));
  projMode = 1;
  clsmode = 1;
  // The shadow camera steps back along its axis after the projection frame
  // was taken, so the stored depths lie offset[0] beyond what the light
  // pass computes.
  if (offset[0] != 0) {
    const TVec3 k = mat.K().Normalize();
    mat.tx -= k.x * offset[0];
    mat.ty -= k.y * offset[0];
    mat.tz -= k.z * offset[0];
  }
  Draw();
  drawShadowNeeded = 0;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  return 0;
}

int TSpotLight::DrawBegin() {
  const int res = shadowMapResolution;
  SetViewport(0, 0, res, res);
  BeginShadowDraw();
  theta = float(Tan(double(outerconeangle)));
  const double n = nearRange, t = theta, a = aspect;
  glFrustum(-n * t, n * t, -n * t / a, n * t / a, n, double(farRange) * muloffset[0]);
  LoadShadowView(GL_CW);
  DetermineVisibleObjects();
  return 0;
}

int TSpotLight::DetermineVisibleObjects() {
  QueueAffectedMeshes();
  return 0;
}

int TSpotLight::DrawMid() {
  DrawShadowCasters(true);
  return 0;
}

// --- Box lights ----------------------------------------------------------------------

TBoxLight::TBoxLight() { style = LIGHT_BOX; }
