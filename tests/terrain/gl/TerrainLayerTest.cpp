// Texture layers: the table of at most five layers, removal with the channel
// shift (weights stay with their layers), single weights read, written and
// uploaded, and saving a layer's channel.
#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "TerrainTestSupport.h"
#include "gfx/ImageCodecs.h"
#include "support/FatalText.h"

namespace {

// The four channel bytes (r, g, b, a) of the alpha-map texel of grid cell (x, y).
struct Texel {
  int r, g, b, a;
  bool operator==(const Texel&) const = default;
};
Texel At(const TTerrain* t, int x, int y) {
  const uint8_t* p = t->alphamap->PixelPtr(x, t->alphamap->Height() - 1 - y);
  return Texel{p[0], p[1], p[2], p[3]};
}
std::ostream& operator<<(std::ostream& os, const Texel& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// A terrain with n layers whose weights are 10 * layer + 1 at cell (1, 2)
// and 10 * layer + 2 at cell (3, 0).
TTerrain* Layered(std::vector<Ref<TLayer>>& layers, int n) {
  TTerrain* t = CreateTerrain(4, 1);
  for (int i = 0; i < n; ++i) layers.push_back(CreateLayer(t, nullptr, nullptr));
  for (int i = 1; i < 5; ++i) {
    t->SetAlpha(1, 2, float(10 * i + 1) / 255.0f, i, 0);
    t->SetAlpha(3, 0, float(10 * i + 2) / 255.0f, i, 0);
  }
  return t;
}

}  // namespace

TEST_F(TerrainTest, ATerrainHoldsAtMostFiveLayersInCreationOrder) {
  TTerrain* t = Make(4);
  std::vector<Ref<TLayer>> made;
  for (int i = 0; i < 6; ++i) made.push_back(CreateLayer(t, nullptr, nullptr));
  EXPECT_EQ(made[5], nullptr);
  EXPECT_EQ(t->layer_count, 5);
  int n = 0;
  for (TLayer* l : t->layers) {
    EXPECT_EQ(l, made[size_t(n)].Get());
    EXPECT_EQ(t->layer[n], l);
    EXPECT_EQ(l->index, n);
    EXPECT_EQ(l->terrain, t);
    ++n;
  }
  EXPECT_EQ(n, 5);
  // A new layer's defaults.
  const TLayer& l = *made[0];
  EXPECT_EQ(l.scale, 1.0f);
  EXPECT_EQ(l.rotation, 0.0f);
  EXPECT_EQ(l.maxslope, 90.0f);
  EXPECT_EQ(l.maxheight, 8388610.0f);
  EXPECT_EQ(l.verticalMapping, 0);
  EXPECT_EQ(FatalText([] { CreateLayer(nullptr, nullptr, nullptr); }),
            "Attempt to access field or method of Null object in CreateLayer");
}

TEST_F(TerrainTest, RemovingALayerRenumbersTheLaterOnesAndMovesTheirWeights) {
  // Weights at (1, 2) before: r 11, g 21, b 31, a 41. After removing layer
  // i the later layers' channels move down one and the freed last channel
  // is 0 (also when layer 4 itself goes).
  struct Case {
    int removed;
    Texel after;
  } cases[] = {
      {0, {21, 31, 41, 0}}, {1, {21, 31, 41, 0}}, {2, {11, 31, 41, 0}}, {3, {11, 21, 41, 0}}, {4, {11, 21, 31, 0}}};
  for (const Case& c : cases) {
    std::vector<Ref<TLayer>> layers;
    TTerrain* t = Layered(layers, 5);
    ASSERT_EQ(At(t, 1, 2), (Texel{11, 21, 31, 41}));
    FreeLayer(layers[size_t(c.removed)]);
    EXPECT_EQ(At(t, 1, 2), c.after) << "removed " << c.removed;
    EXPECT_EQ(At(t, 3, 0).a, 0);
    EXPECT_EQ(t->layer_count, 4);
    EXPECT_EQ(t->layer[4], nullptr) << "the vacated slot lets go of its layer";
    // The others keep their order with new numbers.
    int n = 0;
    for (TLayer* l : t->layers) {
      EXPECT_EQ(l, layers[size_t(n < c.removed ? n : n + 1)].Get());
      EXPECT_EQ(l->index, n);
      EXPECT_EQ(t->layer[n], l);
      ++n;
    }
    EXPECT_EQ(n, 4);
    // The removed layer stays a valid object; removing it again does nothing.
    TLayer& gone = *layers[size_t(c.removed)];
    EXPECT_EQ(gone.terrain, nullptr);
    EXPECT_EQ(gone.link, nullptr);
    FreeLayer(&gone);
    EXPECT_EQ(t->layer_count, 4);
    EXPECT_EQ(At(t, 1, 2), c.after);
    // The whole map went up to the texture.
    Ref<TPixmap> uploaded = t->alphatexture->GetPixels(0, 0);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->ReadPixel(1, 1), t->alphamap->ReadPixel(1, 1));
    t->Free();
  }
}

TEST_F(TerrainTest, WeightsAreReadAndWrittenPerChannelAndRefusedOutsideTheMap) {
  TTerrain* t = Make(8);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int x, y;
    float h;
    int layer, result;
    Texel after;  // the texel of (x, y) afterwards (x, y inside the map)
  } cases[] = {
      {2, 3, 0.5f, 2, 0, {0, 127, 0, 0}},    {2, 3, 2.0f, 1, 0, {255, 127, 0, 0}},
      {2, 3, -1.0f, 4, 0, {255, 127, 0, 0}}, {2, 3, 0.3f, 0, 1, {255, 127, 0, 0}},
      {2, 3, 0.3f, 5, 0, {255, 127, 0, 0}},  {2, 3, 0.3f, -1, 0, {255, 127, 0, 0}},
      {2, 3, nan, 3, 0, {255, 127, 0, 0}},   {2, 3, 1.0f, 4, 0, {255, 127, 0, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t->SetAlpha(c.x, c.y, c.h, c.layer, 0), c.result) << c.h << " layer " << c.layer;
    EXPECT_EQ(At(t, c.x, c.y), c.after) << c.h << " layer " << c.layer;
  }
  EXPECT_FLOAT_EQ(t->GetAlpha(2, 3, 2), 127.0f / 255.0f);
  EXPECT_EQ(t->GetAlpha(2, 3, 0), 1.0f);
  EXPECT_EQ(t->GetAlpha(2, 3, 5), 0.0f);
  // Rows are flipped: grid row 3 is texel row 8 - 1 - 3.
  EXPECT_EQ(t->alphamap->PixelPtr(2, 4)[1], 127);
  // Cells outside the map change nothing and read as 0.
  const Ref<TPixmap> before = t->alphamap->Copy();
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {8, 0}, {0, 8}, {100000, 5}}) {
    EXPECT_EQ(t->SetAlpha(x, y, 1.0f, 1, 1), 0);
    EXPECT_EQ(t->GetAlpha(x, y, 1), 0.0f);
  }
  EXPECT_EQ(std::memcmp(before->PixelPtr(0, 0), t->alphamap->PixelPtr(0, 0), size_t(before->Pitch()) * 8), 0);
  // A layer forwards to its channel.
  std::vector<Ref<TLayer>> layers;
  for (int i = 0; i < 3; ++i) layers.push_back(CreateLayer(t, nullptr, nullptr));
  SetLayerAlpha(layers[2], 5, 6, 0.2f, 0);
  EXPECT_EQ(At(t, 5, 6).g, 51);
  EXPECT_FLOAT_EQ(layers[2]->GetAlpha(5, 6), 51.0f / 255.0f);
  EXPECT_EQ(layers[0]->GetAlpha(5, 6), 1.0f);
}

TEST_F(TerrainTest, AWeightWrittenWithUploadReachesTheTextureAlone) {
  TTerrain* t = Make(8);
  ASSERT_EQ(t->Build(4, 1), 1);  // uploads the whole (zero) map
  // Change the map behind the texture's back, then upload one texel.
  t->alphamap->PixelPtr(0, 0)[0] = 99;
  t->SetAlpha(6, 1, 1.0f, 3, 1);
  Ref<TPixmap> tex = t->alphatexture->GetPixels(0, 0);
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->ReadPixel(6, 8 - 1 - 1) & 0xFF, 255u) << "blue of cell (6, 1) uploaded";
  EXPECT_EQ((tex->ReadPixel(0, 0) >> 16) & 0xFF, 0u) << "nothing else uploaded";
}

TEST_F(TerrainTest, ALayerSavesItsChannelAsAGreyImage) {
  TTerrain* t = Make(8);
  std::vector<Ref<TLayer>> layers;
  for (int i = 0; i < 3; ++i) layers.push_back(CreateLayer(t, nullptr, nullptr));
  layers[2]->SetAlpha(1, 1, 1.0f, 0);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "terrain_layer_save";
  std::filesystem::create_directories(dir);
  const std::string png = (dir / "layer2.png").string();
  EXPECT_EQ(layers[2]->SaveAlphaMap(png, 75), 1);
  Ref<TPixmap> back = LoadPixmap(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Width(), 8);
  EXPECT_EQ((back->ReadPixel(1, 6) >> 8) & 0xFF, 255u);
  EXPECT_EQ((back->ReadPixel(2, 6) >> 8) & 0xFF, 0u);
  EXPECT_EQ(layers[2]->SaveAlphaMap((dir / "layer2.xyz").string(), 75), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "layer2.xyz"));
  // The base layer saves the whole map.
  EXPECT_EQ(layers[0]->GetAlphamap()->Format(), PF_RGBA8888);
  EXPECT_EQ(layers[2]->GetAlphamap()->Format(), PF_I8);
  std::filesystem::remove_all(dir);
}

TEST_F(TerrainTest, FreeingATerrainRemovesItsLayers) {
  Ref<TTerrain> t = Make(4);
  std::vector<Ref<TLayer>> layers;
  for (int i = 0; i < 3; ++i) layers.push_back(CreateLayer(t, nullptr, nullptr));
  t->Free();
  EXPECT_EQ(t->layer_count, 0);
  EXPECT_TRUE(t->layers.IsEmpty());
  for (const Ref<TLayer>& l : layers) {
    EXPECT_EQ(l->terrain, nullptr);
    EXPECT_EQ(l->link, nullptr);
    EXPECT_EQ(l->GetAlpha(0, 0), 0.0f);
    EXPECT_EQ(l->GetAlphamap(), nullptr);
  }
}
