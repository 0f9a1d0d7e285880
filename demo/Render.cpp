#include "Render.h"

#include <cstdio>
#include <cstdlib>

#include "RenderCalls.h"
#include "entity/WorldSwitch.h"
#include "audio/Listener.h"
#include "core/AppTiming.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "gfx/Buffer.h"
#include "gfx/Font.h"
#include "gfx/Graphics2D.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "gfx/Uniform.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "entity/EntityFunctions.h"
#include "entity/EntitySpace.h"
#include "world/World.h"

namespace {

// A new world made current, for the renderer's own worlds.
TWorld* NewWorld() {
  TWorld* world = CreateWorld();
  if (!world) throw FatalError("Failed to create world.");
  return world;
}

// A camera in the current world that never clears: the renderer clears its
// targets itself.
TCamera* NewCamera(TEntity* parent = nullptr) {
  TCamera* camera = CreateCamera(parent);
  CameraClearMode(camera, 0);
  return camera;
}

// The world's sun: the first directional light of its light list.
TDirectionalLight* FirstSun(TWorld* world) {
  if (!world) return nullptr;
  for (TEntity* e : world->lights)
    if (auto* sun = dynamic_cast<TDirectionalLight*>(e)) return sun;
  return nullptr;
}

// The sun's light direction (its +Z axis) in world space, unit length.
TVec3 SunDirection(TDirectionalLight* sun) { return TFormNormal(TVec3{0, 0, 1}, sun, nullptr); }

// Draws a target's texture over a whole width x height target: textures of
// render targets hold their rows bottom up, the 2D overlay runs top down.
void DrawFlipped(TTexture* texture, int width, int height) { DrawImage(texture, 0, height, width, -height); }

constexpr int kTextureUnitsUsed = 6;

}  // namespace

void InitRender() {}

std::string FpsText(float ups) {
  char text[64];
  std::snprintf(text, sizeof text, "FPS: %#.9g", double(ups));
  return text;
}

// --- Creation and render targets ------------------------------------------------

Ref<TRender> TRender::Create() {
  WorldSwitch keep(nullptr);
  Ref<TRender> render = new TRender();
  // Without its targets no frame could be drawn: a start-up failure, not a
  // renderer that draws from missing buffers.
  if (!render->CreateBuffers()) throw FatalError("Failed to create render targets.");
  render->camera = NewCamera();
  CreateListener(render->camera);

  render->background = NewWorld();
  render->skybox = CreateCube(nullptr);
  FlipMesh(render->skybox);
  if (!render->SkyMaterials[0]) render->SkyMaterials[0] = LoadMaterial("abstract::Ashgrove_Sky_001_bloom.mat", 0);
  if (!render->SkyMaterials[1]) render->SkyMaterials[1] = LoadMaterial("abstract::Ashgrove_Sky_001.mat", 0);
  render->bgcam = NewCamera();

  render->foreground = NewWorld();
  render->fgcam = NewCamera();

  render->waterworld = NewWorld();
  render->watercamera = NewCamera();
  return render;
}

bool TRender::CreateBuffers() { return CreateBuffers(GraphicsWidth(), GraphicsHeight()); }

bool TRender::CreateBuffers(int width, int height) {
  FreeBuffers();
  auto fail = [this] {
    FreeBuffers();
    return false;
  };
  const int halfWidth = width / 2, halfHeight = height / 2;
  gbuffer = CreateBuffer(width, height, BUFFER_DEPTH | BUFFER_COLOR0 | BUFFER_NORMAL | (usebloom ? BUFFER_COLOR1 : 0));
  if (!gbuffer) return fail();
  lightbuffer = CreateBuffer(width, height, BUFFER_DEPTH | BUFFER_COLOR0);
  if (!lightbuffer) return fail();
  postbuffer = CreateBuffer(width, height, BUFFER_COLOR0);
  if (!postbuffer) return fail();
  // The foreground is depth-tested against the scene.
  SetDepthBuffer(postbuffer, gbuffer->depthbuffer);
  waterbuffer = CreateBuffer(width, height, BUFFER_DEPTH | BUFFER_COLOR0);
  if (!waterbuffer) return fail();
  // The water writes its glint into the bloom source.
  if (usebloom) SetColorBuffer(waterbuffer, gbuffer->colorbuffer[1], 1);
  reflectionbuffer = CreateBuffer(halfWidth, halfHeight, BUFFER_DEPTH | BUFFER_COLOR0 | BUFFER_NORMAL);
  if (!reflectionbuffer) return fail();
  reflectionlightbuffer = CreateBuffer(halfWidth, halfHeight, BUFFER_DEPTH | BUFFER_COLOR0);
  if (!reflectionlightbuffer) return fail();
  TextureFilter(reflectionlightbuffer->colorbuffer[0], TEXFILTER_SMOOTH);
  if (usebloom) {
    int w = width, h = height;
    for (Ref<TBuffer>& level : bloombuffer) {
      w /= 2;
      h /= 2;
      if (w < 1 || h < 1) return fail();
      level = CreateBuffer(w, h, BUFFER_COLOR0);
      if (!level) return fail();
      TextureFilter(level->colorbuffer[0], TEXFILTER_SMOOTH);
    }
  }
  width_ = width;
  height_ = height;
  return true;
}

void TRender::FreeBuffers() {
  if (TBuffer* back = BackBuffer()) SetBuffer(back);
  gbuffer = nullptr;
  lightbuffer = nullptr;
  postbuffer = nullptr;
  waterbuffer = nullptr;
  reflectionbuffer = nullptr;
  reflectionlightbuffer = nullptr;
  for (Ref<TBuffer>& level : bloombuffer) level = nullptr;
  width_ = height_ = 0;
}

bool TRender::HasBuffers() const { return gbuffer && width_ > 0; }

// --- Settings -----------------------------------------------------------------------

void TRender::SetBloom(int mode) {
  if (mode == usebloom) return;
  usebloom = mode;
  CreateBuffers();
}

void TRender::SetSky(int mode) { usesky = mode; }

void TRender::SetFogRange(const TVec2& range) { fogrange = range; }

void TRender::SetFogColor(const TVec3& color) { fogcolor = TVec4{color.x, color.y, color.z, 1}; }

void TRender::SetFogColor(const TVec4& color) { fogcolor = color; }

void TRender::MakeWaterPlane() {
  if (waterplane) return;
  WorldSwitch inWater(waterworld);
  waterplane = TWaterPlane::Create(postbuffer ? postbuffer->colorbuffer[0].Get() : nullptr,
                                   gbuffer ? gbuffer->depthbuffer.Get() : nullptr,
                                   reflectionbuffer ? reflectionbuffer->colorbuffer[0].Get() : nullptr);
}

void TRender::SetWaterHeight(float height) {
  MakeWaterPlane();
  waterheight = height;
}

void TRender::SetWaterColor(const TVec3& color) { SetWaterColor(TVec4{color.x, color.y, color.z, 1}); }

void TRender::SetWaterColor(const TVec4& color) {
  MakeWaterPlane();
  if (waterplane->ground) waterplane->ground->color = color;
}

// --- The passes of a frame ----------------------------------------------------------

void TRender::PlaceWaterCamera() {
  CameraRange(watercamera, camera->nearRange, camera->farRange);
  watercamera->SetMatrix(camera->mat);
  watercamera->UpdateViewport();
  watercamera->UpdateFrustum();
}

void TRender::RenderWater() {
  if (!waterplane || !waterplane->ground) return;
  TMesh* ground = waterplane->ground;
  // A slow bob of 0.3 units with a period of 18 seconds.
  PositionEntity(ground, TVec3{0, waterheight + 0.3f * float(Sin(double(AppTime()) / 50.0)), 0}, 0);
  // Without the water material nothing would show the reflection.
  Ref<TMaterial> water = ground->material;
  if (!water) return;
  if (!(EntityPosition(camera, 1).y > EntityPosition(ground, 1).y)) return;
  // Culled with this frame's view, never with a view drawn before: the water
  // camera is placed now as the water pass will place it, so the frame in
  // which the water comes back into view (after a jump, or a turn away)
  // fills its reflection, and so does the first frame. (An occlusion
  // query's answer is always of a view drawn before, so it has no say here.)
  if (watercamera) {
    SetBuffer(waterbuffer);
    PlaceWaterCamera();
    if (ground->Culled(watercamera)) return;
  }
  SetMaterialTexture(water, reflectionlightbuffer->colorbuffer[0], 0);
  SetMaterialTexture(water, gbuffer->depthbuffer, 2);
  SetMaterialTexture(water, lightbuffer->colorbuffer[0], 4);
  SetBuffer(reflectionbuffer);
  ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
  if (usesky && background) {
    WorldSwitch inSky(background);
    RotateEntity(bgcam, EntityRotation(camera, 0), 0);
    if (skybox) skybox->Paint(SkyMaterials[1], 0);
    waterplane->Draw(bgcam, RENDER_ALL, 0, nullptr);
    if (skybox) skybox->Paint(SkyMaterials[0], 0);
  }
  // The reflection shows the terrain only.
  waterplane->Draw(camera, RENDER_TERRAIN, 1, reflectionlightbuffer);
  if (TDirectionalLight* sun = FirstSun(CurrentWorld()); sun && water->shader)
    SetShaderVec3(water->shader, "sunposition",
                  SunDirection(sun).Scale(10000).Plus(EntityPosition(camera, 1)));
}

void TRender::RenderBackground() {
  if (!background) return;
  WorldSwitch inSky(background);
  RotateEntity(bgcam, EntityRotation(camera, 0), 0);
  if (skybox) skybox->Paint(SkyMaterials[0], 0);
  RenderCalls().renderWorld(RENDER_ALL);
}

void TRender::RenderForeground() {
  if (!foreground) return;
  WorldSwitch inForeground(foreground);
  UpdateWorld(AppSpeed());
  CameraRange(fgcam, camera->nearRange, camera->farRange);
  PositionEntity(fgcam, EntityPosition(camera, 0), 0);
  RotateEntity(fgcam, EntityRotation(camera, 0), 0);
  RenderCalls().renderWorld(RENDER_ALL);
}

void TRender::BlurBloomBuffer() {
  if (!bloomBlurTried_) {
    bloomBlurTried_ = true;
    bloomBlurShader_ = LoadShader("abstract::postfilter.vert", "abstract::bloomblurx.frag", "", 0);
  }
  TTexture* source = gbuffer->colorbuffer[1];
  TextureFilter(source, TEXFILTER_SMOOTH);
  SetShader(nullptr);
  // Two plain linear downsamples, then the last level downsampled and blurred.
  for (int i = 0; i < kBloomLevels; ++i) {
    TBuffer* level = bloombuffer[i];
    SetBuffer(level);
    if (i == kBloomLevels - 1) SetShader(bloomBlurShader_);
    DrawFlipped(source, level->width(), level->height());
    source = level->colorbuffer[0];
  }
  SetShader(nullptr);
  TextureFilter(gbuffer->colorbuffer[1], TEXFILTER_PIXEL);
}

void TRender::PrepPostfilter() {
  if (!postfilter && !postfilterTried_) {
    postfilterTried_ = true;
    postfilter = LoadShader("abstract::postfilter.vert", "abstract::postfilter_distancefog_bloom.frag", "", 0);
  }
  if (!postfilter) return;
  TShader* shader = postfilter;
  SetShader(shader);
  SetShaderVec2(shader, "camerarange", TVec2{camera->nearRange, camera->farRange});
  SetShaderVec2(shader, "FogRange", fogrange);
  SetShaderVec4(shader, "FogColor", fogcolor);
  SetShaderFloat(shader, "exposure", 0.125f);
  if (waterplane && waterplane->ground) {
    TMesh* ground = waterplane->ground;
    if (EntityPosition(camera, 1).y < EntityPosition(ground, 1).y) {
      const TVec4& water = ground->color;
      SetShaderVec2(shader, "FogRange", TVec2{0, 40});
      SetShaderVec4(shader, "FogColor", TVec4{water.x * 0.45f, water.y * 0.45f, water.z * 0.45f, 1});
    }
  }
  TDirectionalLight* sun = FirstSun(CurrentWorld());
  if (!sun) return;
  SetShaderVec3(shader, "lightvector", TFormNormal(TVec3{0, 0, 1}, sun, camera));
  // The point one unit from the camera towards the sun, on the screen.
  const TVec3 p = EntityPosition(camera, 1).Minus(SunDirection(sun));
  const TVec3 s = CameraUnproject(camera, p);
  const TVec3 onScreen{s.x / float(gbuffer->width()), 1.0f - s.y / float(gbuffer->height()), s.z};
  SetShaderVec3(shader, "screenlightpos", onScreen);
  SetShaderVec3(shader, "screenlightposn", onScreen.Normalize());
}

void TRender::PrepMotionBlur() {
  if (!mblurTried_) {
    mblurTried_ = true;
    mblurShader_ = LoadShader("abstract::CameraMotionBlur.vert", "abstract::CameraMotionBlur.frag", "", 0);
  }
  if (mblurShader_) SetShader(mblurShader_);
  const TVec3 r = EntityRotation(camera, 0);
  const TVec3 c = EntityPosition(camera, 1);
  if (!oldCameraRotation_) oldCameraRotation_ = r;
  if (!oldCameraPosition_) oldCameraPosition_ = c;
  const float a = AppSpeed();
  const float k = 5.0f / a;
  mx_ = Curve((r.x - oldCameraRotation_->x) / a, mx_, k);
  my_ = Curve((r.y - oldCameraRotation_->y) / a, my_, k);
  // The camera's movement since the last frame, negated, in its own axes.
  const TVec3 moved = TFormPoint(*oldCameraPosition_, nullptr, camera);
  tx_ = Curve(-moved.x / a, tx_, k);
  tz_ = Curve(-moved.z / a, tz_, k);
  if (mblurShader_) {
    SetShaderVec2(mblurShader_, "motionblurvector", TVec2{-my_ / 2500.0f, -mx_ / 2500.0f});
    SetShaderFloat(mblurShader_, "rndS", 2.0f * float(std::rand()) / float(RAND_MAX));
    SetShaderVec3(mblurShader_, "BlurWidth", TVec3{tx_ * 0.005f, 0, tz_ * -0.3f});
  }
  oldCameraRotation_ = r;
  oldCameraPosition_ = c;
  if (!noiseTried_) {
    noiseTried_ = true;
    noiseTexture_ = LoadTexture("abstract::post_Noise_D.dds", 0);
  }
  TextureFilter(postbuffer->colorbuffer[0], TEXFILTER_SMOOTH);
  BindTexture(postbuffer->colorbuffer[0], 0);
  BindTexture(noiseTexture_, 1);
}

void TRender::Draw() {
  // Targets that failed to be made leave nothing to draw into or from.
  if (!HasBuffers()) return;
  TWorld::Require("TRender.Draw");
  if (waterplane) RenderWater();

  SetBuffer(gbuffer);
  SetColor(TVec4{0, 0, 0, 0});
  ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
  SetColor(TVec4{1, 1, 1, 1});
  if (usesky) RenderBackground();
  RenderCalls().renderWorld(RENDER_ALL);

  // The light pass adds every light onto black.
  SetBuffer(lightbuffer);
  SetColor(TVec4{0, 0, 0, 0});
  ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
  SetColor(TVec4{1, 1, 1, 1});
  RenderCalls().renderLights(gbuffer);

  CopyBuffer(gbuffer, waterbuffer, BUFFER_DEPTH);
  CopyBuffer(lightbuffer, waterbuffer, BUFFER_COLOR0);
  SetBuffer(waterbuffer);
  for (int unit = 0; unit < kTextureUnitsUsed; ++unit) BindTexture(nullptr, unit);
  if (waterplane && waterworld) {
    // The water surface over the lit scene, depth-tested against its depth.
    WorldSwitch inWater(waterworld);
    PlaceWaterCamera();
    RenderCalls().renderWorld(RENDER_ALL);
    // The water's occlusion query is asked even while the water lies outside
    // the view, and then says only that: kept, it would hide the water in the
    // frame it comes back into view (after a jump, or a turn away), which
    // would show the lit scene where the water is. Forgotten, the water
    // counts as seen until a view that holds it has asked.
    if (TMesh* ground = waterplane->ground; ground && watercamera && ground->Culled(watercamera))
      ground->ClearQueries(watercamera);
  }

  SetBuffer(postbuffer);
  if (usebloom) {
    BlurBloomBuffer();
    SetBuffer(postbuffer);
  }
  BindTexture(waterbuffer->colorbuffer[0], 0);
  BindTexture(waterbuffer->depthbuffer, 1);
  BindTexture(gbuffer->normalbuffer, 2);
  if (usebloom) {
    BindTexture(bloombuffer[kBloomLevels - 1]->colorbuffer[0], 3);
    BindTexture(gbuffer->colorbuffer[1], 4);
  }
  BindTexture(gbuffer->colorbuffer[0], 5);
  PrepPostfilter();
  SetShader(postfilter);
  DrawFlipped(waterbuffer->colorbuffer[0], width_, height_);
  SetShader(nullptr);

  RenderForeground();

  SetBuffer(BackBuffer());
  if (useMotionBlur) PrepMotionBlur();
  DrawFlipped(postbuffer->colorbuffer[0], BufferWidth(BackBuffer()), BufferHeight(BackBuffer()));
  SetShader(nullptr);
}

void TRender::DrawStats() {
  SetBlend(1);
  SetColor(TVec4{0, 1, 0, 1});
  DrawText(FpsText(UPS()), 0, 0);
  DrawText(std::to_string(TrisRendered()) + " polys", 0, 20);
  SetColor(TVec4{1, 1, 1, 1});
  SetBlend(0);
}
