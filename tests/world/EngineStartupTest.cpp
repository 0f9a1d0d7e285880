/*
 * Checks the state InitEngine leaves behind: first values of globals, loaders filed by extension,
 * embedded shader sources, started units, and no current world. Each test calls InitEngine itself,
 * so it can run alone or after the others, and repeated calls must therefore be harmless. The
 * globals are shared across the process, so a test that changes one has to put it back.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/Startup.h"
#include "core/Stream.h"
#include "gfx/Buffer.h"
#include "gfx/Graphics2D.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "gfx/Uniform.h"
#include "loaders/MeshLoader.h"
#include "startup/Engine.h"
#include "world/World.h"

namespace {
// Returns the marker "<missing>" when no stream opens, which keeps an absent file distinct from an
// empty one.
std::string ReadAll(const std::string& url) {
  Ref<TStream> s = ReadStream(url);
  if (!s) return "<missing>";
  return s->ReadString(s->Size());
}
}  // namespace

TEST(EngineStartup, GivesTheGlobalsTheirFirstValues) {
  InitEngine();
  EXPECT_EQ(SceneGraphRes, 50);
  EXPECT_EQ(PhysicsSpeed, 1.0f);
  EXPECT_EQ(OcclusionCullingMode, 1);
  EXPECT_EQ(PickClosestPoint, 1);
  EXPECT_EQ(PickAbort, 0);
  EXPECT_EQ(qnLightQuality, 2);
  EXPECT_EQ(ATTRIBUTE_BONEARRAY, -1);
  EXPECT_EQ(MD3LoaderScale, 1.0f);
  EXPECT_EQ(_XWDLOADERSCALE, 1.0f);
  EXPECT_EQ(AFilterEnabled, 1.0f);
  EXPECT_EQ(DrawColor, (TVec4{1, 1, 1, 1}));
  EXPECT_EQ(DrawRectTexCoordMultiplier, (TVec2{1, 1}));
  EXPECT_EQ(ShaderOptions, (TVec4{0, 0, 0, 0}));
  EXPECT_NE(BackBuffer(), nullptr);
}

TEST(EngineStartup, TextureAndMaterialLoadersAreRegisteredByExtension) {
  InitEngine();
  std::set<std::string> textures, materials;
  for (const auto& entry : TTextureLoader::map()) textures.insert(entry.first);
  for (const auto& entry : TMaterialLoader::map()) materials.insert(entry.first);
  // Sets are compared so that the order of registration does not matter, only which extensions are
  // present.
  EXPECT_EQ(textures, (std::set<std::string>{"dds", "jpg", "bmp", "tga", "png"}));
  EXPECT_EQ(materials, (std::set<std::string>{"mat", "dds", "png", "tga", "bmp", "jpg"}));
}

TEST(EngineStartup, LaterCallsChangeNothing) {
  InitEngine();
  // 20 differs from the first value 50, so a second run of the initialisation would show up as 50
  // in the check below.
  SceneGraphRes = 20;
  InitEngine();
  InitEngine();
  EXPECT_EQ(SceneGraphRes, 20);
  EXPECT_EQ(MeshLoaderMap().size(), 4u);
  // The map is keyed by extension and could hide a loader registered twice, so the list is counted
  // as well.
  EXPECT_EQ(MeshLoaderList().Count(), 4u);
  // Restores the first value, which GivesTheGlobalsTheirFirstValues expects whatever order the
  // tests run in.
  SceneGraphRes = 50;
}

TEST(EngineStartup, MeshLoadersAreRegisteredByExtension) {
  InitEngine();
  std::set<std::string> exts;
  for (const auto& [ext, loader] : MeshLoaderMap()) {
    exts.insert(ext);
    // The key a loader is filed under must agree with the extension the loader itself carries.
    EXPECT_EQ(loader->extension, ext);
  }
  EXPECT_EQ(exts, (std::set<std::string>{"md3", "gmf", "obj", "xwd"}));
  EXPECT_EQ(MeshLoaderMap()["gmf"].Get(), GMFMeshLoader.Get());
  EXPECT_EQ(MeshLoaderList().First(), MD3MeshLoader.Get());
}

TEST(EngineStartup, EmbedsTheGuideAndQueryShaders) {
  InitEngine();
  const std::string frag = ReadAll("incbin::../guide.frag");
  EXPECT_NE(frag.find("GL_ARB_draw_buffers"), std::string::npos);
  EXPECT_NE(frag.find("gl_FragData[1] = vec4(1.0, 1.0, 1.0, 0.0)"), std::string::npos);
  EXPECT_NE(frag.find("gl_FragData[2] = vec4(0.0, 0.0, 0.0, 0.0)"), std::string::npos);
  const std::string guide = ReadAll("incbin::../guide.vert");
  EXPECT_NE(guide.find("ftransform()"), std::string::npos);
  // User clip planes cut the wire views and the query geometry on every
  // driver only when the clip vertex is written.
  EXPECT_NE(guide.find("gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex"), std::string::npos);
  const std::string query = ReadAll("incbin::../query.vert");
  EXPECT_NE(query.find("gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex"), std::string::npos);
  // A missing file would pass this check too, but the search just above has already shown that the
  // real source was read.
  EXPECT_EQ(query.find("#ifdef"), std::string::npos);
  // The name has to match in full: the same file without its "../" is not found.
  EXPECT_EQ(ReadAll("incbin::guide.frag"), "<missing>");
  for (const char* name : {"guide.vert", "guide.frag", "query.vert"})
    EXPECT_EQ(ReadAll(std::string("incbin::../") + name).find("#version"), std::string::npos) << name;
}

// Also relies on earlier tests in the process having freed their worlds, since CurrentWorld is
// global.
TEST(EngineStartup, MakesNoWorld) {
  InitEngine();
  EXPECT_EQ(CurrentWorld(), nullptr);
}

TEST(EngineStartup, StartsEveryImportedUnit) {
  InitEngine();
  for (const std::string& unit : ImportStartups().Order()) EXPECT_TRUE(ImportStartups().Started(unit)) << unit;
}
