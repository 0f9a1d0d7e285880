// The built-in uniforms a shader gets without asking, read back through the
// pixels of a shader that compares each with the value it should hold.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>

#include "core/AppTiming.h"
#include "gfx/Buffer.h"
#include "gfx/Shader.h"
#include "core/TempDir.h"
#include "support/FullScreenQuad.h"
#include "physics/NewtonBinding.h"
#include "startup/Engine.h"
#include "world/World.h"

namespace {
// Each channel is 1 when one group of built-ins holds its value: red the
// whole-millisecond time, green the target size, blue the particle corners,
// alpha the identity light matrices.
const char* const kCheckingFragment =
    "uniform float AppTime;\n"
    "uniform float expectedTime;\n"
    "uniform vec2 buffersize;\n"
    "uniform vec2 ParticleOffset[4];\n"
    "uniform mat4 LightMat0;\n"
    "uniform mat4 LightMat31;\n"
    "void main() {\n"
    "  bool corners = ParticleOffset[0] == vec2(1.0, 1.0) && ParticleOffset[1] == vec2(1.0, -1.0) &&\n"
    "                 ParticleOffset[2] == vec2(-1.0, -1.0) && ParticleOffset[3] == vec2(-1.0, 1.0);\n"
    "  gl_FragColor = vec4(AppTime == expectedTime ? 1.0 : 0.0, buffersize == vec2(8.0, 4.0) ? 1.0 : 0.0,\n"
    "                      corners ? 1.0 : 0.0, LightMat0 == mat4(1.0) && LightMat31 == mat4(1.0) ? 1.0 : 0.0);\n"
    "}\n";

std::array<int, 4> DrawAndRead(TShader* shader, float expectedTime) {
  shader->SetFloat("expectedTime", expectedTime);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  DrawFullScreenQuad();
  unsigned char px[4] = {};
  glReadPixels(4, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  return {px[0], px[1], px[2], px[3]};
}
}  // namespace

TEST(BuiltInUniforms, AFreshShaderHasThemFromItsFirstBindAndTheTimeInWholeMilliseconds) {
  InitEngine();
  ASSERT_NE(InitNewton(), 0);
  Ref<TWorld> world(CreateWorld());
  ASSERT_TRUE(world);
  static double now;
  now = 0;
  SetAppClock([] { return now; });
  Ref<TBuffer> target(CreateBuffer(8, 4, BUFFER_COLOR));
  SetBuffer(target);
  SetShader(nullptr);
  now = 1234.9;
  UpdateAppTime();
  Ref<TShader> shader(new TShader);
  shader->vertSource = "void main() { gl_Position = gl_Vertex; }\n";
  shader->fragSource = kCheckingFragment;
  // The first bind compiles the program and must still send the per-bind values.
  SetShader(shader);
  const std::array<int, 4> all{255, 255, 255, 255};
  EXPECT_EQ(DrawAndRead(shader, 1234), all);
  // A later bind sends the new time, truncated.
  SetShader(nullptr);
  now = 1300.5;
  UpdateAppTime();
  SetShader(shader);
  EXPECT_EQ(DrawAndRead(shader, 1300), all);
  SetShader(nullptr);
  SetAppClock({});
  SetBuffer(BackBuffer());
  FreeWorld(world);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A shader loaded from files, then drawn into a target set after the load:
// its first bind must send the values of that moment, a whole-millisecond
// time included.
TEST(BuiltInUniforms, ALoadedShaderGetsThemAtItsFirstBindAfterTheLoad) {
  InitEngine();
  ASSERT_NE(InitNewton(), 0);
  Ref<TWorld> world(CreateWorld());
  ASSERT_TRUE(world);
  TempDir dir;
  const std::string vert = dir.Write("check.vert", "void main() { gl_Position = gl_Vertex; }\n");
  const std::string frag = dir.Write("check.frag", kCheckingFragment);
  static double now;
  now = 0;
  SetAppClock([] { return now; });
  now = 2000.0;
  UpdateAppTime();
  SetBuffer(BackBuffer());
  SetShader(nullptr);
  Ref<TShader> shader = LoadShader(vert, frag);
  ASSERT_TRUE(shader);
  Ref<TBuffer> target(CreateBuffer(8, 4, BUFFER_COLOR));
  SetBuffer(target);
  SetShader(shader);
  const std::array<int, 4> all{255, 255, 255, 255};
  EXPECT_EQ(DrawAndRead(shader, 2000), all);
  SetShader(nullptr);
  SetAppClock({});
  SetBuffer(BackBuffer());
  shader = nullptr;
  ClearShaderCache();
  FreeWorld(world);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
