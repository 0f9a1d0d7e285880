/*
 * Checks that shaders compile, link, bind, take uniforms, load from files and stay cached, against
 * a live GL context. Shaders come from source text set straight on a TShader, which compiles at
 * the first bind or uniform call, or from files that LoadShader reads, expands and caches by name.
 * Results are checked through the wrapper's own records, GL queries, captured log lines and pixels
 * read from a small framebuffer. The bound shader, the hardware switches, the GL driver, the log
 * and the cache are global, so tests put them back, partly in TearDown and partly by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "GLTest.h"
#include "support/FullScreenQuad.h"
#include "core/Error.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Shader.h"
#include "gfx/Uniform.h"
#include "resources/AbstractStream.h"
#include "core/AppLog.h"
#include "core/Map.h"

namespace {

// Uses no uniform, so whatever draws with it gives opaque red, read back as 0xFF0000FF.
const char* kRedFrag =
    "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";
// GL starts uniforms at zero when a program links, so an unset color draws transparent black,
// which none of the expected pixels match.
const char* kColorFrag =
    "uniform vec4 color;\n"
    "void main() { gl_FragColor = color; }\n";

// Gives a test its own folder with one vertex and two fragment shader files, and undoes the global
// state it changed.
class ShaderTest : public GLTest {
protected:
  // The folder is named after the running test, so files written by one test are not found by
  // another.
  void SetUp() override {
    ResetAppLog();
    // Resolved paths come back lower-cased: keep the folder lower-case.
    dir = TestDir(LowerAscii(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    WriteTextFile(dir + "/plain.vert", kVert);
    WriteTextFile(dir + "/red.frag", kRedFrag);
    WriteTextFile(dir + "/color.frag", kColorFrag);
  }
  // The hardware switches decide which defines Load puts into a source, so a value left over from
  // one test would change the shader text of the next.
  void TearDown() override {
    ShaderHardware() = TShaderHardware();
    ResetAppLog();
    ClearShaderCache();
    GLTest::TearDown();
  }
  // A shader made straight from source text, not cached.
  static Ref<TShader> FromSource(const std::string& vert, const std::string& frag) {
    // Nothing is compiled here: the two sources wait until SetShader, Compile or a uniform setter
    // needs the program. An empty string leaves that stage out.
    Ref<TShader> s(new TShader);
    s->vertSource = vert;
    s->fragSource = frag;
    return s;
  }
  // Asks GL itself, while ActiveShader reports the wrapper's record; tests compare both to catch
  // the two drifting apart.
  static GLint BoundProgram() {
    GLint p = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &p);
    return p;
  }
  std::string dir;
};

}  // namespace

TEST_F(ShaderTest, CompileErrorRaisesFatalErrorWithTheDriverLog) {
  // The undeclared name must turn up in the error text, which shows that the driver's log is
  // passed on and not just a fixed message.
  Ref<TShader> bad = FromSource(kVert, "void main() { gl_FragColor = undefined_thing; }\n");
  try {
    SetShader(bad);
    FAIL() << "no error raised";
  } catch (const FatalError& e) {
    std::string text = e.what();
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this line.
    EXPECT_EQ(text.rfind("Error: Failed to compile fragment shader object.\n", 0), 0u) << text;
    EXPECT_NE(text.find("undefined_thing"), std::string::npos) << text;
  }
  // The throw happened inside SetShader, and the shader that failed has not become the active one.
  EXPECT_EQ(ActiveShader(), nullptr);
  ResetAppLog();
  // f is declared but has no body, so both stages compile and the error first appears at the link
  // step.
  Ref<TShader> badLink = FromSource("void f(); void main() { f(); gl_Position = gl_Vertex; }\n", kRedFrag);
  try {
    badLink->Compile();
    FAIL() << "no error raised";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error: Failed to link shader program.\n", 0), 0u) << e.what();
  }
}

TEST_F(ShaderTest, BrokenProgramIsNeverBoundWhenTheErrorDoesNotEndTheProgram) {
  Ref<TShader> good = FromSource(kVert, kRedFrag);
  SetShader(good);
  ASSERT_EQ(ActiveShader(), good.Get());
  // From here errors return to the caller instead of throwing, so the code after a failed compile
  // runs and its state can be looked at.
  AppLogMode(0);
  Ref<TShader> bad = FromSource(kVert, "void main() { gl_FragColor = nope; }\n");
  SetShader(bad);
  // -1 records the failure. The later Compile call returns 0, and binding the shader a second time
  // still leaves the good one in place.
  EXPECT_EQ(bad->compiled, -1);
  EXPECT_EQ(ActiveShader(), good.Get());
  EXPECT_EQ(BoundProgram(), good->program);
  EXPECT_EQ(bad->Compile(), 0);
  SetShader(bad);
  EXPECT_EQ(ActiveShader(), good.Get());
  // The active program is still the good one, which has no bone attribute; -1 stands for none.
  EXPECT_EQ(ATTRIBUTE_BONEARRAY, -1);

  // A program that failed to link has no uniforms: setting one by name
  // changes nothing and leaves no GL error to end the program later.
  Ref<TShader> unlinked = FromSource("void f();\nvoid main() { f(); gl_Position = gl_Vertex; }\n", kColorFrag);
  SetShader(unlinked);
  EXPECT_EQ(ActiveShader(), good.Get());
  // color is declared in the fragment source, yet without a linked program it has no location, so
  // the lookup ends in an entry with index 0 and the value goes nowhere.
  SetShaderVec4(unlinked, "color", TVec4{0, 1, 0, 1});
  EXPECT_EQ(unlinked->FindUniform("color")->index, 0);
  EXPECT_EQ(ActiveShader(), good.Get());
  EXPECT_EQ(DrainGLErrors(), "");
}

TEST_F(ShaderTest, BindingCompilesOnceAndUnbindingRestoresFixedFunction) {
  // Starts from a known state, and also shows that unbinding with nothing bound is accepted.
  SetShader(nullptr);
  EXPECT_EQ(ActiveShader(), nullptr);
  // BoneIndices has to affect the position, because a driver may drop an unused attribute and then
  // report no location for it.
  Ref<TShader> s = FromSource("attribute vec4 BoneIndices;\nvoid main() { gl_Position = gl_Vertex + BoneIndices * 0.001; }\n",
                              kRedFrag);
  SetShader(s);
  EXPECT_EQ(s->compiled, 1);
  EXPECT_EQ(ActiveShader(), s.Get());
  EXPECT_EQ(BoundProgram(), s->program);
  // This global holds the raw attribute location of the bound shader, so 0 is a valid value and -1
  // means none. The terrain height handle below counts from one instead, with 0 for none.
  EXPECT_GE(ATTRIBUTE_BONEARRAY, 0);
  EXPECT_EQ(ATTRIBUTE_BONEARRAY, s->attribute_BoneArray);
  EXPECT_EQ(s->attribute_TerrainHeight, 0) << "no such attribute";
  // The bind has already compiled the program, so a second request does nothing and returns 0.
  EXPECT_EQ(s->Compile(), 0);
  SetShader(nullptr);
  EXPECT_EQ(ActiveShader(), nullptr);
  EXPECT_EQ(BoundProgram(), 0);
  // Unbinding must also clear the global, or drawing code would go on feeding an attribute of a
  // program that is no longer in use.
  EXPECT_EQ(ATTRIBUTE_BONEARRAY, -1);

  // One stage alone links with the fixed pipeline for the other.
  Ref<TShader> vertOnly = FromSource(kVert, "");
  SetShader(vertOnly);
  EXPECT_EQ(ActiveShader(), vertOnly.Get());
  // The empty fragment source creates no shader object, so its name stays 0.
  EXPECT_EQ(vertOnly->fragObject, 0);
}

TEST_F(ShaderTest, TheTerrainHeightHandleIsItsLocationPlusOneSoLocationZeroCounts) {
  // The program's only attribute takes location 0.
  Ref<TShader> s = FromSource("attribute float TerrainHeight;\nvoid main() { gl_Position = vec4(TerrainHeight); }\n",
                              kRedFrag);
  SetShader(s);
  ASSERT_EQ(s->compiled, 1);
  EXPECT_EQ(glGetAttribLocationARB(GLhandleARB(s->program), "TerrainHeight"), 0);
  // Location 0 is stored as 0 + 1 = 1. Stored raw it would look the same as the 0 that means the
  // attribute is absent.
  EXPECT_EQ(s->attribute_TerrainHeight, 1);
  SetShader(nullptr);
}

TEST_F(ShaderTest, UniformsAreLookedUpOnceAndSetByHandle) {
  TestFramebuffer fb(8, 8);
  Ref<TShader> s = FromSource(kVert, kColorFrag);
  // Has to exist before the first lookup of the missing name, because the warning is counted over
  // the whole test.
  LogCapture log;
  EXPECT_EQ(GetUniform("color"), 0) << "nothing bound";
  SetShader(s);
  int32_t h = GetUniform("color");
  // Uniform handles also count from one, so 0 is free to mean that there is nothing to set.
  EXPECT_GT(h, 0);
  EXPECT_EQ(GetUniform("missing"), 0);
  SetUniform4f(h, 0, 1, 0, 1);
  SetUniform4f(0, 1, 1, 1, 1);  // ignored
  DrawFullScreenQuad();
  // Pixel packs red into the top byte and alpha into the lowest, so opaque green is 0x00FF00FF.
  // The white sent to handle 0 has left no trace.
  EXPECT_EQ(fb.Pixel(4, 4), 0x00FF00FFu);

  // An unknown name still gets an entry, with index 0, and later lookups return that same entry.
  // GetUniform asked for it once above and FindUniform asks twice here, yet the warning is logged
  // once.
  TUniform* missing = s->FindUniform("missing");
  EXPECT_EQ(missing->index, 0);
  EXPECT_EQ(s->FindUniform("missing"), missing);
  EXPECT_EQ(log.Count("Warning: Uniform \"missing\" does not exist in shader."), 1);
  EXPECT_EQ(s->FindUniform("color")->index, h);
}

TEST_F(ShaderTest, ArrayUniformsTakeTheElementCount) {
  TestFramebuffer fb(8, 8);
  Ref<TShader> s = FromSource(kVert, "uniform vec4 c[3];\nvoid main() { gl_FragColor = c[2]; }\n");
  SetShader(s);
  // Three vec4 values: elements 0 and 1 are white and element 2 is blue. The shader reads c[2], so
  // sending fewer than three elements would leave it at zero and the pixel would not be blue.
  const float values[12] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1};
  SetUniform4fv(GetUniform("c"), 3, values);
  DrawFullScreenQuad();
  EXPECT_EQ(fb.Pixel(2, 2), 0x0000FFFFu);
}

TEST_F(ShaderTest, SettingAnotherShadersUniformKeepsTheBoundShader) {
  TestFramebuffer fb(8, 8);
  Ref<TShader> a = FromSource(kVert, kRedFrag);
  Ref<TShader> b = FromSource(kVert, kColorFrag);
  // b is neither compiled nor bound yet, so the setters below have to build it and use its program
  // without displacing a.
  SetShader(a);
  // A name the shader lacks takes a different way through the setter, and a must remain bound
  // after that one too.
  SetShaderFloat(b, "missing", 1.0f);
  SetShaderVec4(b, "color", TVec4{0, 0, 1, 1});
  EXPECT_EQ(ActiveShader(), a.Get());
  EXPECT_EQ(BoundProgram(), a->program);
  // Uniform values belong to the program object, so the blue set while a was bound is still there
  // when b draws.
  SetShader(b);
  DrawFullScreenQuad();
  EXPECT_EQ(fb.Pixel(1, 1), 0x0000FFFFu);
}

namespace {
// A driver offering the bindable-uniform entry point Mesa lacks.
std::vector<std::tuple<GLuint, GLint, GLuint>> uniformBufferCalls;
// Stands in for a driver with the entry point by recording its arguments. The lambda captures
// nothing and writes to the vector above, so the calls can be read without going through the
// driver object.
class BindableUniformDriver : public TGLDriver {
public:
  UniformBufferFn UniformBufferEXT() override {
    return [](GLuint p, GLint l, GLuint b) { uniformBufferCalls.emplace_back(p, l, b); };
  }
};
}  // namespace

TEST_F(ShaderTest, UniformBufferGoesThroughTheBindableUniformEntryPoint) {
  Ref<TShader> s = FromSource(kVert, kColorFrag);
  // The vector outlives a single test run, so leftovers from a repeated run would spoil the
  // counts.
  uniformBufferCalls.clear();
  BindableUniformDriver driver;
  SetGLDriver(&driver);
  SetUniformBuffer(5, 9);  // nothing bound: nothing happens
  SetShader(s);
  SetUniformBuffer(0, 9);
  // Handle 5 reaches the driver as location 4, because handles are the location plus one. Of the
  // three calls so far this is the one that gets through: the first had no shader bound and the
  // second used handle 0.
  SetUniformBuffer(5, 9);
  ASSERT_EQ(uniformBufferCalls.size(), 1u);
  EXPECT_EQ(uniformBufferCalls[0], std::make_tuple(GLuint(s->program), GLint(4), GLuint(9)));

  // A shader using InstanceMatrix gets the instancing buffer attached once linked.
  ShaderHardware().instanceBuffer = 7;
  // No SetUniformBuffer call follows for this shader: linking it makes the second recorded call,
  // which attaches buffer 7 at the location of InstanceMatrix.
  Ref<TShader> inst = FromSource("uniform mat4 InstanceMatrix;\nvoid main() { gl_Position = InstanceMatrix * gl_Vertex; }\n",
                                 kRedFrag);
  SetShader(inst);
  // Returns to the default driver, so the shader below links without the recording entry point
  // although instanceBuffer is still 7.
  SetGLDriver(nullptr);
  ASSERT_EQ(uniformBufferCalls.size(), 2u);
  EXPECT_EQ(uniformBufferCalls[1], std::make_tuple(GLuint(inst->program), GLint(inst->uniform_InstanceMatrix - 1), GLuint(7)));
  // Without the entry point the shader still links and binds.
  Ref<TShader> plain = FromSource("uniform mat4 InstanceMatrix;\nvoid main() { gl_Position = InstanceMatrix * gl_Vertex; }\n",
                                  kRedFrag);
  SetShader(plain);
  EXPECT_EQ(ActiveShader(), plain.Get());

  // Mesa has no such entry point: the call fails loudly instead of crashing.
  if (!GLDriver().UniformBufferEXT()) {
    try {
      SetUniformBuffer(5, 9);
      FAIL() << "no error raised";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), "Attempt to call uninitialized function pointer");
    }
  }
}

TEST_F(ShaderTest, LoadPutsTheExactDefinesBeforeEachSource) {
  // These three switches stand for hardware features; each adds its own define to the sources that
  // Load reads.
  ShaderHardware().instancing = 1;
  ShaderHardware().maxPassSize = 1024;
  ShaderHardware().shaderModel4 = 1;
  Ref<TShader> s(new TShader);
  ASSERT_EQ(s->Load(dir + "/plain.vert", dir + "/red.frag", "#define QN_SPECULAR\n", 0), 1);
  // The order is fixed: the caller's defines first, then instancing, pass size and shader model.
  // The space after QN_SM4 belongs to the expected text, since the comparison is exact.
  const std::string block =
      "#define QN_SPECULAR\n#define QN_INSTANCED\n#define QN_MAX_PASS_SIZE 1024\n#define QN_SM4 \n";
  EXPECT_EQ(s->vertSource, block + kVert);
  EXPECT_EQ(s->fragSource, block + kRedFrag);
  EXPECT_EQ(s->vertpath, dir + "/plain.vert");

  ShaderHardware().shaderModel4 = 0;
  // Loading into the same object replaces the earlier sources, and an empty fragment path means no
  // fragment stage, not a failure.
  ASSERT_EQ(s->Load(dir + "/plain.vert", "", "", 0), 1);
  EXPECT_EQ(s->vertSource, std::string("#define QN_INSTANCED\n#define QN_MAX_PASS_SIZE 1024\n") + kVert);
  // The pass size is still 1024, but its define appears only together with instancing, so both
  // lines go.
  ShaderHardware().instancing = 0;
  ASSERT_EQ(s->Load(dir + "/plain.vert", "", "#define A\n", 0), 1);
  EXPECT_EQ(s->vertSource, std::string("#define A\n") + kVert);
}

TEST_F(ShaderTest, VersionLineStaysAboveTheDefines) {
  // GLSL accepts nothing but comments and white space before #version, so a define block put at
  // the very top would break this source. The shader also needs SCALE, so it compiles only if the
  // define arrives.
  WriteTextFile(dir + "/v.vert", "#version 120\nvoid main() { gl_Position = gl_Vertex * SCALE; }\n");
  Ref<TShader> s = LoadShader(dir + "/v.vert", dir + "/red.frag", "#define SCALE 1.0\n");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->compiled, 1);
  Ref<TShader> t(new TShader);
  ASSERT_EQ(t->Load(dir + "/v.vert", "", "#define SCALE 1.0\n", 0), 1);
  EXPECT_EQ(t->vertSource, "#version 120\n#define SCALE 1.0\nvoid main() { gl_Position = gl_Vertex * SCALE; }\n");
}

TEST_F(ShaderTest, IncludeLinesAreReplacedByTheIncludedText) {
  // Has no newline at its end, which shows that the reader finishes the last line of a file
  // itself.
  WriteTextFile(dir + "/common.glsl", "vec4 Tint() { return vec4(0.0, 1.0, 0.0, 1.0); }");
  WriteTextFile(dir + "/sub/deep.glsl", "// deep\r\n");
  // The include lines vary in indentation, letter case, quotes, a leading ./ and trailing words,
  // and the first one ends in a carriage return.
  WriteTextFile(dir + "/a.frag",
                "  Include \"common.glsl\" extra\r\n"
                "include ./sub/deep.glsl\n"
                "INCLUDE sub/deep.glsl\n"
                "void main() { gl_FragColor = Tint(); }");
  std::string text = TShader::ReadSource(dir + "/a.frag");
  EXPECT_EQ(TShader::readFailed, 0);
  // Every line comes out ending in a plain newline, and the include line keeps its own after the
  // included text. So "// deep\r\n" becomes "// deep\n" followed by one more "\n".
  EXPECT_EQ(text,
            "vec4 Tint() { return vec4(0.0, 1.0, 0.0, 1.0); }\n\n"
            "// deep\n\n"
            "// deep\n\n"
            "void main() { gl_FragColor = Tint(); }\n");

  // Matching text is not enough: the expanded source must also compile, and Tint must give the
  // green pixel.
  TestFramebuffer fb(8, 8);
  Ref<TShader> s = LoadShader(dir + "/plain.vert", dir + "/a.frag");
  ASSERT_NE(s, nullptr);
  SetShader(s);
  DrawFullScreenQuad();
  SetShader(nullptr);
  EXPECT_EQ(fb.Pixel(3, 3), 0x00FF00FFu);
}

TEST_F(ShaderTest, AbstractNamesResolveThroughTheAssetMap) {
  WriteTextFile(dir + "/assets/lib/tint.glsl", "vec4 Tint() { return vec4(0.0, 0.0, 1.0, 1.0); }\n");
  WriteTextFile(dir + "/assets/tinted.frag", "include \"abstract::tint.glsl\"\nvoid main() { gl_FragColor = Tint(); }\n");
  WriteTextFile(dir + "/assets/Screen.vert", kVert);
  // Registering the folder makes its files known by bare name, including those in subfolders and
  // whatever their letter case: tint.glsl is found in lib, and screen.vert finds Screen.vert.
  RegisterAbstractPath(dir + "/assets");
  LogCapture log;
  TestFramebuffer fb(4, 4);
  Ref<TShader> s = LoadShader("abstract::screen.vert", "abstract::TINTED.frag");
  ASSERT_NE(s, nullptr);
  // The shader keeps the resolved lower-case path, not the name it was asked for.
  EXPECT_EQ(s->fragpath, dir + "/assets/tinted.frag");
  SetShader(s);
  DrawFullScreenQuad();
  SetShader(nullptr);
  EXPECT_EQ(fb.Pixel(1, 1), 0x0000FFFFu);

  // A name the asset map lacks is a missing file, not a missing stage.
  EXPECT_EQ(LoadShader("abstract::nowhere.vert", "abstract::tinted.frag"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load vertex shader file \"abstract::nowhere.vert\"."), 1);
  // The registered paths are global and TearDown in this fixture leaves them alone.
  ClearAbstractPaths();
}

TEST_F(ShaderTest, MissingFilesAndIncludeCyclesFailTheLoad) {
  LogCapture log;
  EXPECT_EQ(LoadShader(dir + "/none.vert", dir + "/red.frag"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load vertex shader file \"" + dir + "/none.vert\"."), 1);
  EXPECT_EQ(log.Count("Warning: Failed to load shader."), 1);

  // A missing include fails the file that asks for it, so the warning names inc.frag.
  WriteTextFile(dir + "/inc.frag", "include \"gone.glsl\"\nvoid main() {}\n");
  EXPECT_EQ(LoadShader(dir + "/plain.vert", dir + "/inc.frag"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load fragment shader file \"" + dir + "/inc.frag\"."), 1);

  // The reader goes from cycle.frag to x.glsl to y.glsl and refuses when y.glsl asks for x.glsl
  // again, so the cycle warning names x.glsl, once.
  WriteTextFile(dir + "/x.glsl", "include \"y.glsl\"\n");
  WriteTextFile(dir + "/y.glsl", "include \"x.glsl\"\n");
  WriteTextFile(dir + "/cycle.frag", "include \"x.glsl\"\nvoid main() {}\n");
  EXPECT_EQ(LoadShader(dir + "/plain.vert", dir + "/cycle.frag"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load fragment shader file \"" + dir + "/cycle.frag\"."), 1);
  EXPECT_EQ(log.Count("Warning: Shader file \"" + dir + "/x.glsl\" includes itself; include refused."), 1);
  // One for each of the three failed loads: the absent vertex file, the absent include and the
  // cycle.
  EXPECT_EQ(log.Count("Warning: Failed to load shader."), 3);
  // A failed load leaves no entry behind, so a later attempt reads the files again.
  EXPECT_TRUE(TShader::map().empty());
}

TEST_F(ShaderTest, CacheReturnsTheSameProgramAndSweepsUnusedOnes) {
  LogCapture log;
  Ref<TShader> a = LoadShader(dir + "/plain.vert", dir + "/red.frag", "", 0);
  ASSERT_NE(a.Get(), nullptr);
  EXPECT_EQ(ActiveShader(), nullptr) << "loading leaves the bound shader bound";
  EXPECT_EQ(LoadShader(dir + "/plain.vert", dir + "/red.frag", "", 0), a);
  EXPECT_EQ(ActiveShader(), nullptr) << "a hit binds nothing";
  const std::string loading = "Loading shader \"" + dir + "/plain.vert\", \"" + dir + "/red.frag\"...";
  EXPECT_EQ(log.Count(loading), 1);
  // The key joins vertex path, fragment path, defines and the last number with bars. The defines
  // are empty here, hence the two bars before the 0.
  const std::string key = dir + "/plain.vert|" + dir + "/red.frag||0";
  EXPECT_EQ(a->name, key);
  EXPECT_EQ(TShader::Find(dir + "/plain.vert", dir + "/red.frag", "", 0), a);

  // The same files with 120 in place of 0 have a different key, so this is a second load and a
  // second program.
  Ref<TShader> b = LoadShader(dir + "/plain.vert", dir + "/red.frag", "", 120);
  ASSERT_NE(b.Get(), nullptr);
  EXPECT_NE(b.Get(), a);
  EXPECT_EQ(log.Count(loading), 2);
  // A cached shader has given up its source text after compiling, unlike one filled by Load alone.
  EXPECT_EQ(a->vertSource, "");

  // Once only the cache holds a (b is held here), a new shader drops it.
  a = nullptr;
  EXPECT_EQ(log.Count("Deleting shader \"" + key + "\"."), 0);
  // Constructing any TShader runs the sweep, even one that is not being loaded from files. Until
  // then the released shader stays in the cache.
  Ref<TShader> fresh(new TShader);
  EXPECT_EQ(log.Count("Deleting shader \"" + key + "\"."), 1);
  EXPECT_EQ(TShader::map().count(key), 0u);
  EXPECT_EQ(TShader::map().size(), 1u);
}

// What a load hands out is the caller's to keep: the sweep of the next miss
// leaves it alone, and it still draws.
TEST_F(ShaderTest, AHeldShaderOutlivesTheSweepOfTheNextLoad) {
  auto held = LoadShader(dir + "/plain.vert", dir + "/red.frag", "", 0);
  ASSERT_TRUE(held);
  // The returned reference dies at the end of the statement, so from here the cache alone holds
  // this shader and the next sweep may take it.
  ASSERT_TRUE(LoadShader(dir + "/plain.vert", dir + "/red.frag", "", 110));
  ASSERT_TRUE(LoadShader(dir + "/plain.vert", dir + "/red.frag", "", 120));  // sweeps 110 only
  // The held shader and the one loaded with 120, which entered the cache after the sweep.
  EXPECT_EQ(TShader::map().size(), 2u);
  EXPECT_EQ(TShader::Find(dir + "/plain.vert", dir + "/red.frag", "", 0), held);
  SetShader(held);
  // Clears to black first, so the red read back below can only come from the draw.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  DrawFullScreenQuad();
  SetShader(nullptr);
  unsigned char px[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
}

TEST_F(ShaderTest, VectorsAndMatricesGoInFieldOrderUntransposed) {
  TestFramebuffer fb(4, 4);
  // Each colour channel reads one component that is set to 1 below, so a white pixel means all
  // four uniforms arrived in the right place.
  Ref<TShader> s = FromSource(kVert,
                              "uniform mat4 m;\nuniform mat3 n;\nuniform vec3 v;\nuniform vec2 w;\n"
                              "void main() { gl_FragColor = vec4(m[3].x, n[1].y, v.z, w.y); }\n");
  TMat4 m;
  // GLSL indexes by column, so m[3].x is the x translation. Sent transposed, tx would end up in
  // m[0].w.
  m.tx = 1;
  TMat3 n;
  n.jy = 1;
  // The shader is not bound yet; the values are kept in its program until the bind below.
  SetShaderMat4(s, "m", m);
  SetShaderMat3(s, "n", n);
  SetShaderVec3(s, "v", TVec3{0, 0, 1});
  SetShaderVec2(s, "w", TVec2{0, 1});
  SetShader(s);
  DrawFullScreenQuad();
  EXPECT_EQ(fb.Pixel(1, 1), 0xFFFFFFFFu);
  SetGlobalShaderOptions(1, 2, 3, 4);
  EXPECT_EQ(ShaderOptions.w, 4.0f);
}
