// What the graphics layer does when it is used wrongly: without a current
// OpenGL context, or with Null where an object is needed, each call raises
// the engine's fatal error naming the trouble instead of crashing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Error.h"
#include "support/FatalText.h"
#include "gfx/Buffer.h"
#include "gfx/Font.h"
#include "gfx/Material.h"
#include "gfx/Query.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/Uniform.h"
#include "gfx/VertexArray.h"
#include "platform/Window.h"

TEST(NoGLContext, CreatingGLObjectsRaisesAClearError) {
  // Stops the test here if a context is current, because the calls below could then succeed and
  // the expected error would mean nothing.
  ASSERT_FALSE(GLContextCurrent());
  // Each call is wrapped in a lambda so that it runs only inside FatalText, which yields the
  // error's text for the comparison.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"shader", [] { Ref<TShader> s(new TShader); }},
      {"query", [] { Ref<TQuery> q(new TQuery); }},
      {"texture", [] { CreateTexture(4, 4); }},
      {"cube map", [] { CreateCubemap(4, 4); }},
      {"render target", [] { CreateBuffer(4, 4, BUFFER_COLOR); }},
      {"font", [] { LoadFont("Arial", 12); }},
      {"vertex array upload",
       [] {
         // The data gets a size before Lock, so there is something to upload. The whole lambda is
         // under test: the row does not tell which of its calls raises the error.
         Ref<TVertexArray> a = CreateVertexArray(0x8074, 0x1406, 3);
         a->data->Resize(12);
         a->Lock();
       }},
      {"element array upload",
       [] {
         Ref<TElementArray> e = CreateElementArray();
         e->data->Resize(6);
         e->Lock();
       }},
  };
  // The expected text is the same for all rows, so the label is what tells a failing row apart.
  for (const auto& [what, call] : cases) EXPECT_EQ(FatalText(call), "No OpenGL context.") << what;
}

// The message must be exactly the prefix followed by the function's name, so each row's string has
// to match the function it calls: "TextureWidth" gives "... Null object in TextureWidth".
TEST(NullObjects, FreeFunctionsNameThemselves) {
  const std::string prefix = "Attempt to access field or method of Null object in ";
  // SetMaterialTexture and SetMaterialShader get a second null as well, and the error still has to
  // be this one.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"TextureWidth", [] { TextureWidth(nullptr); }},
      {"TextureHeight", [] { TextureHeight(nullptr); }},
      {"TextureName", [] { TextureName(nullptr); }},
      {"SaveTexture", [] { SaveTexture(nullptr, "x.png"); }},
      {"BufferWidth", [] { BufferWidth(nullptr); }},
      {"BufferHeight", [] { BufferHeight(nullptr); }},
      {"SaveBuffer", [] { SaveBuffer(nullptr, "x.png"); }},
      {"MaterialName", [] { MaterialName(nullptr); }},
      {"SetMaterialTexture", [] { SetMaterialTexture(nullptr, nullptr, -1); }},
      {"GetMaterialKey", [] { GetMaterialKey(nullptr, "k"); }},
      {"SetMaterialShader", [] { SetMaterialShader(nullptr, nullptr, 1); }},
      {"FreeMaterial", [] { FreeMaterial(nullptr); }},
      {"SetShaderFloat", [] { SetShaderFloat(nullptr, "u", 1); }},
      {"SetShaderMat4", [] { SetShaderMat4(nullptr, "u", TMat4::Identity()); }},
  };
  for (const auto& [name, call] : cases) EXPECT_EQ(FatalText(call), prefix + name);
}
