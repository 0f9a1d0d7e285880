// The light pass's shader variants on Mesa: one cached program per set of
// switches, built from the light shader files with the define lines in a
// fixed order, and every variant the light pass can ask for compiling and
// linking. The variants live for the whole program: tests that break one
// (missing files) use a variant no other test asks for.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "core/AppLog.h"
#include "gfx/Shader.h"
#include "gfx/Uniform.h"
#include "gfx/gl/RenderTestUtil.h"
#include "render/Light.h"
#include "render/LightShader.h"
#include "resources/AbstractStream.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"
#include "world/World.h"

namespace {

class LightShaders : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterAbstractPath(ShaderAssetDir());
    world = new TWorld();
  }
  void TearDown() override {
    SetShader(nullptr);
    FreeWorld(world);
    world = nullptr;
    ClearAbstractPaths();
    // A test here that raised a fatal error leaves the log marked as having
    // given one, and the next fatal error in the same program would then
    // not be raised.
    ResetAppLog();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  Ref<TWorld> world;
};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

TEST_F(LightShaders, TheSameSwitchesGiveTheSameVariantReadOnce) {
  LogCapture log;
  Ref<TLightShader> a = GetLightShader(LIGHT_SPOT, 1, 0, 1, 0, 0, 0);
  Ref<TLightShader> b = GetLightShader(LIGHT_SPOT, 1, 0, 1, 0, 0, 0);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(log.Count("Loading shader \"abstract::lightvolume.vert\", \"abstract::spotlight.frag\"..."), 1);
  EXPECT_EQ(a->compiled, 0) << "compiled at the first bind";
  Ref<TLightShader> cube = GetLightShader(LIGHT_POINT, 1, 0, 0, 0, 1, 0);
  Ref<TLightShader> flat = GetLightShader(LIGHT_POINT, 1, 0, 0, 0, 0, 0);
  EXPECT_NE(cube.Get(), flat.Get());
  SetShader(cube);
  SetShader(flat);
  EXPECT_NE(cube->program, flat->program);
}

TEST_F(LightShaders, TheDefinesComeInAFixedOrderBeforeEachSource) {
  struct Case {
    int style, quality, specular, texture, writedepth, cube, falloff;
    const char* vert;
    const char* frag;
    const char* defines;
  } cases[] = {
      {LIGHT_POINT, 2, 1, 0, 0, 1, 1, "abstract::lightvolume.vert", "abstract::pointlight.frag",
       "#define QN_INVERSESQUAREFALLOFF\n#define QN_CUBESHADOWMAP\n#define QN_SHADOWQUALITY 2\n#define QN_SPECULAR\n"},
      {LIGHT_DIRECTIONAL, 0, 0, 0, 0, 0, 0, "abstract::postfilter.vert", "abstract::directionallight.frag",
       "#define QN_SHADOWQUALITY 0\n"},
      {LIGHT_SPOT, 3, 1, 1, 1, 0, 0, "abstract::lightvolume.vert", "abstract::spotlight.frag",
       "#define QN_SHADOWQUALITY 3\n#define QN_SPECULAR\n#define QN_WRITEDEPTH\n#define QN_LIGHTTEXTURE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defines);
    Ref<TLightShader> s = GetLightShader(c.style, c.quality, c.specular, c.texture, c.writedepth, c.cube, c.falloff);
    EXPECT_EQ(s->vertpath, c.vert);
    EXPECT_EQ(s->fragpath, c.frag);
    // Mesa has no bindable uniforms, so no instancing defines follow.
    for (const std::string* source : {&s->vertSource, &s->fragSource}) {
      EXPECT_TRUE(StartsWith(*source, c.defines)) << source->substr(0, 200);
      EXPECT_FALSE(StartsWith(source->substr(std::string(c.defines).size()), "#define QN_"));
    }
  }
}

TEST_F(LightShaders, EveryVariantTheLightPassCanAskForCompilesAndLinks) {
  // The pass asks for: directional lights by quality and specular; point
  // lights also by cube map (where cube shadow maps exist) and falloff;
  // spot lights by light texture and falloff. Depth writes it never asks
  // for; one variant of each kind checks that they compile too.
  int built = 0;
  auto check = [&](int style, int q, int specular, int tex, int wd, int cube, int isf) {
    Ref<TLightShader> s = GetLightShader(style, q, specular, tex, wd, cube, isf);
    SetShader(s);
    EXPECT_EQ(s->compiled, 1) << style << q << specular << tex << wd << cube << isf;
    EXPECT_EQ(ActiveShader(), s.Get());
    ++built;
  };
  for (int q = 0; q < 4; ++q)
    for (int specular = 0; specular < 2; ++specular) {
      check(LIGHT_DIRECTIONAL, q, specular, 0, 0, 0, 0);
      for (int isf = 0; isf < 2; ++isf) {
        for (int cube = 0; cube <= TWorld::cubeShadowmaps; ++cube) check(LIGHT_POINT, q, specular, 0, 0, cube, isf);
        for (int tex = 0; tex < 2; ++tex) check(LIGHT_SPOT, q, specular, tex, 0, 0, isf);
      }
    }
  for (int style : {LIGHT_POINT, LIGHT_DIRECTIONAL, LIGHT_SPOT}) check(style, 1, 1, style == LIGHT_SPOT, 1, 0, 0);
  EXPECT_EQ(built, TWorld::cubeShadowmaps ? 75 : 59);
  SetShader(nullptr);
}

TEST_F(LightShaders, TheLightUniformHandlesAreResolvedAndZeroWhereTheProgramLacksThem) {
  Ref<TLightShader> sun = GetLightShader(LIGHT_DIRECTIONAL, 1, 1, 0, 0, 0, 0);
  SetShader(sun);
  for (int n = 0; n < 3; ++n) {
    EXPECT_NE(sun->uniform_lightmatrix[n], 0) << n;
    EXPECT_NE(sun->uniform_lightposition[n], 0) << n;
  }
  EXPECT_EQ(sun->uniform_lightmatrix[3], 0);
  EXPECT_EQ(sun->uniform_lightposition[3], 0);
  EXPECT_NE(sun->uniform_lightdirection, 0);
  EXPECT_NE(sun->uniform_shadowrange, 0);
  EXPECT_NE(sun->uniform_shadowsoftness, 0);
  EXPECT_EQ(sun->uniform_coneanglecos, 0);

  Ref<TLightShader> spot = GetLightShader(LIGHT_SPOT, 0, 0, 1, 0, 0, 0);
  SetShader(spot);
  EXPECT_NE(spot->uniform_lightmatrix[0], 0) << "the light texture is projected through it";
  EXPECT_NE(spot->uniform_lightposition[0], 0);
  EXPECT_NE(spot->uniform_lightdirection, 0);
  EXPECT_NE(spot->uniform_coneanglecos, 0);
  EXPECT_EQ(spot->uniform_shadowsoftness, 0) << "no shadow lookup at quality 0";
  EXPECT_EQ(spot->uniform_shadowrange, 0);
  // Setting an absent uniform does nothing (and raises no GL error).
  SetUniform4f(spot->uniform_shadowrange, 1, 2, 3, 4);
  SetShader(nullptr);
}

TEST_F(LightShaders, SwitchesOutOfRangeAreRefused) {
  for (auto call : {+[] { GetLightShader(0, 0, 0, 0, 0, 0, 0); }, +[] { GetLightShader(LIGHT_BOX, 0, 0, 0, 0, 0, 0); },
                    +[] { GetLightShader(1, 4, 0, 0, 0, 0, 0); }, +[] { GetLightShader(1, 0, 2, 0, 0, 0, 0); },
                    +[] { GetLightShader(1, 0, 0, 0, 0, 0, -1); }})
    EXPECT_NE(FatalText(call).find("GetLightShader"), std::string::npos);
}

TEST_F(LightShaders, AVariantWithMissingFilesIsCachedAndFailsAtItsFirstBind) {
  ClearAbstractPaths();  // no shader files to be found
  LogCapture log;
  // A point light with a light texture: a variant the pass never asks for.
  Ref<TLightShader> broken = GetLightShader(LIGHT_POINT, 3, 1, 1, 1, 1, 1);
  EXPECT_TRUE(log.HasPrefix("Warning: Failed to load vertex shader file \"abstract::lightvolume.vert\""))
      << log.Text();
  EXPECT_EQ(GetLightShader(LIGHT_POINT, 3, 1, 1, 1, 1, 1).Get(), broken.Get());
  EXPECT_EQ(log.Count("Loading shader \"abstract::lightvolume.vert\", \"abstract::pointlight.frag\"..."), 1);
  EXPECT_NE(FatalText([&] { SetShader(broken); }).find("Failed to link shader program."), std::string::npos);
  EXPECT_NE(ActiveShader(), broken.Get());
  EXPECT_EQ(broken->compiled, -1);
}
