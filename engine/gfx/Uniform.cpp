/*
 * Sets shader uniforms in two ways: by handle on the program bound now, or by name on a given
 * shader object. A handle comes from GetUniform and belongs to the program that was active then,
 * so it must be used while that same program is bound. Each handle setter subtracts the 1 that
 * GetUniform added before it calls GL.
 */
#include "gfx/Uniform.h"

#include "core/Error.h"
#include <GL/glew.h>

#include "core/Library.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Shader.h"

int32_t GetUniform(const std::string& name) {
  TShader* s = ActiveShader();
  if (!s) return 0;
  // GL answers -1 for a name it does not find, which becomes handle 0; location 0 becomes handle
  // 1.
  return glGetUniformLocation(GLuint(s->program), name.c_str()) + 1;
}

void SetUniformf(int32_t u, float x) {
  if (u) glUniform1f(u - 1, x);
}
void SetUniform2f(int32_t u, float x, float y) {
  if (u) glUniform2f(u - 1, x, y);
}
void SetUniform3f(int32_t u, float x, float y, float z) {
  if (u) glUniform3f(u - 1, x, y, z);
}
void SetUniform4f(int32_t u, float x, float y, float z, float w) {
  if (u) glUniform4f(u - 1, x, y, z, w);
}
// In the array setters n counts elements, not floats: SetUniform3fv with n = 2 reads 6 floats from
// v.
void SetUniformfv(int32_t u, int32_t n, const float* v) {
  if (u) glUniform1fv(u - 1, n, v);
}
void SetUniform2fv(int32_t u, int32_t n, const float* v) {
  if (u) glUniform2fv(u - 1, n, v);
}
void SetUniform3fv(int32_t u, int32_t n, const float* v) {
  if (u) glUniform3fv(u - 1, n, v);
}
void SetUniform4fv(int32_t u, int32_t n, const float* v) {
  if (u) glUniform4fv(u - 1, n, v);
}
// GL_FALSE sends the matrix untransposed, so v must hold it column by column.
void SetUniformMatrix3f(int32_t u, const float* v) {
  if (u) glUniformMatrix3fv(u - 1, 1, GL_FALSE, v);
}
void SetUniformMatrix4f(int32_t u, const float* v) {
  if (u) glUniformMatrix4fv(u - 1, 1, GL_FALSE, v);
}
void SetUniformMatrix3fv(int32_t u, int32_t n, const float* v) {
  if (u) glUniformMatrix3fv(u - 1, n, GL_FALSE, v);
}
void SetUniformMatrix4fv(int32_t u, int32_t n, const float* v) {
  if (u) glUniformMatrix4fv(u - 1, n, GL_FALSE, v);
}
void SetUniformi(int32_t u, int32_t x) {
  if (u) glUniform1i(u - 1, x);
}
void SetUniform2i(int32_t u, int32_t x, int32_t y) {
  if (u) glUniform2i(u - 1, x, y);
}
void SetUniform3i(int32_t u, int32_t x, int32_t y, int32_t z) {
  if (u) glUniform3i(u - 1, x, y, z);
}
void SetUniform4i(int32_t u, int32_t x, int32_t y, int32_t z, int32_t w) {
  if (u) glUniform4i(u - 1, x, y, z, w);
}

void SetUniformBuffer(int32_t u, int32_t buffer) {
  // A 0 handle or no active shader returns before the driver's entry point is looked up, so
  // neither can raise the error.
  if (!u) return;
  TShader* s = ActiveShader();
  if (!s) return;
  TGLDriver::UniformBufferFn fn = GLDriver().UniformBufferEXT();
  if (!fn) UnboundEntryPoint();
  fn(GLuint(s->program), u - 1, GLuint(buffer));
}

void SetShaderInt(TShader* shader, const std::string& name, int32_t x) {
  NotNull(shader, "SetShaderInt")->SetInt(name, x);
}
void SetShaderFloat(TShader* shader, const std::string& name, float x) {
  NotNull(shader, "SetShaderFloat")->SetFloat(name, x);
}
void SetShaderVec2(TShader* shader, const std::string& name, const TVec2& v) {
  NotNull(shader, "SetShaderVec2")->SetVec2(name, v);
}
void SetShaderVec3(TShader* shader, const std::string& name, const TVec3& v) {
  NotNull(shader, "SetShaderVec3")->SetVec3(name, v);
}
void SetShaderVec4(TShader* shader, const std::string& name, const TVec4& v) {
  NotNull(shader, "SetShaderVec4")->SetVec4(name, v);
}
void SetShaderMat3(TShader* shader, const std::string& name, const TMat3& m) {
  NotNull(shader, "SetShaderMat3")->SetMat3(name, m);
}
void SetShaderMat4(TShader* shader, const std::string& name, const TMat4& m) {
  NotNull(shader, "SetShaderMat4")->SetMat4(name, m);
}

TVec4 ShaderOptions;

// Replaces all four components and makes no GL call, so it needs no context.
void SetGlobalShaderOptions(float x, float y, float z, float w) { ShaderOptions = TVec4{x, y, z, w}; }
