/*
 * Checks textures from creation to deletion: upload and read-back, sampling state, units, saving,
 * loading by extension, caching and the refusal of bad or oversized files. Most tests make a pixel
 * map with known values, turn it into a texture directly or through an encoded file, then read it
 * back through GetPixels or by drawing a quad into a small framebuffer. Others compare captured
 * log lines, since a refused load returns null and gives its reason only in the log. The filter
 * settings, caches, abstract paths and GL driver are global and have to be restored after use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "GLTest.h"
#include "RenderTestUtil.h"
#include "support/FullScreenQuad.h"
#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Map.h"
#include "gfx/DdsWriter.h"
#include "gfx/ImageCodecs.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Pixmap.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"
#include "support/AllocCounter.h"
#include "gfx/ImageTestUtil.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"

namespace {

// Supplies a folder for the test's files and helpers to make, draw and compare pixels.
class TextureTest : public GLTest {
protected:
  void SetUp() override {
    ResetAppLog();
    // Lower case because cache keys are resolved paths, which come back in lower case, and the
    // tests build the expected keys from this string.
    dir = TestDir(LowerAscii(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  // The trilinear and anisotropic settings apply to every later bind, so they go back to their
  // defaults before the next test.
  void TearDown() override {
    TFilter(0);
    AFilterEnabled = 1;
    ClearShaderCache();
    ClearTextureCache();
    GLTest::TearDown();
  }
  // Draws a full-target quad sampling `sampler` (a 2-D texture) at 1:1.
  static void DrawTextured(const std::string& sampler = "texture0") {
    // A new shader for each call, because the sampler's name is pasted into the source.
    Ref<TShader> s(new TShader);
    s->vertSource = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = gl_Vertex; }\n";
    // The two samples multiplied by 0.0 change no colour. They keep both samplers in use, so the
    // linker cannot drop one, and each name must be tied to its own unit for the result to be
    // right.
    s->fragSource = "uniform sampler2D texture0;\nuniform sampler2D texture2;\n"
                    "void main() { gl_FragColor = texture2D(" + sampler + ", gl_TexCoord[0].xy)"
                    " + 0.0 * texture2D(texture0, gl_TexCoord[0].xy) + 0.0 * texture2D(texture2, gl_TexCoord[0].xy); }\n";
    SetShader(s);
    DrawFullScreenQuad();
    SetShader(nullptr);
  }
  // Makes the pixels differ by column and row, so swapped axes, flipped rows or mixed channels
  // show up. Pixel (1, 2) has alpha 56, red 37, green 103 and blue 51, packed as 0x38256733. Tests
  // compare with the stored pixels and not with this formula, as some terms exceed a byte at the
  // larger sizes.
  static Ref<TPixmap> Pattern(int w, int h, int format) {
    Ref<TPixmap> p = CreatePixmap(w, h, format);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        p->WritePixel(x, y, uint32_t(0x10 + 40 * x) << 24 | uint32_t(30 * x + 7) << 16 |
                                uint32_t(50 * y + 3) << 8 | uint32_t(17 * (x + y)));
    return p;
  }
  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Binary mode keeps bytes that look like line ends from being translated on platforms that do
    // so.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The framebuffer pixel as ARGB, to compare with pixel maps.
  static uint32_t ARGB(const TestFramebuffer& fb, int x, int y) {
    // The shift right moves red, green and blue down one byte, and the shift left brings alpha to
    // the top: opaque red 0xFF0000FF becomes 0xFFFF0000.
    uint32_t rgba = fb.Pixel(x, y);
    return rgba >> 8 | rgba << 24;
  }
  std::string dir;
};

}  // namespace

TEST_F(TextureTest, PixelsComeBackInTheFormatOfTheirInternalFormat) {
  // A GL internal format does not record whether the upload was in BGR or RGB order, so the BGR
  // formats come back as their RGB counterparts.
  struct Case { int format; int expected; };
  for (Case c : {Case{PF_A8, PF_A8}, Case{PF_I8, PF_I8}, Case{PF_BGR888, PF_RGB888},
                 Case{PF_BGRA8888, PF_RGBA8888}, Case{PF_RGB888, PF_RGB888}, Case{PF_RGBA8888, PF_RGBA8888}}) {
    for (int size : {2, 4, 8}) {  // 2 x 2 RGB rows are padded: 6 bytes of pixels in 8
      Ref<TPixmap> in = Pattern(size, size, c.format);
      // Created without a size; SetPixels gives the texture its dimensions.
      Ref<TTexture> t = CreateTexture(0, 0);
      t->SetPixels(in);
      EXPECT_EQ(t->Width(0), size);
      Ref<TPixmap> out = t->GetPixels(0, 0);
      ASSERT_TRUE(out) << c.format;
      EXPECT_EQ(out->Format(), c.expected) << c.format;
      ASSERT_EQ(out->Width(), size);
      ASSERT_EQ(out->Height(), size);
      // Converting the source first puts both sides in the same format, so channel order and
      // absent channels cannot cause false differences.
      Ref<TPixmap> want = in->Convert(c.expected);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          ASSERT_EQ(out->ReadPixel(x, y), want->ReadPixel(x, y)) << c.format << " at " << x << "," << y;
      // The mip chain was built: level 1 is half the size.
      Ref<TPixmap> half = t->GetPixels(1, 0);
      // Nothing here asked for mipmaps: SetPixels built them for a texture with the default
      // filter.
      ASSERT_TRUE(half);
      EXPECT_EQ(half->Width(), size / 2);
      EXPECT_EQ(DrainGLErrors(), "");
    }
  }
}

TEST_F(TextureTest, NonPowerOfTwoImagesAreReadBackAtTheirStoredSize) {
  Ref<TPixmap> in = Pattern(5, 3, PF_RGB888);
  Ref<TTexture> t = CreateTexture(0, 0);
  t->SetPixels(in);
  EXPECT_EQ(t->Width(0), 5);
  EXPECT_EQ(t->Height(0), 3);
  // Width and Height report the image as it was handed in. The size GL holds is queried instead of
  // assumed, and GetPixels has to follow that one.
  GLint w = 0, h = 0;
  t->Bind(0);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  Ref<TPixmap> out = t->GetPixels();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Width(), w);
  EXPECT_EQ(out->Height(), h);
}

TEST_F(TextureTest, DepthTexturesReadBackAsGrey) {
  Ref<TTexture> t = CreateTexture(0, 0);
  t->Bind(0);
  // Row by row from y = 0, so index 2 with 0.5 is pixel (0, 1) and index 3 with 0.25 is pixel (1,
  // 1).
  const float depth[4] = {0.0f, 1.0f, 0.5f, 0.25f};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 2, 2, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
  // The upload above bypassed the texture object, so its recorded size has to be set by hand.
  t->_width = t->_height = 2;
  EXPECT_EQ(t->Format(0), GL_DEPTH_COMPONENT24);
  Ref<TPixmap> out = t->GetPixels();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Format(), PF_I8);
  EXPECT_EQ(out->PixelPtr(0, 0)[0], 0);
  EXPECT_EQ(out->PixelPtr(1, 0)[0], 255);
  // 0.5 * 255 is 127.5 and 0.25 * 255 is 63.75, so a difference of one is allowed for the depth
  // precision and rounding.
  EXPECT_NEAR(out->PixelPtr(0, 1)[0], 128, 1);
  EXPECT_NEAR(out->PixelPtr(1, 1)[0], 64, 1);
}

TEST_F(TextureTest, CreationFiltersWrapAndAnisotropy) {
  Ref<TTexture> t = CreateTexture(0, 0, GL_RGBA, GL_TEXTURE_2D);
  EXPECT_NE(t->index(), 0);
  EXPECT_EQ(t->filter, TEXFILTER_MIPMAP);
  EXPECT_EQ(TextureWidth(t), 0);
  // One pixel above the driver's limit on either side gives null, for cube maps too.
  EXPECT_EQ(CreateTexture(MaxTextureSize() + 1, 4), nullptr);
  EXPECT_EQ(CreateCubemap(4, MaxTextureSize() + 1), nullptr);

  Ref<TTexture> sized = CreateTexture(8, 4);
  // The argument does not shrink the answer: 3 still gives the full 8 x 4.
  EXPECT_EQ(sized->Width(3), 8);
  EXPECT_EQ(sized->Height(3), 4);
  // Reads from whatever 2-D texture is bound on the active unit, so the texture in question must
  // be bound to unit 0 first.
  auto param = [&](GLenum name) {
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
  };
  sized->Bind(0);
  // The default mipmap filter blends within one level. TFilter(1) changes it to blend between
  // levels as well, and the next bind sends the new state.
  EXPECT_EQ(param(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
  TFilter(1);
  sized->Bind(0);
  EXPECT_EQ(param(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  // This change, like the Clamp call below, is visible without another bind in between.
  TextureFilter(sized, TEXFILTER_PIXEL);
  EXPECT_EQ(param(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  sized->Clamp(1, 0, 1);
  EXPECT_EQ(param(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(param(GL_TEXTURE_WRAP_T), GL_REPEAT);

  // Zero is accepted and raised to 1, the value that means no anisotropic filtering.
  EXPECT_EQ(AFilter(0), 1);
  EXPECT_EQ(AFilterEnabled, 1.0f);
  if (AFilterSupported()) {
    EXPECT_EQ(AFilter(float(MaxAFilter())), 1);
    EXPECT_EQ(AFilterEnabled, float(MaxAFilter()));
  }
  // A request above the limit returns 0 and leaves the previous setting in force, as the next line
  // checks.
  EXPECT_EQ(AFilter(float(MaxAFilter()) + 1), 0);
  EXPECT_EQ(AFilterEnabled, AFilterSupported() ? float(MaxAFilter()) : 1.0f);
  // Mesa's software renderer can walk an anisotropic footprint for hours
  // (a frame of the demo never ended): there the filter stays off.
  if (glGetDevice().find("llvmpipe") != std::string::npos) {
    EXPECT_EQ(MaxAFilter(), 1);
    EXPECT_EQ(AFilter(4), 0);
    EXPECT_EQ(AFilterEnabled, 1.0f);
  }

  Ref<TTexture> cube = CreateCubemap(4, 4);
  EXPECT_EQ(cube->target(), GL_TEXTURE_CUBE_MAP);
  // Unlike the 2-D default of mipmapping, a cube map starts with filter 0 and with its third axis
  // clamped.
  EXPECT_EQ(cube->filter, 0);
  EXPECT_EQ(cube->clampmode[2], 1);

  BindTexture(sized, 3);
  // Unbinds unit 3 again. Both calls have to switch units to do their work and switch back to unit
  // 0 afterwards, because other code assumes that unit is active.
  BindTexture(nullptr, 3);
  GLint unit = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &unit);
  EXPECT_EQ(unit, GL_TEXTURE0_ARB);
  // GL reports the binding of the active unit only, so the query has to move to unit 3 and back.
  glActiveTextureARB(GL_TEXTURE3_ARB);
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glActiveTextureARB(GL_TEXTURE0_ARB);
  EXPECT_EQ(bound, 0);
  EXPECT_LE(MaxTextureUnits(), 32);
}

TEST_F(TextureTest, EveryBindResendsTheSamplingStateAndLeavesUnitZeroActive) {
  // Black and white texels, magnified onto four pixels: nearest sampling
  // gives 0, 0, 255, 255; linear sampling would blend the middle two.
  Ref<TPixmap> in = CreatePixmap(2, 1, PF_RGBA8888);
  // Pixel maps take ARGB, so these are opaque black and opaque white.
  in->WritePixel(0, 0, 0xFF000000);
  in->WritePixel(1, 0, 0xFFFFFFFF);
  Ref<TTexture> t = CreateTexture(0, 0);
  t->SetPixels(in);
  t->SetFilter(TEXFILTER_PIXEL);
  t->Clamp(1, 0, 1);
  // Uses a value other than 1 where the driver allows it, so the anisotropy check has something to
  // tell apart.
  if (MaxAFilter() >= 2) AFilter(2);

  // Something else changes the GL object behind the texture's back on unit 3.
  glActiveTextureARB(GL_TEXTURE3_ARB);
  glBindTexture(GL_TEXTURE_2D, GLuint(t->index()));
  // Each parameter from here on is set to something other than what the texture asks for, so one
  // that the bind fails to send again is noticed.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_REPEAT);
  // Must differ from the current setting: 1 when anisotropy is on, 2 when it is off.
  const GLint behindBack = AFilterEnabled > 1.0f ? 1 : 2;
  if (AFilterSupported()) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, behindBack);
  // Leaves unit 3 empty, so the binding found there later must come from BindTexture.
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTextureARB(GL_TEXTURE0_ARB);

  BindTexture(t, 3);
  GLint unit = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &unit);
  EXPECT_EQ(unit, GL_TEXTURE0_ARB);
  // BindTexture has gone back to unit 0, so the checks must select unit 3 themselves.
  glActiveTextureARB(GL_TEXTURE3_ARB);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, t->index());
  const struct {
    GLenum name;
    // Clamp(1, 0, 1) clamps S and R and leaves T repeating; the pixel filter means nearest for
    // both minifying and magnifying.
    GLint expected;
  } params[] = {{GL_TEXTURE_MIN_FILTER, GL_NEAREST}, {GL_TEXTURE_MAG_FILTER, GL_NEAREST},
                {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE}, {GL_TEXTURE_WRAP_T, GL_REPEAT},
                {GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE}};
  for (const auto& p : params) {
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, p.name, &v);
    EXPECT_EQ(v, p.expected) << std::hex << p.name;
  }
  if (AFilterSupported()) {
    GLint a = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &a);
    EXPECT_EQ(a, GLint(AFilterEnabled));
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  // Back to unit 0, where the drawing below samples.
  glActiveTextureARB(GL_TEXTURE0_ARB);

  // The same by pixels on unit 0: linear magnification set behind its back
  // is replaced by the texture's own nearest filter at the bind.
  AFilter(1);
  glBindTexture(GL_TEXTURE_2D, GLuint(t->index()));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  TestFramebuffer fb(4, 1);
  BindTexture(t, 0);
  DrawTextured();
  BindTexture(nullptr, 0);
  // Pixel centres fall at 0.125, 0.375, 0.625 and 0.875 of the width. With linear filtering the
  // middle two would be about 64 and 191 instead of 0 and 255.
  const uint32_t expected[4] = {0x000000FF, 0x000000FF, 0xFFFFFFFF, 0xFFFFFFFF};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(fb.Pixel(x, 0), expected[x]) << x;
}

TEST_F(TextureTest, SamplerNamedTexture2ReadsUnit2) {
  Ref<TPixmap> red = CreatePixmap(4, 4, PF_RGBA8888);
  // Different colours on the two units make the pixel show which unit a sampler reads.
  red->ClearPixels(0xFFFF0000);
  Ref<TPixmap> green = CreatePixmap(4, 4, PF_RGBA8888);
  green->ClearPixels(0xFF00FF00);
  Ref<TTexture> a = CreateTexture(0, 0);
  a->SetPixels(red);
  Ref<TTexture> b = CreateTexture(0, 0);
  b->SetPixels(green);
  BindTexture(a, 0);
  BindTexture(b, 2);
  TestFramebuffer fb(4, 4);
  DrawTextured("texture2");
  EXPECT_EQ(fb.Pixel(1, 1), 0x00FF00FFu);
  // The bindings are unchanged and only the sampler's name differs, so red here and green above
  // depend on the name alone.
  DrawTextured("texture0");
  EXPECT_EQ(fb.Pixel(1, 1), 0xFF0000FFu);
  BindTexture(nullptr, 2);
  BindTexture(nullptr, 0);
}

TEST_F(TextureTest, SaveChoosesTheWriterByExtension) {
  Ref<TTexture> t = CreateTexture(0, 0);
  Ref<TPixmap> in = Pattern(4, 4, PF_RGBA8888);
  t->SetPixels(in);
  EXPECT_EQ(SaveTexture(t, dir + "/t.png"), 1);
  Ref<TPixmap> png = LoadPixmap(dir + "/t.png");
  // PNG loses nothing, so every pixel including alpha must return unchanged.
  ASSERT_TRUE(png);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(png->ReadPixel(x, y), in->ReadPixel(x, y));
  // An extension in capitals picks the same writer as one in small letters.
  EXPECT_EQ(t->Save(dir + "/t.DDS"), 1);
  std::ifstream dds(dir + "/t.DDS", std::ios::binary);
  char magic[4] = {};
  dds.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "DDS ");
  // Only success is checked for these, as JPEG changes pixel values.
  for (const char* ext : {"tga", "bmp", "jpg"}) EXPECT_EQ(t->Save(dir + "/t." + ext), 1) << ext;
  EXPECT_TRUE(LoadPixmap(dir + "/t.tga"));
  // An unknown extension and a missing one both return 0.
  EXPECT_EQ(t->Save(dir + "/t.gif"), 0);
  EXPECT_EQ(t->Save(dir + "/t"), 0);
}

TEST_F(TextureTest, LoadedTexturesAreCachedUntilOnlyTheCacheHoldsThem) {
  Ref<TPixmap> in = Pattern(4, 4, PF_RGB888);
  ASSERT_EQ(SavePixmapPNG(in, dir + "/brick.png"), 1);
  ASSERT_EQ(SavePixmapPNG(in, dir + "/upper.PNG"), 1);
  // The file exists, so the refusal below is about the extension and not about the path.
  WriteTextFile(dir + "/photo.jpeg", "not read");
  LogCapture log;
  Ref<TTexture> a = LoadTexture(dir + "/brick.png");
  ASSERT_TRUE(a);
  // Another spelling of the name finds the same cached object instead of loading again.
  EXPECT_EQ(LoadTexture(dir + "/BRICK.png"), a.Get());
  const std::string key = dir + "/brick.png";
  EXPECT_EQ(a->name, key);
  EXPECT_GT(a->time, 0);
  EXPECT_EQ(log.Count("Loading texture \"" + key + "\"..."), 1);
  EXPECT_EQ(TTexture::Find(dir + "/Brick.PNG"), a.Get());

  EXPECT_TRUE(LoadTexture(dir + "/upper.PNG"));
  // Asking quietly does not hide this problem: the warning about a missing loader is still
  // expected once.
  EXPECT_EQ(LoadTexture(dir + "/photo.jpeg", LOADTEXTURE_QUIET), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load texture \"" + dir +
                      "/photo.jpeg\": No loader available for extension."), 1);
  EXPECT_EQ(LoadTexture(dir + "/none.png"), nullptr);
  EXPECT_EQ(LoadTexture(dir + "/none.png", LOADTEXTURE_QUIET), nullptr);
  // Of the two attempts on the absent file, the quiet one stays silent, so the count is one.
  EXPECT_EQ(log.Count("Warning: Failed to load texture \"" + dir + "/none.png\": Path not found."), 1);
  // Has the first bytes of a PNG signature but no valid content, so the reader is chosen by
  // extension and then fails.
  WriteTextFile(dir + "/broken.png", "\x89PNG but not really");
  EXPECT_EQ(LoadTexture(dir + "/broken.png"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load texture \"" + dir + "/broken.png\"."), 1);

  RegisterAbstractPath(dir);
  EXPECT_EQ(LoadTexture("abstract::Brick.png"), a.Get()) << "one cache key for every name of a file";
  ClearAbstractPaths();

  // Released by its last user, it goes at the next texture creation.
  a = nullptr;
  // Letting go of the last outside reference does not delete the texture; the cache still has it
  // until a sweep runs.
  EXPECT_TRUE(TTexture::Find(key));
  // Creating any texture runs the sweep, which finds brick.png held by the cache alone.
  Ref<TTexture> other = CreateTexture(0, 0);
  EXPECT_EQ(log.Count("Deleting texture \"" + key + "\"."), 1);
  EXPECT_FALSE(TTexture::Find(key));
  a = LoadTexture(key);
  // The count rises to two, which proves that the file was really read again.
  EXPECT_EQ(log.Count("Loading texture \"" + key + "\"..."), 2);
}

// What a load hands out is the caller's to keep: the sweep of the next load
// leaves it alone, and its pixels are still there.
TEST_F(TextureTest, AHeldTextureOutlivesTheSweepOfTheNextLoad) {
  Ref<TPixmap> in = Pattern(4, 4, PF_RGBA8888);
  ASSERT_EQ(SavePixmapPNG(in, dir + "/held.png"), 1);
  ASSERT_EQ(SavePixmapPNG(in, dir + "/next.png"), 1);
  auto held = LoadTexture(dir + "/held.png");
  ASSERT_TRUE(held);
  // The result is dropped at once, which makes next.png the one the following sweep may remove.
  ASSERT_TRUE(LoadTexture(dir + "/next.png"));
  ASSERT_TRUE(CreateTexture(2, 2));  // sweeps next.png, never the held texture
  EXPECT_EQ(TTexture::Find(dir + "/held.png"), held);
  EXPECT_EQ(TTexture::Find(dir + "/next.png"), nullptr);
  // Reading pixels shows that the GL storage is alive too, not just the cache entry.
  Ref<TPixmap> out = held->GetPixels(0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->ReadPixel(1, 2), in->ReadPixel(1, 2));
  EXPECT_EQ(TextureWidth(held), 4);
}

TEST_F(TextureTest, DdsLevelsSampleBackAsWritten) {
  // 4 x 4 blocks of colours (and alphas) that the block formats keep exactly.
  const uint32_t colours[4] = {0xFFFF0000, 0x8800FF00, 0x440000FF, 0xFFFFFFFF};
  Ref<TPixmap> in = CreatePixmap(16, 16, PF_RGBA8888);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) in->WritePixel(x, y, colours[(x / 4 + y / 4) % 4]);
  // Ties an EncodeDDS format to whether it keeps alpha and to the internal format GL should
  // report.
  struct Case { int format; bool alpha; GLint internal; };
  for (Case c : {Case{1, false, GL_COMPRESSED_RGB_S3TC_DXT1_EXT}, Case{3, true, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT},
                 Case{5, true, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT}, Case{0, false, GL_RGB}}) {
    std::string path = dir + "/f" + std::to_string(c.format) + ".dds";
    // The last argument 1 writes the mip levels, without which the loader would fall back to pixel
    // filtering.
    WriteBytes(path, EncodeDDS(in, c.format, 1));
    Ref<TTexture> t = LoadTexture(path);
    ASSERT_TRUE(t) << c.format;
    EXPECT_EQ(t->Width(0), 16);
    EXPECT_EQ(t->Format(0), c.internal) << c.format;
    EXPECT_EQ(t->filter, TEXFILTER_MIPMAP);
    TestFramebuffer fb(16, 16);
    BindTexture(t, 0);
    DrawTextured();
    BindTexture(nullptr, 0);
    // Steps of 3 visit x = 0, 3, 6, 9, 12 and 15, which touches every block column and row without
    // reading all 256 pixels.
    for (int y = 0; y < 16; y += 3)
      for (int x = 0; x < 16; x += 3) {
        uint32_t want = in->ReadPixel(x, y);
        // Formats without alpha sample as opaque, although two of the source colours are half or
        // mostly transparent.
        if (!c.alpha) want |= 0xFF000000;
        ASSERT_EQ(ARGB(fb, x, y), want) << "format " << c.format << " at " << x << "," << y;
      }
  }
}

TEST_F(TextureTest, DdsWithOneLevelIsPixelFiltered) {
  Ref<TPixmap> in = Pattern(8, 8, PF_RGBA8888);
  // The 0 at the end writes the top level alone.
  WriteBytes(dir + "/flat.dds", EncodeDDS(in, 5, 0));
  LogCapture log;
  Ref<TTexture> t = LoadTexture(dir + "/flat.dds");
  ASSERT_TRUE(t);
  // A mipmap filter on a texture without its levels would be incomplete in GL and sample as black,
  // so the loader chooses the pixel filter and warns.
  EXPECT_EQ(t->filter, TEXFILTER_PIXEL);
  EXPECT_EQ(log.Count("Warning: Texture contains no mipmaps."), 1);

  std::vector<uint8_t> cut = EncodeDDS(in, 5, 1);
  // Removes more than one 16-byte DXT5 block, so the data ends before the last levels that the
  // header announces.
  cut.resize(cut.size() - 20);
  WriteBytes(dir + "/cut.dds", cut);
  EXPECT_EQ(LoadTexture(dir + "/cut.dds"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load texture \"" + dir + "/cut.dds\"."), 1);
}

TEST_F(TextureTest, DdsCubeMapFacesSampleBackInOrder) {
  // Six one-colour faces, joined from six 2-D files into one cube-map file.
  const uint32_t faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  std::vector<uint8_t> file = CubeMapDds(faces);
  WriteBytes(dir + "/sky.dds", file);

  Ref<TTexture> cube = LoadTexture(dir + "/sky.dds");
  ASSERT_TRUE(cube);
  EXPECT_EQ(cube->target(), GL_TEXTURE_CUBE_MAP);
  Ref<TShader> s(new TShader);
  s->vertSource = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = gl_Vertex; }\n";
  s->fragSource = "uniform samplerCube texture0;\n"
                  "void main() { gl_FragColor = textureCube(texture0, gl_TexCoord[0].xyz); }\n";
  TestFramebuffer fb(6, 1);
  BindTexture(cube, 0);
  SetShader(s);
  // One direction for each face in the order of the file: +X, -X, +Y, -Y, +Z, -Z.
  const float dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  glBegin(GL_QUADS);
  for (int f = 0; f < 6; ++f) {
    // Clip space is 2 wide and the target has 6 pixels, so a strip of 1/3 covers exactly one
    // pixel. Face 2 runs from -1/3 to 0, which is pixel 2.
    float x0 = -1 + f / 3.0f, x1 = x0 + 1 / 3.0f;
    // Set once per quad, so all four corners look along the same axis and the whole pixel samples
    // the middle of that face.
    glTexCoord3fv(dirs[f]);
    glVertex2f(x0, -1);
    glVertex2f(x1, -1);
    glVertex2f(x1, 1);
    glVertex2f(x0, 1);
  }
  glEnd();
  SetShader(nullptr);
  BindTexture(nullptr, 0);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(ARGB(fb, f, 0), faces[f]) << "face " << f;

  // A file missing the -Y face is refused.
  uint32_t noNegY = 0x200 | (0xFC00 & ~0x2000u);
  // Offset 112 is the second capability field of the DDS header, counting the four magic bytes. It
  // holds the cube-map flag and one bit per face, so clearing 0x2000 gives 0xDE00, a cube map
  // without -Y.
  std::memcpy(file.data() + 112, &noNegY, 4);
  WriteBytes(dir + "/holes.dds", file);
  EXPECT_EQ(LoadTexture(dir + "/holes.dds", LOADTEXTURE_QUIET), nullptr);

  // Faces that are not square, or larger than the driver's cube-map limit,
  // are refused before GL sees them (GL would queue an error instead).
  std::vector<uint8_t> oblong = CubeMapDds(faces, 8, 4);
  WriteBytes(dir + "/oblong.dds", oblong);
  EXPECT_EQ(LoadTexture(dir + "/oblong.dds", LOADTEXTURE_QUIET), nullptr);
  // An empty error queue shows that the sizes were checked before any GL call was made with them.
  EXPECT_EQ(DrainGLErrors(), "");

  // Lowers just the cube-map limit to 4 and passes other queries on to the real driver.
  class SmallCubeDriver : public TGLDriver {
  public:
    int32_t Integer(GLenum pname) override {
      return pname == GL_MAX_CUBE_MAP_TEXTURE_SIZE ? 4 : TGLDriver::Integer(pname);
    }
  } smallCubes;
  SetGLDriver(&smallCubes);
  // The sky texture is still held by cube, so without this the load would be answered from the
  // cache and the limit would not be consulted.
  ClearTextureCache();
  EXPECT_EQ(LoadTexture(dir + "/sky.dds", LOADTEXTURE_QUIET), nullptr);
  SetGLDriver(nullptr);
  // The same file loads once the real limit is back, so the small limit was the cause and the
  // refusal was not remembered.
  EXPECT_TRUE(LoadTexture(dir + "/sky.dds", LOADTEXTURE_QUIET));
}

TEST_F(TextureTest, GeneratedMipmapsAndAttachedBuffersGoWithTheTexture) {
  Ref<TTexture> t = CreateTexture(8, 8);
  t->GenMipmaps();
  t->Bind(0);
  GLint w = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &w);
  // Level 1 of an 8 x 8 texture is 4 wide; before GenMipmaps this level need not exist.
  EXPECT_EQ(w, 4);
  if (MaxAFilter() >= 2) {
    AFilter(2);
    t->Bind(0);
    GLint a = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &a);
    EXPECT_EQ(a, 2);
  }
  GLuint fbo = 0, rbo = 0;
  // A generated name becomes an object only when first bound. Without the binds below, the checks
  // at the end would pass even if nothing had been deleted.
  glGenFramebuffersEXT(1, &fbo);
  glGenRenderbuffersEXT(1, &rbo);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, rbo);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
  // Stored in these slots the buffers belong to the texture, which must delete them with itself.
  // Slots 5 and 0 show that the first one is not a special case.
  t->framebuffer[5] = int32_t(fbo);
  t->renderbuffer[0] = int32_t(rbo);
  // Saved now because the object is gone after the next line.
  GLuint name = GLuint(t->index());
  t = nullptr;
  EXPECT_EQ(glIsTexture(name), GL_FALSE);
  EXPECT_EQ(glIsFramebufferEXT(fbo), GL_FALSE);
  EXPECT_EQ(glIsRenderbufferEXT(rbo), GL_FALSE);
}

// A texture is refused from the image file's header when it is larger than a
// texture may be (sides above the GL maximum, pixels above the budget), even
// when the file is honest: nothing of its size is allocated.
TEST_F(TextureTest, ImageTexturesBeyondTheBudgetAreRefusedFromTheirHeader) {
  // An honest 1-bit palette PNG of 16384 x 16384 pixels, 33 KB of file.
  {
    // Each row is one filter byte plus 16384 / 8 = 2048 bytes of pixels, so the rows take about
    // 33.6 MB unpacked. All zeros pack down to a small file.
    std::vector<uint8_t> raw(size_t(16384) * (1 + 16384 / 8), 0);
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9), Z_OK);
    packed.resize(packedSize);
    // Bit depth 1 with colour type 3, a palette image, which is why the PLTE chunk with two
    // colours has to come before the data.
    std::vector<uint8_t> png = PngHeaderOnly(16384, 16384, 0, 1, 3);
    AppendChunk(png, "PLTE", {0, 0, 0, 255, 255, 255});
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", {});
    WriteBytes(dir + "/palette.png", png);
  }
  // A run-length TGA of 8192 x 4096 (2^25 pixels) in 1 MB.
  {
    // An 18-byte header: type 10 is run-length true colour. The low bytes of both sizes stay 0, as
    // 8192 and 4096 are multiples of 256, and the depth is 24 bits.
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 10;
    tga[13] = 8192 >> 8;
    tga[15] = 4096 >> 8;
    tga[16] = 24;
    // The byte 0xFF starts a run of 128 pixels and three colour bytes follow, so 262144 packets of
    // 4 bytes make the 1 MB.
    for (int i = 0; i < 8192 * 4096 / 128; ++i) tga.insert(tga.end(), {0xFF, 1, 2, 3});
    WriteBytes(dir + "/wide.tga", tga);
  }
  // A DXT1 DDS of 8192 x 4096 (2^25 pixels, 16 MB of blocks): DDS textures
  // keep to the same pixel budget.
  {
    std::vector<uint8_t> dds = EncodeDDS(CreatePixmap(4, 4, PF_RGBA8888), 1, 0);
    // Keeps just the valid 128-byte header of a tiny image. Its height at offset 12 and width at
    // offset 16 are then replaced.
    dds.resize(128);
    const uint32_t height = 4096, width = 8192;
    std::memcpy(dds.data() + 12, &height, 4);
    std::memcpy(dds.data() + 16, &width, 4);
    // DXT1 stores a 4 x 4 block in 8 bytes, so 2048 * 1024 blocks give the full 16 MB, and the
    // file is not refused for being short.
    dds.resize(128 + size_t(width / 4) * (height / 4) * 8, 0);
    WriteBytes(dir + "/wide.dds", dds);
    // At the budget: 4096 x 4096.
    std::memcpy(dds.data() + 16, &height, 4);
    // The width is now 4096 as well: 2^24 pixels in 8 MB of blocks, which must still load.
    dds.resize(128 + size_t(height / 4) * (height / 4) * 8);
    WriteBytes(dir + "/square.dds", dds);
  }
  // One pixel wider than the GL maximum.
  const int maxSize = MaxTextureSize();
  // When the GL limit reaches the pixel map limit, a source image one pixel too wide cannot be
  // made, so that case is left out.
  const bool wideFits = maxSize < kMaxPixmapSide;
  if (wideFits) {
    ASSERT_EQ(SavePixmapPNG(CreatePixmap(maxSize + 1, 1, PF_I8), dir + "/long.png"), 1);
  }
  // A texture at the side and pixel limits still loads.
  ASSERT_EQ(SavePixmapPNG(CreatePixmap(std::min(maxSize, 4096), 4, PF_I8), dir + "/edge.png"), 1);

  struct Case {
    std::string name;
    std::string why;  // the reader's warning; a DDS reader refuses a size silently
  };
  const Case cases[] = {{"palette.png", "Warning: Failed to read PNG image: image too large"},
                        {"wide.tga", "Warning: Failed to read TGA image: image too large"},
                        {"long.png", "Warning: Failed to read PNG image: image too large"},
                        {"wide.dds", ""}};
  for (const Case& c : cases) {
    if (c.name == "long.png" && !wideFits) continue;
    SCOPED_TRACE(c.name);
    LogCapture log;
    // The peak has to restart for each case, or a large allocation from building the files would
    // count against the load.
    AllocCounter::ResetPeakLive();
    const int64_t before = AllocCounter::Live();
    EXPECT_FALSE(LoadTexture(dir + "/" + c.name));
    // 8 MB is less than any of the decoded images would need. The blocks of wide.dds alone are 16
    // MB, so that file may not be read whole either.
    EXPECT_LT(AllocCounter::PeakLive() - before, int64_t(8) << 20);
    const std::string failed = "Warning: Failed to load texture \"" + dir + "/" + c.name + "\".";
    std::vector<std::string> warnings;
    // Drops ordinary progress lines, then compares the complete list: the reader's reason comes
    // first and the loader's general warning second, with nothing else.
    for (const std::string& line : log.lines)
      if (line.rfind("Warning: ", 0) == 0) warnings.push_back(line);
    std::vector<std::string> expected{failed};
    if (!c.why.empty()) expected.insert(expected.begin(), c.why);
    EXPECT_EQ(warnings, expected) << log.Text();
  }
  Ref<TTexture> edge = LoadTexture(dir + "/edge.png");
  ASSERT_TRUE(edge);
  EXPECT_EQ(TextureWidth(edge), std::min(maxSize, 4096));
  // A driver with a smaller limit would rightly refuse the square texture.
  if (maxSize >= 4096) {
    Ref<TTexture> square = LoadTexture(dir + "/square.dds");
    ASSERT_TRUE(square);
    EXPECT_EQ(TextureWidth(square), 4096);
  }
}

// Asked for quietly, a texture that is not there says nothing, as a loose
// file or as an archive entry; asked for plainly, it says one thing.
TEST_F(TextureTest, AQuietTextureIsQuietWhereverItIsLookedFor) {
  Ref<TPixmap> in = Pattern(4, 4, PF_RGB888);
  const std::vector<uint8_t> png = EncodePNG(in);
  // The archive holds wall.png alone, so walldot3.png is absent in all three places tried below.
  ASSERT_TRUE(WriteZip(dir + "/textures.pak", {{"wall.png", std::string(png.begin(), png.end())}}));
  RegisterAbstractPath(dir);
  const std::string pak = "zip::" + dir + "/textures.pak//";
  for (const std::string& path : {pak + "walldot3.png", dir + "/walldot3.png", std::string("abstract::walldot3.png")}) {
    SCOPED_TRACE(path);
    LogCapture log;
    EXPECT_FALSE(LoadTexture(path, LOADTEXTURE_QUIET));
    // Looks for warnings only; a progress line is allowed even when the load is quiet.
    for (const std::string& line : log.lines) EXPECT_NE(line.rfind("Warning: ", 0), 0u) << line;
  }
  LogCapture log;
  EXPECT_FALSE(LoadTexture(pak + "walldot3.png"));
  // The whole log is compared, so a second warning from the archive code would fail the test.
  EXPECT_EQ(log.Text(), "Loading texture \"" + pak + "walldot3.png\"...\n"
                        "Warning: Failed to load texture \"" + pak + "walldot3.png\".\n");
  // The image material that looks for the normal map beside its image.
  InitMaterialLoaders();
  // Lets the material find its shaders by abstract name.
  RegisterAbstractPath(ShaderAssetDir());
  LogCapture materialLog;
  // wall.png exists only inside textures.pak, so the abstract name has to lead into the archive.
  Ref<TMaterial> m = LoadMaterial("abstract::wall.png");
  ASSERT_TRUE(m);
  EXPECT_FALSE(materialLog.HasPrefix("Warning: ")) << materialLog.Text();
  ClearMaterialCache();
  ClearAbstractPaths();
}

// Every spelling of an image or material file, loose or in an archive, loads
// once and shares the one cache entry keyed by the canonical path that
// AbstractPath gives it.
TEST_F(TextureTest, EverySpellingOfAFileSharesOneCacheEntryUnderItsCanonicalPath) {
  // Materials have to be set up before the second half of the test loads any.
  InitMaterialLoaders();
  const std::vector<uint8_t> png = EncodePNG(Pattern(4, 4, PF_RGB888));
  ASSERT_TRUE(CreateDir(dir + "/Loose"));
  WriteBytes(dir + "/Loose/Wood.PNG", png);
  WriteTextFile(dir + "/Loose/Wood.MAT", "surface=wood\n");
  ASSERT_TRUE(WriteZip(dir + "/Data.PAK", {{"Images/Bark.PNG", std::string(png.begin(), png.end())},
                                           {"Images/Bark.MAT", "surface=bark\n"}}));
  RegisterAbstractPath(dir);
  // Builds one list per file. The variants change letter case, use backslashes, add a ./ step and
  // write the zip prefix in capitals; the first entry is the abstract name that supplies the key.
  const auto spellings = [&](const std::string& ext) -> std::vector<std::vector<std::string>> {
    return {{"abstract::wood." + ext, "Abstract::WOOD." + UpperAscii(ext), dir + "/Loose/Wood." + UpperAscii(ext),
             dir + "/loose\\./wood." + ext},
            {"abstract::bark." + ext, "zip::" + dir + "/Data.PAK//Images/Bark." + UpperAscii(ext),
             "ZIP::" + dir + "/data.pak\\\\images\\bark." + ext}};
  };
  LogCapture log;
  const auto expectOneEntryPerFile = [&](const std::string& kind, const std::string& ext, auto load) {
    for (const auto& names : spellings(ext)) {
      const std::string key = AbstractPath(names[0]);
      // Held until the end of the loop body, so no sweep can remove the entry while the other
      // spellings are tried.
      auto first = load(names[0]);
      ASSERT_TRUE(first) << key;
      EXPECT_EQ(first->name, key);
      // Resolving a canonical path must give it back unchanged, or loading by key would create a
      // second entry.
      EXPECT_EQ(AbstractPath(key), key);
      for (const std::string& name : names) EXPECT_EQ(load(name), first.Get()) << name;
      // All spellings together may cause one load; comparing pointers alone would not show a
      // reload that replaced the object.
      EXPECT_EQ(log.Count("Loading " + kind + " \"" + key + "\"..."), 1);
    }
  };
  // The lambda lets LoadTexture's default flags apply, which a plain function pointer would lose.
  expectOneEntryPerFile("texture", "png", [](const std::string& p) { return LoadTexture(p); });
  expectOneEntryPerFile("material", "mat", [](const std::string& p) { return LoadMaterial(p); });
  // This fixture's TearDown clears textures and shaders, so materials and registered paths are
  // cleared here.
  ClearMaterialCache();
  ClearAbstractPaths();
}
