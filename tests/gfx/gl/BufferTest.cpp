/*
 * Checks render targets against a live GL context: creating, binding, clearing, copying and
 * sharing them, reading them back, saving them, and how misuse is reported. A typical test makes a
 * target with CreateBuffer, makes it current with SetBuffer, draws with 2D or raw GL calls, and
 * compares pixels through TopPixel or a pixmap. Current target, draw colour, depth state and bound
 * program are global, so the order of calls matters, and the fixture puts much of that state back
 * after each test. The last tests cover failures that throw, a plain pixmap copy, and one failure
 * that ends the process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "GLTest.h"
#include "RenderTestUtil.h"
#include "core/AppLog.h"
#include "core/Error.h"
#include "gfx/Buffer.h"
#include "gfx/FramebufferStatus.h"
#include "gfx/Graphics2D.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Pixmap.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "platform/Window.h"
#include "resources/AbstractStream.h"

namespace {

// Gives the tests a known starting state and undoes the global state they change, so that one
// stopped half-way by a failed ASSERT does not affect the next.
class BufferTest : public GLTest {
protected:
  void SetUp() override {
    ResetAppLog();
    InitRenderTargets();
    RegisterAbstractPath(ShaderAssetDir());
    SetColor(TVec4{1, 1, 1, 1});
    SetBlend(0);
  }
  void TearDown() override {
    // The probe replaces the framebuffer status check for the whole process. Left installed, it
    // would make later tests see float normal buffers refused.
    FramebufferStatusProbe() = nullptr;
    SetBuffer(BackBuffer());
    SetColor(TVec4{1, 1, 1, 1});
    // ClearBuffer leaves depth writes off, so the mask needs restoring even after tests that never
    // touch it themselves. The lines below return culling and depth testing to GL's defaults.
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    ClearShaderCache();
    ClearTextureCache();
    ClearAbstractPaths();
    // Runs last, so the GL calls and cache clearing above happen before the base fixture's own
    // teardown.
    GLTest::TearDown();
  }
  // Clears the current target to black with depth 1.
  static void ClearBlack() {
    SetColor(TVec4{0, 0, 0, 1});
    // The clear takes its colour from the draw colour, hence the switch to black and back to
    // white. It also leaves depth writes off: a test that then draws depth must call
    // glDepthMask(GL_TRUE) first.
    ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
    SetColor(TVec4{1, 1, 1, 1});
  }
  // A full-target quad at depth d (0..1) in the top-left 2D projection.
  static void QuadAtDepth(int x, int y, int w, int h, float d) {
    // For example, d = 0.5 gives z = 0, and d = 0.7 gives z = -0.4, which maps back to (1 + 0.4) /
    // 2 = 0.7.
    float z = 1.0f - 2.0f * d;  // glOrtho(.., -1, 1) maps z to depth (1 - z) / 2
    glBegin(GL_QUADS);
    glVertex3f(float(x), float(y), z);
    glVertex3f(float(x), float(y + h), z);
    glVertex3f(float(x + w), float(y + h), z);
    glVertex3f(float(x + w), float(y), z);
    glEnd();
  }
  static std::vector<GLint> DrawBufferList() {
    std::vector<GLint> list(4, 0);
    // The GL_DRAW_BUFFERi names are consecutive, so adding i selects slot i. The query answers for
    // the framebuffer bound at that moment, so the target must be current first.
    for (int i = 0; i < 4; ++i) glGetIntegerv(GLenum(GL_DRAW_BUFFER0 + i), &list[size_t(i)]);
    return list;
  }
};

TEST_F(BufferTest, SetBufferPutsTheOriginAtTheTopLeft) {
  Ref<TBuffer> b = CreateBuffer(40, 20, BUFFER_COLOR | BUFFER_DEPTH);
  ASSERT_TRUE(b);
  EXPECT_EQ(CurrentBuffer(), BackBuffer());  // creation leaves the current target alone
  SetBuffer(b);
  EXPECT_EQ(GetBuffer(), b.Get());
  ClearBlack();
  SetColor(TVec4{1, 0, 0, 1});
  // One lit pixel in the corner tells the two orientations apart: with the picture upside down,
  // row 19 would be red instead of row 0.
  DrawRect(0, 0, 1, 1);
  Plot(20, 10);
  SetColor(TVec4{1, 1, 1, 1});
  EXPECT_EQ(TopPixel(0, 0, 20), kRed);
  EXPECT_EQ(TopPixel(1, 0, 20), kBlack);
  EXPECT_EQ(TopPixel(0, 19, 20), kBlack);
  // A point at integer coordinates lies on a pixel corner: one of the four
  // pixels around it is lit.
  int lit = 0;
  for (int y = 9; y <= 10; ++y)
    for (int x = 19; x <= 20; ++x) lit += TopPixel(x, y, 20) == kRed;
  EXPECT_GE(lit, 1);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 40);
  EXPECT_EQ(viewport[3], 20);
  // Left ready for 2D drawing: model-view current and the identity.
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  GLfloat mv[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, mv);
  // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mv[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  // The picture read back from the target has its top row first.
  Ref<TPixmap> p = b->GetPixels();
  ASSERT_TRUE(p);
  // ReadPixel has alpha in the top byte and blue in the lowest, so the mask compares colour alone.
  EXPECT_EQ(p->ReadPixel(0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(p->ReadPixel(0, 19) & 0xFFFFFF, 0u);
}

TEST_F(BufferTest, BackBufferPixelsComeTopRowFirst) {
  SetBuffer(BackBuffer());
  EXPECT_EQ(BufferWidth(BackBuffer()), GraphicsWidth());
  ClearBlack();
  SetColor(TVec4{1, 0, 0, 1});
  // A strip across the top two rows: red in row 0 and black in the last row prove the order of
  // rows.
  DrawRect(0, 0, GraphicsWidth(), 2);
  SetColor(TVec4{1, 1, 1, 1});
  Ref<TPixmap> p = BackBuffer()->GetPixels();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Width(), GraphicsWidth());
  EXPECT_EQ(p->ReadPixel(3, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(p->ReadPixel(3, p->Height() - 1) & 0xFFFFFF, 0u);
}

TEST_F(BufferTest, ClearUsesTheDrawColourAndLeavesDepthWritesOff) {
  Ref<TBuffer> b = CreateBuffer(8, 8, BUFFER_COLOR | BUFFER_DEPTH);
  SetBuffer(b);
  SetColor(TVec3{0, 1, 0});
  ClearBuffer(0);  // nothing
  ClearBuffer(BUFFER_COLOR);
  EXPECT_EQ(TopPixel(3, 3, 8), kGreen);
  // Depth writes are switched on first so that finding them off afterwards can be put down to
  // ClearBuffer. Starting mask at GL_TRUE makes a query that writes nothing fail the check too.
  glDepthMask(GL_TRUE);
  ClearBuffer(BUFFER_DEPTH);
  GLboolean mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_FALSE);
}

TEST_F(BufferTest, MirroredRectStaysVisibleWithCulling) {
  Ref<TBuffer> b = CreateBuffer(32, 48, BUFFER_COLOR);
  SetBuffer(b);
  ClearBlack();
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  SetColor(TVec4{1, 0, 0, 1});
  // A negative width reverses the winding, so with back faces culled the rectangle would vanish
  // unless DrawRect allows for it. It covers rows 10 to 39 and, inside the target, columns 0 to 9;
  // the pixels tested lie just inside and just outside.
  DrawRect(10, 10, -20, 30);  // x from -10 to 10
  // An ordinary rectangle after the mirrored one shows that any change of winding was undone, as
  // does the front-face query below.
  DrawRect(20, 0, 5, 5);
  EXPECT_EQ(TopPixel(5, 20, 48), kRed);
  EXPECT_EQ(TopPixel(0, 39, 48), kRed);
  EXPECT_EQ(TopPixel(11, 20, 48), kBlack);
  EXPECT_EQ(TopPixel(5, 41, 48), kBlack);
  EXPECT_EQ(TopPixel(22, 2, 48), kRed);
  GLint front = 0;
  glGetIntegerv(GL_FRONT_FACE, &front);
  EXPECT_EQ(front, GL_CCW);
}

TEST_F(BufferTest, DrawBufferListCoversSlotsUpToTheLastTexture) {
  struct Case {
    int flags;
    std::vector<GLint> list;
  };
  // Slot i receives shader output i: colour 0, normal, colour 1, colour 2. A missing texture
  // leaves GL_NONE in its place instead of moving later ones down, so output numbers stay the same
  // whatever the flags.
  const Case cases[] = {
      {BUFFER_COLOR | BUFFER_NORMAL | BUFFER_DEPTH,
       {GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT, GL_NONE, GL_NONE}},
      {BUFFER_COLOR | BUFFER_NORMAL | BUFFER_DEPTH | BUFFER_COLOR1,
       {GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT, GL_COLOR_ATTACHMENT2_EXT, GL_NONE}},
      {BUFFER_COLOR | BUFFER_COLOR2, {GL_COLOR_ATTACHMENT0_EXT, GL_NONE, GL_NONE, GL_COLOR_ATTACHMENT3_EXT}},
      {BUFFER_DEPTH, {GL_NONE, GL_NONE, GL_NONE, GL_NONE}},
  };
  for (const Case& c : cases) {
    Ref<TBuffer> b = CreateBuffer(16, 16, c.flags);
    ASSERT_TRUE(b) << c.flags;
    SetBuffer(b);
    EXPECT_EQ(DrawBufferList(), c.list) << "flags " << c.flags;
  }
  // Detaching colour buffer 1 drops slot 2 from the list.
  Ref<TBuffer> b = CreateBuffer(16, 16, BUFFER_COLOR | BUFFER_COLOR1 | BUFFER_DEPTH);
  SetBuffer(b);
  // The list is read below without another SetBuffer, so detaching has to take effect on the
  // target that is already current.
  SetColorBuffer(b, nullptr, 1);
  EXPECT_EQ(GetColorBuffer(b, 1), nullptr);
  EXPECT_EQ(DrawBufferList(), (std::vector<GLint>{GL_COLOR_ATTACHMENT0_EXT, GL_NONE, GL_NONE, GL_NONE}));
}

TEST_F(BufferTest, SizesFollowTheWindowWithoutColourOrDepthTextures) {
  // The 16 x 8 asked for is not reported back: with neither a colour nor a depth texture the size
  // is the window's. A normal buffer alone does not change that.
  Ref<TBuffer> none = CreateBuffer(16, 8, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->width(), GraphicsWidth());
  EXPECT_EQ(none->height(), GraphicsHeight());
  Ref<TBuffer> normal = CreateBuffer(16, 8, BUFFER_NORMAL);
  ASSERT_TRUE(normal);
  EXPECT_EQ(BufferWidth(normal), GraphicsWidth());
  Ref<TBuffer> color3 = CreateBuffer(16, 8, BUFFER_COLOR | BUFFER_COLOR3);
  // The colour 3 flag adds no attachment, so only colour 0 is counted.
  EXPECT_EQ(color3->colorattachments, 1);
  EXPECT_EQ(BufferWidth(color3), 16);
  EXPECT_EQ(color3->OffsetY(), 0);
  SetBuffer(color3);
  EXPECT_EQ(BufferWidth(BackBuffer()), GraphicsWidth());
  // One texel more than the largest texture size gives a null result, not an exception.
  EXPECT_EQ(CreateBuffer(glMaxTextureSize() + 1, 4, BUFFER_COLOR), nullptr);
}

TEST_F(BufferTest, NormalBufferIsFloatOrFallsBackWithOneWarning) {
  if (!glExtensionSupported("GL_ARB_texture_float")) GTEST_SKIP() << "no float textures";
  // The warning is given once until reset, so an earlier fallback in the same process could
  // otherwise use it up before the count below.
  ResetNormalBufferWarning();
  Ref<TBuffer> g = CreateBuffer(16, 16, BUFFER_COLOR | BUFFER_NORMAL | BUFFER_DEPTH);
  ASSERT_TRUE(g && g->normalbuffer);
  EXPECT_EQ(g->normalbuffer->Format(0), GL_RGBA16F_ARB);
  // Colour and normal are counted; the depth texture is not.
  EXPECT_EQ(g->colorattachments, 2);

  // A driver that refuses float colour attachments.
  FramebufferStatusProbe() = [](GLenum target) {
    GLint name = 0, type = 0;
    glGetFramebufferAttachmentParameterivEXT(target, GL_COLOR_ATTACHMENT1_EXT,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_EXT, &type);
    // The attachment's name is a texture name only when its type says so. Targets without a normal
    // texture go straight to the real status check.
    if (type == GL_TEXTURE) {
      glGetFramebufferAttachmentParameterivEXT(target, GL_COLOR_ATTACHMENT1_EXT,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT, &name);
      GLint format = 0;
      // glGetTexLevelParameteriv reads the texture bound to the active unit, so the attachment has
      // to be bound to learn its format.
      glBindTexture(GL_TEXTURE_2D, GLuint(name));
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
      if (format == GL_RGBA16F_ARB) return GLenum(GL_FRAMEBUFFER_UNSUPPORTED_EXT);
    }
    return glCheckFramebufferStatusEXT(target);
  };
  LogCapture log;
  const std::string warning = "Warning: 16-bit normal buffer not accepted, switching to 8-bit normal buffer.";
  Ref<TBuffer> a = CreateBuffer(16, 16, BUFFER_COLOR | BUFFER_NORMAL | BUFFER_DEPTH);
  Ref<TBuffer> b = CreateBuffer(16, 16, BUFFER_COLOR | BUFFER_NORMAL);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->normalbuffer->Format(0), GL_RGBA8);
  EXPECT_EQ(b->normalbuffer->Format(0), GL_RGBA8);
  // Two targets fell back to 8 bits, but the warning appears once.
  EXPECT_EQ(log.Count(warning), 1);
}

TEST_F(BufferTest, DepthCopyIsSeenByALaterDepthTest) {
  Ref<TBuffer> a = CreateBuffer(32, 32, BUFFER_COLOR | BUFFER_DEPTH);
  Ref<TBuffer> b = CreateBuffer(32, 32, BUFFER_COLOR | BUFFER_DEPTH);
  Ref<TBuffer> c = CreateBuffer(8, 8, BUFFER_COLOR);
  SetBuffer(a);
  ClearBlack();
  // Near geometry (depth 0.5) on the left half of a.
  glEnable(GL_DEPTH_TEST);
  // ClearBlack switched depth writes off; without this the quad would leave a's depth at 1
  // everywhere and the copy would have nothing to show.
  glDepthMask(GL_TRUE);
  QuadAtDepth(0, 0, 16, 32, 0.5f);
  glDisable(GL_DEPTH_TEST);

  SetBuffer(c);
  // The copy's quad survives back-face culling, as the 3D passes leave it on.
  glEnable(GL_CULL_FACE);
  CopyBuffer(a, b, BUFFER_DEPTH);
  glDisable(GL_CULL_FACE);
  EXPECT_EQ(CurrentBuffer(), c.Get());  // the previous target is current again
  EXPECT_EQ(ActiveShader(), nullptr);   // and the previous program bound
  ASSERT_NE(Shader_DepthBlit, nullptr);

  // A quad at depth 0.7 over all of b passes only where the copy left 1.
  SetBuffer(b);
  SetColor(TVec4{0, 0, 0, 1});
  // Clears colour alone, because clearing depth would wipe out the copied values under test.
  ClearBuffer(BUFFER_COLOR);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glColor4f(1, 0, 0, 1);
  // On the left 0.7 < 0.5 fails and the pixel stays black; on the right 0.7 < 1 passes and it
  // turns red.
  QuadAtDepth(0, 0, 32, 32, 0.7f);
  glDisable(GL_DEPTH_TEST);
  EXPECT_EQ(TopPixel(4, 16, 32), kBlack);
  EXPECT_EQ(TopPixel(27, 16, 32), kRed);
  EXPECT_EQ(TopPixel(4, 2, 32), kBlack);
  EXPECT_EQ(TopPixel(27, 30, 32), kRed);

  // Copies from the back buffer, onto the same target or between targets
  // sharing a depth texture do nothing.
  CopyBuffer(BackBuffer(), b, BUFFER_COLOR);
  CopyBuffer(b, b, BUFFER_DEPTH);
  // Targets a and c now share one depth texture, so a copy between them would read the texture it
  // is writing.
  SetDepthBuffer(c, a->depthbuffer);
  EXPECT_EQ(GetDepthBuffer(c), a->depthbuffer.Get());
  CopyBuffer(a, c, BUFFER_DEPTH);
  SetBuffer(b);
  EXPECT_EQ(TopPixel(27, 16, 32), kRed);
}

TEST_F(BufferTest, ColourBlitScalesLinearlyOnlyBetweenSizes) {
  Ref<TBuffer> src = CreateBuffer(4, 4, BUFFER_COLOR);
  Ref<TBuffer> same = CreateBuffer(4, 4, BUFFER_COLOR);
  Ref<TBuffer> half = CreateBuffer(2, 2, BUFFER_COLOR);
  SetBuffer(src);
  ClearBlack();
  SetColor(TVec4{1, 1, 1, 1});
  DrawRect(1, 0, 1, 4);  // columns black, white, black, white
  DrawRect(3, 0, 1, 4);
  CopyBuffer(src, same, BUFFER_COLOR);
  CopyBuffer(src, half, BUFFER_COLOR);
  SetBuffer(same);
  EXPECT_EQ(TopPixel(0, 0, 4), kBlack);
  EXPECT_EQ(TopPixel(1, 0, 4), 0xFFFFFFFFu);
  SetBuffer(half);
  uint32_t p = TopPixel(0, 0, 2);
  // Black and white here both have alpha 1, so a value between them must come from a colour
  // channel: unlike ReadPixel, TopPixel has no alpha in its top byte. Averaging one black and one
  // white column gives about 128, well inside the limits.
  int grey = int(p >> 24);
  EXPECT_GT(grey, 90) << std::hex << p;  // a mix of black and white: filtered
  EXPECT_LT(grey, 165) << std::hex << p;
}

TEST_F(BufferTest, CopiesEachAttachmentIntoItsOwnSlot) {
  const int all = BUFFER_COLOR | BUFFER_NORMAL | BUFFER_COLOR1 | BUFFER_COLOR2;
  Ref<TBuffer> src = CreateBuffer(8, 8, all);
  Ref<TBuffer> dst = CreateBuffer(8, 8, all);
  ASSERT_TRUE(src && dst);
  SetBuffer(dst);
  ClearBlack();
  // Outputs 0 to 3 are colour 0, normal, colour 1, colour 2.
  SetBuffer(src);
  Ref<TShader> s(new TShader);
  s->vertSource = "void main() { gl_Position = ftransform(); }\n";
  s->fragSource =
      "void main() { gl_FragData[0] = vec4(1.0, 0.0, 0.0, 1.0); gl_FragData[1] = vec4(0.0, 1.0, 0.0, 1.0);\n"
      "  gl_FragData[2] = vec4(0.0, 0.0, 1.0, 1.0); gl_FragData[3] = vec4(1.0, 1.0, 0.0, 1.0); }\n";
  SetShader(s);
  DrawRect(0, 0, 8, 8);
  SetShader(nullptr);
  // Everything but colour buffer 0.
  CopyBuffer(src, dst, BUFFER_NORMAL | BUFFER_COLOR1 | BUFFER_COLOR2);
  SetBuffer(BackBuffer());
  struct Case {
    TTexture* texture;
    uint32_t rgb;
  };
  // Each slot was filled with a different colour, so a copy into the wrong slot shows up. Slot 0
  // was left out of the copy and must keep the black from the clear.
  const Case cases[] = {
      {GetColorBuffer(dst, 0), 0x000000},
      {dst->normalbuffer, 0x00FF00},
      {GetColorBuffer(dst, 1), 0x0000FF},
      {GetColorBuffer(dst, 2), 0xFFFF00},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Ref<TPixmap> p = cases[i].texture->GetPixels(0, 0);
    ASSERT_TRUE(p) << i;
    EXPECT_EQ(p->ReadPixel(4, 4) & 0xFFFFFF, cases[i].rgb) << "slot " << i;
  }
}

TEST_F(BufferTest, SavesByExtension) {
  std::string dir = TestDir("buffersave");
  Ref<TBuffer> b = CreateBuffer(8, 4, BUFFER_COLOR);
  SetBuffer(b);
  SetColor(TVec4{0, 0, 1, 1});
  ClearBuffer(BUFFER_COLOR);
  EXPECT_EQ(SaveBuffer(b, dir + "/shot.PNG", 75), 0);
  EXPECT_EQ(SaveBuffer(b, dir + "/shot.bmp", 75), 0);
  EXPECT_EQ(SaveBuffer(b, dir + "/shot.tga", 75), 0);
  // SaveBuffer returns 0 in all three cases, so the files themselves show what was written: .PNG
  // in capitals and .tga are, .bmp is not.
  EXPECT_TRUE(std::filesystem::exists(dir + "/shot.PNG"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/shot.bmp"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/shot.tga"));
  Ref<TBuffer> depthOnly = CreateBuffer(8, 4, BUFFER_DEPTH);
  // With no colour texture there is nothing to read back, and the result is null.
  EXPECT_EQ(depthOnly->GetPixels(), nullptr);
}

TEST_F(BufferTest, SharedColourBufferIsSeenByBothTargets) {
  Ref<TBuffer> g = CreateBuffer(16, 16, BUFFER_COLOR | BUFFER_COLOR1 | BUFFER_DEPTH);
  Ref<TBuffer> w = CreateBuffer(16, 16, BUFFER_COLOR | BUFFER_DEPTH);
  SetColorBuffer(w, GetColorBuffer(g, 1), 1);
  EXPECT_EQ(GetColorBuffer(w, 1), GetColorBuffer(g, 1));
  EXPECT_EQ(w->colorattachments, 2);
  EXPECT_EQ(CurrentBuffer(), BackBuffer());
  // Drawing into w's colour buffer 1 through an output-2 shader is read back
  // from g: one texture, two targets.
  SetBuffer(w);
  Ref<TShader> s(new TShader);
  s->vertSource = "void main() { gl_Position = ftransform(); }\n";
  // Colour buffer 1 is output 2 even though w has no normal buffer for output 1.
  s->fragSource = "void main() { gl_FragData[0] = vec4(0.0); gl_FragData[2] = vec4(0.0, 0.0, 1.0, 1.0); }\n";
  SetShader(s);
  DrawRect(0, 0, 16, 16);
  SetShader(nullptr);
  Ref<TPixmap> p = GetColorBuffer(g, 1)->GetPixels(0, 0);
  EXPECT_EQ(p->ReadPixel(5, 5), 0xFF0000FFu);

  // Depth then colour in one call, and a colour blit onto the back buffer.
  Ref<TBuffer> a = CreateBuffer(16, 16, BUFFER_COLOR | BUFFER_DEPTH);
  SetBuffer(a);
  SetColor(TVec4{1, 0, 0, 1});
  ClearBuffer(BUFFER_COLOR | BUFFER_DEPTH);
  CopyBuffer(a, g, BUFFER_DEPTH | BUFFER_COLOR);
  CopyBuffer(a, BackBuffer(), BUFFER_COLOR);
  SetBuffer(g);
  EXPECT_EQ(TopPixel(3, 3, 16), kRed);
  SetBuffer(BackBuffer());
  Ref<TPixmap> back = BackBuffer()->GetPixels();
  // The source is 16 x 16, so red at the window's centre means the blit stretched it over the back
  // buffer.
  EXPECT_EQ(back->ReadPixel(GraphicsWidth() / 2, GraphicsHeight() / 2) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(BufferTest, MisuseIsReportedAsAnError) {
  Ref<TBuffer> b = CreateBuffer(8, 8, BUFFER_COLOR);
  EXPECT_THROW(SetBuffer(nullptr), FatalError);
  EXPECT_EQ(CurrentBuffer(), BackBuffer());
  ResetAppLog();
  // Writes the engine's own record of bound textures directly, without a GL bind; CheckTextures
  // works from that record.
  TextureBinding(BINDING_TEXTURE_2D)[3] = b->colorbuffer[0];
  try {
    b->CheckTextures();
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Error: Color buffer 0 is currently bound to texture unit 3.");
  }
  // The entry was put in by hand, so it is taken out by hand before another target check can trip
  // over it.
  TextureBinding(BINDING_TEXTURE_2D)[3] = nullptr;
  EXPECT_EQ(CreateBuffer(0, 8, BUFFER_COLOR), nullptr);
}

TEST_F(BufferTest, PendingGLErrorStopsRestore) {
  Ref<TBuffer> b = CreateBuffer(8, 8, BUFFER_COLOR);
  // 0xFFFF is no GL capability, so glEnable records an error that stays pending until someone
  // reads it. SetBuffer finds it and throws.
  glEnable(GLenum(0xFFFF));
  EXPECT_THROW(SetBuffer(b), FatalError);
}

TEST_F(BufferTest, CopyRectClampsTheSourceAndSkipsOutsideTheDestination) {
  Ref<TPixmap> src = CreatePixmap(2, 2, PF_RGBA8888);
  src->WritePixel(0, 0, 0xFF000001);
  src->WritePixel(1, 0, 0xFF000002);
  src->WritePixel(0, 1, 0xFF000003);
  src->WritePixel(1, 1, 0xFF000004);
  Ref<TPixmap> dst = CreatePixmap(3, 3, PF_RGBA8888);
  // Of the 4 x 4 pixels asked for, only columns and rows 1 and 2 fit in the 3 x 3 destination.
  // Destination (2, 2) would read source (2, 2), which is clamped to (1, 1), hence the value
  // ending in 4.
  CopyRect(1, 1, 4, 4, 1, 1, src, dst);
  EXPECT_EQ(dst->ReadPixel(1, 1), 0xFF000004u);
  EXPECT_EQ(dst->ReadPixel(2, 2), 0xFF000004u);  // source clamped to its edge
  EXPECT_EQ(dst->ReadPixel(0, 0), 0u);
}

using BufferDeathTest = BufferTest;

TEST_F(BufferDeathTest, IncompleteFramebufferEndsTheProgramWithFailure) {
  // In this style the child process starts the test program afresh and runs this test from SetUp,
  // instead of carrying on from a fork that shares the parent's GL context.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Requires a normal exit with a non-zero code; death by a signal does not count.
  auto failed = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
  // A colour texture attached as the depth buffer makes the framebuffer incomplete. The message is
  // matched against what the child writes to stderr.
  EXPECT_EXIT(
      {
        Ref<TBuffer> b = CreateBuffer(8, 8, BUFFER_COLOR);
        Ref<TTexture> notDepth = b->colorbuffer[0];
        SetDepthBuffer(b, notDepth);
      },
      failed, "FBO error: Incomplete FBO attachment.");
}

}  // namespace
