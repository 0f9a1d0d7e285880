// A camera's viewport, projection and clip planes on Mesa: what it loads into
// GL puts world points on the pixels FromWorld names, a mirrored camera
// turns the picture over, and clip planes cut drawing where they cull.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "Colours.h"
#include "core/MathTestUtil.h"
#include "gfx/Buffer.h"
#include "gfx/OpenGLHelper.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "support/EngineWindow.h"
#include "world/World.h"

namespace {
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 48));

// A world and an 800 x 600 render target made current.
class CameraGL : public ::testing::Test {
protected:
  void SetUp() override {
    world = new TWorld();
    target = CreateBuffer(800, 600, BUFFER_COLOR | BUFFER_DEPTH);
    ASSERT_TRUE(target);
    SetBuffer(target);
  }
  void TearDown() override {
    SetBuffer(BackBuffer());
    target = nullptr;
    FreeWorld(world);
    world = nullptr;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  // The window pixel (origin top left) and the depth-buffer value (0 near,
  // 1 far) where GL's loaded matrices and viewport put the world point p.
  static TVec3 GLProject(const TVec3& p) {
    TMat4 modelview, projection;
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview.Pointer());
    glGetFloatv(GL_PROJECTION_MATRIX, projection.Pointer());
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    const TMat4 m = projection.Times(modelview);
    const float x = m.ix * p.x + m.jx * p.y + m.kx * p.z + m.tx;
    const float y = m.iy * p.x + m.jy * p.y + m.ky * p.z + m.ty;
    const float z = m.iz * p.x + m.jz * p.y + m.kz * p.z + m.tz;
    const float w = m.iw * p.x + m.jw * p.y + m.kw * p.z + m.tw;
    const float wx = float(vp[0]) + (x / w + 1) / 2 * float(vp[2]);
    const float wy = float(vp[1]) + (y / w + 1) / 2 * float(vp[3]);
    return Vec3(wx, float(BufferHeight(CurrentBuffer())) - wy, (z / w + 1) / 2);
  }

  // The colour at a pixel of the current target, counted from the top left, as 0xRRGGBB.
  static uint32_t Pixel(float x, float y) {
    uint8_t rgba[4] = {};
    glReadPixels(int(x), BufferHeight(CurrentBuffer()) - 1 - int(y), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
  }

  // A red square at depth z from x0..x1, y0..y1 in world units, drawn with
  // the fixed pipeline and no culling.
  static void DrawQuad(float x0, float y0, float x1, float y1, float z) {
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1, 0, 0);
    glBegin(GL_QUADS);
    glVertex3f(x0, y0, z);
    glVertex3f(x1, y0, z);
    glVertex3f(x1, y1, z);
    glVertex3f(x0, y1, z);
    glEnd();
  }

  // Clears to blue, loads the camera and draws the quad with its clip planes.
  static void Render(TCamera* camera, float x0, float y0, float x1, float y1, float z) {
    camera->clscolor = Vec4(0, 0, 1, 1);
    camera->UpdateViewport();
    camera->ClearBuffer();
    camera->DoMatrix();
    camera->EnableClipPlanes();
    DrawQuad(x0, y0, x1, y1, z);
    camera->DisableClipPlanes();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
  }

  Ref<TWorld> world;
  Ref<TBuffer> target;
};
}  // namespace

TEST_F(CameraGL, TheViewportFollowsTheRenderTargetUntilItIsFixed) {
  TCamera* camera = CreateCamera();
  camera->UpdateViewport();
  EXPECT_EQ(std::vector<int>(camera->viewport, camera->viewport + 4), (std::vector<int>{0, 0, 800, 600}));
  EXPECT_FLOAT_EQ(camera->aspect, 1.3333334f);
  SetBuffer(BackBuffer());
  EXPECT_TRUE(VecNear(camera->FromWorld(Vec3(0, 0, 10)), Vec3(32, 24, 10))) << "the window's middle";
  EXPECT_EQ(std::vector<int>(camera->viewport, camera->viewport + 4),
            (std::vector<int>{0, 0, GraphicsWidth(), GraphicsHeight()}));
  camera->SetViewport(10, 20, 300, 200);
  SetBuffer(target);
  camera->UpdateViewport();
  EXPECT_EQ(std::vector<int>(camera->viewport, camera->viewport + 4), (std::vector<int>{10, 20, 300, 200}));
  EXPECT_FLOAT_EQ(camera->aspect, 1.5f);
}

TEST_F(CameraGL, TheLoadedProjectionPutsWorldPointsWhereFromWorldSays) {
  struct Case {
    const char* what;
    int projMode;
    float zoom;
    bool fixed;
    TVec3 scale;
  } cases[] = {
      {"perspective, whole target", 1, 1, false, Vec3(1)},
      {"perspective, offset viewport, zoom 2", 1, 2, true, Vec3(1)},
      {"perspective, mirrored", 1, 1, true, Vec3(1, -1, 1)},
      {"orthographic, offset viewport, zoom 0.5", 2, 0.5f, true, Vec3(1)},
  };
  TCamera* camera = CreateCamera();
  camera->SetPosition(Vec3(3, -2, 7));
  camera->SetRotation(Vec3(20, -70, 15));
  CameraRange(camera, 0.5f, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    camera->projMode = c.projMode;
    camera->SetZoom(c.zoom);
    camera->SetScale(c.scale);
    if (c.fixed) camera->SetViewport(100, 50, 400, 300);
    camera->UpdateViewport();
    camera->DoMatrix();
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    if (c.fixed) {
      EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{100, 600 - 50 - 300, 400, 300}));
    }
    for (const TVec3& local : {Vec3(0, 0, 10), Vec3(-3, 2, 10), Vec3(40, -25, 120), Vec3(1, 1, 0.6f)}) {
      const TVec3 p = camera->mat.TimesPoint(local);
      const TVec3 gl = GLProject(p), screen = camera->FromWorld(p);
      EXPECT_NEAR(gl.x, screen.x, 0.05f) << local.ToString();
      EXPECT_NEAR(gl.y, screen.y, 0.05f) << local.ToString();
    }
    // The depth range runs from the near to the far distance.
    EXPECT_NEAR(GLProject(camera->mat.TimesPoint(Vec3(0, 0, 0.5f))).z, 0, 1e-4f);
    EXPECT_NEAR(GLProject(camera->mat.TimesPoint(Vec3(0, 0, 300))).z, 1, 1e-4f);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
  }
}

TEST_F(CameraGL, ACameraScaledUpsideDownDrawsTheMirroredPicture) {
  TCamera* camera = CreateCamera();
  camera->SetViewport(0, 0, 800, 600);
  // A square in the upper half of the view only.
  for (float scaleY : {1.0f, -1.0f}) {
    SCOPED_TRACE(scaleY);
    camera->SetScale(Vec3(1, scaleY, 1));
    Render(camera, -5, 2, 5, 5, 10);
    const uint32_t upper = Pixel(400, 150), lower = Pixel(400, 450);
    EXPECT_EQ(upper, scaleY > 0 ? kRed : kBlue);
    EXPECT_EQ(lower, scaleY > 0 ? kBlue : kRed);
  }
}

TEST_F(CameraGL, ClipPlanesCutDrawingOnTheSideTheyCull) {
  TCamera* camera = CreateCamera();
  camera->SetViewport(0, 0, 800, 600);
  camera->SetPosition(Vec3(0, 0, -5));  // the view is loaded in world space
  camera->SetClipPlane(0, Plane(0, 1, 0, -2));  // keeps y >= 2
  camera->UpdateFrustum();
  Render(camera, -5, -5, 5, 5, 5);
  const TVec3 above = camera->FromWorld(Vec3(0, 3, 5)), below = camera->FromWorld(Vec3(0, 1, 5));
  EXPECT_EQ(Pixel(above.x, above.y), kRed);
  EXPECT_EQ(Pixel(below.x, below.y), kBlue);
  EXPECT_EQ(camera->CullsPoint(Vec3(0, 1, 5), 0), 1);
  EXPECT_EQ(camera->CullsPoint(Vec3(0, 3, 5), 0), 0);
  for (int n = 0; n < glMaxClipPlanes() && n < TCamera::CLIP_PLANE_SLOTS; ++n)
    EXPECT_FALSE(glIsEnabled(GLenum(GL_CLIP_PLANE0 + n))) << "slot " << n << " left on";

  // A slot at or above the GL limit culls but cannot clip drawing.
  const int slot = glMaxClipPlanes();
  if (slot >= TCamera::CLIP_PLANE_SLOTS) GTEST_SKIP() << "the driver has " << slot << " clip planes";
  camera->SetClipPlane(0, std::nullopt);
  camera->SetClipPlane(slot, Plane(0, 1, 0, -2));
  Render(camera, -5, -5, 5, 5, 5);
  EXPECT_EQ(Pixel(below.x, below.y), kRed);
  EXPECT_EQ(camera->CullsPoint(Vec3(0, 1, 5), 0), 1);
}

TEST_F(CameraGL, ClearModesClearColourDepthOrNothing) {
  TCamera* camera = CreateCamera();
  glDepthMask(GL_TRUE);
  struct Case {
    int clsmode;
    uint32_t colour;
    float depth;
  } cases[] = {{0, 0x00FF00, 0.25f}, {1, 0x00FF00, 1}, {2, 0x0000FF, 0.25f}, {3, 0x0000FF, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsmode);
    glClearColor(0, 1, 0, 1);
    glClearDepth(0.25);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearDepth(1);
    CameraClearMode(camera, c.clsmode);
    CameraClearColor(camera, Vec4(0, 0, 1, 1));
    camera->ClearBuffer();
    float depth = -1;
    glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(Pixel(10, 10), c.colour);
    EXPECT_NEAR(depth, c.depth, 1e-3f);
  }
}
