#include <gtest/gtest.h>

#include "GLTest.h"
#include "RenderTestUtil.h"
#include "support/AllocCounter.h"
#include "core/AppLog.h"
#include "gfx/Buffer.h"
#include "gfx/Font.h"
#include "gfx/Graphics2D.h"
#include "gfx/Pixmap.h"
#include "gfx/Texture.h"

namespace {

class Graphics2DTest : public GLTest {
protected:
  void SetUp() override {
    ResetAppLog();
    InitRenderTargets();
    target = CreateBuffer(64, 48, BUFFER_COLOR);
    SetBuffer(target);
    SetColor(TVec4{0, 0, 0, 1});
    ClearBuffer(BUFFER_COLOR);
    SetColor(TVec4{1, 1, 1, 1});
    SetBlend(0);
  }
  void TearDown() override {
    SetBuffer(BackBuffer());
    target = nullptr;
    SetColor(TVec4{1, 1, 1, 1});
    SetBlend(0);
    glDisable(GL_ALPHA_TEST);
    ClearFonts();
    ClearTextureCache();
    GLTest::TearDown();
  }
  // Pixels of the target that are not black.
  int LitPixels(int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += TopPixel(x, y, 48) != kBlack;
    return n;
  }
  // A 2 x 2 texture: pixel-map row 0 red, row 1 blue.
  static Ref<TTexture> TwoRowTexture() {
    Ref<TPixmap> p = CreatePixmap(2, 2, PF_RGBA8888);
    p->ClearPixels(0xFF0000FF);
    p->WritePixel(0, 0, 0xFFFF0000);
    p->WritePixel(1, 0, 0xFFFF0000);
    Ref<TTexture> t = CreateTexture(0, 0, GL_RGBA, GL_TEXTURE_2D);
    t->SetPixels(p, 0, 0);
    t->SetFilter(TEXFILTER_PIXEL);
    return t;
  }
  Ref<TBuffer> target;
};

TEST_F(Graphics2DTest, DrawImageShowsTheFirstPixelRowAtTheTop) {
  Ref<TTexture> t = TwoRowTexture();
  DrawImage(t, 0, 0, 32, 32);
  EXPECT_EQ(TopPixel(4, 4, 48), kRed);
  EXPECT_EQ(TopPixel(4, 28, 48), kBlue);
  // A negative height flips it, as the render-target copies draw.
  DrawImage(t, 32, 32, 32, -32);
  EXPECT_EQ(TopPixel(36, 4, 48), kBlue);
  EXPECT_EQ(TopPixel(36, 28, 48), kRed);
  EXPECT_EQ(DrawRectTexCoordMultiplier, (TVec2{1, 1}));
  GLboolean enabled = GL_TRUE;
  glGetBooleanv(GL_TEXTURE_2D, &enabled);
  EXPECT_EQ(enabled, GL_FALSE);
}

TEST_F(Graphics2DTest, DrawImageTakesTheTextureSizeForMinusOne) {
  Ref<TPixmap> p = CreatePixmap(16, 8, PF_RGBA8888);
  p->ClearPixels(0xFFFF0000);
  Ref<TTexture> t = CreateTexture(0, 0, GL_RGBA, GL_TEXTURE_2D);
  t->SetPixels(p, 0, 0);
  DrawImage(t, 0, 0, -1, -1);
  EXPECT_EQ(LitPixels(0, 0, 64, 48), 16 * 8);
  EXPECT_EQ(TopPixel(15, 7, 48), kRed);
}

TEST_F(Graphics2DTest, BlendModesSwitchOnlyWhatTheyUse) {
  SetBlend(5);
  DrawLine(0, 0, 10, 10);
  EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));  // lines leave the alpha test on
  DrawRect(0, 0, 2, 2);
  EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));  // rectangles switch it off
  SetBlend(2);
  SetColor(TVec3{0.25f, 0, 0});
  DrawRect(40, 40, 4, 4);
  DrawRect(40, 40, 4, 4);  // additive: twice a quarter red
  EXPECT_NEAR(int(TopPixel(41, 41, 48) >> 24), 128, 2);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(DrawColor, (TVec4{0.25f, 0, 0, 1}));
}

TEST_F(Graphics2DTest, BlendModesSetTheirFunctions) {
  struct Case {
    int mode;
    bool blend, alphaTest;
    GLint src, dst;
  };
  const Case cases[] = {
      {0, false, false, GL_ONE, GL_ZERO},
      {1, true, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {2, true, false, GL_ONE, GL_ONE},
      {3, true, false, GL_ZERO, GL_SRC_COLOR},
      {4, true, false, GL_DST_COLOR, GL_SRC_COLOR},
      {5, false, true, GL_ONE, GL_ZERO},
      {6, false, false, GL_ONE, GL_ZERO},
  };
  for (const Case& c : cases) {
    glBlendFunc(GL_ONE, GL_ZERO);
    SetBlendMode(c.mode);
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), c.blend) << c.mode;
    EXPECT_EQ(bool(glIsEnabled(GL_ALPHA_TEST)), c.alphaTest) << c.mode;
    EXPECT_EQ(src, c.src) << c.mode;
    EXPECT_EQ(dst, c.dst) << c.mode;
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
  }
  glBlendFunc(GL_ONE, GL_ZERO);
}

// Rectangle textures are addressed in texels: the far corner of the quad
// reaches the last texel, not texel (1, 1).
TEST_F(Graphics2DTest, DrawImageAddressesRectangleTexturesInTexels) {
  Ref<TTexture> t(new TTexture);
  t->_target = GL_TEXTURE_RECTANGLE_ARB;
  t->filter = TEXFILTER_PIXEL;
  t->clampmode[0] = t->clampmode[1] = t->clampmode[2] = 1;
  t->Bind(0);
  // 8 x 4 texels, red but for a blue last column.
  std::vector<uint8_t> texels(8 * 4 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = &texels[size_t(y * 8 + x) * 4];
      p[0] = x == 7 ? 0 : 255;
      p[2] = x == 7 ? 255 : 0;
      p[3] = 255;
    }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, 8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  t->_width = 8;
  t->_height = 4;
  DrawImage(t, 0, 0, 16, 8);
  EXPECT_EQ(TopPixel(1, 1, 48), kRed);
  EXPECT_EQ(TopPixel(15, 6, 48), kBlue);
  EXPECT_EQ(TopPixel(16, 6, 48), kBlack);
  EXPECT_EQ(DrawRectTexCoordMultiplier, (TVec2{1, 1}));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE_ARB));
  BindTexture(nullptr, 0);
}

TEST_F(Graphics2DTest, DrawTextLeavesGlyphPixelsBelowItsTop) {
  if (FindFontFile("Arial", 0).empty()) GTEST_SKIP() << "no font installed";
  Ref<TFont> font = LoadFont("Arial", 16, 0);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->size, 16);
  SetFont(font);
  SetColor(TVec4{1, 0, 0, 1});
  DrawText("Hello", 2, 10);
  int lit = LitPixels(0, 0, 64, 48);
  EXPECT_GT(lit, 30);
  EXPECT_EQ(LitPixels(0, 0, 64, 10), 0);   // nothing above the top
  EXPECT_GT(LitPixels(0, 10, 64, 26), 30);  // the letters stand on y + 16
  EXPECT_EQ(LitPixels(0, 30, 64, 48), 0);  // "Hello" has no descenders
  // The baseline is y + size: the letters' bottom row is just above it.
  EXPECT_GT(LitPixels(0, 25, 64, 26), 0);
  EXPECT_EQ(LitPixels(0, 26, 64, 30), 0);
  // Underline adds a line below the baseline.
  Ref<TFont> underlined = LoadFont("Arial", 16, FONT_UNDERLINE | FONT_BOLD);
  ASSERT_TRUE(underlined);
  SetFont(underlined);
  DrawText("ab", 2, 28);
  EXPECT_GT(LitPixels(0, 44, 20, 48), 5);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // Even empty text ends with blending and the alpha test off.
  SetBlend(5);
  glEnable(GL_BLEND);
  DrawText("", 0, 0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
}

TEST_F(Graphics2DTest, FirstTextLoadsADefaultFont) {
  if (FindFontFile("Arial", 0).empty()) GTEST_SKIP() << "no font installed";
  ClearFonts();
  DrawText("x", 0, 0);
  ASSERT_NE(TFont::current(), nullptr);
  EXPECT_EQ(TFont::current()->size, 12);
  TFont* first = TFont::current();
  DrawText("y", 0, 0);
  EXPECT_EQ(TFont::current(), first);
}

TEST_F(Graphics2DTest, MissingFontDrawsNothingAndWarnsOnce) {
  std::vector<std::string> saved = FontDirectories();
  FontDirectories() = {"/nonexistent/fonts"};
  ClearFonts();
  LogCapture log;
  EXPECT_EQ(LoadFont("Arial", 12, 0), nullptr);
  EXPECT_TRUE(log.lines.empty());  // an explicit load fails quietly
  DrawText("Hello", 2, 2);
  DrawText("Hello", 2, 2);
  FontDirectories() = saved;
  EXPECT_EQ(TFont::current(), nullptr);
  EXPECT_EQ(LitPixels(0, 0, 64, 48), 0);
  EXPECT_EQ(log.Count("Warning: Failed to load the default font \"Arial\": no usable font file found."), 1);
}

// Glyphs are rasterised and stored for 255 codes, so a font costs with the
// square of its size: sizes beyond the bound are refused with a warning before
// anything of their size is made; sizes that make no font at all stay quiet.
TEST_F(Graphics2DTest, FontSizesAreBounded) {
  const bool installed = !FindFontFile("Arial", 0).empty();
  const struct {
    int32_t size;
    bool loads, warns;
  } cases[] = {
      {kMaxFontSize, true, false},      {kMaxFontSize + 1, false, true}, {4000, false, true},
      {65535, false, true},             {INT32_MAX, false, true},        {0, false, false},
      {-12, false, false},              {INT32_MIN, false, false},
  };
  for (const auto& c : cases) {
    if (c.loads && !installed) continue;
    SCOPED_TRACE(c.size);
    LogCapture log;
    AllocCounter::ResetLargest();
    Ref<TFont> font = LoadFont("Arial", c.size, 0);
    ASSERT_EQ(font != nullptr, c.loads);
    if (font) {
      EXPECT_EQ(font->size, c.size);
      EXPECT_NE(font->listbase, 0);
      continue;
    }
    // A refused size allocates nothing of its size (a glyph of 4000 pixels
    // alone is a 16 MB coverage grid).
    EXPECT_LT(AllocCounter::Largest(), 64 << 10);
    if (c.warns)
      EXPECT_EQ(log.Text(), "Warning: Failed to load font \"Arial\": size " + std::to_string(c.size) +
                                " is larger than " + std::to_string(kMaxFontSize) + " pixels.\n");
    else
      EXPECT_TRUE(log.lines.empty());
  }
}

}  // namespace
