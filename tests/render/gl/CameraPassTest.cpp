// The camera's render pass on Mesa, through RenderWorld into an offscreen
// target read back: what it draws and where, mirrored views, depth-sorted
// transparency, invisible materials, user clip planes, occlusion culling
// over frames, the state a pass leaves and an OpenGL error at its end.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Colours.h"
#include "PassScene.h"
#include "core/Notify.h"
#include "gfx/OpenGLHelper.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"

namespace {
using CameraPass = PassScene;

// The meshes drawn in the last render (instances of all batches).
int Drawn(TWorld* world) { return world->MeshesDrawn; }
}  // namespace

TEST_F(CameraPass, ACubeInFrontCoversItsProjectedCentreAndTheCornersKeepTheClearColour) {
  Ref<TMaterial> red = Colour(kRed);
  Ref<TMesh> cube = Cube(Vec3(1, 0.5f, 6), Vec3(2), red);
  Frame();
  const TVec3 centre = camera->FromWorld(cube->mat.Translation());
  for (int dx : {-3, 0, 3})
    for (int dy : {-3, 0, 3}) EXPECT_EQ(Pixel(int(centre.x) + dx, int(centre.y) + dy), kRed) << dx << ", " << dy;
  for (auto [x, y] : {std::pair{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}}) EXPECT_EQ(Pixel(x, y), kClear);
  EXPECT_EQ(Drawn(world), 1);

  // What the pass leaves: the batches empty, the camera current, no
  // program, the 2D projection with the projection matrix mode, clockwise
  // front faces and the depth state of the queues.
  for (TSurface* s : cube->surfaces) EXPECT_EQ(s->batch->instance_count, 0);
  EXPECT_EQ(CurrentCamera.Get(), camera.Get());
  GLint program = -1, mode = 0, front = 0, depthFunc = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  glGetIntegerv(GL_FRONT_FACE, &front);
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  EXPECT_EQ(program, 0);
  EXPECT_EQ(mode, GL_MODELVIEW) << "RenderWorld sets the 2D state after the cameras";
  EXPECT_EQ(front, GL_CW);
  EXPECT_EQ(depthFunc, GL_LEQUAL);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(CameraPass, ACameraScaledUpsideDownDrawsTheVerticallyMirroredPicture) {
  Ref<TMaterial> red = Colour(kRed), green = Colour(kGreen);
  Ref<TMesh> cube = Cube(Vec3(-1, 1.2f, 8), Vec3(1.5f), red);
  // One-sided: it shows only while the pass turns the front faces over
  // with the mirrored view.
  Ref<TMesh> square = Square(Vec3(1.5f, -1, 8), 0.8f, green);
  Frame();
  const std::vector<uint32_t> upright = Picture();
  EXPECT_GT(CountNear(kRed), 100);
  EXPECT_GT(CountNear(kGreen), 100);
  camera->SetScale(Vec3(1, -1, 1));
  Frame();
  const std::vector<uint32_t> mirrored = Picture();
  int differ = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (upright[size_t(y) * kW + size_t(x)] != mirrored[size_t(kH - 1 - y) * kW + size_t(x)]) ++differ;
  // Rasterisation may round an edge pixel the other way.
  EXPECT_LT(differ, 2 * kW) << "pixels not mirrored";
  EXPECT_GT(CountNear(kGreen), 100) << "the one-sided square is culled in the mirrored view";
  // Two mirrored axes turn the picture half round, with clockwise front faces again.
  camera->SetScale(Vec3(-1, -1, 1));
  Frame();
  EXPECT_GT(CountNear(kGreen), 100);
  const std::vector<uint32_t> turned = Picture();
  differ = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (upright[size_t(y) * kW + size_t(x)] != turned[size_t(kH - 1 - y) * kW + size_t(kW - 1 - x)]) ++differ;
  EXPECT_LT(differ, 4 * kW);
}

// Mended: the pass counted mirroring from the camera's own scale only, so
// under a mirroring parent every frustum plane faced outwards and the
// windings stayed as they were: nothing was queued or drawn.
TEST_F(CameraPass, ACameraUnderAMirroringParentDrawsTheMirroredPicture) {
  Ref<TMaterial> red = Colour(kRed), green = Colour(kGreen);
  Ref<TMesh> cube = Cube(Vec3(-1, 1.2f, 8), Vec3(1.5f), red);
  Ref<TMesh> square = Square(Vec3(1.5f, -1, 8), 0.8f, green);  // one-sided
  Frame();
  const std::vector<uint32_t> upright = Picture();
  ASSERT_GT(CountNear(kGreen), 100);
  Ref<TPivot> mirror = CreatePivot();
  mirror->SetScale(Vec3(-1, 1, 1));
  camera->SetParent(mirror, 0);
  // The parent mirrors left to right, a negative own y upside down; two
  // mirrors together turn the picture half round, two in x cancel.
  struct Case {
    TVec3 own;
    bool flipX, flipY;
  } cases[] = {{Vec3(1, 1, 1), true, false}, {Vec3(-1, 1, 1), false, false}, {Vec3(1, -1, 1), true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own.ToString());
    camera->SetScale(c.own);
    Frame();
    const std::vector<uint32_t> picture = Picture();
    int differ = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int sx = c.flipX ? kW - 1 - x : x, sy = c.flipY ? kH - 1 - y : y;
        if (upright[size_t(y) * kW + size_t(x)] != picture[size_t(sy) * kW + size_t(sx)]) ++differ;
      }
    EXPECT_LT(differ, 4 * kW) << "pixels not where the view puts them";
    EXPECT_GT(CountNear(kRed), 100);
    EXPECT_GT(CountNear(kGreen), 100) << "the one-sided square shows";
  }
}

TEST_F(CameraPass, OfTwoOverlappingTransparentSquaresTheNearerColourWins) {
  for (bool nearFirst : {true, false}) {
    SCOPED_TRACE(nearFirst ? "nearer one made first" : "farther one made first");
    // Blended and not writing depth: only the drawing order decides.
    Ref<TMaterial> red = Colour(kRed), green = Colour(kGreen);
    for (TMaterial* m : {red.Get(), green.Get()}) {
      m->zsort = 1;
      m->blendmode = BLEND_ALPHA;
      m->depthmask = 0;
    }
    Ref<TMesh> a, b;
    if (nearFirst) {
      a = Square(Vec3(0, 0, 5), 1, green);
      b = Square(Vec3(0.5f, 0, 9), 1.8f, red);
    } else {
      b = Square(Vec3(0.5f, 0, 9), 1.8f, red);
      a = Square(Vec3(0, 0, 5), 1, green);
    }
    Frame();
    const TVec3 centre = camera->FromWorld(Vec3(0, 0, 5));
    EXPECT_EQ(Pixel(int(centre.x), int(centre.y)), kGreen);
    const TVec3 farOnly = camera->FromWorld(Vec3(2, 0, 9));
    EXPECT_EQ(Pixel(int(farOnly.x), int(farOnly.y)), kRed);
    EXPECT_EQ(Drawn(world), 2);
    for (TMesh* m : {a.Get(), b.Get()}) {
      EXPECT_EQ(m->GetSurface(1)->batch->instance_count, 0);
      m->Free();
    }
  }
}

TEST_F(CameraPass, OpaqueSurfacesAreDrawnBeforeTheHookAndTransparentOnesAfterIt) {
  Ref<TMaterial> opaque = Colour(kRed), clear = Colour(kGreen);
  clear->zsort = 1;
  Ref<TMesh> mesh = Square(Vec3(0, 0, 5), 1, opaque);
  Ref<TSurface> second = mesh->AddSurface(clear);
  mesh->GetSurface(1)->Add(second);
  mesh->Update();
  static int drawnAtHook;
  static TCamera* hookCamera;
  drawnAtHook = -1;
  hookCamera = nullptr;
  SetDrawCameraHook([](TCamera* c) {
    drawnAtHook = CurrentWorld()->MeshesDrawn;
    hookCamera = c;
    return 0;
  });
  Frame();
  EXPECT_EQ(hookCamera, camera.Get());
  EXPECT_EQ(drawnAtHook, 1) << "only the opaque surface before the hook";
  EXPECT_EQ(Drawn(world), 2);
}

TEST_F(CameraPass, AnInvisibleMaterialDrawsNothing) {
  Ref<TMaterial> invisible = Colour(kRed);
  invisible->invisible = 1;
  Ref<TMesh> cube = Cube(Vec3(0, 0, 6), Vec3(3), invisible);
  Frame();
  EXPECT_EQ(CountNear(kClear), kW * kH);
  EXPECT_EQ(Drawn(world), 0);
}

TEST_F(CameraPass, ClipPlanesCutTheMeshesOfThePass) {
  Ref<TMaterial> red = Colour(kRed);
  Ref<TMesh> cube = Cube(Vec3(0, 0, 6), Vec3(3), red);
  camera->SetClipPlane(0, Plane(0, 1, 0, 0));  // keeps y >= 0
  Frame();
  const TVec3 above = camera->FromWorld(Vec3(0, 1, 4.5f)), below = camera->FromWorld(Vec3(0, -1, 4.5f));
  EXPECT_EQ(Pixel(int(above.x), int(above.y)), kRed);
  EXPECT_EQ(Pixel(int(below.x), int(below.y)), kClear);
  // The occlusion queries of the later frames are clipped like the meshes,
  // so the half in view keeps counting as seen.
  for (int frame = 0; frame < 4; ++frame) Frame();
  EXPECT_EQ(Pixel(int(above.x), int(above.y)), kRed);
  EXPECT_EQ(Drawn(world), 1);
  for (int n = 0; n < glMaxClipPlanes() && n < TCamera::CLIP_PLANE_SLOTS; ++n)
    EXPECT_FALSE(glIsEnabled(GLenum(GL_CLIP_PLANE0 + n)));
}

TEST_F(CameraPass, MeshesBehindAWallGoWithinThreeFramesAndComeBackWithinThreeAfterIt) {
  ASSERT_EQ(OcclusionCullingMode, 1);
  Ref<TMaterial> grey = Colour(kGrey), red = Colour(kRed);
  Ref<TMesh> wall = Cube(Vec3(0, 0, 10), Vec3(60, 60, 1), grey);
  std::vector<Ref<TMesh>> hidden;
  for (int i = 0; i < 100; ++i)
    hidden.push_back(Cube(Vec3(float(i % 10) - 4.5f, float(i / 10) - 4.5f, 20), Vec3(0.5f), red));
  // Frames rendered until count meshes are drawn, at most three.
  auto framesUntil = [&](int count) {
    int frames = 0;
    do {
      Frame();
      ++frames;
    } while (Drawn(world) != count && frames < 3);
    return frames;
  };
  const int frames = framesUntil(1);
  EXPECT_EQ(Drawn(world), 1) << "after " << frames << " frames only the wall";
  EXPECT_EQ(CountNear(kRed), 0);
  // Hidden meshes keep being asked whether they are seen.
  Frame();
  EXPECT_EQ(Drawn(world), 1);

  wall->Hide();
  const int back = framesUntil(100);
  EXPECT_EQ(Drawn(world), 100) << "after " << back << " frames";
  EXPECT_GT(CountNear(kRed), 100);
}

// Mended: while the scene graph was off, moves filed nothing, and once it was
// on again a mesh moved meanwhile stayed in the cells of its old place: out
// of view there, it was never drawn where it had gone.
TEST_F(CameraPass, MeshesMovedWhileTheSceneGraphWasOffAreDrawnWhereTheyWentOnceItIsBack) {
  Ref<TMaterial> red = Colour(kRed);
  const TVec3 behind = Vec3(0, 0, -300), inFront = Vec3(0, 0, 6);
  struct Case {
    const char* what;
    bool movedBeforeToo;   // moved, and queued, while the graph was still on
    bool renderedWhileOff;
  } cases[] = {{"moved while off", false, false},
               {"moved while off, rendered while off", false, true},
               {"moved before and while off", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<TMesh> cube = Cube(behind, Vec3(2), red);
    Frame();
    ASSERT_EQ(Pixel(kW / 2, kH / 2), kClear);
    if (c.movedBeforeToo) cube->SetPosition(Vec3(0, 40, -300));
    SceneGraphMode(0);
    cube->SetPosition(inFront);
    if (c.renderedWhileOff) {
      Frame();
      EXPECT_EQ(Pixel(kW / 2, kH / 2), kRed) << "drawn from the entity list";
    }
    SceneGraphMode(1);
    Frame();
    EXPECT_EQ(Pixel(kW / 2, kH / 2), kRed);
    EXPECT_EQ(Drawn(world), 1);
    FreeEntity(cube);
  }
}

TEST_F(CameraPass, AnOpenGLErrorAtTheEndOfAPassEndsTheProgramAfterANotice) {
  std::vector<std::string> notices;
  SetNotifyHandler([&](const std::string& text, bool serious) {
    if (serious) notices.push_back(text);
  });
  SetDrawCameraHook([](TCamera*) {
    glEnable(0xFFFF);  // GL_INVALID_ENUM
    return 0;
  });
  EXPECT_EQ(FatalText([&] { world->Render(RENDER_ALL); }), "OpenGL Error");
  SetNotifyHandler(nullptr);
  EXPECT_EQ(notices, std::vector<std::string>{"GL_INVALID_ENUM"});
  // The pass still put its state back before it gave up.
  GLint depth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  EXPECT_EQ(depth, 1);
  for (int n = 0; n < glMaxClipPlanes() && n < TCamera::CLIP_PLANE_SLOTS; ++n)
    EXPECT_FALSE(glIsEnabled(GLenum(GL_CLIP_PLANE0 + n)));
}

// Mended: a range with near <= 0 or near >= far, or a viewport of negative
// size, went to GL as it stood and the GL error it left ended the program
// at the end of the next pass. Mended too: a zoom of 0, below 0 or not
// finite made the projection infinite or not a number.
TEST_F(CameraPass, RangesZoomsAndViewportsThatLeaveNoViewAreRefusedAndThePassGoesOn) {
  Ref<TMesh> cube = Cube(Vec3(0, 0, 6), Vec3(2), Colour(kRed));
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    const char* what;
    int projMode;
    std::function<void(TCamera*)> set;
    const char* warning;
  } cases[] = {
      {"near 0", 1, [](TCamera* c) { CameraRange(c, 0, 100); }, "Warning: CameraRange"},
      {"near below 0", 2, [](TCamera* c) { CameraRange(c, -1, 100); }, "Warning: CameraRange"},
      {"near at far", 1, [](TCamera* c) { CameraRange(c, 50, 50); }, "Warning: CameraRange"},
      {"near beyond far", 2, [](TCamera* c) { CameraRange(c, 60, 50); }, "Warning: CameraRange"},
      {"near not a number", 1, [nan](TCamera* c) { CameraRange(c, nan, 50); }, "Warning: CameraRange"},
      {"far infinite", 1, [inf](TCamera* c) { CameraRange(c, 1, inf); }, "Warning: CameraRange"},
      {"negative width", 1, [](TCamera* c) { c->SetViewport(0, 0, -10, kH); }, "Warning: SetViewport"},
      {"negative height", 2, [](TCamera* c) { c->SetViewport(0, 0, kW, -1); }, "Warning: SetViewport"},
      {"no width", 2, [](TCamera* c) { c->SetViewport(0, 0, 0, kH); }, "Warning: SetViewport"},
      {"zoom 0", 1, [](TCamera* c) { CameraZoom(c, 0); }, "Warning: CameraZoom"},
      {"zoom 0", 2, [](TCamera* c) { CameraZoom(c, 0); }, "Warning: CameraZoom"},
      {"zoom below 0", 1, [](TCamera* c) { CameraZoom(c, -2); }, "Warning: CameraZoom"},
      {"zoom below 0", 2, [](TCamera* c) { CameraZoom(c, -10); }, "Warning: CameraZoom"},
      {"zoom not a number", 1, [nan](TCamera* c) { CameraZoom(c, nan); }, "Warning: CameraZoom"},
      {"zoom infinite", 2, [inf](TCamera* c) { CameraZoom(c, inf); }, "Warning: CameraZoom"},
      {"zoom whose opening overflows", 1, [](TCamera* c) { CameraZoom(c, 1e-40f); }, "Warning: CameraZoom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.projMode == 2 ? ", orthographic" : ", perspective"));
    CameraProjMode(camera, c.projMode);
    if (c.projMode == 2) CameraZoom(camera, 10);  // 16 x 12 units across
    CameraRange(camera, 0.5f, 40);
    camera->SetViewport(0, 0, kW, kH);
    LogCapture log;
    c.set(camera);
    EXPECT_TRUE(log.HasPrefix(c.warning)) << log.Text();
    EXPECT_EQ(camera->nearRange, 0.5f);
    EXPECT_EQ(camera->farRange, 40);
    EXPECT_EQ((std::vector<int>(camera->viewport, camera->viewport + 4)), (std::vector<int>{0, 0, kW, kH}));
    const float zoom = c.projMode == 2 ? 10 : 1;
    EXPECT_EQ(camera->zoom, zoom);
    EXPECT_FLOAT_EQ(camera->theta, 1 / zoom);
    EXPECT_EQ(FatalText([&] { Frame(); }), "(no error)") << "the pass ends without a GL error";
    EXPECT_EQ(Pixel(kW / 2, kH / 2), kRed) << "drawn with the values kept";
    CameraZoom(camera, 1);
  }
  // Sound values are taken.
  CameraProjMode(camera, 1);
  CameraRange(camera, 8, 9);
  camera->SetViewport(0, 0, kW / 2, kH / 2);
  EXPECT_EQ(camera->nearRange, 8);
  EXPECT_EQ(camera->farRange, 9);
  EXPECT_EQ(camera->viewport[2], kW / 2);
  Frame();
  EXPECT_EQ(Pixel(kW / 4, kH / 4), kClear) << "the cube lies nearer than the near range";
}
