#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "GLTest.h"
#include "gfx/Shader.h"
#include "support/LogCapture.h"
#include "gfx/VertexArray.h"

namespace {

// A quad over the lower-left three quarters of the target, red to blue, drawn
// as two indexed triangles.
struct Quad {
  Ref<TVertexArray> positions{CreateVertexArray(GL_VERTEX_ARRAY, GL_FLOAT, 2)};
  Ref<TVertexArray> colors{CreateVertexArray(GL_COLOR_ARRAY, GL_UNSIGNED_BYTE, 4)};
  Ref<TElementArray> indices{CreateElementArray(GL_TRIANGLES, GL_UNSIGNED_SHORT)};
  Quad() {
    const float xy[8] = {-1, -1, 0.5f, -1, 0.5f, 0.5f, -1, 0.5f};
    positions->data->Resize(sizeof xy);
    for (int i = 0; i < 8; ++i) positions->data->PokeFloat(size_t(i) * 4, xy[i]);
    const uint8_t rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
    colors->data->Resize(16);
    for (int i = 0; i < 16; ++i) colors->data->PokeByte(size_t(i), rgba[i]);
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    indices->data->Resize(12);
    for (int i = 0; i < 6; ++i) indices->data->PokeShort(size_t(i) * 2, idx[i]);
  }
  void Lock() {
    positions->Lock();
    colors->Lock();
    indices->Lock();
  }
  void Draw() {
    positions->Enable();
    colors->Enable();
    indices->Enable();
    indices->Draw();
    indices->Disable();
    positions->Disable();
    colors->Disable();
  }
};

}  // namespace

TEST_F(GLTest, BufferObjectsAndClientArraysDrawTheSamePixels) {
  Quad quad;
  TestFramebuffer fb(32, 32);
  quad.Draw();
  std::vector<uint8_t> fromMemory = fb.Read();
  EXPECT_NE(fb.Pixel(8, 8), 0x000000FFu) << "client arrays drew nothing";
  EXPECT_EQ(fb.Pixel(30, 30), 0x000000FFu);

  quad.Lock();
  EXPECT_NE(quad.positions->buffer, 0);
  EXPECT_EQ(quad.positions->buffersize, 32);
  EXPECT_EQ(quad.indices->buffersize, 12);
  glClear(GL_COLOR_BUFFER_BIT);
  quad.Draw();
  EXPECT_EQ(fb.Read(), fromMemory);

  GLint bound = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &bound);
  EXPECT_EQ(bound, 0);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &bound);
  EXPECT_EQ(bound, 0);

  // Re-uploading makes a new buffer; unlocking drops it and keeps the bank.
  int32_t first = quad.positions->buffer;
  quad.positions->Lock();
  EXPECT_NE(quad.positions->buffer, 0);
  EXPECT_EQ(glIsBufferARB(GLuint(first)), GL_FALSE);
  quad.positions->Unlock();
  EXPECT_EQ(quad.positions->buffer, 0);
  EXPECT_EQ(quad.positions->buffersize, 0);
  EXPECT_EQ(quad.positions->data->Size(), 32u);
}

TEST_F(GLTest, ElementCountsAndBankFills) {
  struct Case { int32_t type; size_t bytes; int32_t count; };
  for (Case c : {Case{GL_UNSIGNED_SHORT, 7, 3}, Case{GL_UNSIGNED_BYTE, 7, 7}, Case{GL_UNSIGNED_INT, 9, 2},
                 Case{GL_FLOAT, 8, 0}}) {
    Ref<TElementArray> e = CreateElementArray(GL_TRIANGLES, c.type);
    e->data->Resize(c.bytes);
    EXPECT_EQ(e->Count(), c.count) << c.type;
  }
  Ref<TVertexArray> v = CreateVertexArray(GL_NORMAL_ARRAY, GL_FLOAT, 3);
  v->Unlock();
  EXPECT_EQ(v->buffer, 0);
  v->Lock();  // an empty bank still gets a buffer object
  EXPECT_NE(v->buffer, 0);
  EXPECT_EQ(v->buffersize, 0);
  v->data->Resize(5);
  v->Fill();
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(v->data->PeekByte(i), 255);
  v->Empty();
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(v->data->PeekByte(i), 0);
}

TEST_F(GLTest, TextureCoordinateSetsLeaveClientUnitZeroActive) {
  Ref<TVertexArray> uv = CreateVertexArray(GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 2, 2);
  uv->data->Resize(8);
  uv->Enable();
  GLint unit = 0;
  glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE_ARB, &unit);
  EXPECT_EQ(unit, GL_TEXTURE0_ARB);
  glClientActiveTextureARB(GL_TEXTURE2_ARB);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  glClientActiveTextureARB(GL_TEXTURE0_ARB);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  uv->Disable();
  glClientActiveTextureARB(GL_TEXTURE2_ARB);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  glClientActiveTextureARB(GL_TEXTURE0_ARB);
}

TEST_F(GLTest, BoneStreamsFeedTheBoundShadersBoneAttribute) {
  Quad quad;
  Ref<TVertexArray> bones = CreateVertexArray(QN_BONE_ARRAY, GL_FLOAT, 3);
  bones->data->Resize(16);
  for (size_t v = 0; v < 4; ++v) bones->data->PokeByte(v * 4 + 1, 255);  // bone index 255 in y

  // Without a shader that has the attribute the stream does nothing at all.
  SetShader(nullptr);
  bones->Enable();
  bones->Disable();

  Ref<TShader> s(new TShader);
  s->vertSource =
      "attribute vec4 BoneIndices;\nvarying vec4 c;\n"
      "void main() { c = BoneIndices / 255.0; gl_Position = gl_Vertex; }\n";
  s->fragSource = "varying vec4 c;\nvoid main() { gl_FragColor = vec4(c.xyz, 1.0); }\n";
  SetShader(s);
  ASSERT_GE(ATTRIBUTE_BONEARRAY, 0);
  TestFramebuffer fb(16, 16);
  bones->Lock();
  bones->Enable();
  quad.Draw();
  bones->Disable();
  EXPECT_EQ(fb.Pixel(4, 4), 0x00FF00FFu);
  SetShader(nullptr);
}

// Long index sets are checked a block at a time: an index past the count is
// found wherever it sits (first, inside, in the tail after the last whole
// block, last), for every index type, and the warning names the first one.
TEST(ElementArrayCheck, FindsTheFirstIndexPastTheCountAnywhereInALongSet) {
  struct Type {
    int32_t gl;
    size_t bytes;
  };
  for (const Type type : {Type{GL_UNSIGNED_BYTE, 1}, Type{GL_UNSIGNED_SHORT, 2}, Type{GL_UNSIGNED_INT, 4}})
    for (int n : {1, 7, 64, 1001}) {
      Ref<TElementArray> e = CreateElementArray(GL_TRIANGLES, type.gl);
      e->vertexcount = 200;
      e->data->Resize(size_t(n) * type.bytes);
      const auto put = [&](int i, uint32_t v) {
        if (type.bytes == 1) e->data->PokeByte(size_t(i), uint8_t(v));
        else if (type.bytes == 2) e->data->PokeShort(size_t(i) * 2, uint16_t(v));
        else e->data->PokeInt(size_t(i) * 4, int32_t(v));
      };
      for (int i = 0; i < n; ++i) put(i, uint32_t(i % 200));
      const std::string what = "type " + std::to_string(type.gl) + ", " + std::to_string(n) + " indices";
      EXPECT_EQ(e->Check(), 1) << what;
      EXPECT_EQ(e->HighestIndex(), uint32_t(std::min(n - 1, 199))) << what;
      for (int at : {0, n / 2, n - 1}) {
        put(at, 201);
        if (at + 1 < n) put(n - 1, 250);  // a later offender is not the one named
        LogCapture log;
        EXPECT_EQ(e->Check(), 0) << what << " at " << at;
        EXPECT_EQ(log.Count("Warning: Index 201 refers past the 200 vertices of its surface; the indices are not "
                            "drawn."),
                  1)
            << what << " at " << at << "\n" << log.Text();
        for (int i = 0; i < n; ++i) put(i, uint32_t(i % 200));
      }
    }
}

// Indices are checked against the vertex count their owner gives: a set that
// reaches past it is refused (locked or drawn from memory) and draws nothing,
// where GL would read outside the vertex streams.
TEST_F(GLTest, IndicesPastTheVertexCountAreRefused) {
  TestFramebuffer fb(32, 32);
  for (bool locked : {false, true}) {
    Quad quad;
    quad.indices->vertexcount = 4;
    quad.indices->data->PokeShort(10, 4);  // one past the last vertex
    LogCapture log;
    if (locked) quad.Lock();
    glClear(GL_COLOR_BUFFER_BIT);
    quad.Draw();
    EXPECT_EQ(fb.Pixel(8, 8), 0x000000FFu) << "locked " << locked;
    EXPECT_EQ(quad.indices->buffer, 0);
    EXPECT_EQ(log.Count("Warning: Index 4 refers past the 4 vertices of its surface; the indices are not drawn."),
              1);
    // Mended and locked again, the quad draws.
    quad.indices->data->PokeShort(10, 3);
    if (locked) quad.Lock();
    quad.Draw();
    EXPECT_NE(fb.Pixel(8, 8), 0x000000FFu) << "locked " << locked;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
