#pragma once
#include <cstdint>

#include "core/Bank.h"
#include "core/Object.h"

// The target of a bone-index stream: four unsigned bytes per vertex fed to the
// bound shader's "BoneIndices" attribute.
constexpr int32_t QN_BONE_ARRAY = -1;

// One vertex attribute stream (positions, normals, colours, one texture
// coordinate set or bone indices). The owner fills `data`; Lock uploads it to
// a buffer object, and without an upload the stream draws from the bank.
class TVertexArray : public Object {
public:
  TVertexArray();
  ~TVertexArray() override;

  int32_t target = 0;  // GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, ... or QN_BONE_ARRAY
  Ref<TBank> data;
  int32_t buffer = 0;      // GL buffer object, 0 while not uploaded
  int32_t type_ = 0x1406;  // GL_FLOAT
  int32_t stride = 0;
  int32_t coordinates = 3;
  int32_t textureunit = 0;
  int32_t dynamic = 0;
  int32_t buffersize = 0;

  // Uploads the bank into a new buffer object (replacing an earlier upload).
  virtual void Lock();
  // Deletes the buffer object; the bank stays.
  virtual void Unlock();
  // Sets every byte of the bank to 0.
  virtual void Empty();
  // Sets every byte of the bank to 255.
  virtual void Fill();
  // Switches the stream on for drawing and points GL at its data.
  virtual void Enable();
  // Switches the stream off.
  virtual void Disable();
};

// One index stream.
class TElementArray : public Object {
public:
  TElementArray();
  ~TElementArray() override;

  int32_t buffer = 0;
  Ref<TBank> data;
  int32_t mode = 4;        // GL_TRIANGLES
  int32_t type_ = 0x1403;  // GL_UNSIGNED_SHORT
  int32_t buffersize = 0;
  // How many vertices the indices may address; -1 when the owner has not
  // said, and nothing can be checked.
  int32_t vertexcount = -1;

  // Uploads the bank into a new buffer object (replacing an earlier upload).
  // Indices at or beyond vertexcount are refused with a warning: nothing is
  // uploaded and Draw draws nothing until a good set is locked.
  virtual void Lock();
  // Deletes the buffer object; the bank stays.
  virtual void Unlock();
  // Binds the index buffer when uploaded.
  virtual void Enable();
  // Unbinds the index buffer when uploaded.
  virtual void Disable();
  // The number of indices in the bank; 0 for an unknown index type.
  virtual int32_t Count();
  // 1 when every index lies below vertexcount (or vertexcount is -1).
  virtual int32_t Check();
  // The highest of the Count() indices; 0 when there are none.
  uint32_t HighestIndex();
  // Draws the indexed primitives; nothing when the indices fail Check (an
  // upload was checked when it was locked).
  virtual void Draw();

  int32_t refused = 0;  // the last Lock refused the indices
};

// A vertex stream with those fields set and an empty bank.
Ref<TVertexArray> CreateVertexArray(int32_t target, int32_t type_, int32_t coordinates,
                                     int32_t textureUnit = 0, int32_t dynamic = 0);
// An index stream with mode and index type set and an empty bank.
Ref<TElementArray> CreateElementArray(int32_t mode = 4, int32_t type_ = 0x1403);
