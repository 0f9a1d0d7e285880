// Point lights: a sphere of reach and six shadow faces, in a cube-map depth
// texture or unwrapped into one 2D depth texture.
#include <GL/glew.h>

#include <cmath>

#include "core/AppLog.h"
#include "core/Maths.h"
#include "gfx/OpenGLHelper.h"
#include "mesh/Mesh.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "entity/WorldBase.h"

namespace {
// One face of the six: the cube face it fills, its camera in the cube form
// (whose one negated i component mirrors it as cube-map faces are laid
// out), its tile of the unwrapped map (in faces, from the lower left) and
// camera there, and the axis (0 x, 1 y, 2 z) and sign by which offset[0]
// moves the face camera.
struct Face {
  GLenum cubeface;
  TVec3 cubedir, cubeup;
  bool negateIx;  // else iz is negated
  int tileX, tileY;
  TVec3 flatdir;
  bool flatup;
  TVec3 flatupvec;
  int axis;
  float sign;
};

const Face kFaces[6] = {
    {GL_TEXTURE_CUBE_MAP_POSITIVE_X, {1, 0, 0}, {0, -1, 0}, false, 0, 0, {-1, 0, 0}, false, {}, 0, 1},
    {GL_TEXTURE_CUBE_MAP_POSITIVE_Z, {0, 0, 1}, {0, -1, 0}, true, 1, 0, {0, 0, 1}, false, {}, 2, -1},
    {GL_TEXTURE_CUBE_MAP_NEGATIVE_X, {-1, 0, 0}, {0, -1, 0}, false, 2, 0, {1, 0, 0}, false, {}, 0, -1},
    {GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, {0, 0, -1}, {0, -1, 0}, true, 3, 0, {0, 0, -1}, false, {}, 2, 1},
    {GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, {0, -1, 0}, {0, 0, -1}, true, 0, 1, {0, -1, 0}, true, {0, 0, 1}, 1, 1},
    {GL_TEXTURE_CUBE_MAP_POSITIVE_Y, {0, 1, 0}, {0, 0, 1}, true, 1, 1, {0, 1, 0}, true, {0, 0, -1}, 1, -1},
};

TMat4 FaceCamera(const Face& f, bool cube) {
  if (cube) {
    TMat4 m = TMat4::FromDirection(f.cubedir, &f.cubeup);
    if (f.negateIx)
      m.ix = -m.ix;
    else
      m.iz = -m.iz;
    return m;
  }
  return TMat4::FromDirection(f.flatdir, f.flatup ? &f.flatupvec : nullptr);
}
}  // namespace

TPointLight::TPointLight() {
  SetKey("class", "Pointlight");
  style = LIGHT_POINT;
  muloffset[0] = 0.96f;
  offset[0] = 0;
  shadowMapResolution = 256;
  CreateShadowmap();
  projectionMatrix.assign(6, TMat4{});
  EnableQueries();
  RefreshNode(0);
}

// --- Volume --------------------------------------------------------------------------

int TPointLight::UpdateAABB() {
  BoxChanged();
  const TVec3 p = mat.Translation();
  aabb.x0 = p.x - range;
  aabb.y0 = p.y - range;
  aabb.z0 = p.z - range;
  aabb.x1 = p.x + range;
  aabb.y1 = p.y + range;
  aabb.z1 = p.z + range;
  aabb.Update();
  // A box's radius is its half diagonal; the light's reach is a sphere.
  aabb.radius = range;
  return 0;
}

int TPointLight::CullsAABB(const TAABB& box) { return aabb.IntersectsAABB(box, 0) ? 0 : 1; }

int TPointLight::CullsPoint(const TVec3& p, float radius) {
  const TVec3 centre{aabb.cx, aabb.cy, aabb.cz};
  const float reach = range + radius;
  return PointDistanceSqrd(p, centre) > reach * reach ? 1 : 0;
}

int TPointLight::QueryVolumeContainsPoint(const TVec3& p, float radius) {
  const float reach = range + radius;
  return PointDistanceSqrd(mat.Translation(), p) < reach * reach ? 1 : 0;
}

int TPointLight::DrawQueryGeometry() {
  InitQuerySurfaces();
  if (!LightSphereSurface) return 0;
  const TVec3 p = mat.Translation();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(p.x, p.y, p.z);
  glScalef(range, range, range);
  LightSphereSurface->Draw();
  glPopMatrix();
  return 0;
}

// --- Shadow map ----------------------------------------------------------------------

int TPointLight::CreateShadowmap() {
  if (!GLContextCurrent()) return 0;
  const int res = shadowMapResolution;
  const bool cube = TWorldBase::cubeShadowmaps != 0;
  if (cube) {
    if (res > glMaxCubemapSize() || res > MaxBufferSize()) return 0;
  } else if (4 * res > glMaxTextureSize() || 4 * res > MaxBufferSize()) {
    return 0;
  }
  shadowmap = nullptr;
  if (cube) {
    Ref<TTexture> texture = CreateCubemap(res, res, GL_DEPTH_COMPONENT24);
    if (!texture) return 0;
    int faces[6];
    for (int i = 0; i < 6; ++i) faces[i] = int(kFaces[i].cubeface);
    if (!FinishShadowmap(texture, faces, 6, res, res, false)) {
      AppLog("Cube shadowmap configuration not supported; falling back to unwrapped cubemap.", APPLOG_WARNING);
      TWorldBase::cubeShadowmaps = 0;
      return CreateShadowmap();
    }
    texture->_width = texture->_height = res;
    shadowmap = texture;
    return 1;
  }
  Ref<TTexture> texture = CreateTexture(0, 0, GL_RGBA, GL_TEXTURE_2D);
  if (!texture) return 0;
  const int face = GL_TEXTURE_2D;
  FinishShadowmap(texture, &face, 1, 4 * res, 2 * res, true);
  texture->_width = 4 * res;
  texture->_height = 2 * res;
  shadowmap = texture;
  return 1;
}

int TPointLight::RenderShadow(TCamera* camera) {
  // Without a map, or a projection that holds nothing, the light casts no shadow.
  if (!shadowmap || !camera || !HasShadowVolume()) return 0;
  const TVec3 position = mat.Translation();
  if (lastRenderMatrix) {
    // Turning the light keeps its casters; only a move beyond 0.01 on some
    // axis looks for them again.
    const TVec3 before = lastRenderMatrix->Translation();
    if (std::fabs(position.x - before.x) > 0.01f || std::fabs(position.y - before.y) > 0.01f ||
        std::fabs(position.z - before.z) > 0.01f)
      UpdateAffectedMeshes();
  } else {
    UpdateAffectedMeshes();
  }
  lastRenderMatrix = mat;
  if (world) world->ShadowsDrawn += 1;
  const TVec3 viewer = camera->mat.Translation();
  cullposition = viewer;
  LODPosition = viewer;

  const bool cube = shadowmap->target() == GL_TEXTURE_CUBE_MAP;
  const int res = shadowMapResolution;
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(shadowmap->framebuffer[0]));
  ShadowPassFrame passFrame(this);
  projMode = 1;
  clsmode = 1;
  for (int face = 0; face < 6; ++face) {
    const Face& f = kFaces[face];
    if (cube) {
      if (face > 0) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(shadowmap->framebuffer[face]));
      SetViewport(0, 0, res, res);
    } else {
      SetViewport(f.tileX * res, f.tileY * res, res, res);
    }
    mat = FaceCamera(f, cube);
    TVec3 p = position;
    (&p.x)[f.axis] += f.sign * offset[0];
    mat.tx = p.x;
    mat.ty = p.y;
    mat.tz = p.z;
    pass = face;
    Draw();
    // The unwrapped faces share one texture: only the first clears it.
    if (!cube) clsmode = 0;
  }
  drawShadowNeeded = 0;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  return 0;
}

// --- One face ------------------------------------------------------------------------

int TPointLight::DrawBegin() {
  BeginShadowDraw();
  const double n = nearRange, t = theta, a = aspect;
  glFrustum(-n * t, n * t, -n * t / a, n * t / a, n, double(farRange) * muloffset[0]);
  // The cube cameras are mirrored by their negated axis.
  const bool cube = shadowmap && shadowmap->target() == GL_TEXTURE_CUBE_MAP;
  LoadShadowView(cube ? GL_CCW : GL_CW);
  if (projectionMatrix.empty()) projectionMatrix.resize(6);
  projectionMatrix[0] = mat;
  // The casters queued at the first face serve all six.
  if (pass == 0) DetermineVisibleObjects();
  return 0;
}

int TPointLight::DetermineVisibleObjects() {
  QueueAffectedMeshes();
  return 0;
}

int TPointLight::DrawMid() {
  DrawShadowCasters(pass == 5);
  return 0;
}
