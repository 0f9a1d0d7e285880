/*
 * Holds vertex and index data in memory banks and feeds them to GL's client arrays, either
 * straight from memory or from a buffer object. Lock copies a bank into a new buffer and Unlock
 * deletes it; a change to the bank after Lock reaches drawing only through another Lock. To draw,
 * the vertex arrays and the element array are enabled, Draw is called, and all are disabled again.
 * Indices are checked against vertexcount before GL may read them, at Lock for a buffer and at
 * each Draw for plain memory.
 */
#include "gfx/VertexArray.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "core/AppLog.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Shader.h"
#include "platform/Window.h"

static_assert(GL_FLOAT == 0x1406 && GL_UNSIGNED_SHORT == 0x1403 && GL_TRIANGLES == 4);

namespace {

// Overwrites the buffer name without deleting the old one, so callers unlock first. An empty bank
// still gets a buffer, of size 0.
void UploadBank(GLenum target, int32_t& buffer, int32_t& buffersize, TBank& bank, GLenum usage) {
  RequireGLContext();
  GLuint name = 0;
  glGenBuffersARB(1, &name);
  buffer = int32_t(name);
  glBindBufferARB(target, name);
  glBufferDataARB(target, GLsizeiptrARB(bank.Size()), bank.Size() ? bank.Buf() : nullptr, usage);
  glBindBufferARB(target, 0);
  buffersize = int32_t(bank.Size());
}

void DeleteBuffer(int32_t& buffer, int32_t& buffersize) {
  if (buffer != 0) {
    GLuint name = GLuint(buffer);
    // Without a current context no GL call can be made; the name is then just forgotten.
    if (GLContextCurrent()) glDeleteBuffersARB(1, &name);
    buffersize = 0;
  }
  buffer = 0;
}

}  // namespace

TVertexArray::TVertexArray() : data(new TBank) {}

TVertexArray::~TVertexArray() { Unlock(); }

void TVertexArray::Lock() {
  Unlock();
  UploadBank(GL_ARRAY_BUFFER_ARB, buffer, buffersize, *data,
             dynamic ? GL_DYNAMIC_DRAW_ARB : GL_STATIC_DRAW_ARB);
}

void TVertexArray::Unlock() { DeleteBuffer(buffer, buffersize); }

void TVertexArray::Empty() {
  if (data->Size()) std::memset(data->Buf(), 0, data->Size());
}

// Sets every byte to 255: an unsigned-byte colour array becomes opaque white, while floats become
// NaN. Like Empty, it changes only the bank, not a locked buffer.
void TVertexArray::Fill() {
  if (data->Size()) std::memset(data->Buf(), 255, data->Size());
}

void TVertexArray::Enable() {
  if (target == QN_BONE_ARRAY && ATTRIBUTE_BONEARRAY == -1) return;
  const void* source = data->Buf();
  if (buffer) {
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, GLuint(buffer));
    // While a buffer is bound GL reads the pointer as a byte offset into it, so null means its
    // start.
    source = nullptr;
  }
  bool otherUnit = target == GL_TEXTURE_COORD_ARRAY && textureunit > 0;
  if (otherUnit) glClientActiveTextureARB(GLenum(GL_TEXTURE0_ARB + textureunit));
  if (target == QN_BONE_ARRAY) glEnableVertexAttribArrayARB(GLuint(ATTRIBUTE_BONEARRAY));
  else glEnableClientState(GLenum(target));
  switch (target) {
    case QN_BONE_ARRAY:
      // Four bytes per vertex, tightly packed whatever stride says. They are not normalised: a
      // byte of 7 reaches the shader as 7.0, not 7/255.
      glVertexAttribPointerARB(GLuint(ATTRIBUTE_BONEARRAY), 4, GL_UNSIGNED_BYTE, GL_FALSE, 0, source);
      break;
    case GL_VERTEX_ARRAY: glVertexPointer(coordinates, GLenum(type_), stride, source); break;
    case GL_NORMAL_ARRAY: glNormalPointer(GLenum(type_), stride, source); break;
    case GL_COLOR_ARRAY: glColorPointer(coordinates, GLenum(type_), stride, source); break;
    case GL_TEXTURE_COORD_ARRAY: glTexCoordPointer(coordinates, GLenum(type_), stride, source); break;
    default: break;
  }
  // The pointer call has already recorded the buffer. Left bound, it would make GL take the next
  // array's memory address for an offset.
  if (buffer) glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  if (otherUnit) glClientActiveTextureARB(GL_TEXTURE0_ARB);
}

// Picks the array to switch off from target and textureunit, so these must not change between
// Enable and Disable.
void TVertexArray::Disable() {
  if (target == QN_BONE_ARRAY) {
    if (ATTRIBUTE_BONEARRAY > -1) glDisableVertexAttribArrayARB(GLuint(ATTRIBUTE_BONEARRAY));
    return;
  }
  bool otherUnit = target == GL_TEXTURE_COORD_ARRAY && textureunit > 0;
  if (otherUnit) glClientActiveTextureARB(GLenum(GL_TEXTURE0_ARB + textureunit));
  glDisableClientState(GLenum(target));
  if (otherUnit) glClientActiveTextureARB(GL_TEXTURE0_ARB);
}

TElementArray::TElementArray() : data(new TBank) {}

TElementArray::~TElementArray() { Unlock(); }

// Indices that fail the check get no buffer, and refused keeps Draw from trying them again. Set
// vertexcount before this call: Draw does not check a locked array again.
void TElementArray::Lock() {
  Unlock();
  refused = Check() ? 0 : 1;
  if (refused) return;
  UploadBank(GL_ELEMENT_ARRAY_BUFFER_ARB, buffer, buffersize, *data, GL_STATIC_DRAW_ARB);
}

int32_t TElementArray::Check() {
  // A negative vertexcount turns the check off.
  if (vertexcount < 0) return 1;
  const int32_t n = Count();
  // The highest index first: a plain maximum the compiler runs many indices
  // at a time (a large mesh or terrain patch holds some 100,000), where a
  // test of each index that may stop at any one of them runs one at a time.
  if (n == 0 || HighestIndex() < uint32_t(vertexcount)) return 1;
  const uint8_t* bytes = static_cast<const uint8_t*>(data->Buf());
  // Reached only when some index is too high, to name the first one. With 4 vertices and indices
  // 0, 1, 2, 4 the maximum 4 is not below 4, and the loop reports index 4.
  for (int32_t i = 0; i < n; ++i) {
    uint32_t index = 0;
    switch (type_) {
      case GL_UNSIGNED_BYTE: index = bytes[i]; break;
      case GL_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, bytes + size_t(i) * 2, 2);
        index = v;
        break;
      }
      default: std::memcpy(&index, bytes + size_t(i) * 4, 4); break;
    }
    if (index >= uint32_t(vertexcount)) {
      AppLog("Index " + std::to_string(index) + " refers past the " + std::to_string(vertexcount) +
                 " vertices of its surface; the indices are not drawn.",
             APPLOG_WARNING);
      return 0;
    }
  }
  return 1;
}

namespace {
template <typename T>
uint32_t Highest(const uint8_t* bytes, size_t n) {
  T m = 0;
  for (size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
    m = v > m ? v : m;
  }
  return uint32_t(m);
}
}  // namespace

// Gives 0 for no indices too, so a caller must test Count() to tell that from a real index 0.
uint32_t TElementArray::HighestIndex() {
  const size_t n = size_t(std::max(Count(), 0));
  const uint8_t* bytes = static_cast<const uint8_t*>(data->Buf());
  if (n == 0) return 0;
  switch (type_) {
    case GL_UNSIGNED_BYTE: return Highest<uint8_t>(bytes, n);
    case GL_UNSIGNED_SHORT: return Highest<uint16_t>(bytes, n);
    default: return Highest<uint32_t>(bytes, n);
  }
}

void TElementArray::Unlock() {
  DeleteBuffer(buffer, buffersize);
  refused = 0;
}

void TElementArray::Enable() {
  if (buffer) glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLuint(buffer));
}

void TElementArray::Disable() {
  if (buffer) glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
}

// Leftover bytes are dropped: 7 bytes of unsigned shorts make 3 indices. An unknown type counts 0,
// so nothing is drawn.
int32_t TElementArray::Count() {
  switch (type_) {
    case GL_UNSIGNED_BYTE: return int32_t(data->Size());
    case GL_UNSIGNED_SHORT: return int32_t(data->Size() / 2);
    case GL_UNSIGNED_INT: return int32_t(data->Size() / 4);
    default: return 0;
  }
}

void TElementArray::Draw() {
  if (refused) return;
  // Client-side indices are read by GL at this call: check them now.
  if (!buffer && !Check()) return;
  // With a buffer, null is the offset of its first index, which holds only while Enable has it
  // bound.
  const void* source = buffer ? nullptr : data->Buf();
  glDrawElements(GLenum(mode), Count(), GLenum(type_), source);
}

// The new array has an empty bank and no buffer; the caller fills data and may then Lock it. The
// dynamic flag matters only at Lock, as the usage hint.
Ref<TVertexArray> CreateVertexArray(int32_t target, int32_t type_, int32_t coordinates, int32_t textureUnit,
                                     int32_t dynamic) {
  Ref<TVertexArray> a(new TVertexArray);
  a->target = target;
  a->type_ = type_;
  a->coordinates = coordinates;
  a->textureunit = textureUnit;
  a->dynamic = dynamic;
  return a;
}

Ref<TElementArray> CreateElementArray(int32_t mode, int32_t type_) {
  Ref<TElementArray> e(new TElementArray);
  e->mode = mode;
  e->type_ = type_;
  return e;
}
