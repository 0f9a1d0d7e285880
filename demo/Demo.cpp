#include "Demo.h"

#include <GL/glew.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "AppSettings.h"
#include "DemoOptions.h"
#include "Player.h"
#include "ProcessScene.h"
#include "Render.h"
#include "WaterPlane.h"
#include "audio/OpenAL.h"
#include "core/AppLog.h"
#include "core/AppTiming.h"
#include "core/Error.h"
#include "core/FileSystem.h"
#include "core/Notify.h"
#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/Uniform.h"
#include "loaders/QmpReader.h"
#include "physics/Collision.h"
#include "physics/Controller.h"
#include "platform/Input.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/LightFunctions.h"
#include "resources/AbstractStream.h"
#include "startup/Engine.h"
#include "entity/EntityFunctions.h"
#include "world/World.h"

const char* const kFailedWindow = "Failed to create graphics window.";
const char* const kFailedWorld = "Failed to create world.";
const char* const kFailedScene = "Failed to load scene.";

namespace {

constexpr int kKeyEscape = 27;
constexpr int kKeyP = 80;

}  // namespace

void DemoModuleStartup(int argc, char** argv) {
  // The program's folder is its working directory, as for the launcher.
  const std::string dir = AppDir();
  if (::chdir(dir.c_str()) != 0) AppLog("Cannot enter the program's folder " + dir, APPLOG_WARNING);
  InitEngine();
  InstallNotifyHandler();
  InitAppSettings(argc, argv);
  InitSceneProcessing();
  InitRender();
  InitWaterPlane();
  InitPlayer();
}

namespace {

// The largest render target side the device can draw into.
int DeviceSizeLimit() {
  GLint viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  int limit = MaxTextureSize();
  if (viewport[0] > 0) limit = std::min(limit, int(viewport[0]));
  if (viewport[1] > 0) limit = std::min(limit, int(viewport[1]));
  return limit;
}

// Opens the window; a size no window or render target can have counts as a
// window that could not be made.
void OpenWindow(const TDemoOptions& o) {
  auto refuse = [&](int limit) {
    AppLog("Screen resolution " + std::to_string(o.width) + "x" + std::to_string(o.height) +
               " is outside 1 to " + std::to_string(limit) + ".",
           APPLOG_WARNING);
    throw FatalError(kFailedWindow);
  };
  if (!WindowSizeAllowed(o.width, o.height)) refuse(kMaxWindowSide);
  if (!CreateGraphicsWindow(o.width, o.height, o.depth, 60)) throw FatalError(kFailedWindow);
  const int limit = DeviceSizeLimit();
  if (!WindowSizeAllowed(o.width, o.height, limit) || GraphicsWidth() < 1 || GraphicsHeight() < 1) {
    CloseGraphicsWindow();
    refuse(limit);
  }
}

}  // namespace

void TDemo::StartUp() {
  // The program's folder is the one asset folder: abstract names are looked
  // for in it and the folders within it.
  const std::string assets = AppDir();
  RegisterAbstractPath(assets);
  SetAppTitle(StripAll(AppFile()));
  const TDemoOptions o = ReadDemoOptions();
  OpenWindow(o);

  world = CreateWorld();
  if (!world) throw FatalError(kFailedWorld);

  render = TRender::Create();
  SetShadowQuality(o.shadowQuality);
  HighResShadows = o.highResShadows;
  for (const std::string& fragment : PostFilterFragments(o))
    render->postfilter = LoadShader("abstract::postfilter.vert", fragment, "", 0);
  if (!o.motionBlur) render->useMotionBlur = 0;

  Collisions(COLLISION_BODY, COLLISION_BODY, 1);
  Collisions(COLLISION_BODY, COLLISION_SCENE, 1);

  player = TPlayer::Create(render->camera, render->foreground);
  const std::string scenePath = "abstract::harrowmere.qmp";
  TEntity* scene = LoadScene(scenePath);
  if (!scene) {
    // The reader says nothing of its own; the fatal text names no file. A
    // name found nowhere says where it was looked for.
    const std::string found = AbstractPath(scenePath);
    AppLog(found.empty() ? "Failed to load scene \"" + scenePath + "\": Path not found. Looked in the asset folder \"" +
                               assets + "\" and the folders within it."
                         : "Failed to load scene \"" + found + "\": unreadable, or not a QMP scene.",
           APPLOG_WARNING);
    throw FatalError(kFailedScene);
  }
  ProcessScene(scene, render->foreground, nullptr);

  if (playerstart) {
    PositionEntity(player->controller, EntityPosition(playerstart, 0), 0);
    RotateEntity(render->camera, EntityRotation(playerstart, 0), 0);
    player->ResetCamera(render->camera);
    player->flashlightmode = flashlightmode;
  }

  render->SetFogColor(FogColor);
  render->SetFogRange(FogRange);
  render->SetSky(SkyMode);
  if (UseWater) {
    render->SetWaterHeight(WaterHeight);
    render->SetWaterColor(watercolor);
  }

  // The world's mesh-layer list holds only mesh layers.
  for (TEntity* layer : CurrentWorld()->meshlayers)
    if (layer) layer->castShadows = o.grassShadows ? 1 : 0;

  AFilter(4);
  TFilter(1);
  SetWorldGravity(TVec3{0, -19.62f, 0});

  // Materials that read the renderer's targets; both stay in the material
  // cache, so every entity painted with them sees these textures. One that
  // does not load (the loader has said why), or has no shader, is skipped.
  if (Ref<TMaterial> dust = LoadMaterial("abstract::softdust.mat", 0)) {
    SetMaterialTexture(dust, render->gbuffer->depthbuffer, 1);
    if (dust->shader) {
      SetShaderVec2(dust->shader, "camerarange", TVec2{render->camera->nearRange, render->camera->farRange});
      SetShader(nullptr);
    }
  }
  if (Ref<TMaterial> smoke = LoadMaterial("abstract::cloud06.mat", 0))
    SetMaterialTexture(smoke, render->lightbuffer->colorbuffer[0], 1);

  HideMouse();
  MoveMouse(GraphicsWidth() / 2, GraphicsHeight() / 2);
}

bool TDemo::Frame() {
  if (KeyHit(kKeyEscape)) return false;
  // The window was closed.
  if (AppTerminate()) return false;
  DebugPhysics(KeyDown(kKeyP));
  UpdateAppTime();
  UpdateWorld(AppSpeed());
  player->Update(render->camera);
  render->Draw();
  render->DrawStats();
  Flip(0);
  return true;
}

void TDemo::Loop() {
  while (Frame()) {
  }
}

void TDemo::End() {
  EndRender();
  // Nothing is heard once the frames stop; the device left open would make
  // OpenAL complain as the process ends.
  StopOpenAL();
}

void ReportFatal(const std::string& text) {
  const std::string prefix = "Error: ";
  const bool prefixed = text.rfind(prefix, 0) == 0;
  const std::string shown = prefixed ? text.substr(prefix.size()) : text;
  // A unit that cannot go on shows its serious notice and then ends the
  // program with the same text: it has been shown and logged already.
  if (!prefixed && text == LastSeriousNotice()) return;
  if (prefixed && AppLogErrorGiven()) {
    // The log has the line already: show it without writing it again.
    AppLogMode(0);
    Notify(shown, true);
    AppLogMode(1);
  } else {
    Notify(shown, true);
  }
}

int RunDemo(int argc, char** argv) {
  try {
    DemoModuleStartup(argc, argv);
    // The worlds, the renderer, the player and the scene's game objects live
    // until the process ends; nothing is freed on the way out. Held from
    // here they stay reachable to the end, where a leak check looks for
    // what was lost during the run.
    static TDemo* const demo = new TDemo;
    demo->StartUp();
    demo->Loop();
    demo->End();
    return 0;
  } catch (const FatalError& e) {
    ReportFatal(e.what());
  } catch (const std::exception& e) {
    ReportFatal(e.what());
  }
  // A start-up that failed after the first sound has the device open too.
  StopOpenAL();
  return 1;
}
