/*
 * Checks the OpenGL helpers in two ways. Tests on GLTest ask the real device, raise real GL errors
 * and read drawn pixels. Tests on FakeDriverTest put a scripted driver in its place, so that
 * extension strings, vendor names and limits can be chosen and repeated questions counted. What
 * the helpers remember from a driver is forgotten when a driver is set, so the script can start
 * afresh for a test.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "GLTest.h"
#include "core/Notify.h"
#include "gfx/OpenGLHelper.h"
#include "platform/Window.h"

namespace {

// A driver whose strings and limits a test chooses; it counts the questions.
class FakeDriver : public TGLDriver {
public:
  std::map<GLenum, std::string> strings;
  std::map<GLenum, std::vector<int32_t>> answers;  // successive answers
  std::map<GLenum, int> asked;
  std::string String(GLenum name) override { return strings[name]; }
  // The n-th question gets the n-th answer, and the last one repeats. With {0, 0, 16, 4} the third
  // question gets 16, the fourth and later ones 4. A limit without a script answers 0, and each
  // question is counted either way.
  int32_t Integer(GLenum pname) override {
    int n = asked[pname]++;
    auto& a = answers[pname];
    if (a.empty()) return 0;
    return a[std::min<size_t>(size_t(n), a.size() - 1)];
  }
};

class FakeDriverTest : public GLTest {
protected:
  void SetUp() override { SetGLDriver(&fake); }
  void TearDown() override {
    // The fake is a member of the fixture, so it must be taken out before the fixture is
    // destroyed.
    SetGLDriver(nullptr);
    GLTest::TearDown();
  }
  FakeDriver fake;
};

}  // namespace

TEST_F(GLTest, DescribesTheMesaDevice) {
  EXPECT_NE(glGetVersion(), "");
  EXPECT_NE(glGetDevice(), "");
  EXPECT_NE(glslGetVersion(), "");
  EXPECT_NE(glGetVendorName(), "");
  EXPECT_GE(glMaxTextureSize(), 2048);
  EXPECT_GE(glMaxTextureUnits(), 8);
  EXPECT_GE(glMaxCubemapSize(), 512);
  EXPECT_GT(MaxBufferSize(), 0);
  EXPECT_EQ(glExtensionSupported("GL_ARB_vertex_buffer_object"), 1);
  // This name is a prefix of the supported one above, so a plain substring search would wrongly
  // report 1.
  EXPECT_EQ(glExtensionSupported("GL_ARB_vertex_buffer"), 0);
}

TEST_F(FakeDriverTest, ExtensionTestMatchesWholeNamesOnly) {
  fake.strings[GL_EXTENSIONS] = "GL_ARB_texture_rectangle GL_EXT_foo GL_ARB_texture_non_power_of_two";
  struct Case { const char* name; int32_t expected; };
  // Names match whole and with case: GL_ARB_texture is only a prefix of two listed names and gives
  // 0. The empty name counts as supported.
  for (Case c : {Case{"GL_ARB_texture_rectangle", 1}, Case{"GL_ARB_texture", 0}, Case{"GL_EXT_foo", 1},
                 Case{"GL_EXT_fo", 0}, Case{"EXT_foo", 0}, Case{"", 1},
                 Case{"GL_ARB_texture_non_power_of_two", 1}, Case{"gl_ext_foo", 0}})
    EXPECT_EQ(glExtensionSupported(c.name), c.expected) << c.name;
  EXPECT_EQ(glRectangleTexturesSupported(), 1);
  EXPECT_EQ(glNonPowerOfTwoTexturesSupported(), 1);
}

TEST_F(FakeDriverTest, VendorCodeFromVendorString) {
  struct Case { const char* vendor; int32_t code; };
  // Vendors are found in any letter case, and a string naming both gives NVIDIA.
  for (Case c : {Case{"ATI Technologies Inc.", VENDOR_ATI}, Case{"NVIDIA Corporation", VENDOR_NVIDIA},
                 Case{"ati technologies and nvidia", VENDOR_NVIDIA}, Case{"Mesa/X.org", VENDOR_UNKNOWN}}) {
    SetGLDriver(&fake);  // forgets the cached code
    fake.strings[GL_VENDOR] = c.vendor;
    EXPECT_EQ(glGetVendor(), c.code) << c.vendor;
    // The string changes without a new SetGLDriver, so an unchanged code proves that it was
    // remembered.
    fake.strings[GL_VENDOR] = "NVIDIA";
    EXPECT_EQ(glGetVendor(), c.code) << "cached";
  }
}

TEST_F(FakeDriverTest, LimitsAreAskedAgainOnlyWhileTheSentinelComesBack) {
  // Here -1 means not known yet and is asked again, while 0 is a real answer and is kept. The 8 is
  // never reached, hence two questions.
  fake.answers[GL_MAX_LIGHTS] = {-1, 0, 8};
  EXPECT_EQ(glMaxLights(), -1);
  EXPECT_EQ(glMaxLights(), 0);
  EXPECT_EQ(glMaxLights(), 0);
  EXPECT_EQ(fake.asked[GL_MAX_LIGHTS], 2);

  // For texture units the sentinel is 0: two zeros are asked past, 16 is kept, and the 4 is never
  // fetched.
  fake.answers[GL_MAX_TEXTURE_IMAGE_UNITS_ARB] = {0, 0, 16, 4};
  EXPECT_EQ(glMaxTextureUnits(), 0);
  EXPECT_EQ(glMaxTextureUnits(), 0);
  EXPECT_EQ(glMaxTextureUnits(), 16);
  EXPECT_EQ(glMaxTextureUnits(), 16);
  EXPECT_EQ(fake.asked[GL_MAX_TEXTURE_IMAGE_UNITS_ARB], 3);

  // A negative value is not a sentinel as such; -2 is kept like any other answer.
  fake.answers[GL_MAX_TEXTURE_SIZE] = {-2, 4096};
  EXPECT_EQ(glMaxTextureSize(), -2);
  EXPECT_EQ(glMaxTextureSize(), -2);

  // The cube map limit is not remembered at all, so the second call sees the second answer.
  fake.answers[GL_MAX_CUBE_MAP_TEXTURE_SIZE] = {512, 1024};
  EXPECT_EQ(glMaxCubemapSize(), 512);
  EXPECT_EQ(glMaxCubemapSize(), 1024);
}

TEST_F(GLTest, ErrorStringsNameEachQueuedError) {
  // Mesa keeps one error at a time: raise and take them one by one.
  glEnable(0x1234);
  EXPECT_EQ(glGetErrorString(), "GL_INVALID_ENUM");
  // Reading an error also clears it, so the next call finds none.
  EXPECT_EQ(glGetErrorString(), "");
  glLineWidth(-1);
  EXPECT_EQ(glGetErrorString(), "GL_INVALID_VALUE");
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenTextures(-1, nullptr);
  EXPECT_EQ(glGetErrorString(), "GL_INVALID_VALUE");

  // An incomplete framebuffer gives an error code outside the table.
  GLuint fbo = 0;
  glGenFramebuffersEXT(1, &fbo);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
  // A framebuffer without attachments is incomplete, and clearing it raises an invalid framebuffer
  // operation. The error stays queued while the framebuffer is unbound and deleted.
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glDeleteFramebuffersEXT(1, &fbo);
  // The code is 0x0506, which is 5 * 256 + 6 = 1286 in decimal.
  EXPECT_EQ(glGetErrorString(), "GL_UNKNOWN_ERROR 1286");
}

TEST_F(GLTest, DisplayErrorShowsASeriousNoticeTitledOpenGLError) {
  std::vector<std::string> shown;
  std::string titleSeen;
  SetAppTitle("engine tests");
  // The handler records the title while the notice is up, since it is changed only for that time.
  SetNotifyHandler([&](const std::string& text, bool serious) {
    shown.push_back(text + (serious ? " (serious)" : ""));
    titleSeen = AppTitle();
  });
  EXPECT_EQ(glDisplayError(), 0);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(AppTitle(), "engine tests");

  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();  // GL_STACK_UNDERFLOW
  EXPECT_EQ(glDisplayError(), 1);
  // The handler refers to locals of this test, so it is removed before the ASSERT below can leave
  // early.
  SetNotifyHandler(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "GL_STACK_UNDERFLOW (serious)");
  EXPECT_EQ(titleSeen, "OpenGL Error");
  EXPECT_EQ(AppTitle(), "engine tests");
}

TEST_F(GLTest, BoxDrawsItsEdgesAroundTheOrigin) {
  TestFramebuffer fb(64, 64);
  glMatrixMode(GL_PROJECTION);
  // Eight units over 64 pixels give 8 pixels per unit with the origin at pixel 32. The edges at y
  // = 2 and -2 fall near rows 48 and 16, and the one at x = 1 near column 40.
  glOrtho(-4, 4, -4, 4, -10, 10);
  glMatrixMode(GL_MODELVIEW);
  glColor3f(1, 1, 1);
  glBox(2, 4, 6);
  glColor3f(1, 1, 1);
  // The top byte of a pixel is red, so a white line counts as lit and the black ground does not.
  auto lit = [&](int x, int y) { return (fb.Pixel(x, y) >> 24) > 128; };
  // Seen along z: the top and bottom loops at y = +-2, the uprights at x = +-1.
  int rowTop = 0, rowBottom = 0;
  // A few rows are searched because the exact row of a line on a pixel border depends on
  // rasterisation.
  for (int y = 46; y <= 49; ++y) rowTop += lit(32, y);
  for (int y = 15; y <= 17; ++y) rowBottom += lit(32, y);
  EXPECT_GT(rowTop, 0);
  EXPECT_GT(rowBottom, 0);
  int rightSide = 0;
  for (int x = 39; x <= 41; ++x) rightSide += lit(x, 32);
  EXPECT_GT(rightSide, 0);
  // The middle stays dark because only edges are drawn. Row 56 lies at y = 3, outside the box.
  EXPECT_FALSE(lit(32, 32));
  EXPECT_FALSE(lit(32, 56));
}
