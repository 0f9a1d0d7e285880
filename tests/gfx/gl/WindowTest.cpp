/*
 * Checks the graphics window through the free functions that open, query and flip it: the kind of
 * context it carries, and how the reported state follows a reopening or a refused size. The last
 * test uses no window fixture and checks that a notification ends up on stderr when nobody can
 * answer a dialog.
 */
#include <gtest/gtest.h>

#include "GLTest.h"
#include "core/Notify.h"
#include "platform/Window.h"

TEST_F(GLTest, WindowHasACompatibilityContext) {
  EXPECT_TRUE(GraphicsWindowOpen());
  EXPECT_TRUE(GLContextCurrent());
  EXPECT_EQ(GraphicsWidth(), 64);
  EXPECT_EQ(GraphicsHeight(), 64);
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  // Only the core bit is tested and profile starts at 0, so a context that leaves the query
  // unanswered passes too.
  EXPECT_EQ(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0);
  // The fixed-function pieces the engine draws with are there.
  GLuint list = glGenLists(1);
  EXPECT_NE(list, 0u);
  glNewList(list, GL_COMPILE);
  glBegin(GL_TRIANGLES);
  glVertex2f(0, 0);
  glEnd();
  glEndList();
  glDeleteLists(list, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glPopMatrix();
  EXPECT_NE(glCreateProgramObjectARB, nullptr);
  Flip(0);
  Flip();
}

TEST_F(GLTest, WindowReopensAtANewSize) {
  ASSERT_TRUE(CreateGraphicsWindow(32, 16, 0, 60, GRAPHICS_HIDDEN));
  EXPECT_EQ(GraphicsWidth(), 32);
  EXPECT_EQ(GraphicsHeight(), 16);
  // A zero width fails and also closes the 32 by 16 window that was open.
  EXPECT_FALSE(CreateGraphicsWindow(0, 16, 0, 60, GRAPHICS_HIDDEN));
  EXPECT_FALSE(GraphicsWindowOpen());
  EXPECT_FALSE(GLContextCurrent());
  Flip();  // nothing to show: nothing happens
  ASSERT_TRUE(CreateGraphicsWindow(64, 64, 0, 60, GRAPHICS_HIDDEN));
}

TEST(Notify, NeverBlocksWithoutSomeoneToAnswer) {
  const char* old = std::getenv("CI");
  // Copied first, because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("CI", "true", 1);
  EXPECT_FALSE(DisplayIsInteractive());
  SetAppTitle("Notify test");
  InstallNotifyHandler();
  testing::internal::CaptureStderr();
  Notify("Something to say", true);
  std::string err = testing::internal::GetCapturedStderr();
  SetNotifyHandler(nullptr);
  EXPECT_NE(err.find("Error: Something to say"), std::string::npos) << err;
  if (old) setenv("CI", saved.c_str(), 1);
  else unsetenv("CI");
}
