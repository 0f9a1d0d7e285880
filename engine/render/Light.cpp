// The light base: its place in the world, the affected meshes, the shared
// light volumes, and what every kind's shadow map and shadow pass share.
#include "render/Light.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/Error.h"
#include "core/Maths.h"
#include "core/Notify.h"
#include "gfx/FramebufferStatus.h"
#include "gfx/OpenGLHelper.h"
#include "mesh/Batch.h"
#include "mesh/Mesh.h"
#include "mesh/Primitives.h"
#include "platform/Window.h"
#include "render/TerrainHooks.h"
#include "entity/SceneGraph.h"
#include "entity/WorldBase.h"

int qnLightQuality = 0;
Ref<TSurface> LightSphereSurface;
Ref<TSurface> LightConeSurface;

namespace {
// The volumes are drawn as positions only: the streams a volume does not
// need are dropped before the upload.
void KeepPositionsOnly(TSurface* s) {
  s->normalarray = nullptr;
  s->texcoordarray[0] = nullptr;
  s->binormalarray = nullptr;
  s->tangentarray = nullptr;
}

// Uploads a volume that passes its check; a broken one is reported and kept
// (drawn from memory), and the program goes on.
void FinishVolume(TSurface* s, const char* notice) {
  if (!s->Check()) {
    Notify(notice, true);
    return;
  }
  s->Lock();
}

// One scene-graph node meeting the light's box: a shown shadow-casting
// mesh that the light accepts joins its affected meshes. Always goes on.
int AffectedMeshVisitor(Object* o, Object* extra) {
  auto* entity = dynamic_cast<TEntity*>(o);
  TMesh* mesh = entity ? entity->AsMesh() : nullptr;
  if (!mesh || mesh->castShadows == 0 || mesh->Hidden()) return 1;
  auto* light = static_cast<TLight*>(extra);
  if (light->AffectsMesh(mesh)) light->AddMesh(mesh);
  return 1;
}

std::string FramebufferNotice(GLenum status) {
  if (status == GL_FRAMEBUFFER_UNSUPPORTED_EXT) return "FBO configuration unsupported";
  if (status == GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT) return "Incomplete FBO attachment.";
  return "FBO error " + std::to_string(status);
}
}  // namespace

// --- Construction and lifecycle -------------------------------------------------

TLight::TLight() {
  // A light is drawn by its own shadow passes, never as a camera, and its
  // passes clear depth only.
  isLight_ = true;
  projMode = 0;
  clsmode = 1;
  useSceneGraph = 1;
  sceneGraphID = 1;
  lightlink = world->lights.AddFirst(this);
  Refresh();
}

int TLight::Free() {
  Ref<TEntity> self(this);
  if (lightlink) {
    lightlink->Remove();
    lightlink = nullptr;
  }
  shadowmap = nullptr;
  ClearAffectedMeshes();
  affectedMeshes.clear();
  return TCamera::Free();
}

int TLight::FinishShowUpdate() {
  Refresh();
  lastRenderMatrix.reset();
  return 0;
}

int TLight::DoUpdateMatrixStuff() {
  TEntity::DoUpdateMatrixStuff();
  Refresh();
  completeUpdateNeeded = 1;
  return 0;
}

int TLight::DrawEnd() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  return 0;
}

// --- Light volumes ----------------------------------------------------------------

void TLight::InitQuerySurfaces() {
  if (LightConeSurface && LightSphereSurface) return;
  // The volumes are uploaded and made as meshes of the current world; a
  // world made before the window waits for a later one (or the first draw).
  if (!GLContextCurrent() || !TWorldBase::Current()) return;
  if (!LightConeSurface) {
    Ref<TMesh> cone = CreateCone(24, 1, nullptr);
    Ref<TSurface> side = cone->GetSurface(1);
    if (TSurface* cap = cone->GetSurface(2)) cap->Add(side, nullptr);
    // The primitive's apex at (0, 1, 0) over its base at y = -1 becomes an
    // apex at the origin over a base at z = 2.
    side->Rotate(Vec3(-90, 0, 0));
    side->Translate(Vec3(0, 0, 1));
    KeepPositionsOnly(side);
    cone->Free();
    FinishVolume(side, "Spotlight volume surface error.");
    LightConeSurface = side;
  }
  if (!LightSphereSurface) {
    Ref<TMesh> sphere = CreateSphere(16, nullptr);
    Ref<TSurface> s = sphere->GetSurface(1);
    KeepPositionsOnly(s);
    sphere->Free();
    FinishVolume(s, "Pointlight volume surface error.");
    LightSphereSurface = s;
  }
}

// --- Staleness, range, cone ---------------------------------------------------------

int TLight::CalculateProjectionMatrix() { return 0; }

int TLight::Refresh() {
  drawShadowNeeded = 1;
  return 0;
}

int TLight::ForceUpdate() {
  lastRenderMatrix.reset();
  return Refresh();
}

int TLight::SetRange(float r) {
  range = r;
  farRange = range;
  UpdateAABB();
  // The scene graph files the light by its box: meshes look the light up
  // in the cells its new reach covers.
  if (!Hidden()) RefreshNode(0);
  return ForceUpdate();
}

int TLight::SetConeAngles(float inner, float outer) {
  outerconeangle = outer;
  innerconeangle = inner;
  UpdateAABB();
  if (!Hidden()) RefreshNode(0);
  return ForceUpdate();
}

int TLight::AffectsMesh(TMesh*) { return 0; }

float TLight::VolumeContainsPoint(const TVec3&, float) { return 0.0f; }

bool TLight::HasShadowVolume() const {
  if (style != LIGHT_POINT && style != LIGHT_SPOT) return true;
  const double n = nearRange, f = double(farRange) * double(muloffset[0]);
  // A spot light's projection spans its cone; a point light's faces the
  // camera's own field of view.
  const double t = style == LIGHT_SPOT ? Tan(double(outerconeangle)) : double(theta);
  return n > 0 && f > 0 && n != f && std::isfinite(f) && t != 0 && std::isfinite(t);
}

// --- Affected meshes ------------------------------------------------------------------

int TLight::AddMesh(TMesh* mesh) {
  affectedMeshes[mesh] = mesh;
  mesh->affectedLights[this] = this;
  return 0;
}

int TLight::UpdateAffectedMeshes() {
  ClearAffectedMeshes();
  affectedMeshes.clear();
  TWorldBase* w = world.Get();
  if (w && w->usescenegraph && w->scenegraph) w->scenegraph->ForEachNodeInAABBDo(aabb, AffectedMeshVisitor, this, 0);
  return 0;
}

int TLight::ClearAffectedMeshes() {
  for (auto it = affectedMeshes.begin(); it != affectedMeshes.end();) {
    TMesh* mesh = it->second.Get();
    if (mesh && mesh->valid) {
      mesh->affectedLights.erase(this);
      ++it;
    } else {
      it = affectedMeshes.erase(it);
    }
  }
  return 0;
}

// --- Shadow maps ----------------------------------------------------------------------

int TLight::CreateShadowmap() { return 0; }

int TLight::RenderShadow(TCamera*) { return 0; }

int TLight::FinishShadowmap(TTexture* texture, const int* faces, int count, int width, int height,
                            bool refusedFails) {
  texture->SetFilter(glGetVendor() == VENDOR_ATI ? TEXFILTER_PIXEL : TEXFILTER_SMOOTH);
  texture->Bind(0);
  clscolor = Vec4(0, 1, 0, 1);
  for (int i = 0; i < count; ++i)
    glTexImage2D(GLenum(faces[i]), 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_BYTE, nullptr);
  // Whatever render target was bound stays bound: a light made while a
  // target is current must not send the next drawing elsewhere.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
  GLuint names[6] = {};
  glGenFramebuffersEXT(count, names);
  // Held by the texture from the start, so that they go with it.
  for (int i = 0; i < count; ++i) texture->framebuffer[i] = int32_t(names[i]);
  for (int i = 0; i < count; ++i) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, names[i]);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GLenum(faces[i]),
                              GLuint(texture->index()), 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    const GLenum status = CheckFramebufferStatus(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT) continue;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
    if (!refusedFails) return 0;
    // The program cannot render this light's shadows: end it after saying why.
    const std::string notice = FramebufferNotice(status);
    Notify(notice, true);
    throw FatalError(notice);
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
  texture->Bind(0);
  glTexParameteri(GLenum(texture->target()), GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
  texture->Clamp(1, 1, 1);
  return 1;
}

// --- The shadow-pass frame -----------------------------------------------------------------

void TLight::BeginShadowDraw() {
  CurrentCullTicks += 1;
  UpdateViewport();
  UpdateFrustum();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The light's viewport is a rectangle of its own map, in GL's bottom-up
  // window coordinates as it stands.
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void TLight::LoadShadowView(int frontFace) {
  glDepthMask(GL_TRUE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_DEPTH_TEST);
  ClearBuffer();
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_CULL_FACE);
  glFrontFace(GLenum(frontFace));
  glPushMatrix();
  glLoadIdentity();
  glScalef(1, 1, -1);
  const TMat4 view = mat.Inverse();
  glMultMatrixf(view.Pointer());
}

TLight::ShadowPassFrame::~ShadowPassFrame() {
  light_->mat = mat_;
  light_->projMode = 0;
  light_->clsmode = clsmode_;
  light_->UpdateAABB();
}

void TLight::QueueAffectedMeshes() {
  ClearDrawQueues();
  for (auto& [key, mesh] : affectedMeshes)
    if (mesh && mesh->valid && mesh->castShadows != 0 && !mesh->Hidden()) DrawQueue(mesh);
}

void TLight::DrawShadowCasters(bool clear) {
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1, 1);
  for (TSurface* surface : BatchDrawQueue) {
    if (!surface || !surface->batch) continue;
    surface->batch->Draw(surface, 1);
    if (clear) surface->batch->Clear();
  }
  if (castTerrainShadows)
    for (auto& [terrain, entry] : TerrainBatchDrawQueue)
      if (entry.batch) TerrainHooks.drawSectors(entry.batch, this, 1);
  glDisable(GL_POLYGON_OFFSET_FILL);
}

TLight* LightAffectingMesh(Object* node, TMesh* mesh) {
  TLight* light = dynamic_cast<TLight*>(node);
  if (!light || light->castShadows == 0 || light->Hidden()) return nullptr;
  return light->AffectsMesh(mesh) ? light : nullptr;
}

void LinkMeshToLight(TLight* light, TMesh* mesh) {
  mesh->affectedLights[light] = light;
  light->affectedMeshes[mesh] = mesh;
  light->Refresh();
}

void UnlinkMeshFromLight(TLight* light, TMesh* mesh) {
  if (!light->valid) return;
  light->affectedMeshes.erase(mesh);
  light->Refresh();
}

void RefreshLight(TLight* light) { light->Refresh(); }

int WriteActiveLightMatrices(float* block, int maxRows) {
  TWorldBase* world = TWorldBase::Current();
  if (!world) return 0;
  int n = 0;
  auto put = [&](const TMat4& m) {
    if (n >= maxRows) return;
    std::copy(m.Pointer(), m.Pointer() + 16, block + size_t(n) * 16);
    ++n;
  };
  for (TEntity* e : world->activelights)
    if (auto* sun = dynamic_cast<TDirectionalLight*>(e))
      for (const TMat4& m : sun->projectionMatrix) put(m.Inverse());
  for (TEntity* e : world->activelights)
    if (auto* point = dynamic_cast<TPointLight*>(e)) put(point->mat);
  for (TEntity* e : world->activelights)
    if (auto* spot = dynamic_cast<TSpotLight*>(e)) {
      spot->CalculateProjectionMatrix();
      put(spot->projectionMatrix[0].Inverse());
    }
  return n;
}
