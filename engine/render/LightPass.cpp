// The deferred light pass: the geometry buffer's colour, depth and normals
// on fixed units, the per-light values through GL_LIGHT0 and the light
// uniforms, full-screen passes for the ambient and directional lights and
// volumes for point and spot lights.
#include "render/LightPass.h"

#include <GL/glew.h>

#include <algorithm>
#include <iterator>

#include "core/AppTiming.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "gfx/Buffer.h"
#include "gfx/Graphics2D.h"
#include "gfx/Material.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Texture.h"
#include "gfx/Uniform.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "render/LightShader.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

Ref<TShader> Shader_AmbientLight;

namespace {

void Light0(GLenum parameter, float x, float y, float z, float w) {
  const GLfloat v[4] = {x, y, z, w};
  glLightfv(GL_LIGHT0, parameter, v);
}

// Range, shadow-map size and colour of the light into the GL_LIGHT0 channel;
// the intensity callback (when set) first turns the intensity into its
// result, which the light keeps.
void SendLightChannel(TLight* light, float range) {
  // GL refuses negative attenuations; no light reaches below 0 anyway.
  glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, std::max(range, 0.0f));
  glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, float(std::max(light->shadowMapResolution, 0)));
  if (light->intensityCallback) light->intensity = light->intensityCallback(light->intensity);
  const float i = light->intensity;
  const TVec4& c = light->color;
  Light0(GL_DIFFUSE, c.x * i, c.y * i, c.z * i, c.w);
}

void SendVec3(int32_t handle, const TVec3& v) { SetUniform3f(handle, v.x, v.y, v.z); }

void SendMat3(int32_t handle, const TMat4& m) {
  const TMat3 r = m.ToMat3();
  SetUniformMatrix3f(handle, &r.ix);
}

// The first texture of a light's material (the picture a spot light
// projects), or Null.
TTexture* LightTexture(TLight* light) {
  TMaterial* material = light->material.Get();
  return material && !material->texture.empty() ? material->texture[0].Get() : nullptr;
}

// The shadow quality of a light's variant: none for a light that casts no
// shadow, that has no shadow map to look up (its creation failed), or whose
// shadow projection holds nothing (its map is never rendered).
int ShadowQuality(TLight* light, int quality) {
  if (!light->castShadows || !light->shadowmap || !light->HasShadowVolume()) return 0;
  return std::clamp(quality, 0, 3);
}

void DrawFullScreen() { DrawRect(0, 0, GraphicsWidth(), GraphicsHeight()); }

void DrawDirectionalLight(TLight* light, TCamera* camera, int quality) {
  auto* sun = dynamic_cast<TDirectionalLight*>(light);
  SendLightChannel(light, light->farRange);
  const int q = ShadowQuality(light, quality);
  Ref<TLightShader> shader = GetLightShader(LIGHT_DIRECTIONAL, q, light->color.w > 0, 0, 0, 0, 0);
  SetShader(shader);
  if (quality > 0) {
    // Stages 0 to 2, the ones the shadow pass renders.
    const int stages = std::min(3, int(std::size(light->projectionMatrix)));
    for (int n = 0; n < stages; ++n) {
      const TMat4& frame = light->projectionMatrix[n];
      SendMat3(shader->uniform_lightmatrix[n], frame.Inverse().Times(camera->mat));
      SendVec3(shader->uniform_lightposition[n], TFormPoint(frame.Translation(), nullptr, camera));
    }
    SetUniformf(shader->uniform_shadowsoftness, light->shadowsoftness);
  }
  const TVec3 d = TFormNormal(light->mat.K(), nullptr, camera);
  SetUniform3f(shader->uniform_lightdirection, -d.x, -d.y, d.z);
  if (sun) SetUniform4f(shader->uniform_shadowrange, sun->viewrange[0], sun->viewrange[1], sun->viewrange[2],
                        sun->viewrange[3]);
  TPlane axes[2] = {Plane(0.05f, 0, 0, AppTime() * 0.0001f), Plane(0, -0.05f, 0, 0)};
  for (TPlane& p : axes) TFormPlane(p, light, camera);
  SetUniform4fv(shader->uniform_mappingaxis, 2, &axes[0].nx);
  if (light->shadowmap) light->shadowmap->Bind(3);
  DrawFullScreen();
  glEnable(GL_BLEND);
  Light0(GL_AMBIENT, 0, 0, 0, 0);
  glDepthMask(GL_FALSE);
}

// Culls the volume's faces that face the camera, so that its far side is
// drawn, and lets it through only where the scene lies in front of that side.
void VolumeFaces(TCamera* camera) {
  glFrontFace(camera->MirrorsView() ? GL_CW : GL_CCW);
  glDepthFunc(GL_GEQUAL);
}

// Whether the device can clamp fragment depths to the depth range instead
// of clipping primitives at the near and far planes.
bool DepthClamping() {
  return glExtensionSupported("GL_ARB_depth_clamp") || glExtensionSupported("GL_NV_depth_clamp");
}

// Depth clamping on for the light volumes of one camera, off again however
// the drawing ends.
struct VolumeDepthClamp {
  explicit VolumeDepthClamp(bool on) : on(on) {
    if (on) glEnable(GL_DEPTH_CLAMP);
  }
  ~VolumeDepthClamp() {
    if (on) glDisable(GL_DEPTH_CLAMP);
  }
  bool on;
};

// Whether some of the light's volume lies beyond the camera's far plane:
// a corner of its box farther along the view axis than the far range.
bool ReachesBeyondFar(TLight* light, TCamera* camera) {
  const TAABB& b = light->aabb;
  for (int i = 0; i < 8; ++i) {
    const TVec3 corner{i & 1 ? b.x1 : b.x0, i & 2 ? b.y1 : b.y0, i & 4 ? b.z1 : b.z0};
    if (!(TFormPoint(corner, nullptr, camera).z < camera->farRange)) return true;
  }
  return false;
}

// A rectangle over the camera's whole view, in its space just beyond the
// near plane, drawn through the loaded view without depth test or culling:
// every pixel runs the light's program, whose own reach and cone decide
// what it lights.
void DrawViewCover(TCamera* camera) {
  const float n = camera->nearRange, f = camera->farRange;
  const float z = std::min(2 * n, n + (f - n) * 0.5f);
  float x = z * camera->theta, y = x / camera->aspect;
  if (camera->projMode == 2) {
    x = float(camera->viewport[2]) * 0.5f / camera->zoom;
    y = float(camera->viewport[3]) * 0.5f / camera->zoom;
  }
  // A margin past the edges of the view.
  x *= 1.1f;
  y *= 1.1f;
  const TVec3 corners[4] = {{-x, -y, z}, {-x, y, z}, {x, y, z}, {x, -y, z}};
  glDisable(GL_CULL_FACE);
  glDepthFunc(GL_ALWAYS);
  glBegin(GL_QUADS);
  for (const TVec3& c : corners) {
    const TVec3 p = TFormPoint(c, camera, nullptr);
    glVertex3f(p.x, p.y, p.z);
  }
  glEnd();
  glEnable(GL_CULL_FACE);
}

// The light's volume by its far side. Where that side reaches beyond the
// far plane, clipping would cut it away and leave unlit what the volume
// covers there: with depth clamping (on for the volumes when the device
// has it) the side is drawn at the far plane's depth instead, and without
// it the light covers the whole view.
void DrawVolume(TLight* light, TCamera* camera, bool clamped) {
  if (!clamped && ReachesBeyondFar(light, camera))
    DrawViewCover(camera);
  else
    light->DrawQueryGeometry();
}

void DrawPointLight(TLight* light, TCamera* camera, int quality, bool clamped) {
  TTexture* map = light->shadowmap.Get();
  if (map) map->Bind(3);
  const int cube = map && map->target() != GL_TEXTURE_2D ? 1 : 0;
  Ref<TLightShader> shader =
      GetLightShader(LIGHT_POINT, ShadowQuality(light, quality), light->color.w > 0, 0, 0, cube,
                     light->inversesquarefalloff ? 1 : 0);
  SetShader(shader);
  SendLightChannel(light, light->range);
  SetUniformf(shader->uniform_shadowsoftness, light->shadowsoftness);
  VolumeFaces(camera);
  SendVec3(shader->uniform_lightposition[0], TFormPoint(light->mat.Translation(), nullptr, camera));
  SendMat3(shader->uniform_lightmatrix[0], camera->mat);
  DrawVolume(light, camera, clamped);
}

void DrawSpotLight(TLight* light, TCamera* camera, int quality, bool clamped) {
  TTexture* picture = LightTexture(light);
  if (picture) picture->Bind(4);
  if (light->shadowmap) light->shadowmap->Bind(3);
  Ref<TLightShader> shader =
      GetLightShader(LIGHT_SPOT, ShadowQuality(light, quality), light->color.w > 0, picture ? 1 : 0, 0, 0,
                     light->inversesquarefalloff ? 1 : 0);
  SetShader(shader);
  SendLightChannel(light, light->range);
  SetUniformf(shader->uniform_shadowsoftness, light->shadowsoftness);
  SendVec3(shader->uniform_lightdirection, TFormVector(light->mat.K(), nullptr, camera));
  const float inner = light->innerconeangle, outer = light->outerconeangle;
  SetUniform2f(shader->uniform_coneanglecos, float(Cos(inner)), float(Cos(outer)));
  VolumeFaces(camera);
  SendVec3(shader->uniform_lightposition[0], TFormPoint(light->mat.Translation(), nullptr, camera));
  if ((quality > 0 || picture) && std::size(light->projectionMatrix) > 0) {
    light->CalculateProjectionMatrix();
    SendMat3(shader->uniform_lightmatrix[0], light->projectionMatrix[0].Inverse().Times(camera->mat));
  }
  SetUniform2f(shader->uniform_coneangle, inner, outer);
  DrawVolume(light, camera, clamped);
}

void LightCamera(TCamera* camera, TWorldBase* world) {
  const int quality = world->lastRenderWorldShadowQuality;
  camera->DoMatrix();
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  Light0(GL_AMBIENT, world->ambientlight.x, world->ambientlight.y, world->ambientlight.z, 1);
  glDisable(GL_CULL_FACE);
  // The camera's first full-screen pass replaces what the target holds:
  // blending it onto a target that was not cleared to black (a reflection's)
  // would add last frame's light.
  glDisable(GL_BLEND);

  if (camera->DirectionalLightDrawQueue.IsEmpty()) {
    if (!Shader_AmbientLight)
      Shader_AmbientLight = LoadShader("abstract::postfilter.vert", "abstract::ambientlight.frag", "", 0);
    SetShader(Shader_AmbientLight);
    DrawFullScreen();
  } else {
    for (TLight* light : camera->DirectionalLightDrawQueue)
      if (light) DrawDirectionalLight(light, camera, quality);
  }

  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glDepthMask(GL_FALSE);
  glEnable(GL_CULL_FACE);
  {
    const VolumeDepthClamp clamp(DepthClamping());
    for (TLight* light : camera->PointLightDrawQueue)
      if (light) DrawPointLight(light, camera, quality, clamp.on);
    for (TLight* light : camera->SpotLightDrawQueue)
      if (light) DrawSpotLight(light, camera, quality, clamp.on);
  }

  glDepthFunc(GL_LEQUAL);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

}  // namespace

int RenderLights(TBuffer* buffer) {
  NotNull(buffer, "RenderLights");
  TWorldBase* world = TWorldBase::Require("RenderLights");
  RequireGLContext();
  Ref<TWorldBase> keepWorld(world);
  Ref<TBuffer> keepBuffer(buffer);

  CopyBuffer(buffer, GetBuffer(), BUFFER_DEPTH);
  if (buffer->colorbuffer[0]) buffer->colorbuffer[0]->Bind(0);
  if (buffer->depthbuffer) buffer->depthbuffer->Bind(1);
  if (buffer->normalbuffer) buffer->normalbuffer->Bind(2);
  glDisable(GL_CULL_FACE);
  glBlendFunc(GL_ONE, GL_ONE);

  for (TEntity* e : world->cameras) {
    auto* camera = dynamic_cast<TCamera*>(e);
    if (!camera || camera->projMode == 0 || camera->Hidden() || camera->IsLight()) continue;
    Ref<TCamera> keep(camera);
    LightCamera(camera, world);
  }

  TBuffer* target = GetBuffer();
  const int w = BufferWidth(target), h = BufferHeight(target);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glViewport(0, 0, w, h);
  glOrtho(0, w, h, 0, -1, 1);
  SetShader(nullptr);
  glDisable(GL_CULL_FACE);
  for (int unit = 0; unit < 3; ++unit) BindTexture(nullptr, unit);
  return 0;
}
