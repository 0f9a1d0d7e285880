// Terrain shader variants: the exact define text, one compiled program per
// combination of layer features (kept whatever the light quality does
// later), every combination a scene can ask for compiling and linking, and
// the failure when the program files are missing.
#include <array>
#include <vector>

#include "TerrainSceneSupport.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"
#include "world/Renderer.h"

namespace {

class TerrainShaderTest : public TerrainScene {
protected:
  void SetUp() override {
    TerrainScene::SetUp();
    quality = qnLightQuality;
  }
  void TearDown() override {
    qnLightQuality = quality;
    TerrainScene::TearDown();
  }
  int quality = 0;
};

// The variant of flags given as three bit masks (bit i: slot i).
Ref<TShader> Variant(int textures, int bumpmaps, int vertical) {
  auto b = [](int mask, int i) { return (mask >> i) & 1; };
  return FindTerrainShader(b(textures, 0), b(textures, 1), b(textures, 2), b(textures, 3), b(textures, 4),
                           b(bumpmaps, 0), b(bumpmaps, 1), b(bumpmaps, 2), b(bumpmaps, 3), b(bumpmaps, 4),
                           b(vertical, 0), b(vertical, 1), b(vertical, 2), b(vertical, 3), b(vertical, 4));
}

}  // namespace

TEST(TerrainShaderDefines, NameEachPresentTextureByItsUnitInSlotOrder) {
  struct Case {
    int texture[5], bumpmap[5], vertical[5], quality;
    const char* text;
  } cases[] = {
      // Layers 0 and 2 textured, layer 2 bump-mapped, layer 1 vertical.
      {{1, 0, 1, 0, 0},
       {0, 0, 1, 0, 0},
       {0, 1, 0, 0, 0},
       1,
       "#define QN_MAXLIGHTS 8\n#define QN_TERRAINLAYERS 5\n#define QN_LAYER0 texture2\n#define QN_LAYER2 texture3\n"
       "#define QN_BUMPMAP2 texture4\n#define QN_LIGHTQUALITY1\n#define QN_LAYER1_VERTICAL\n"},
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 2,
       "#define QN_MAXLIGHTS 8\n#define QN_TERRAINLAYERS 5\n#define QN_LIGHTQUALITY2\n"},
      {{1, 1, 1, 1, 1},
       {1, 1, 1, 1, 1},
       {1, 1, 1, 1, 1},
       0,
       "#define QN_MAXLIGHTS 8\n#define QN_TERRAINLAYERS 5\n"
       "#define QN_LAYER0 texture2\n#define QN_LAYER1 texture3\n#define QN_LAYER2 texture4\n"
       "#define QN_LAYER3 texture5\n#define QN_LAYER4 texture6\n"
       "#define QN_BUMPMAP0 texture7\n#define QN_BUMPMAP1 texture8\n#define QN_BUMPMAP2 texture9\n"
       "#define QN_BUMPMAP3 texture10\n#define QN_BUMPMAP4 texture11\n#define QN_LIGHTQUALITY0\n"
       "#define QN_LAYER0_VERTICAL\n#define QN_LAYER1_VERTICAL\n#define QN_LAYER2_VERTICAL\n"
       "#define QN_LAYER3_VERTICAL\n#define QN_LAYER4_VERTICAL\n"},
      // A bump map without a texture takes the unit after the last texture.
      {{1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, 3,
       "#define QN_MAXLIGHTS 8\n#define QN_TERRAINLAYERS 5\n#define QN_LAYER0 texture2\n"
       "#define QN_BUMPMAP3 texture3\n#define QN_LIGHTQUALITY3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerrainShaderDefines(c.texture, c.bumpmap, c.vertical, c.quality), c.text);
}

TEST_F(TerrainShaderTest, TheSameFlagsGiveTheSameProgramWhateverTheLightQualityDoesLater) {
  qnLightQuality = 1;
  Ref<TShader> first = Variant(0b101, 0b100, 0b010);
  ASSERT_TRUE(first);
  EXPECT_NE(first->name.find("#define QN_LIGHTQUALITY1\n"), std::string::npos) << first->name;
  qnLightQuality = 3;
  {
    LogCapture log;
    EXPECT_EQ(Variant(0b101, 0b100, 0b010), first);
    EXPECT_FALSE(log.HasPrefix("Loading shader")) << log.Text();
  }
  // A combination first asked for now gets the quality of now.
  Ref<TShader> later = Variant(0b001, 0, 0);
  EXPECT_NE(later, first);
  EXPECT_NE(later->name.find("#define QN_LIGHTQUALITY3\n"), std::string::npos) << later->name;
  // Any mapping mode but 0 is vertical mapping: a scene's 2 picks the
  // variant of 1 (and no table entry outside the flags).
  EXPECT_EQ(FindTerrainShader(1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0), first);
  EXPECT_EQ(FindTerrainShader(1, 0, 1, 0, 0, 0, 0, 7, 0, 0, 0, -1, 0, 0, 0), first);
}

TEST_F(TerrainShaderTest, EveryCombinationOfLayersCompilesAndLinksWithItsHeightAttribute) {
  // Textures on the first n slots, bump maps on none, on all of them or on
  // every other one (with a bump-only slot beyond the textures), vertical
  // mapping on none or all; plus no texture at all. The demo's scenes ask
  // for textures and bump maps on their first four, two or one slots with
  // only slot 1 (the rock) mapped vertically.
  std::vector<std::array<int, 3>> masks = {{0, 0, 0}, {0, 0b10000, 0}, {0b1111, 0b1111, 0b0010}, {0b11, 0b11, 0b10}};
  for (int n = 1; n <= 5; ++n) {
    const int textures = (1 << n) - 1;
    for (int bumps : {0, textures, 0b10101 & ((1 << std::min(n + 1, 5)) - 1)})
      for (int vertical : {0, textures}) masks.push_back({textures, bumps, vertical});
  }
  for (const auto& m : masks) {
    Ref<TShader> s = Variant(m[0], m[1], m[2]);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->compiled, 1) << m[0] << " " << m[1] << " " << m[2];
    EXPECT_GT(s->attribute_TerrainHeight, 0) << "the height attribute is found";
    EXPECT_NE(s->uniform_TerrainSectorOffset, 0);
  }
  // The shadow program alone.
  Ref<TShader> shadow = LoadShader("abstract::terrain_shadow.vert", "", "", 0);
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->compiled, 1);
  EXPECT_GT(shadow->attribute_TerrainHeight, 0);
  EXPECT_EQ(shadow->fragObject, 0);
}

TEST_F(TerrainShaderTest, MissingProgramFilesEndTheProgram) {
  ClearAbstractPaths();
  LogCapture log;
  EXPECT_EQ(FatalText([] { Variant(1, 0, 0); }), "Failed to load shader.");
  TTerrain* t = CreateTerrain(16, 1);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->Build(8, 1), 1);
  Ref<TTerrainBatch> batch = t->DetermineVisibleSectors(camera);
  EXPECT_EQ(FatalText([&] { batch->Draw(camera, 1); }), "Failed to load shader.");
  EXPECT_EQ(Shader_Terrain_Shadow, nullptr);
}
