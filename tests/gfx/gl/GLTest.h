#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/LogCapture.h"

// Every GL test program opens one small hidden window with a compatibility
// context before its first test and closes it after the last, once the
// engine's GL caches are emptied.

// Pixels of a TestFramebuffer or a read-back buffer, as 0xRRGGBBAA.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00FF, kBlue = 0x0000FFFF, kBlack = 0x000000FF;

// A vertex shader that passes the vertex through.
inline const char* const kVert = "void main() { gl_Position = gl_Vertex; }\n";

// The base of GL tests: each test must leave no GL error queued and no shader
// bound.
class GLTest : public ::testing::Test {
protected:
  void TearDown() override;
};

// An offscreen RGBA8 colour + 24-bit depth framebuffer to draw into and read
// back; bound while it lives, with a viewport over it and identity matrices.
class TestFramebuffer {
public:
  TestFramebuffer(int width, int height);
  ~TestFramebuffer();
  TestFramebuffer(const TestFramebuffer&) = delete;
  TestFramebuffer& operator=(const TestFramebuffer&) = delete;
  // All pixels, RGBA, bottom row first.
  std::vector<uint8_t> Read() const;
  // One pixel as 0xRRGGBBAA.
  uint32_t Pixel(int x, int y) const;
  int width, height;

private:
  GLuint fbo_ = 0, color_ = 0, depth_ = 0;
};

// LogCapture (support/LogCapture.h) collects the engine log's lines.

// The name of every GL error queued (and taken off the queue).
std::string DrainGLErrors();

// A fresh empty folder for files a test writes, in the test program's own
// temporary folder (support/ScratchFolder.h), which goes with everything in
// it when the program ends.
std::string TestDir(const std::string& name);
// Writes text to a file (creating its folder).
void WriteTextFile(const std::string& path, const std::string& text);
