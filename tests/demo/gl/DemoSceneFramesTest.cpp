// The demo's scene drawn by the frame renderer in every shadow quality and
// with every post filter and option: the light, terrain, mesh, vegetation,
// particle, sky, water and post-processing programs the demo can ask for are
// each bound and fed by the engine's own drawing, and a frame of each set
// leaves no GL error and logs no warning (a uniform the program lacks or
// takes with another type would show as one or the other).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DemoOptions.h"
#include "DemoTestSupport.h"
#include "demo/DemoOptionsBuild.h"
#include "Player.h"
#include "ProcessScene.h"
#include "Render.h"
#include "core/AppTiming.h"
#include "core/FileSystem.h"
#include "gfx/Buffer.h"
#include "gfx/Shader.h"
#include "loaders/QmpReader.h"
#include "physics/Controller.h"
#include "render/Camera.h"
#include "render/LightFunctions.h"
#include "resources/AbstractStream.h"
#include "support/LogCapture.h"
#include "entity/EntityFunctions.h"
#include "world/World.h"

namespace {

struct Variant {
  const char* name;
  TDemoOptions options;
};

// A 64 x 64 window with the given shadows and filters.
TDemoOptions Options(int shadowQuality, int highRes, bool godrays, bool ambientOcclusion, bool motionBlur,
                     bool grassShadows) {
  return MakeDemoOptions(64, 64, 0, shadowQuality, highRes, godrays, ambientOcclusion, motionBlur, grassShadows);
}

TEST(DemoSceneFrames, EveryShadowQualityAndOptionDrawsWithoutAGLErrorOrWarning) {
  // The settings' shadow qualities 0 to 3 give the engine's 0 (off), 3, 2
  // and 1 (doubled maps); each with every option on, then each post filter
  // alone.
  const Variant variants[] = {
      {"shadows off", Options(0, 0, true, true, true, true)},
      {"shadows high", Options(1, 1, true, true, true, true)},
      {"shadows medium", Options(2, 0, true, true, true, true)},
      {"shadows low", Options(3, 0, true, true, true, true)},
      {"plain filter", Options(2, 0, false, false, false, false)},
      {"god rays", Options(2, 0, true, false, false, false)},
      {"ambient occlusion", Options(2, 0, false, true, false, false)},
  };
  const int quality = GetShadowQuality();
  RegisterAbstractPath(AppDir());
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const TDemoOptions& o = v.options;
    Ref<TWorld> world = CreateWorld();
    ASSERT_TRUE(world);
    LogCapture log;
    Ref<TRender> render = TRender::Create();
    SetShadowQuality(o.shadowQuality);
    HighResShadows = o.highResShadows;
    for (const std::string& fragment : PostFilterFragments(o))
      render->postfilter = LoadShader("abstract::postfilter.vert", fragment, "", 0);
    if (!o.motionBlur) render->useMotionBlur = 0;
    Ref<TPlayer> player = TPlayer::Create(render->camera, render->foreground);
    Ref<TEntity> scene = LoadScene("abstract::harrowmere.qmp");
    ASSERT_TRUE(scene);
    ProcessScene(scene, render->foreground, nullptr);
    ASSERT_TRUE(playerstart);
    PositionEntity(player->controller, EntityPosition(playerstart, 0), 0);
    RotateEntity(render->camera, EntityRotation(playerstart, 0), 0);
    player->ResetCamera(render->camera);
    render->SetFogColor(FogColor);
    render->SetFogRange(FogRange);
    render->SetSky(SkyMode);
    render->SetWaterHeight(WaterHeight);
    render->SetWaterColor(watercolor);
    for (TEntity* layer : world->meshlayers)
      if (layer) layer->castShadows = o.grassShadows ? 1 : 0;
    // The flashlight on: the spot light that projects an image.
    player->toggleflashlight = 1;
    player->UpdateFlashlight(render->camera);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Two frames: the second with the camera turned, for the motion blur.
    for (int frame = 0; frame < 2; ++frame) {
      UpdateAppTime();
      UpdateWorld(1);
      render->Draw();
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "frame " << frame;
      TurnEntity(render->camera, TVec3{0, 5, 0}, 0);
    }
    for (const std::string& line : log.lines) {
      if (line.find("audio device") != std::string::npos) continue;
      EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
      EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << line;
    }

    SetShader(nullptr);
    SetBuffer(BackBuffer());
    player->Free();
    player = nullptr;
    scene = nullptr;
    playerstart = nullptr;
    for (TWorld* w : {render->foreground.Get(), render->background.Get(), render->waterworld.Get()})
      if (w) FreeWorld(w);
    render = nullptr;
    FreeWorld(world);
  }
  ClearAbstractPaths();
  SetShadowQuality(quality);
  HighResShadows = 0;
  ResetSceneGlobals();
}

}  // namespace
