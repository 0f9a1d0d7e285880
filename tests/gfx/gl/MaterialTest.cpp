/*
 * Loads materials from .mat and image files that each test writes into a folder of its own, then
 * checks the fields, the shaders picked, the cache and the log lines. The later tests need no
 * files: they build a material in code, call Enable and Disable, and read the GL state back around
 * them. Caches, search paths, the log and the GL driver are shared by the process, so the fixture
 * sets them up before a test and empties or resets them afterwards. A test that wants another
 * driver must install it before it creates or loads a material.
 */
#include <gtest/gtest.h>

#include <functional>

#include "GLTest.h"
#include "RenderTestUtil.h"
#include "core/AppLog.h"
#include "core/Map.h"
#include "gfx/ImageCodecs.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Pixmap.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "resources/AbstractStream.h"

namespace {

class MaterialTest : public GLTest {
protected:
  // The folder is named after the running test, in lower case, so files of one test are not found
  // by another. Registering the shader folder lets abstract:: shader names resolve.
  void SetUp() override {
    ResetAppLog();
    InitMaterialLoaders();
    dir = TestDir(LowerAscii(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    RegisterAbstractPath(ShaderAssetDir());
  }
  void TearDown() override {
    // A test may leave a driver installed that lived on its own stack, so it is taken out before
    // clearing the caches.
    SetGLDriver(nullptr);
    ClearMaterialCache();
    ClearShaderCache();
    ClearTextureCache();
    ClearAbstractPaths();
    GLTest::TearDown();
  }
  // Writes a w x h PNG of one colour (with alpha when asked).
  void WritePng(const std::string& name, bool alpha = false) {
    // The size is fixed at 4 x 4, which the held-material test reads back as its texture width.
    Ref<TPixmap> p = CreatePixmap(4, 4, alpha ? PF_RGBA8888 : PF_RGB888);
    p->ClearPixels(0x80FF8040);
    // A failed ASSERT leaves only this helper; the test is marked failed but runs on.
    ASSERT_EQ(SavePixmapPNG(p, dir + "/" + name), 1);
  }
  // Writes a .mat file and loads it.
  Ref<TMaterial> LoadMat(const std::string& text) {
    WriteTextFile(dir + "/test.mat", text);
    // Successive calls reuse the same path, so a cached material could be handed back in place of
    // the new text.
    ClearMaterialCache();
    return LoadMaterial(dir + "/test.mat");
  }
  // Gives the file name of a shader's vertex or fragment path, or "" for no shader. Without a
  // slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is returned.
  static std::string Base(TShader* s, bool frag) {
    if (!s) return "";
    std::string p = frag ? s->fragpath : s->vertpath;
    return p.substr(p.find_last_of('/') + 1);
  }
  std::string dir;
};

// Plays a device with few texture units.
class FourUnitDriver : public TGLDriver {
public:
  int32_t Integer(GLenum pname) override {
    // Only this limit is faked; the other questions go to the real device, so the rest of the GL
    // setup behaves as usual.
    if (pname == GL_MAX_TEXTURE_IMAGE_UNITS_ARB) return 4;
    return TGLDriver::Integer(pname);
  }
};

TEST_F(MaterialTest, NewMaterialHasTheDefaults) {
  Ref<TMaterial> m = CreateMaterial();
  EXPECT_EQ(m->Slots(), glMaxTextureUnits());
  // A key that was not set gives the caller's fallback.
  EXPECT_EQ(GetMaterialKey(m, "anything", "fallback"), "fallback");
  EXPECT_EQ(m->depthmask, 1);
  EXPECT_EQ(m->depthtest, 1);
  EXPECT_EQ(m->cullface, 1);
  EXPECT_EQ(m->color, (TVec4{1, 1, 1, 1}));
  EXPECT_EQ(m->collisionType, -1);
  SetMaterialKey(m, "surface", "metal");
  // Storing an empty value counts as not set: the fallback "stone" comes back, neither "metal" nor
  // "".
  SetMaterialKey(m, "surface", "");
  EXPECT_EQ(GetMaterialKey(m, "surface", "stone"), "stone");
  // A colour of three parts gets alpha 1.
  SetMaterialColor(m, TVec3{0.5f, 0.5f, 0.5f});
  EXPECT_EQ(m->color, (TVec4{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(GetMaterialTexture(m, m->Slots()), nullptr);  // outside the slots
}

TEST_F(MaterialTest, MatFileKeysSetTheMaterial) {
  WritePng("brick.png");
  // This file lies beside brick.png in every case, yet the first case still expects mesh_diffuse.
  // A .mat file gets the bump map shader by naming texture1 itself, while loading an image
  // directly finds its dot3 neighbour.
  WritePng("brickdot3.png");
  RegisterAbstractPath(dir);
  // One material text and the checks to run on what it loads to. The checks are std::function
  // because some of them capture dir through the fixture.
  struct Case {
    const char* text;
    std::function<void(TMaterial*)> check;
  };
  // Several rows pin down how odd values are read. blend=0 after blend=light does not undo it,
  // though blend=none gives 0. A colour needs three numbers, so 1,0 leaves the default white, a
  // missing alpha becomes 1, and a fifth number is dropped. A short clamp list is filled up with
  // 0, so 1,1 gives {1, 1, 0}.
  const Case cases[] = {
      {"TEXTURE0 = \"abstract::brick.png\" // the wall\n",
       [&](TMaterial* m) {
         // This ASSERT leaves only the lambda, which is enough to keep the next line from using a
         // null texture.
         ASSERT_TRUE(m->texture[0]);
         // The key is matched in any letter case, and the quotes and the trailing note are not
         // part of the value.
         EXPECT_EQ(m->texture[0]->name, dir + "/brick.png");
         EXPECT_EQ(Base(m->shader, false), "mesh_diffuse.vert");
         EXPECT_EQ(Base(m->shader, true), "mesh_diffuse.frag");
       }},
      {"texture0=abstract::brick.png\ntexture1=abstract::brickdot3.png\n",
       [](TMaterial* m) {
         // A second texture in slot 1 is what moves the default rule from mesh_diffuse to the bump
         // map pair.
         EXPECT_EQ(Base(m->shader, false), "mesh_diffuse_bumpmap.vert");
         EXPECT_EQ(Base(m->shader, true), "mesh_diffuse_bumpmap.frag");
       }},
      {"surface=Metal\n", [](TMaterial* m) {
         // Without any texture no default shader is chosen. The value keeps its capital letter.
         EXPECT_EQ(m->shader, nullptr);
         EXPECT_EQ(GetMaterialKey(m, "surface"), "Metal");
       }},
      {"Gloss = zip::shiny.pak//maps/gloss.dds\nlabel = \"a // b\" // note\n",
       [](TMaterial* m) {
         // The // inside the zip path and the one between quotes belong to the value; only the one
         // after the closing quote starts a note. The key written as Gloss is found as gloss.
         EXPECT_EQ(GetMaterialKey(m, "gloss"), "zip::shiny.pak//maps/gloss.dds");
         EXPECT_EQ(GetMaterialKey(m, "label"), "a // b");
       }},
      {"blend=Mod2X\n", [](TMaterial* m) { EXPECT_EQ(m->blendmode, BLEND_MOD2X); }},
      {"blend=light\nblend=0\n", [](TMaterial* m) { EXPECT_EQ(m->blendmode, BLEND_LIGHT); }},
      {"blend=none\n", [](TMaterial* m) { EXPECT_EQ(m->blendmode, 0); }},
      {"color=1,0,0\n", [](TMaterial* m) { EXPECT_EQ(m->color, (TVec4{1, 0, 0, 1})); }},
      {"color=1,0\n", [](TMaterial* m) { EXPECT_EQ(m->color, (TVec4{1, 1, 1, 1})); }},
      {"color=0.5, 0.25, 0, 0.75, 9\n", [](TMaterial* m) { EXPECT_EQ(m->color, (TVec4{0.5f, 0.25f, 0, 0.75f})); }},
      {"clamp2=1,1\n",
       [](TMaterial* m) { EXPECT_EQ(m->clampMode[2], (std::array<int32_t, 3>{1, 1, 0})); }},
      {"depthmask=0\ncullface=$0\nalphatest=%1\ncollisiontype=-3\nzsort=yes\nlighting=0\n"
       "castshadows=0\nusenormals=0\ninvisible=1\noverlay=1\ndepthtest=0\ndepthtest=1\n",
       [](TMaterial* m) {
         EXPECT_EQ(m->depthmask, 0);
         // $0 is read as 0 and %1 as 1, so number prefixes are accepted.
         EXPECT_EQ(m->cullface, 0);
         EXPECT_EQ(m->alphatest, 1);
         EXPECT_EQ(m->collisionType, -3);
         // The word yes is not a number and leaves zsort at 0.
         EXPECT_EQ(m->zsort, 0);
         EXPECT_EQ(m->lighting, 0);
         EXPECT_EQ(m->castshadows, 0);
         EXPECT_EQ(m->usenormals, 0);
         EXPECT_EQ(m->invisible, 1);
         EXPECT_EQ(m->overlay, 1);
         EXPECT_EQ(m->depthtest, 1);  // the last value wins
       }},
      {"normalmask=0\ncolormask2=0\n", [](TMaterial* m) {
         // The two keys clear entries 1 and 3. The digit in colormask2 is therefore not the array
         // index, since entry 2 stays at 1.
         EXPECT_EQ(m->colormask[0], 1);
         EXPECT_EQ(m->colormask[1], 0);
         EXPECT_EQ(m->colormask[2], 1);
         EXPECT_EQ(m->colormask[3], 0);
       }},
      {"no equals sign\n// texture0=abstract::brick.png\n\n", [](TMaterial* m) {
         // A line without an equals sign and a commented-out line both leave no trace, not even a
         // key.
         EXPECT_EQ(m->texture[0], nullptr);
         EXPECT_TRUE(m->keys.empty());
         EXPECT_EQ(m->shader, nullptr);
       }},
      // A path that does not resolve is tried beside the material file.
      {"texture0=abstract::elsewhere/brick.png\n", [&](TMaterial* m) {
         // The folder elsewhere does not exist, so only the file name brick.png is kept and looked
         // up next to test.mat.
         ASSERT_TRUE(m->texture[0]);
         EXPECT_EQ(m->texture[0]->name, dir + "/brick.png");
       }},
      {"texture0=abstract::brick.png\n"
       "shader=\"abstract::mesh_diffuse_bumpmap.vert\", abstract::mesh_diffuse_bumpmap_specular.frag\n"
       "shadowshader=abstract::query.vert\n",
       [](TMaterial* m) {
         // The value holds a vertex and a fragment path split at the comma, each with or without
         // quotes. It wins over the default rule, which would give mesh_diffuse for a lone
         // texture0.
         EXPECT_EQ(Base(m->shader, true), "mesh_diffuse_bumpmap_specular.frag");
         ASSERT_TRUE(m->shadowshader);
         EXPECT_EQ(Base(m->shadowshader, false), "query.vert");
         // A single path is taken as the vertex stage, and the fragment path stays empty.
         EXPECT_EQ(m->shadowshader->fragpath, "");
       }},
      // A shader that does not load falls back to the default rule.
      {"texture0=abstract::brick.png\nshader=abstract::missing.vert,abstract::missing.frag\n",
       [](TMaterial* m) { EXPECT_EQ(Base(m->shader, true), "mesh_diffuse.frag"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ResetAppLog();
    Ref<TMaterial> m = LoadMat(c.text);
    ASSERT_TRUE(m);
    // A fatal failure inside the check ends that check only; the loop goes on to the next case,
    // and the trace names the text at fault.
    c.check(m);
  }
}

TEST_F(MaterialTest, SlotDigitsBeyondTheDeviceAreIgnoredWithAWarning) {
  FourUnitDriver driver;
  // Installed before the load, because the material takes its number of slots from the device
  // limit.
  SetGLDriver(&driver);
  WritePng("brick.png");
  LogCapture log;
  // With four slots the valid digits are 0 to 3. texture7 and clamp9 each cost one warning, and
  // texture3, the highest valid slot, still loads after them.
  Ref<TMaterial> m = LoadMat("texture7=" + dir + "/brick.png\nclamp9=1,1,1\ntexture3=" + dir + "/brick.png\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Slots(), 4);
  EXPECT_TRUE(m->texture[3]);
  int warnings = 0;
  for (const std::string& l : log.lines) warnings += l.find("only 4 slots exist") != std::string::npos;
  EXPECT_EQ(warnings, 2);
}

TEST_F(MaterialTest, LoadMaterialCachesAndReports) {
  WriteTextFile(dir + "/wall.mat", "surface=stone\n");
  LogCapture log;
  Ref<TMaterial> a = LoadMaterial(dir + "/wall.mat");
  // The name differs only in case, so the cached object is returned and the loading line is not
  // logged a second time.
  Ref<TMaterial> b = LoadMaterial(dir + "/WALL.mat");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(MaterialName(a), dir + "/wall.mat");
  EXPECT_EQ(log.Count("Loading material \"" + dir + "/wall.mat\"..."), 1);

  EXPECT_EQ(LoadMaterial(""), nullptr);
  WriteTextFile(dir + "/odd.xyz", "x");
  // The quiet flag does not silence an unknown extension: the warning is still expected once.
  EXPECT_EQ(LoadMaterial(dir + "/odd.xyz", LOADMATERIAL_QUIET), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load material \"" + dir + "/odd.xyz\": No loader available for extension."), 1);
  // For a missing file the flag does silence the warning. The count of 1 below comes from the
  // second call, which is made without it.
  EXPECT_EQ(LoadMaterial(dir + "/none.mat", LOADMATERIAL_QUIET), nullptr);
  EXPECT_EQ(LoadMaterial(dir + "/none.mat"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load material \"" + dir + "/none.mat\": Path not found."), 1);

  // Once only the cache holds it, the next new material drops it.
  TMaterial* cached = a.Get();
  a = nullptr;
  b = nullptr;
  // A raw pointer adds no reference, so the 1 is the cache's own hold. The pointer must not be
  // used after the next CreateMaterial, which lets the object go.
  EXPECT_EQ(RefCount(cached), 1);
  Ref<TMaterial> fresh = CreateMaterial();
  EXPECT_EQ(TMaterial::Find(dir + "/wall.mat"), nullptr);
  EXPECT_EQ(log.Count("Freeing material \"" + dir + "/wall.mat\"."), 0);  // left the cache through Free
}

TEST_F(MaterialTest, AMaterialFileOfManyFailingLinesWarnsABoundedNumberOfTimes) {
  // Thousands of texture lines naming files that are not there (each name
  // twice), and lines addressing a slot the device lacks.
  std::string text;
  // 1500 is even, so lines i and i + 1500 name the same file for the same slot: missing0 goes to
  // slot 0 both times and missing1 to slot 1.
  for (int i = 0; i < 3000; ++i)
    text += "texture" + std::to_string(i % 2) + "=missing" + std::to_string(i % 1500) + ".png\n";
  for (int i = 0; i < 1000; ++i) text += "clamp9=1\n";
  text += "texture1=abstract::present.png\n";
  WriteTextFile(dir + "/many.mat", text);
  ASSERT_EQ(SavePixmapPNG(CreatePixmap(2, 2, PF_RGB888), dir + "/present.png"), 1);
  RegisterAbstractPath(dir);
  // With four slots clamp9 is out of range whatever the real device offers, so its 1000 lines are
  // certain to fail.
  FourUnitDriver driver;
  SetGLDriver(&driver);

  LogCapture log;
  Ref<TMaterial> m = LoadMaterial("abstract::many.mat");
  SetGLDriver(nullptr);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->texture[1]) << "a good line after the failing ones still loads";
  EXPECT_FALSE(m->texture[0]);
  // The first sixteen failing lines warn as ever (a texture twice: the name
  // and the name beside the file); the rest are counted once at the end.
  EXPECT_EQ(log.Count("Warning: Failed to load texture \"missing0.png\": Path not found."), 1);
  EXPECT_EQ(log.Count("Warning: Failed to load texture \"" + dir + "/missing0.png\": Path not found."), 1);
  // missing0 to missing15 use up the sixteen warnings, so missing16 is the first name left out.
  EXPECT_FALSE(log.Has("Warning: Failed to load texture \"missing16.png\": Path not found."));
  // 3000 texture lines and 1000 clamp lines fail, 4000 in all; less the 16 that warned, 3984
  // remain for the summary.
  EXPECT_EQ(log.Count("Warning: Material \"" + dir + "/many.mat\": 3984 more lines failed; their warnings are left out."), 1)
      << log.Text();
  int textureWarnings = 0;
  // rfind with position 0 can match only at the start of the line, so this is a starts-with test.
  for (const std::string& l : log.lines) textureWarnings += l.rfind("Warning: Failed to load texture", 0) == 0;
  // The first sixteen failing lines are all texture lines, and each warns for two paths, which
  // makes 32.
  EXPECT_EQ(textureWarnings, 16 * 2) << log.Text();
}

// What a load hands out is the caller's to keep: the sweep of the next load
// leaves it, its textures and its shader alone.
TEST_F(MaterialTest, AHeldMaterialOutlivesTheSweepOfTheNextLoad) {
  WritePng("stone.png");
  WriteTextFile(dir + "/held.mat", "texture0=stone.png\nzsort=1\n");
  WriteTextFile(dir + "/next.mat", "zsort=0\n");
  // Nothing else holds this material, so what is under test is the reference that LoadMaterial
  // itself returns.
  auto held = LoadMaterial(dir + "/held.mat");
  ASSERT_TRUE(held);
  // The returned reference dies with this statement, leaving next.mat held by the cache alone and
  // ready for the sweep below.
  ASSERT_TRUE(LoadMaterial(dir + "/next.mat"));
  ASSERT_TRUE(CreateMaterial());  // sweeps next.mat, never the held material
  EXPECT_EQ(TMaterial::Find(dir + "/held.mat"), held);
  EXPECT_EQ(TMaterial::Find(dir + "/next.mat"), nullptr);
  EXPECT_EQ(held->zsort, 1);
  ASSERT_TRUE(GetMaterialTexture(held, 0));
  EXPECT_EQ(TextureWidth(GetMaterialTexture(held, 0)), 4);
  ASSERT_TRUE(held->shader);
  // Uses the shader and the texture for real, so a GL object deleted by the sweep would show up as
  // a GL error.
  held->Enable();
  held->Disable();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(MaterialTest, ImageMaterialPicksTheShaderByItsNormalMap) {
  WritePng("plain.png");
  WritePng("bump.png");
  WritePng("bumpdot3.png");
  WritePng("shiny.png");
  // The alpha channel of the normal map is the only difference from bumpdot3.png, and it is what
  // selects the specular shader.
  WritePng("shinydot3.png", true);
  struct Case {
    const char* file;
    const char* frag;
  };
  const Case cases[] = {
      {"plain.png", "mesh_diffuse.frag"},
      {"bump.png", "mesh_diffuse_bumpmap.frag"},
      {"shiny.png", "mesh_diffuse_bumpmap_specular.frag"},
  };
  for (const Case& c : cases) {
    Ref<TMaterial> m = LoadMaterial(dir + "/" + c.file);
    ASSERT_TRUE(m) << c.file;
    EXPECT_TRUE(m->texture[0]);
    EXPECT_EQ(Base(m->shader, true), c.frag) << c.file;
    // Slot 1 is filled from the dot3 file found beside the image; plain.png has none, so its slot
    // must stay empty.
    EXPECT_EQ(m->texture[1] != nullptr, std::string(c.file) != "plain.png") << c.file;
  }
  // The extension has a loader but the content does not decode, and the result is null instead of
  // a material without a texture.
  WriteTextFile(dir + "/broken.png", "not a png");
  EXPECT_EQ(LoadMaterial(dir + "/broken.png", LOADMATERIAL_QUIET), nullptr);
}

// A snapshot of the GL state that a material may change. The comparison is exact, floats included,
// which works because both sides are read back from GL after the same values were set.
struct GLState {
  GLboolean blend, alphaTest, cull, depthTest, offset, depthMask;
  GLint src, dst;
  GLfloat color[4];
  bool operator==(const GLState& o) const {
    return blend == o.blend && alphaTest == o.alphaTest && cull == o.cull && depthTest == o.depthTest &&
           offset == o.offset && depthMask == o.depthMask && src == o.src && dst == o.dst &&
           std::equal(color, color + 4, o.color);
  }
};

GLState ReadState() {
  GLState s{};
  s.blend = glIsEnabled(GL_BLEND);
  s.alphaTest = glIsEnabled(GL_ALPHA_TEST);
  s.cull = glIsEnabled(GL_CULL_FACE);
  s.depthTest = glIsEnabled(GL_DEPTH_TEST);
  s.offset = glIsEnabled(GL_POLYGON_OFFSET_FILL);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
  glGetIntegerv(GL_BLEND_SRC, &s.src);
  glGetIntegerv(GL_BLEND_DST, &s.dst);
  glGetFloatv(GL_CURRENT_COLOR, s.color);
  return s;
}

// Sets the state that a default material agrees with: culling, depth test and depth writes on, the
// rest off, colour white. Enable changes only what differs from these defaults, so tests start
// from here and return here.
void EngineDefaults() {
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDepthMask(GL_TRUE);
  glBlendFunc(GL_ONE, GL_ZERO);
  glColor4f(1, 1, 1, 1);
}

TEST_F(MaterialTest, EnableAndDisableTouchOnlyWhatDiffers) {
  EngineDefaults();
  Ref<TMaterial> m = CreateMaterial();
  m->blendmode = BLEND_LIGHT;
  m->depthmask = 0;
  m->cullface = 0;
  m->depthtest = 0;
  m->alphatest = 1;
  m->overlay = 1;
  SetMaterialColor(m, TVec4{0.5f, 0.25f, 1, 0.5f});
  // Taken after the material's fields are set but before Enable, so it holds pure engine defaults.
  GLState before = ReadState();
  m->Enable();
  GLState on = ReadState();
  EXPECT_TRUE(on.blend);
  EXPECT_EQ(on.src, GL_ONE);
  EXPECT_EQ(on.dst, GL_ONE);
  EXPECT_TRUE(on.alphaTest);
  EXPECT_TRUE(on.offset);
  EXPECT_FALSE(on.cull);
  EXPECT_FALSE(on.depthTest);
  EXPECT_FALSE(on.depthMask);
  // Green is compared because 0.25 differs both from the default 1 and from the other parts of the
  // colour.
  EXPECT_FLOAT_EQ(on.color[1], 0.25f);
  GLfloat factor = 0, units = 0;
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
  glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
  EXPECT_EQ(factor, -1.0f);
  EXPECT_EQ(units, -10.0f);
  m->Disable();
  GLState after = ReadState();
  after.src = before.src;  // the blend function is not put back, only blending switched off
  after.dst = before.dst;
  EXPECT_TRUE(after == before);

  // A default material leaves a non-default state as it found it.
  glEnable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_FALSE);
  Ref<TMaterial> plain = CreateMaterial();
  GLState custom = ReadState();
  // The material's fields equal the defaults, so neither call should issue a state change. Had
  // Disable forced the defaults, blending would now be off and culling on.
  plain->Enable();
  plain->Disable();
  EXPECT_TRUE(ReadState() == custom);
  EngineDefaults();
}

TEST_F(MaterialTest, EnableSetsTheBlendFunctionOfItsMode) {
  struct Case {
    int mode;
    GLint src, dst;
  };
  // An unknown mode blends with the function already in force.
  const Case cases[] = {
      {BLEND_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {BLEND_LIGHT, GL_ONE, GL_ONE},
      {BLEND_SHADE, GL_ZERO, GL_SRC_COLOR},
      {BLEND_MOD2X, GL_DST_COLOR, GL_SRC_COLOR},
      {5, GL_SRC_ALPHA_SATURATE, GL_ONE},
      {9, GL_SRC_ALPHA_SATURATE, GL_ONE},
  };
  Ref<TMaterial> m = CreateMaterial();
  for (const Case& c : cases) {
    EngineDefaults();
    // None of the known modes uses this pair, so finding it after Enable proves that modes 5 and 9
    // left the function alone.
    glBlendFunc(GL_SRC_ALPHA_SATURATE, GL_ONE);
    m->blendmode = c.mode;
    m->Enable();
    GLState on = ReadState();
    EXPECT_TRUE(on.blend) << c.mode;
    EXPECT_FALSE(on.alphaTest) << c.mode;
    EXPECT_EQ(on.src, c.src) << c.mode;
    EXPECT_EQ(on.dst, c.dst) << c.mode;
    m->Disable();
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << c.mode;
  }
  EngineDefaults();
}

TEST_F(MaterialTest, WrapOverridesLastWhileEnabled) {
  Ref<TTexture> t = CreateTexture(4, 4, GL_RGBA, GL_TEXTURE_2D);
  // The texture itself clamps S only, while the material below asks for T only, so the two sources
  // can be told apart.
  t->Clamp(1, 0, 0);
  Ref<TMaterial> m = CreateMaterial();
  SetMaterialTexture(m, t, 1);
  m->clampMode[1] = {0, 1, 0};
  // Reads the wrap modes of whatever is bound to unit 1, then makes unit 0 active again so the
  // reading does not disturb later texture calls.
  auto wraps = [] {
    glActiveTextureARB(GL_TEXTURE1);
    GLint w[3];
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &w[0]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &w[1]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, &w[2]);
    glActiveTextureARB(GL_TEXTURE0);
    return std::vector<GLint>{w[0], w[1], w[2]};
  };
  m->Enable();
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, GL_TEXTURE0);
  // S stays clamped although the material has 0 there: a 0 keeps the texture's own mode, and a 1
  // adds a clamp.
  EXPECT_EQ(wraps(), (std::vector<GLint>{GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_REPEAT}));
  m->Disable();
  // Disable gives T back its own mode. The texture is still bound to unit 1, otherwise its clamped
  // S could not be read here.
  EXPECT_EQ(wraps(), (std::vector<GLint>{GL_CLAMP_TO_EDGE, GL_REPEAT, GL_REPEAT}));
  // A slot whose texture lost its GL object is emptied by the next Enable.
  int32_t index = t->_index;
  // An index of 0 stands for a texture without a GL object. The real index is saved first and put
  // back afterwards, so t names its object again.
  t->_index = 0;
  m->Enable();
  m->Disable();
  t->_index = index;
  EXPECT_EQ(GetMaterialTexture(m, 1), nullptr);
  BindTexture(nullptr, 1);
  BindTexture(nullptr, 0);
}

}  // namespace
