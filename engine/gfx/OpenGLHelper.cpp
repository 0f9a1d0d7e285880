/*
 * Answers questions about the GL driver, remembers most of the answers, and adds error reporting
 * and a few direct GL calls. Strings, limits and extension tests go through GLDriver(), so an
 * installed replacement is asked in place of the real driver. Answers rest in one process-wide
 * Caches object that fills on first use and is emptied by SetGLDriver. Errors, glBox and the two
 * binding helpers at the end call GL directly and bypass the replacement.
 */
#include "gfx/OpenGLHelper.h"

#include "core/Error.h"
#include "core/Map.h"
#include "core/Notify.h"
#include "platform/Window.h"

void RequireGLContext() {
  if (!GLContextCurrent()) throw FatalError("No OpenGL context.");
}

namespace {

// Each field starts at a value meaning "not asked yet". The support flags need -1 because 0 is a
// real answer there; the unit count and the vendor use 0, and the extension list uses the empty
// string.
struct Caches {
  int32_t maxBufferSize = -1;
  int32_t maxTextureSize = -1;
  int32_t maxLights = -1;
  int32_t maxColorAttachments = -1;
  int32_t maxClipPlanes = -1;
  int32_t maxTextureUnits = 0;
  int32_t rectangleTextures = -1;
  int32_t nonPowerOfTwo = -1;
  int32_t vendor = 0;
  std::string extensions;
};

Caches& Cache() {
  static Caches caches;
  return caches;
}

// Returns the pointer by reference so that SetGLDriver can assign through the call; null means
// that no replacement is installed.
TGLDriver*& InstalledDriver() {
  static TGLDriver* driver = nullptr;
  return driver;
}

// An unlisted code keeps its number: 1286 gives "GL_UNKNOWN_ERROR 1286".
std::string ErrorName(GLenum err) {
  switch (err) {
    case GL_NO_ERROR: return "";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "GL_UNKNOWN_ERROR " + std::to_string(err);
  }
}

}  // namespace

std::string TGLDriver::String(GLenum name) {
  const GLubyte* s = glGetString(name);
  // glGetString returns null on failure, and a std::string must not be built from a null pointer.
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

int32_t TGLDriver::Integer(GLenum pname) {
  // A rejected name leaves v untouched, hence the 0, and its GL error stays queued. There is room
  // for one integer, so pname must not name a multi-value state.
  GLint v = 0;
  glGetIntegerv(pname, &v);
  return v;
}

TGLDriver::UniformBufferFn TGLDriver::UniformBufferEXT() {
  return reinterpret_cast<UniformBufferFn>(glUniformBufferEXT);
}

void TGLDriver::BindUniformBuffer(GLuint buffer) { glBindBufferARB(GL_UNIFORM_BUFFER_EXT, buffer); }

void TGLDriver::UniformBufferData(GLsizeiptr bytes, const void* data) {
  glBufferDataARB(GL_UNIFORM_BUFFER_EXT, bytes, data, GL_STATIC_READ_ARB);
}

void TGLDriver::DrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                      GLsizei instances) {
  // GLEW leaves the pointer null where the extension is absent; the test turns a call through null
  // into an exception.
  if (!glDrawElementsInstancedEXT) throw FatalError("Attempt to call uninitialized function pointer");
  glDrawElementsInstancedEXT(mode, count, type, indices, instances);
}

void TGLDriver::DrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
  if (!glDrawArraysInstancedEXT) throw FatalError("Attempt to call uninitialized function pointer");
  glDrawArraysInstancedEXT(mode, first, count, instances);
}

TGLDriver& GLDriver() {
  static TGLDriver real;
  TGLDriver* d = InstalledDriver();
  return d ? *d : real;
}

void SetGLDriver(TGLDriver* driver) {
  InstalledDriver() = driver;
  Cache() = Caches();
}

std::string glGetVersion() { return GLDriver().String(GL_VERSION); }
std::string glGetDevice() { return GLDriver().String(GL_RENDERER); }
std::string glslGetVersion() { return GLDriver().String(GL_SHADING_LANGUAGE_VERSION); }
std::string glGetVendorName() { return GLDriver().String(GL_VENDOR); }

int32_t glGetInteger(int32_t pname) { return GLDriver().Integer(GLenum(pname)); }

int32_t MaxBufferSize() {
  // c refers to the cache field itself, so assigning to it stores the answer for later calls.
  int32_t& c = Cache().maxBufferSize;
  if (c == -1) c = glGetInteger(GL_MAX_RENDERBUFFER_SIZE_EXT);
  return c;
}

int32_t glMaxTextureSize() {
  int32_t& c = Cache().maxTextureSize;
  if (c == -1) c = glGetInteger(GL_MAX_TEXTURE_SIZE);
  return c;
}

int32_t glMaxLights() {
  int32_t& c = Cache().maxLights;
  if (c < 0) c = glGetInteger(GL_MAX_LIGHTS);
  return c;
}

int32_t glMaxColorAttachments() {
  int32_t& c = Cache().maxColorAttachments;
  if (c < 0) c = glGetInteger(GL_MAX_COLOR_ATTACHMENTS_EXT);
  return c;
}

int32_t glMaxClipPlanes() {
  int32_t& c = Cache().maxClipPlanes;
  if (c < 0) c = glGetInteger(GL_MAX_CLIP_PLANES);
  return c;
}

int32_t glMaxTextureUnits() {
  int32_t& c = Cache().maxTextureUnits;
  // Here 0 is the "not asked" mark, so a rejected query is repeated on the next call, while the
  // limits above would keep a 0.
  if (c == 0) c = glGetInteger(GL_MAX_TEXTURE_IMAGE_UNITS_ARB);
  return c;
}

int32_t glMaxCubemapSize() { return glGetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE); }

int32_t glExtensionSupported(const std::string& name) {
  std::string& ext = Cache().extensions;
  if (ext.empty()) ext = GLDriver().String(GL_EXTENSIONS);
  // The whole-word test below would find an empty name only where the list has a doubled or
  // trailing space, so it is answered here.
  if (name.empty()) return 1;
  // Whole names only: "GL_ARB_texture" must not match "GL_ARB_texture_rectangle".
  size_t pos = 0;
  while ((pos = ext.find(name, pos)) != std::string::npos) {
    bool startOk = pos == 0 || ext[pos - 1] == ' ';
    size_t end = pos + name.size();
    bool endOk = end == ext.size() || ext[end] == ' ';
    if (startOk && endOk) return 1;
    // A partial hit must not end the search. In "GL_ARB_texture_rectangle GL_ARB_texture" the
    // shorter name first matches at 0, where '_' follows, and then as a whole word at 25.
    pos += 1;
  }
  return 0;
}

int32_t glRectangleTexturesSupported() {
  int32_t& c = Cache().rectangleTextures;
  if (c == -1) c = glExtensionSupported("GL_ARB_texture_rectangle");
  return c;
}

int32_t glNonPowerOfTwoTexturesSupported() {
  int32_t& c = Cache().nonPowerOfTwo;
  if (c == -1) c = glExtensionSupported("GL_ARB_texture_non_power_of_two");
  return c;
}

int32_t glGetVendor() {
  int32_t& c = Cache().vendor;
  if (c != 0) return c;
  std::string v = LowerAscii(glGetVendorName());
  if (v.find("ati technologies") != std::string::npos) c = VENDOR_ATI;
  if (v.find("nvidia") != std::string::npos) c = VENDOR_NVIDIA;
  // An unrecognised or empty vendor string is stored as VENDOR_UNKNOWN, which is not 0, so it is
  // cached too and the string is not searched again.
  if (c == 0) c = VENDOR_UNKNOWN;
  return c;
}

std::string glGetErrorString() { return ErrorName(glGetError()); }

int32_t glDisplayError() {
  GLenum err = glGetError();
  // The title is saved before it is replaced, and both return paths put it back.
  std::string title = AppTitle();
  SetAppTitle("OpenGL Error");
  if (err == GL_NO_ERROR) {
    SetAppTitle(title);
    return 0;
  }
  Notify(ErrorName(err), true);
  SetAppTitle(title);
  return 1;
}

// Uses immediate mode, so the current matrices and colour apply. Corners lie at half the sizes: 2
// x 4 x 6 gives x = ±1, y = ±2, z = ±3. The two loops draw the top and bottom faces.
void glBox(float width, float height, float depth) {
  float a = width / 2, b = height / 2, c = depth / 2;
  glBegin(GL_LINE_LOOP);
  glVertex3f(a, b, c);
  glVertex3f(a, b, -c);
  glVertex3f(-a, b, -c);
  glVertex3f(-a, b, c);
  glEnd();
  glBegin(GL_LINE_LOOP);
  glVertex3f(a, -b, c);
  glVertex3f(a, -b, -c);
  glVertex3f(-a, -b, -c);
  glVertex3f(-a, -b, c);
  glEnd();
  // GL_LINES takes vertices in pairs; each pair shares x and z and joins the two loops, adding the
  // last four of the twelve edges.
  glBegin(GL_LINES);
  glVertex3f(a, -b, c);
  glVertex3f(a, b, c);
  glVertex3f(-a, -b, c);
  glVertex3f(-a, b, c);
  glVertex3f(-a, -b, -c);
  glVertex3f(-a, b, -c);
  glVertex3f(a, -b, -c);
  glVertex3f(a, b, -c);
  glEnd();
}

// Binds on whichever texture unit is active, so select the unit first.
void glBindTexture_(int32_t target, int32_t index) { glBindTexture(GLenum(target), GLuint(index)); }

// texunit is the GL enum (GL_TEXTURE0_ARB + n), not the bare unit number.
void glActiveTextureARB_(int32_t texunit) { glActiveTextureARB(GLenum(texunit)); }
