// The renderer start-up, the render entry's 2D state, occlusion queries of
// entities and cells, and the built-in shader uniforms, on Mesa. The window
// comes from the program's environment (EntityDrawTest.cpp).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/SceneGraphTestSupport.h"
#include "core/AppLog.h"
#include "core/MathTestUtil.h"
#include "gfx/Buffer.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Query.h"
#include "gfx/Shader.h"
#include "gfx/Uniform.h"
#include "physics/NewtonBinding.h"
#include "support/QueryWait.h"
#include "render/Light.h"
#include "startup/Engine.h"
#include "entity/EntityFunctions.h"
#include "world/detail/RendererStartup.h"
#include "core/TempDir.h"
#include "support/LogCapture.h"

namespace {
// A driver that reports what a test needs and asks the real one otherwise.
class PlayedDriver : public TGLDriver {
public:
  // An override counts only while its string is non-empty. Clearing the string brings back the
  // real driver's answer, so a test can fake the extension list and the GLSL version separately.
  std::string String(GLenum name) override {
    if (name == GL_SHADING_LANGUAGE_VERSION && !glsl.empty()) return glsl;
    if (name == GL_EXTENSIONS && !extensions.empty()) return extensions;
    return TGLDriver::String(name);
  }
  std::string glsl, extensions;
};

// A query whose answer the test sets.
class AnsweredQuery : public TQuery {
public:
  AnsweredQuery(int available, int samples) : available_(available), samples_(samples) {}
  int32_t Available() override { return available_; }
  // A pending query reports 0 samples whatever it was built with, so code that reads the result
  // without asking Available first would take it for a fully hidden object.
  int32_t GetResult() override { return available_ ? samples_ : 0; }

private:
  int available_, samples_;
};

// Sets a symmetric 90 degree view: the half-width is 0.1 at the near distance 0.1, so at depth d
// the view reaches d to each side. The modelview matrix is left as the identity and as the current
// matrix mode, which later glTranslatef calls rely on.
void Perspective() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.1, 0.1, -0.1, 0.1, 0.1, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Starts the engine and Newton before each test, and afterwards unbinds the shader, frees the
// world if the test made one and checks for a GL error. That last check covers the whole test, so
// a wrong GL call anywhere in a body shows up here at the latest. A test that leaves its world in
// the member must not free it itself.
class RendererTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitEngine();
    ASSERT_NE(InitNewton(), 0);
  }
  void TearDown() override {
    SetShader(nullptr);
    if (world) FreeWorld(world);
    world = nullptr;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  Ref<TWorld> world;
};
}  // namespace

TEST_F(RendererTest, CreateWorldStartsTheRendererOnceAndLogsTheDevice) {
  // The renderer outlives a single test, so the start-up lines can be expected only if no earlier
  // test in this process has started it. Shader_Query being set is the sign that it has.
  const bool startedBefore = Shader_Query.Get() != nullptr;
  {
    LogCapture log;
    world = CreateWorld();
    ASSERT_TRUE(world);
    if (!startedBefore) {
      for (const char* line : {"Initializing Renderer...", "OpenGL Version: ", "GLSL Version: ", "Render device: ",
                               "Vendor: ", "GPU instancing supported: ", "Shader model 4.0 supported: "})
        EXPECT_TRUE(log.HasPrefix(line)) << line;
      EXPECT_TRUE(log.HasPrefix(std::to_string(glMaxTextureUnits()) + " texture units supported."));
    }
  }
  EXPECT_TRUE(Shader_Query);
  EXPECT_TRUE(AABBSurface);
  EXPECT_EQ(ShaderModel4(), ShaderHardware().shaderModel4);
  EXPECT_EQ(TWorld::cubeShadowmaps, ShaderHardware().shaderModel4);
  EXPECT_EQ(GetBuffer(), BackBuffer());
  // A second world does not start the renderer again.
  LogCapture log;
  // The new world becomes the current one. It is held in a local and freed here, while the fixture
  // frees the first.
  Ref<TWorld> second(CreateWorld());
  ASSERT_TRUE(second);
  EXPECT_FALSE(log.HasPrefix("Initializing Renderer..."));
  EXPECT_EQ(CurrentWorld(), second.Get());
  FreeWorld(second);
}

// Depth testing, depth writes and a shifted modelview are set up first as the opposite of what is
// expected afterwards, so the checks can't pass on state that was already right.
TEST_F(RendererTest, RenderLeavesTheTwoDimensionalState) {
  world = CreateWorld();
  ASSERT_TRUE(world);
  SetBuffer(BackBuffer());
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  Perspective();
  glTranslatef(1, 2, 3);
  RenderWorld(RENDER_ALL);
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  GLboolean depthMask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  EXPECT_FALSE(depthMask);
  const int w = BackBuffer()->width(), h = BackBuffer()->height();
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], w);
  EXPECT_EQ(viewport[3], h);
  TMat4 projection, modelview;
  glGetFloatv(GL_PROJECTION_MATRIX, projection.Pointer());
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview.Pointer());
  // GL itself builds the expected matrix, on a pushed projection that is popped again, so the
  // comparison needs no hand-written ortho formula and the state under test is put back.
  TMat4 expected;
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, w, h, 0, -1, 1);
  glGetFloatv(GL_PROJECTION_MATRIX, expected.Pointer());
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  EXPECT_TRUE(MatNear(projection, expected, 1e-6f));
  EXPECT_TRUE(MatNear(modelview, TMat4::Identity(), 0));
  // The top left corner maps to the top left of the viewport.
  const TVec3 corner = projection.Times(TMat4::FromTranslation(Vec3(0, 0, 0))).Translation();
  // With left 0, right w, bottom h and top 0, the point (0, 0) gives x = 0 - 1 = -1 and y = 0 +
  // h/h = 1, the top left in clip space. Swapping top and bottom would give y = -1.
  EXPECT_FLOAT_EQ(corner.x, -1);
  EXPECT_FLOAT_EQ(corner.y, 1);
}

// Draws a real occluder between two boxes and lets the GPU count samples. Four samples are the
// limit: the near box must reach at least 4 and counts as visible, while the far one stays below
// and is culled. The occluder has to be in the depth buffer before the queries run.
TEST_F(RendererTest, AnOcclusionQuerySeesAVisibleBoxAndCullsAHiddenOne) {
  world = CreateWorld();
  ASSERT_TRUE(world);
  Ref<TBuffer> target(CreateBuffer(64, 64, BUFFER_COLOR | BUFFER_DEPTH));
  SetBuffer(target);
  ClearBuffer();
  Ref<TCamera> camera(new TCamera());
  camera->projMode = 0;
  TMesh* visible = MakeBoxMesh(Vec3(0, 0, -10), Vec3(1, 1, 1));
  TMesh* hidden = MakeBoxMesh(Vec3(0, 0, -30), Vec3(1, 1, 1));
  Perspective();
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  // An occluder at z = -20 covering the view, in front of the far box only.
  glDisable(GL_CULL_FACE);
  glBegin(GL_QUADS);
  // At depth 20 the view reaches 20 units to each side, so a quad reaching 50 covers it
  // completely. The box at depth 10 lies in front of it and the one at depth 30 behind.
  glVertex3f(-50, -50, -20);
  glVertex3f(50, -50, -20);
  glVertex3f(50, 50, -20);
  glVertex3f(-50, 50, -20);
  glEnd();
  // The shared box surface is bound once around both queries, so the PerformQuery calls have to
  // stay between DrawBegin and DrawEnd.
  AABBSurface->DrawBegin();
  visible->PerformQuery(camera);
  hidden->PerformQuery(camera);
  AABBSurface->DrawEnd();
  EXPECT_EQ(world->queriesperformed, 2);
  TQuery* first = visible->GetQuery(camera, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(visible->GetQuery(camera, 1), nullptr);
  EXPECT_GE(WaitForQueryAnswer(first), 4);
  EXPECT_LT(WaitForQueryAnswer(hidden->GetQuery(camera, 0)), 4);
  EXPECT_EQ(visible->OcclusionCulled(camera), 0);
  EXPECT_EQ(hidden->OcclusionCulled(camera), 1);
  // A second query moves the answered first one into the previous slot.
  AABBSurface->DrawBegin();
  // The waits above matter here: the first query has been answered, so it can move to slot 1 and
  // make room for a new one in slot 0.
  visible->PerformQuery(camera);
  AABBSurface->DrawEnd();
  EXPECT_EQ(visible->GetQuery(camera, 1), first);
  EXPECT_NE(visible->GetQuery(camera, 0), first);
  WaitForQueryAnswer(visible->GetQuery(camera, 0));
  SetShader(nullptr);
  glDisable(GL_DEPTH_TEST);
  camera->Free();
  SetBuffer(BackBuffer());
}

// Feeds fixed answers into both query slots, so the decision can be tested without the GPU.
// Entities and cells must decide alike from the same pair of queries.
TEST_F(RendererTest, QueryAnswersDecideOcclusionForEntitiesAndCells) {
  world = CreateWorld();
  ASSERT_TRUE(world);
  Ref<TCamera> camera(new TCamera());
  camera->projMode = 0;
  // The camera stands far from the cell, so the rule for a camera close to the box can't override
  // the answers in the table.
  camera->SetPosition(Vec3(0, 0, -1000));
  TMesh* m = MakeBoxMesh(Vec3(0, 0, 10), Vec3(1, 1, 1));
  // The mesh has to be placed in the graph before a cell can be taken from its node, hence the
  // render and update first.
  world->Render(RENDER_ALL);
  world->scenegraph->Update();
  TSceneCell* cell = m->node->cells()[0];
  // Each row gives availability and samples for slot 0, the same for slot 1, and the expected
  // verdict. Row one has 3 samples, below the limit of 4, so it is culled; row two has exactly 4
  // and is not. In rows three and four slot 0 is pending, so slot 1 decides, with 3 and 100
  // samples. With no answer in either slot the object counts as visible.
  struct Case {
    int avail0, samples0, avail1, samples1, occluded;
  } cases[] = {{1, 3, 0, 0, 1}, {1, 4, 0, 0, 0}, {0, 0, 1, 3, 1}, {0, 0, 1, 100, 0}, {0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    Ref<TQuery> q0(new AnsweredQuery(c.avail0, c.samples0)), q1(new AnsweredQuery(c.avail1, c.samples1));
    m->SetQuery(camera, q0, 0);
    m->SetQuery(camera, q1, 1);
    cell->SetQuery(camera, q0, 0);
    cell->SetQuery(camera, q1, 1);
    EXPECT_EQ(m->OcclusionCulled(camera), c.occluded) << c.avail0 << c.samples0 << c.avail1 << c.samples1;
    EXPECT_EQ(cell->OcclusionCulled(camera), c.occluded) << c.avail0 << c.samples0 << c.avail1 << c.samples1;
  }
  // A camera at the cell's box grown by its near range + 1 never finds it occluded.
  Ref<TQuery> dark(new AnsweredQuery(1, 0));
  cell->SetQuery(camera, dark, 0);
  // Taking the box's near face as z = 10 - 1 = 9, the grown box begins at 9 - nearRange - 1. The
  // camera sits 0.01 inside that, so the zero-sample answer must be ignored. Back at z = -1000 the
  // same answer hides the cell again.
  camera->SetPosition(Vec3(0, 0, 10 - 1 - camera->nearRange - 0.99f));
  EXPECT_EQ(cell->OcclusionCulled(camera), 0);
  camera->SetPosition(Vec3(0, 0, -1000));
  EXPECT_EQ(cell->OcclusionCulled(camera), 1);
  // With culling switched off, the zero-sample query that has just hidden the cell no longer does.
  // It is switched on again before the test goes on.
  OcclusionCulling(0);
  EXPECT_EQ(cell->OcclusionCulled(camera), 0);
  EXPECT_EQ(m->OcclusionCulled(camera), 0);
  OcclusionCulling(1);
  // Clearing one camera leaves another's; a refit drops them all.
  Ref<TCamera> other(new TCamera());
  other->projMode = 0;
  cell->SetQuery(other, dark, 0);
  cell->ClearQueries(camera);
  EXPECT_EQ(cell->GetQuery(camera, 0), nullptr);
  EXPECT_EQ(cell->GetQuery(other, 0), dark.Get());
  // Moving the mesh by one unit makes its cell's box out of date. The render only queues the
  // refit, so the other camera's query is still dropped later, by the traversal.
  m->SetPosition(Vec3(0, 0, 11));
  world->Render(RENDER_ALL);
  // The refit comes when a traversal first looks at the cell, before any
  // camera asks its queries.
  EXPECT_TRUE(cell->updatequeued());
  Ref<BoxViewCamera> viewer(new BoxViewCamera());  // sees everything
  viewer->projMode = 0;
  world->scenegraph->ForEachVisibleNodeDo(viewer, [](Object*, Object*, int) { return 1; }, nullptr);
  viewer->Free();
  EXPECT_FALSE(cell->updatequeued());
  EXPECT_EQ(cell->GetQuery(other, 0), nullptr);
  // ClearQueries(Null) on an entity drops every camera's.
  m->SetQuery(other, dark, 0);
  m->ClearQueries(nullptr);
  EXPECT_EQ(m->GetQuery(other, 0), nullptr);
  camera->Free();
  other->Free();
}

// Follows a cell's queries through a traversal: PerformQueries works from the visible list that
// ForEachVisibleNodeDo leaves behind, so the traversal has to come first. Once a later traversal
// no longer reaches the cell, both of its slots for that camera are emptied.
TEST_F(RendererTest, TheGraphQueriesItsVisibleCells) {
  world = CreateWorld();
  ASSERT_TRUE(world);
  Ref<TBuffer> target(CreateBuffer(64, 64, BUFFER_COLOR | BUFFER_DEPTH));
  SetBuffer(target);
  ClearBuffer();
  Ref<BoxViewCamera> camera(new BoxViewCamera());
  camera->projMode = 0;
  MakeBoxMesh(Vec3(10, 0, -40), Vec3(1, 1, 1));  // inside one cell
  MakeBoxMesh(Vec3(1000, 0, -10), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  TSceneGraph* g = world->scenegraph.Get();
  g->PerformQueries(camera);  // no traversal yet: nothing to query
  // The view box encloses the mesh at (10, 0, -40) with room to spare and misses the one at x =
  // 1000, which is why exactly one cell is expected.
  camera->view = Box(5, -5, -45, 15, 5, -35);
  g->ForEachVisibleNodeDo(camera, [](Object*, Object*, int) { return 0; }, nullptr);
  ASSERT_EQ(g->visiblelist.size(), 1u);
  TSceneCell* cell = g->visiblelist.front();
  // The view box serves the traversal alone; the samples are counted through the GL matrices. At
  // depth 40 this view reaches 40 units to each side, so the cell around x = 10 is on screen.
  Perspective();
  g->PerformQueries(camera);
  // The query pass must leave no shader active behind it.
  EXPECT_EQ(ActiveShader(), nullptr);
  TQuery* q = cell->GetQuery(camera, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_GE(WaitForQueryAnswer(q), 4);
  EXPECT_EQ(cell->OcclusionCulled(camera), 0);
  // A pending query is never doubled; an answered one moves to slot 1.
  g->PerformQueries(camera);
  EXPECT_EQ(cell->GetQuery(camera, 1), q);
  WaitForQueryAnswer(cell->GetQuery(camera, 0));
  // Out of view: the cell loses this camera's queries.
  camera->view = Box(500, 500, 500, 501, 501, 501);
  g->ForEachVisibleNodeDo(camera, [](Object*, Object*, int) { return 0; }, nullptr);
  EXPECT_EQ(cell->GetQuery(camera, 0), nullptr);
  EXPECT_EQ(cell->GetQuery(camera, 1), nullptr);
  camera->Free();
  SetBuffer(BackBuffer());
}

TEST_F(RendererTest, BuiltInUniformsFollowTheTargetTheCameraAndTheLights) {
  world = CreateWorld();
  ASSERT_TRUE(world);
  namespace fs = std::filesystem;
  TempDir tmp;
  const fs::path dir = tmp.Path();
  // Each uniform feeds gl_Position, because the GLSL linker may drop one that has no effect on the
  // output, and its location would then be -1.
  std::ofstream(dir / "builtin.vert") << "uniform vec2 buffersize;\nuniform vec2 buffertexsize;\n"
                                         "uniform vec2 camerarange;\nuniform float camerazoom;\n"
                                         "uniform vec3 CameraPosition;\nuniform mat4 CameraMatrix;\n"
                                         "uniform float meshlayerrange;\nuniform float MeshLayerHeight;\n"
                                         "uniform mat4 LightMatrix[12];\n"
                                         "void main() {\n"
                                         "  vec4 s = vec4(buffersize + buffertexsize + camerarange, camerazoom,"
                                         " meshlayerrange + MeshLayerHeight);\n"
                                         "  mat4 l = LightMatrix[0] + LightMatrix[8] + LightMatrix[9] + CameraMatrix;\n"
                                         "  gl_Position = l * gl_Vertex + s + vec4(CameraPosition, 0.0);\n}\n";
  std::ofstream(dir / "builtin.frag") << "void main() { gl_FragColor = vec4(1.0); }\n";
  Ref<TShader> shader = LoadShader((dir / "builtin.vert").string(), (dir / "builtin.frag").string());
  ASSERT_NE(shader, nullptr);
  // Reads a uniform back from the linked program. The vector starts at -1, so a failed read
  // doesn't look like a sent 0. The count n must match the uniform's type, since GL writes as many
  // floats as the type has: 2 for a vec2, 16 for a mat4.
  auto uniform = [&](const char* name, int n) {
    std::vector<float> v(size_t(n), -1.0f);
    glGetUniformfvARB(GLhandleARB(shader->program), glGetUniformLocationARB(GLhandleARB(shader->program), name),
                      v.data());
    return v;
  };
  // No camera: time, sizes and mesh-layer values only.
  CurrentMeshLayerRange = 12;
  CurrentMeshLayerHeight = 3.5f;
  SetBuffer(BackBuffer());
  // Built-in values are sent when a shader is bound, so after each change of target or camera the
  // shader is unbound and bound again before its uniforms are read.
  SetShader(nullptr);
  SetShader(shader);
  EXPECT_EQ(uniform("buffersize", 2), (std::vector<float>{float(BackBuffer()->width()), float(BackBuffer()->height())}));
  EXPECT_EQ(uniform("buffertexsize", 2), (std::vector<float>{0, 0}));
  EXPECT_EQ(uniform("camerarange", 2), (std::vector<float>{0, 0}));
  EXPECT_EQ(uniform("meshlayerrange", 1)[0], 12.0f);
  EXPECT_EQ(uniform("MeshLayerHeight", 1)[0], 3.5f);
  // A depth-only target sends its texture size.
  Ref<TBuffer> depthOnly(CreateBuffer(512, 256, BUFFER_DEPTH));
  SetBuffer(depthOnly);
  SetShader(nullptr);
  SetShader(shader);
  EXPECT_EQ(uniform("buffertexsize", 2), (std::vector<float>{512, 256}));
  SetBuffer(BackBuffer());
  // With a camera being rendered.
  Ref<TCamera> camera(new TCamera());
  camera->projMode = 0;
  camera->nearRange = 0.5f;
  camera->farRange = 700;
  camera->zoom = 2;
  camera->SetPosition(Vec3(1, 2, 3));
  // The inverse matrix is set by hand because no render runs here to fill it in. Index 12 of a
  // column-major matrix is the x translation, so -1 is expected there below.
  camera->glInverseMatrix = TMat4::FromTranslation(Vec3(-1, -2, -3));
  CurrentCamera = camera;
  SetShader(nullptr);
  SetShader(shader);
  EXPECT_EQ(uniform("camerarange", 2), (std::vector<float>{0.5f, 700}));
  EXPECT_EQ(uniform("camerazoom", 1)[0], 2.0f);
  EXPECT_EQ(uniform("CameraPosition", 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(uniform("CameraMatrix", 16)[12], -1.0f);
  CurrentCamera = nullptr;
  // Two directional lights, a point light and a spot light: rows 0-3 and
  // 4-7, then 8, then 9.
  Ref<TDirectionalLight> sun1(new TDirectionalLight()), sun2(new TDirectionalLight());
  Ref<TPointLight> point(new TPointLight());
  Ref<TSpotLight> spot(new TSpotLight());
  // AddFirst puts each light at the head, so adding spot, point, sun2, sun1 yields the list sun1,
  // sun2, point, spot. The row numbers checked below depend on that order.
  for (TLight* l : {(TLight*)spot.Get(), (TLight*)point.Get(), (TLight*)sun2.Get(), (TLight*)sun1.Get()}) {
    l->projMode = 0;
    world->activelights.AddFirst(l);
  }
  sun1->projectionMatrix[0] = TMat4::FromTranslation(Vec3(5, 0, 0));
  point->SetPosition(Vec3(0, 7, 0));
  // A spot light's row is its projection frame as the light stands now.
  spot->SetPosition(Vec3(0, 0, 9));
  // The shader is still bound from the camera checks, so this call can send the light rows on its
  // own, without another bind.
  shader->UpdateLightMatrices();
  // The directional and spot rows hold inverse transforms, so translations of 5 and 9 read back as
  // -5 and -9. The point light's row keeps its sign, and 7 stays 7. Indices 12, 13 and 14 are the
  // x, y and z translation.
  EXPECT_EQ(uniform("LightMatrix[0]", 16)[12], -5.0f);
  EXPECT_EQ(uniform("LightMatrix[8]", 16)[13], 7.0f);
  EXPECT_EQ(uniform("LightMatrix[9]", 16)[14], -9.0f);
  SetShader(nullptr);
  // These values are global and would otherwise carry over into later tests. The light list is
  // emptied before the lights in it are freed.
  CurrentMeshLayerRange = 0;
  CurrentMeshLayerHeight = 0;
  world->activelights.Clear();
  for (TEntity* e : {(TEntity*)camera.Get(), (TEntity*)sun1.Get(), (TEntity*)sun2.Get(), (TEntity*)point.Get(),
                     (TEntity*)spot.Get()})
    e->Free();
}

// Runs the start-up directly against a faked driver, which works even when the renderer is already
// running. Each run records the hardware afresh, so the real device has to be probed again at the
// end.
TEST_F(RendererTest, DevicesWithoutInstancingOrGLSL120AreToldApart) {
  world = CreateWorld();
  ASSERT_TRUE(world);
  PlayedDriver driver;
  // Shader model 4 without bindable uniforms: no instancing, no buffer.
  driver.extensions = "GL_ARB_vertex_buffer_object GL_EXT_gpu_shader4 GL_EXT_draw_instanced";
  SetGLDriver(&driver);
  {
    LogCapture log;
    EXPECT_TRUE(RunRendererStartup());
    EXPECT_TRUE(log.HasPrefix("GPU instancing supported: 0"));
    EXPECT_TRUE(log.HasPrefix("Shader model 4.0 supported: 1"));
    EXPECT_EQ(ShaderHardware().instancing, 0);
    EXPECT_EQ(ShaderHardware().shaderModel4, 1);
    EXPECT_EQ(ShaderModel4(), 1);
    EXPECT_EQ(MaxPassSize, 0);
    EXPECT_EQ(ShaderHardware().instanceBuffer, 0);
  }
  // An empty extension string hands that question back to the real driver, so the second run
  // differs from the device in its GLSL version alone. The text after 1.10 must not upset the
  // version parsing.
  driver.extensions.clear();
  driver.glsl = "1.10 Mesa";
  {
    LogCapture log;
    EXPECT_FALSE(RunRendererStartup());
    EXPECT_TRUE(log.HasPrefix("GLSL 1.20 is not supported.  Please update your graphics drivers or replace your "
                              "hardware."));
  }
  // The fake driver is a local object, so it has to be uninstalled before it goes out of scope.
  SetGLDriver(nullptr);
  // Back to the real device.
  EXPECT_TRUE(RunRendererStartup());
  // The second call finds the renderer already shut down and must do no harm; the instance buffer
  // has to read 0 afterwards.
  EndRender();
  EndRender();
  EXPECT_EQ(ShaderHardware().instanceBuffer, 0);
}

// ctest runs this one in a process of its own (tests/CMakeLists.txt), where
// no earlier test has started the renderer.
TEST_F(RendererTest, CreateWorldFailsOnADeviceWithoutGLSL120) {
  // Once the renderer runs, CreateWorld doesn't start it again and so would never ask the fake
  // driver for its GLSL version.
  if (Shader_Query) GTEST_SKIP() << "the renderer already started in this process";
  PlayedDriver driver;
  driver.glsl = "1.10";
  SetGLDriver(&driver);
  Ref<TWorld> before(CurrentWorld());
  LogCapture log;
  // A refused start returns no world, logs the reason and leaves the current world as it was. The
  // second call below, with the same driver, must be refused too.
  EXPECT_EQ(CreateWorld(), nullptr);
  EXPECT_TRUE(log.HasPrefix("Warning: GLSL 1.20 is not supported."));
  EXPECT_EQ(CurrentWorld(), before.Get());
  EXPECT_EQ(CreateWorld(), nullptr) << "the refusal stands";
  SetGLDriver(nullptr);
}

// Tells the modes apart by two pixels: mode 0 lights the box's edge but not its centre, mode 1
// lights both, and mode 2 lights neither.
TEST_F(RendererTest, DrawAABBDrawsAWireOrASolidBox) {
  world = CreateWorld();
  ASSERT_TRUE(world);
  Ref<TBuffer> target(CreateBuffer(64, 64, BUFFER_COLOR | BUFFER_DEPTH));
  SetBuffer(target);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Four units over 64 pixels make 0.0625 per pixel. With the shift, x = -1 lies (2.03125 - 1) /
  // 0.0625 = 16.5 pixels from the left, the centre of pixel 16. Without it the line would fall on
  // the border between two pixels, and which one lights up would depend on rasterisation rounding.
  glOrtho(-2 - 0.03125, 2 - 0.03125, -2, 2, -10, 10);  // x = -1 falls on a pixel centre
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // With culling, depth test, lighting and texturing off, the white set by glColor4f reaches the
  // pixels unchanged, and 128 parts it clearly from the black background.
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  auto centre = [&] {
    unsigned char px[4] = {};
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return int(px[0]);
  };
  auto edge = [&] {
    unsigned char px[4] = {};
    glReadPixels(16, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);  // x = -1 in view
    return int(px[0]);
  };
  const TAABB box = Box(-1, -1, -1, 1, 1, 1);
  glColor4f(1, 1, 1, 1);
  for (int mode : {0, 1, 2}) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const int before = TrisRendered();
    DrawAABB(box, mode);
    glFinish();
    EXPECT_EQ(centre() > 128, mode == 1) << "mode " << mode;
    EXPECT_EQ(edge() > 128, mode == 0 || mode == 1) << "mode " << mode;
    // A solid box is 6 faces of 2 triangles, so 12; lines add none. The count is compared as it
    // stands, not as a difference from the earlier reading: after the 12 of mode 1, mode 2 must
    // read 0.
    EXPECT_EQ(TrisRendered(), mode == 1 ? 12 : 0) << before;
  }
  glEnable(GL_CULL_FACE);
  SetBuffer(BackBuffer());
}
