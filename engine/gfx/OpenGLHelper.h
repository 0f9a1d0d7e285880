#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <string>

// The engine's thin layer over the OpenGL driver. Every function needs a
// current context; cached limits are taken from the first context asked and
// kept for the rest of the process.

constexpr int32_t VENDOR_NVIDIA = 1;
constexpr int32_t VENDOR_ATI = 2;
constexpr int32_t VENDOR_UNKNOWN = 3;

// Device description strings straight from the driver ("" without a context).
// Raises FatalError("No OpenGL context.") unless a context is current: GL
// objects made without one would go through unloaded entry points.
void RequireGLContext();

std::string glGetVersion();
std::string glGetDevice();
std::string glslGetVersion();
std::string glGetVendorName();

// One integer of glGetIntegerv; 0 for a name the driver rejects.
int32_t glGetInteger(int32_t pname);
// Cached limits (re-asked while the driver answers with the sentinel value).
int32_t MaxBufferSize();
int32_t glMaxTextureSize();
int32_t glMaxLights();
int32_t glMaxColorAttachments();
int32_t glMaxClipPlanes();
// The number of texture image units a fragment shader can sample.
int32_t glMaxTextureUnits();
// Asked on every call.
int32_t glMaxCubemapSize();

// 1 when name is one of the driver's space-separated extension names, else 0.
// The empty name is taken as present.
int32_t glExtensionSupported(const std::string& name);
int32_t glRectangleTexturesSupported();
int32_t glNonPowerOfTwoTexturesSupported();
// VENDOR_NVIDIA, VENDOR_ATI or VENDOR_UNKNOWN, from the vendor string.
int32_t glGetVendor();

// Takes one queued GL error and returns its name; "" when none is queued.
std::string glGetErrorString();
// Takes one queued GL error; shows its name in a serious notice titled
// "OpenGL Error" and returns 1, or returns 0 when none was queued.
int32_t glDisplayError();

// Draws the edges of a width x height x depth box centred on the origin.
void glBox(float width, float height, float depth);
void glBindTexture_(int32_t target, int32_t index);
void glActiveTextureARB_(int32_t texunit);

// What the helpers ask of the driver, behind an interface that tests replace
// to play drivers they cannot run (other vendors, odd limits, entry points
// Mesa lacks).
class TGLDriver {
public:
  using UniformBufferFn = void (*)(GLuint program, GLint location, GLuint buffer);
  virtual ~TGLDriver() = default;
  // glGetString(name) as text; "" when the driver returns nothing.
  virtual std::string String(GLenum name);
  // One integer of glGetIntegerv, 0 when rejected.
  virtual int32_t Integer(GLenum pname);
  // glUniformBufferEXT (GL_EXT_bindable_uniform), or nullptr where the driver
  // lacks it (Mesa).
  virtual UniformBufferFn UniformBufferEXT();
  // Binds buffer to GL_UNIFORM_BUFFER_EXT, the target of the instance
  // matrices (GL_EXT_bindable_uniform).
  virtual void BindUniformBuffer(GLuint buffer);
  // Fills the buffer bound to GL_UNIFORM_BUFFER_EXT with bytes of data
  // (GL_STATIC_READ); data Null only sizes it.
  virtual void UniformBufferData(GLsizeiptr bytes, const void* data);
  // glDrawElementsInstancedEXT and glDrawArraysInstancedEXT
  // (GL_EXT_draw_instanced); FatalError("Attempt to call uninitialized
  // function pointer") where the driver lacks them.
  virtual void DrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                     GLsizei instances);
  virtual void DrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instances);
};

// The driver the helpers ask; the real one unless a test installed another.
TGLDriver& GLDriver();
// Installs a driver (not owned; nullptr restores the real one) and forgets
// every cached answer, so that the next calls ask the new driver.
void SetGLDriver(TGLDriver* driver);
