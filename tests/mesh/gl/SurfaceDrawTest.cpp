// Surfaces uploaded to buffer objects and drawn on Mesa.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../SurfaceTestSupport.h"
#include "core/AppLog.h"
#include "core/MathTestUtil.h"
#include "gfx/Buffer.h"
#include "gfx/Shader.h"
#include "mesh/SurfaceFunctions.h"
#include "support/LogCapture.h"
#include "support/EngineWindow.h"
#include "world/World.h"

namespace {
// Registering from a static initialiser puts the environment in place before the tests run.
// Googletest takes ownership of the pointer, so it must not be deleted here.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));

// Draws into an offscreen 32 x 32 target under identity matrices, the
// fixed-function pipeline colouring from the vertex colours.
class SurfaceDraw : public SurfaceTest {
protected:
  // GL state outlives a test, so whatever the drawing depends on is set again here, after the base
  // fixture's own set-up.
  void SetUp() override {
    SurfaceTest::SetUp();
    target = CreateBuffer(32, 32, BUFFER_COLOR | BUFFER_DEPTH);
    SetBuffer(target);
    SetShader(nullptr);
    glViewport(0, 0, 32, 32);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    // The result is dropped on purpose: reading the counter also restarts it, so a test's first
    // count holds nothing drawn earlier.
    TrisRendered();
  }
  void TearDown() override {
    // The back buffer is bound before the last line lets go of the target, so the target is not
    // current when its reference is dropped.
    SetBuffer(BackBuffer());
    target = nullptr;
    // An error raised by a GL call in the test body stays pending until it is read, so it fails
    // that test here.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    SurfaceTest::TearDown();
  }

  // Clears colour alone, which is enough with the depth test off. The result is 4,096 bytes of
  // RGBA, rows from the bottom up.
  std::vector<uint8_t> Render(TSurface* s) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    s->Draw();
    std::vector<uint8_t> px(32 * 32 * 4);
    glReadPixels(0, 0, 32, 32, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  // The red byte of the pixel at (x, y) from the bottom left.
  static int Red(const std::vector<uint8_t>& px, int x, int y) { return px[size_t(y * 32 + x) * 4]; }

  Ref<TBuffer> target;
};

// A fan of coloured triangles over the target, with normals and both UV
// sets, indexed.
Ref<TSurface> ColouredFan() {
  // The triangles take the ring to be vertices 1 to 6 after centre 0. Vertex 6 repeats the
  // position of vertex 1 with another colour, which closes the fan with five triangles. Red and
  // green add up to 255 on the ring and are both 255 at the centre, so no covered pixel is black
  // in both.
  Ref<TSurface> s(new TSurface());
  const int centre = s->AddVertex2(0, 0, 0, 0, 0, 1, 0.5f, 0.5f, 0.1f, 0.1f, 255, 255, 255, 255);
  const float ring[6][2] = {{-0.9f, -0.9f}, {0.9f, -0.9f}, {0.9f, 0.2f}, {0.2f, 0.9f}, {-0.9f, 0.9f}, {-0.9f, -0.9f}};
  for (int i = 0; i < 6; ++i)
    s->AddVertex2(ring[i][0], ring[i][1], 0, 0, 0, 1, ring[i][0], ring[i][1], 0, 0, 40 * i, 255 - 40 * i, 60, 255);
  for (int i = 1; i < 6; ++i) s->AddTriangle(centre, i, i + 1);
  return s;
}

// A triangle over the lower left of the target, and vertices for a second
// over the upper right, not yet in the index stream.
Ref<TSurface> TwoTriangleSurface() {
  Ref<TSurface> s(new TSurface());
  for (const TVec3& p : {TVec3{-1, -1, 0}, TVec3{-1, 0, 0}, TVec3{0, -1, 0}, TVec3{1, 1, 0}, TVec3{1, 0, 0},
                         TVec3{0, 1, 0}})
    s->AddVertex2(p.x, p.y, p.z, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255);
  s->AddTriangle(0, 1, 2);
  return s;
}
}  // namespace

TEST_F(SurfaceDraw, BufferObjectsAndClientArraysGiveIdenticalPixels) {
  Ref<TSurface> s = ColouredFan();
  const std::vector<uint8_t> client = Render(s);
  int lit = 0;
  // Alpha is left out because the clear sets it too. The fan covers 2.995 of the 4 square units of
  // clip space, about 767 of 1,024 pixels, which lies between the two bounds below.
  for (size_t i = 0; i < client.size(); i += 4) lit += client[i] || client[i + 1] ? 1 : 0;
  EXPECT_GT(lit, 32 * 32 / 2);
  EXPECT_LT(lit, 32 * 32);

  // The first render ran before any Lock and so read client memory; from here the same streams
  // come from buffer objects.
  s->Lock();
  for (TVertexArray* a : {s->vertexarray.Get(), s->normalarray.Get(), s->texcoordarray[0].Get(),
                          s->texcoordarray[1].Get(), s->colorarray.Get()})
    EXPECT_NE(a->buffer, 0);
  EXPECT_NE(s->indicearray->buffer, 0);
  EXPECT_EQ(Render(s), client);
  UnlockSurface(s);
  EXPECT_EQ(s->vertexarray->buffer, 0);
  EXPECT_EQ(s->indicearray->buffer, 0);
}

TEST_F(SurfaceDraw, EditsReleaseTheBufferOfTheStreamTheyChange) {
  struct Case {
    const char* what;
    void (*edit)(TSurface&);
    // 1 where the stream's buffer must be 0 after the edit, 0 where its upload must survive.
    std::vector<int> released;  // positions, normals, UV 0, UV 1, colours, indices
  };
  const std::vector<Case> cases = {
      {"position", [](TSurface& s) { s.VertexPosition(1, 0, 0, 0); }, {1, 0, 0, 0, 0, 0}},
      {"normal", [](TSurface& s) { s.VertexNormal(1, 1, 0, 0); }, {0, 1, 0, 0, 0, 0}},
      {"UV set 1", [](TSurface& s) { s.VertexTexCoords(1, 1, 0, 1); }, {0, 0, 0, 1, 0, 0}},
      {"colour", [](TSurface& s) { s.VertexColor(1, 1, 2, 3, 4); }, {0, 0, 0, 0, 1, 0}},
      {"triangle", [](TSurface& s) { s.AddTriangle(1, 2, 3); }, {0, 0, 0, 0, 0, 1}},
      {"index", [](TSurface& s) { s.AddIndice(1); }, {0, 0, 0, 0, 0, 1}},
      {"flip", [](TSurface& s) { s.Flip(); }, {0, 1, 0, 0, 0, 1}},
      {"vertex", [](TSurface& s) { s.AddVertex2(0, 0, 0); }, {1, 1, 1, 1, 1, 0}},
      {"translation", [](TSurface& s) { s.Translate(TVec3{1, 0, 0}); }, {1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // A fresh surface for every case, so that a buffer released by one edit cannot pass for the
    // work of the next.
    Ref<TSurface> s = ColouredFan();
    s->Lock();
    c.edit(*s);
    const std::vector<int> released = {s->vertexarray->buffer == 0, s->normalarray->buffer == 0,
                                       s->texcoordarray[0]->buffer == 0, s->texcoordarray[1]->buffer == 0,
                                       s->colorarray->buffer == 0, s->indicearray->buffer == 0};
    EXPECT_EQ(released, c.released) << c.what;
  }
}

TEST_F(SurfaceDraw, AnAddedTriangleIsDrawnFromTheIndicesItWasAddedTo) {
  Ref<TSurface> s = TwoTriangleSurface();
  s->Lock();
  std::vector<uint8_t> px = Render(s);
  // Pixel (4, 4) has its centre at -0.72 on both axes, inside the first triangle; (28, 28) lies at
  // 0.78, inside the second.
  EXPECT_EQ(Red(px, 4, 4), 255);
  EXPECT_EQ(Red(px, 28, 28), 0);
  EXPECT_EQ(TrisRendered(), 1);
  // Releases the uploaded indices, which hold one triangle. A draw still using them would leave
  // (28, 28) black and count 1.
  s->AddTriangle(3, 4, 5);
  px = Render(s);
  EXPECT_EQ(Red(px, 4, 4), 255);
  EXPECT_EQ(Red(px, 28, 28), 255);
  EXPECT_EQ(TrisRendered(), 2);
  // A new colour shows at once, without a new Lock.
  s->Lock();
  for (int v = 3; v < 6; ++v) s->VertexColor(v, 0, 255, 0, 255);
  px = Render(s);
  EXPECT_EQ(Red(px, 28, 28), 0);
  EXPECT_EQ(px[size_t(28 * 32 + 28) * 4 + 1], 255);
}

TEST_F(SurfaceDraw, DrawCountsTheIndicesOrTheVerticesItSubmits) {
  // The grid lies in the plane y = 0 and is seen edge-on here, which does not matter: the count is
  // of triangles submitted, 5 x 1 x 2 = 10, not of pixels.
  Ref<TSurface> indexed = Grid(5, 1);
  indexed->Translate(TVec3{-2.5f, 0, -0.5f});
  indexed->Draw();
  EXPECT_EQ(TrisRendered(), 10);
  Ref<TSurface> unindexed(new TSurface());
  // Six vertices without indices are taken three at a time, giving two triangles.
  for (int i = 0; i < 6; ++i) unindexed->AddVertex2(float(i % 2), float(i / 2 % 2), 0);
  EXPECT_EQ(unindexed->Check(), 1);
  unindexed->Lock();
  unindexed->Draw();
  EXPECT_EQ(TrisRendered(), 2);
}

TEST_F(SurfaceDraw, GLNeverReadsPastAStreamOfAnIllegalSurface) {
  LogCapture log;
  AppLogMode(0);
  // An index past the last vertex: refused at Lock and again at each draw.
  Ref<TSurface> s(new TSurface());
  for (int i = 0; i < 12; ++i) s->AddVertex2(float(i) / 12, 0, 0);
  s->AddTriangle(0, 1, 2);
  // Twelve vertices allow indices 0 to 11. One bad index refuses the whole surface, the legal
  // first triangle included.
  s->AddTriangle(0, 1, 12);
  s->Lock();
  EXPECT_EQ(s->vertexarray->buffer, 0);
  s->Draw();
  EXPECT_EQ(TrisRendered(), 0);
  // Capture starts after the Lock and the first draw, so the warning found below must come from
  // the second draw.
  AppLogMode(1, [&log](const std::string& line) {
    log.lines.push_back(line);
    return 0;
  });
  s->Draw();
  EXPECT_TRUE(log.HasPrefix("Warning: Index 12 refers past the 12 vertices")) << log.Text();

  // A normal stream shorter than the positions cuts an unindexed draw.
  Ref<TSurface> shortNormals(new TSurface());
  for (int i = 0; i < 6; ++i) shortNormals->AddVertex2(float(i % 2), float(i / 2 % 2), 0, 0, 0, 1);
  // 36 bytes hold three normals of three floats, so three of the six vertices, one triangle, can
  // be drawn.
  shortNormals->normalarray->data->Resize(36);
  shortNormals->Draw();
  EXPECT_EQ(TrisRendered(), 1);

  // A stream that shrinks after the upload makes the uploaded indices be
  // checked again before they are drawn.
  Ref<TSurface> shrunk = Grid(1, 1);
  shrunk->Lock();
  shrunk->texcoordarray[0]->Unlock();
  // 16 bytes hold two UV pairs, for vertices 0 and 1. A triangle of three different vertices needs
  // an index of 2 or more, so nothing may be drawn.
  shrunk->texcoordarray[0]->data->Resize(16);
  shrunk->Draw();
  EXPECT_EQ(TrisRendered(), 0);
}

TEST_F(SurfaceDraw, AShadowPassEnablesUVSetZeroOnlyWhenAsked) {
  Ref<TSurface> s = ColouredFan();
  // The texture coordinate array is enabled per texture unit, and glIsEnabled answers for the
  // client-active one, so unit 0 is selected first.
  glClientActiveTextureARB(GL_TEXTURE0_ARB);
  s->ShadowBegin(0);
  EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
  s->ShadowEnd();
  s->ShadowBegin(1);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  s->ShadowEnd();
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
}

TEST_F(SurfaceDraw, UpdateMakesAnEditedSurfaceReadyToDrawAndToPick) {
  Ref<TSurface> s = Grid(2, 2);
  s->Translate(TVec3{1, 1, 1});
  UpdateSurface(s);
  EXPECT_EQ(s->AABB.MinExtent(), (TVec3{1, 1, 1}));
  EXPECT_EQ(s->AABB.MaxExtent(), (TVec3{3, 1, 3}));
  // The tree waits for the first ray test, which sees the moved grid.
  EXPECT_EQ(s->updateCollisionNeeded, 1);
  TVec3 hit, normal;
  // The unmoved grid spans 0 to 2 in X and Z, the moved one 1 to 3. A ray at 2.5 hits just the
  // moved grid and one at 0.5 just the unmoved, so the pair shows up a stale tree.
  ASSERT_EQ(s->RayCast(TVec3{2.5f, 2, 2.5f}, TVec3{2.5f, 0, 2.5f}, hit, normal, 0, 1), 1);
  EXPECT_TRUE(VecNear(hit, TVec3{2.5f, 1, 2.5f}));
  EXPECT_EQ(s->RayCast(TVec3{0.5f, 2, 0.5f}, TVec3{0.5f, 0, 0.5f}, hit, normal, 0, 1), 0);
  // Asserted, not expected, because the loop below dereferences both arrays.
  ASSERT_TRUE(s->tangentarray && s->binormalarray);
  for (TVertexArray* a : {s->vertexarray.Get(), s->texcoordarray[0].Get(), s->tangentarray.Get(),
                          s->binormalarray.Get()})
    EXPECT_NE(a->buffer, 0);
  EXPECT_NE(s->indicearray->buffer, 0);
}
