#pragma once
#include <cstdint>
#include <string>

#include "core/Mat4.h"

class TShader;

// Uniform handles are the GL location plus 1; 0 stands for a uniform the
// program lacks, and every handle setter ignores it. Handle setters act on the
// program bound now.

// The handle of name in the bound program; 0 when nothing is bound or the
// program lacks it. Not cached.
int32_t GetUniform(const std::string& name);

// Set a uniform of the bound program by the handle GetUniform returned; a 0
// handle does nothing.
void SetUniformf(int32_t uniform, float x);
void SetUniform2f(int32_t uniform, float x, float y);
void SetUniform3f(int32_t uniform, float x, float y, float z);
void SetUniform4f(int32_t uniform, float x, float y, float z, float w);
void SetUniformfv(int32_t uniform, int32_t elements, const float* value);
void SetUniform2fv(int32_t uniform, int32_t elements, const float* value);
void SetUniform3fv(int32_t uniform, int32_t elements, const float* value);
void SetUniform4fv(int32_t uniform, int32_t elements, const float* value);
void SetUniformMatrix3f(int32_t uniform, const float* value);
void SetUniformMatrix4f(int32_t uniform, const float* value);
void SetUniformMatrix3fv(int32_t uniform, int32_t elements, const float* value);
void SetUniformMatrix4fv(int32_t uniform, int32_t elements, const float* value);
void SetUniformi(int32_t uniform, int32_t x);
void SetUniform2i(int32_t uniform, int32_t x, int32_t y);
void SetUniform3i(int32_t uniform, int32_t x, int32_t y, int32_t z);
void SetUniform4i(int32_t uniform, int32_t x, int32_t y, int32_t z, int32_t w);
// Binds a GL buffer to a bindable uniform of the bound program; nothing when
// no shader is bound. Raises FatalError("Attempt to call uninitialized
// function pointer") on drivers without bindable uniforms.
void SetUniformBuffer(int32_t uniform, int32_t buffer);

// By-name setters on a shader object: bind it for the call, set, and restore
// the previous binding.
void SetShaderInt(TShader* shader, const std::string& name, int32_t x);
void SetShaderFloat(TShader* shader, const std::string& name, float x);
void SetShaderVec2(TShader* shader, const std::string& name, const TVec2& v);
void SetShaderVec3(TShader* shader, const std::string& name, const TVec3& v);
void SetShaderVec4(TShader* shader, const std::string& name, const TVec4& v);
void SetShaderMat3(TShader* shader, const std::string& name, const TMat3& m);
void SetShaderMat4(TShader* shader, const std::string& name, const TMat4& m);

// Options for shaders, kept for programs that set them; nothing reads them.
extern TVec4 ShaderOptions;
void SetGlobalShaderOptions(float x, float y, float z, float w);
