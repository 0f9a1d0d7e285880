// The terrain's map files: raw and image height maps with their orientation,
// normal and alpha maps, and writes that replace a file whole or not at all.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "core/Maths.h"
#include "assetgen/formats/HeightRaw.h"
#include "core/Notify.h"
#include "core/Stream.h"
#include "core/TempDir.h"
#include "gfx/ImageCodecs.h"
#include "gfx/TextureLoader.h"
#include "loaders/QmpReader.h"
#include "resources/AbstractStream.h"
#include "support/LogCapture.h"

namespace {
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Collects the notices shown while it lives.
struct NoticeCapture {
  std::vector<std::string> texts;
  NoticeCapture() {
    SetNotifyHandler([this](const std::string& text, bool) { texts.push_back(text); });
  }
  ~NoticeCapture() { SetNotifyHandler(nullptr); }
};

// "short::<size>": a stream that says it holds size bytes and ends after half.
class ShortStream : public TStream {
public:
  explicit ShortStream(int64_t size) : size_(size) {}
  int64_t Read(void* buf, int64_t count) override {
    const int64_t n = std::min(count, size_ / 2 - pos_);
    if (n <= 0) return 0;
    std::memset(buf, 0x11, size_t(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Pos() override { return pos_; }
  int64_t Seek(int64_t) override { return -1; }
  int64_t Size() override { return size_; }
  void Close() override {}

private:
  int64_t size_, pos_ = 0;
};
class ShortFactory : public TStreamFactory {
public:
  TStream* CreateStream(const std::string&, const std::string& proto, const std::string& path, bool,
                        bool) override {
    return proto == "short" ? new ShortStream(std::stoll(path)) : nullptr;
  }
};

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

TEST_F(TerrainTest, EveryRawSampleSurvivesALoadAndASave) {
  TempDir dir;
  TTerrain* t = Make(256);
  std::vector<uint16_t> samples(65536);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(i * 40503u);  // every value, scrambled
  const std::string in = dir.Write("in.raw", Bytes(assetgen::WriteHeightRaw(samples)));
  std::vector<float> reported;
  ASSERT_EQ(t->LoadHeightmap(in, [&](float p) { reported.push_back(p); }), 1);
  EXPECT_EQ(reported.size(), 100u);
  EXPECT_EQ(reported.back(), 1.0f);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) ASSERT_EQ(Stored(t, c, 255 - r), samples[size_t(r) * 256 + size_t(c)]);
  ASSERT_EQ(SaveTerrainHeightmap(t, dir / "out.raw"), 1);
  EXPECT_EQ(TempDir::Read(dir / "out.raw"), TempDir::Read(in));
}

// A resolution that is no multiple of the loader's band of columns, on an
// unbuilt terrain: every sample lands in the grid and in the collision's
// copy, the edges repeat the last column and row, progress runs to 1.
TEST_F(TerrainTest, ARawMapOfAnyResolutionReachesTheGridTheCollisionAndTheEdges) {
  TempDir dir;
  const int res = 100;
  TTerrain* t = Make(res);
  ASSERT_NE(t->newtonElevationMap, nullptr);
  std::vector<uint16_t> samples(size_t(res) * res);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(i * 40503u + 7);
  const std::string in = dir.Write("odd.raw", Bytes(assetgen::WriteHeightRaw(samples)));
  std::vector<float> reported;
  ASSERT_EQ(t->LoadHeightmap(in, [&](float p) { reported.push_back(p); }), 1);
  EXPECT_EQ(reported.size(), 100u);
  EXPECT_EQ(reported.back(), 1.0f);
  for (int y = 0; y <= res; ++y)
    for (int x = 0; x <= res; ++x) {
      const int c = std::min(x, res - 1), r = res - 1 - std::min(y, res - 1);
      ASSERT_EQ(Stored(t, x, y), samples[size_t(r) * res + size_t(c)]) << x << ", " << y;
      ASSERT_EQ(t->newtonElevationMap[t->NewtonGridVertex(x, y)], Stored(t, x, y)) << x << ", " << y;
    }
}

// Maps of the wrong size are refused with one warning in the log each,
// never a notice a user must click away, and the terrain keeps what it had.
TEST_F(TerrainTest, ARawFileOfTheWrongSizeOrThatEndsEarlyIsRefused) {
  TempDir dir;
  TTerrain* t = Make(128);
  t->SetHeight(5, 5, 0.5f, 0);
  struct Case {
    std::string url;
    std::string warning;  // "" for none
  } cases[] = {{dir.Write("short.raw", std::string(32767, '\x7f')), "32767, 32768"},
               {dir.Write("long.raw", std::string(32770, '\x7f')), "32770, 32768"},
               {"short::32768.raw", ""},
               {dir / "missing.raw", ""}};
  Ref<ShortFactory> factory(new ShortFactory());
  RegisterStreamFactory(factory);
  for (const Case& c : cases) {
    NoticeCapture notices;
    LogCapture log;
    EXPECT_EQ(t->LoadHeightmap(c.url), 0) << c.url;
    EXPECT_TRUE(notices.texts.empty()) << c.url;
    const std::string warning =
        "Warning: Raw data stream size does not match requested size (" + c.warning + "): \"" + c.url + "\".";
    EXPECT_EQ(log.Count(warning), c.warning.empty() ? 0 : 1) << log.Text();
    EXPECT_EQ(Stored(t, 5, 5), 32767) << c.url;
    EXPECT_EQ(Stored(t, 6, 5), 0) << c.url;
  }
  UnregisterStreamFactory(factory);
}

// A scene names each map once; however many of the places it looks in lead
// to the same file (beside the scene, and by its asset name when the
// scene's folder is an asset folder), a map of the wrong size is read and
// refused once: one warning of the loader and the scene's own, no notice.
TEST_F(TerrainTest, AScenesMapOfTheWrongSizeIsRefusedWithOneWarning) {
  TempDir dir;
  dir.Write("maps/wrongsize_hills.raw", std::string(32770, '\x7f'));
  ASSERT_EQ(SavePixmapPNG(CreatePixmap(8, 8, PF_RGB888), dir / "maps/wrongsize_normals.png"), 1);
  const std::string scene = dir.Write("maps/wrongsize.qmp", "QMP_1_0\nterrain {\nresolution=128\n"
                                                             "heightmap=wrongsize_hills.raw\n"
                                                             "normalmap=wrongsize_normals.png\n}\n");
  RegisterAbstractPath(dir / "maps");
  NoticeCapture notices;
  LogCapture log;
  Ref<TEntity> root = LoadScene(scene);
  ASSERT_TRUE(root);
  EXPECT_TRUE(notices.texts.empty()) << notices.texts.size() << " notices";
  const std::string hills = dir / "maps/wrongsize_hills.raw", normals = dir / "maps/wrongsize_normals.png";
  EXPECT_EQ(log.Count("Warning: Raw data stream size does not match requested size (32770, 32768): \"" + hills + "\"."), 1)
      << log.Text();
  EXPECT_EQ(log.Count("Warning: Failed to load heightmap \"wrongsize_hills.raw\"."), 1) << log.Text();
  EXPECT_EQ(log.Count("Warning: Image resolution does not match terrain (8 x 8, 128 x 128): \"" + normals + "\"."), 1)
      << log.Text();
  EXPECT_EQ(log.Count("Warning: Failed to load normalmap \"wrongsize_normals.png\"."), 1) << log.Text();
  int mapWarnings = 0;
  for (const std::string& line : log.lines)
    mapWarnings += line.find("does not match") != std::string::npos ? 1 : 0;
  EXPECT_EQ(mapWarnings, 2) << log.Text();
  root->Free();
}

TEST_F(TerrainTest, RawMapsMayBeNamedR16InAnyCaseButAreWrittenOnlyAsRaw) {
  TempDir dir;
  TTerrain* t = Make(4);
  std::vector<uint16_t> samples(16, 1000);
  const std::string path = dir.Write("HILLS.R16", Bytes(assetgen::WriteHeightRaw(samples)));
  ASSERT_EQ(LoadTerrainHeightmap(t, path), 1);
  EXPECT_EQ(Stored(t, 2, 2), 1000);
  EXPECT_EQ(t->SaveHeightmap(dir / "out.r16", 75), 0);
  EXPECT_EQ(t->SaveHeightmap(dir / "out.gif", 75), 0);
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"HILLS.R16"});
}

// The first sample of a raw file and the top-left pixel of an image both
// land at the terrain's (-X, +Z) corner.
TEST_F(TerrainTest, TheTopLeftOfAMapIsTheMinusXPlusZCorner) {
  TempDir dir;
  std::vector<uint16_t> samples(16 * 16, 0);
  samples[0] = 65535;
  Ref<TPixmap> img = CreatePixmap(16, 16, PF_RGB888);
  img->WritePixel(0, 0, 0xFFFFFFFFu);
  const std::string files[] = {dir.Write("corner.raw", Bytes(assetgen::WriteHeightRaw(samples))),
                               dir / "corner.png"};
  ASSERT_EQ(SavePixmapPNG(img, files[1]), 1);
  for (const std::string& file : files) {
    world->Clear();
    TTerrain* t = Make(16, 2);  // world -16..16
    ASSERT_EQ(t->LoadHeightmap(file), 1) << file;
    EXPECT_NEAR(t->CalcHeight(-16, 16), 100.0f, 1e-3f) << file;
    EXPECT_NEAR(t->CalcHeight(-15, 15), 50.0f, 1e-3f) << file << ": half a tile from the corner vertex";
    for (TVec3 p : {Vec3(16, 0, 16), Vec3(-16, 0, -16), Vec3(16, 0, -16), Vec3(0, 0, 0)})
      EXPECT_EQ(t->CalcHeight(p.x, p.z), 0.0f) << file << " " << p.x << "," << p.z;
  }
}

TEST_F(TerrainTest, HeightImagesAreWrittenStretchedToTheGreyRange) {
  TempDir dir;
  TTerrain* t = Make(8);
  Fill(t, [](int x, int) { return 0.25f + 0.05f * float(x); });
  for (const char* name : {"h.png", "h.tga", "h.bmp", "h.jpg"}) {
    ASSERT_EQ(t->SaveHeightmap(dir / name, 90), 1) << name;
    Ref<TPixmap> back = LoadPixmap(dir / name);
    ASSERT_NE(back, nullptr) << name;
    EXPECT_NEAR(int(back->ReadPixel(0, 3) >> 16 & 0xFF), 0, 3) << name;
    EXPECT_NEAR(int(back->ReadPixel(7, 3) >> 16 & 0xFF), Round(0.35f / 0.4f * 255.0f), 3) << name;
  }
}

TEST_F(TerrainTest, NormalMapsLoadIntoATextureOfTheTerrainsOwn) {
  TempDir dir;
  TTerrain* t = Make(16);
  Ref<TPixmap> wrong = CreatePixmap(8, 8, PF_RGB888);
  ASSERT_EQ(SavePixmapPNG(wrong, dir / "small.png"), 1);
  Ref<TPixmap> map = CreatePixmap(16, 16, PF_RGB888);
  map->ClearPixels(0xFF7FFF7Fu);
  map->WritePixel(3, 0, 0xFF336699u);
  ASSERT_EQ(SavePixmapPNG(map, dir / "normals.png"), 1);
  {
    NoticeCapture notices;
    LogCapture log;
    EXPECT_EQ(t->LoadNormalMap(dir / "small.png"), 0);
    EXPECT_TRUE(notices.texts.empty());
    EXPECT_EQ(log.Count("Warning: Image resolution does not match terrain (8 x 8, 16 x 16): \"" + (dir / "small.png") + "\"."), 1)
        << log.Text();
  }
  EXPECT_EQ(t->LoadNormalMap(dir / "missing.png"), 0);
  ASSERT_EQ(LoadTerrainNormalmap(t, dir / "normals.png"), 1);
  EXPECT_EQ(t->normalmap->ReadPixel(3, 0) | 0xFF000000u, 0xFF336699u);
  // Texel (3, 0) is grid point (3, 15).
  EXPECT_NEAR(t->GetNormal(3, 15).x, (0x33 - 127.5f) / 127.5f, 1e-6f);
  // Edits reach the terrain's texture, never the cached one of the file.
  Ref<TTexture> cached = LoadTexture(dir / "normals.png");
  ASSERT_NE(cached, nullptr);
  EXPECT_NE(cached.Get(), t->normaltexture.Get());
  t->SetNormal(3, 15, Vec3(0, 0, 1), 1);
  EXPECT_EQ(cached->GetPixels(0, 0)->ReadPixel(3, 0) | 0xFF000000u, 0xFF336699u);
  EXPECT_EQ(t->normaltexture->GetPixels(0, 0)->ReadPixel(3, 0) | 0xFF000000u, 0xFF7F7FFFu);
  // Saved as it is held.
  ASSERT_EQ(t->SaveNormalmap(dir / "saved.png", 75), 1);
  EXPECT_EQ(LoadPixmap(dir / "saved.png")->ReadPixel(3, 0) | 0xFF000000u, 0xFF7F7FFFu);
  EXPECT_EQ(SaveTerrainNormalmap(t, dir / "saved.dds"), 1);
  EXPECT_EQ(t->SaveNormalmap(dir / "saved.gif", 75), 0);
  t->Fix();
  EXPECT_EQ(t->SaveNormalmap(dir / "fixed.png", 75), 0);
  // A normal map gives a fixed terrain a map again.
  EXPECT_EQ(t->LoadNormalMap(dir / "normals.png"), 1);
  EXPECT_NE(t->normalmap, nullptr);
}

TEST_F(TerrainTest, AlphaMapsLoadWholeOrOneLayerChannelAtATime) {
  TempDir dir;
  TTerrain* t = Make(16);
  Ref<TPixmap> whole = CreatePixmap(32, 32, PF_RGBA8888);
  whole->ClearPixels(0x40302010u);  // a 0x40, r 0x30, g 0x20, b 0x10
  ASSERT_EQ(SavePixmapPNG(whole, dir / "alpha.png"), 1);
  Ref<TPixmap> layer = CreatePixmap(8, 8, PF_RGB888);
  layer->ClearPixels(0xFFC80000u);  // red 200
  ASSERT_EQ(SavePixmapPNG(layer, dir / "layer.png"), 1);

  ASSERT_EQ(LoadTerrainAlphamap(t, dir / "alpha.png", 0), 1);
  EXPECT_EQ(t->alphamap->Width(), 16) << "resized to the terrain";
  EXPECT_EQ(t->alphamap->ReadPixel(5, 5), 0x40302010u);
  Ref<TTexture> cached = LoadTexture(dir / "alpha.png");
  EXPECT_NE(cached.Get(), t->alphatexture.Get());

  ASSERT_EQ(t->LoadAlphaMap(dir / "layer.png", 3), 1);  // layer 3: blue
  EXPECT_EQ(t->alphamap->ReadPixel(5, 5), 0x403020C8u);
  EXPECT_EQ(t->alphatexture->GetPixels(0, 0)->ReadPixel(9, 2), 0x403020C8u);
  EXPECT_EQ(cached->GetPixels(0, 0)->ReadPixel(9, 2), 0x40302010u);
  EXPECT_EQ(*t->GetAlphaMap(3)->PixelPtr(1, 1), 0xC8);
  EXPECT_EQ(*t->GetAlphaMap(4)->PixelPtr(1, 1), 0x40);
  EXPECT_EQ(t->GetAlphaMap(0)->ReadPixel(0, 0), 0x403020C8u);
  EXPECT_EQ(t->GetAlphaMap(5), nullptr);
  EXPECT_EQ(t->LoadAlphaMap(dir / "layer.png", 5), 0);
  EXPECT_EQ(t->LoadAlphaMap(dir / "missing.png", 2), 0);
  EXPECT_EQ(t->alphamap->ReadPixel(5, 5), 0x403020C8u);

  ASSERT_EQ(SaveTerrainAlphamap(t, dir / "saved.png", 2), 1);
  EXPECT_EQ(LoadPixmap(dir / "saved.png")->ReadPixel(5, 5), 0x403020C8u);
  EXPECT_EQ(t->SaveAlphaMap(dir / "saved.dds", 75), 1);
  EXPECT_EQ(t->SaveAlphaMap(dir / "saved.gif", 75), 0);
}

TEST_F(TerrainTest, SavesReplaceAFileWholeOrLeaveItAsItWas) {
  TempDir dir;
  TTerrain* t = Make(4);
  Fill(t, [](int x, int y) { return 0.1f * float(x + y); });
  const std::string path = dir.Write("h.raw", "old contents");
  ASSERT_EQ(t->SaveHeightmap(path, 75), 1);
  EXPECT_EQ(TempDir::Read(path).size(), 32u);
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"h.raw"}) << "no temporary file is left";
  // A folder where the file should go, and a missing folder: nothing
  // written, by any of the savers.
  std::filesystem::create_directory(dir / "taken.raw");
  std::filesystem::create_directory(dir / "taken.png");
  for (const char* name : {"taken.raw", "nowhere/h.raw", "taken.png", "nowhere/h.png"})
    EXPECT_EQ(t->SaveHeightmap(dir / name, 75), 0) << name;
  for (const char* name : {"taken.png", "nowhere/h.png"}) {
    EXPECT_EQ(t->SaveNormalmap(dir / name, 75), 0) << name;
    EXPECT_EQ(t->SaveAlphaMap(dir / name, 75), 0) << name;
  }
  EXPECT_EQ(t->SaveHeightmap(dir / "h.png", 75), 1);
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"h.png", "h.raw", "taken.png", "taken.raw"}));
  EXPECT_EQ(TTerrain::SaveRaw(dir / "x.raw", nullptr, 4), 0);
}

// Maps loaded into a built terrain reach its sectors as a new Build would
// give them: every vertex refreshed, the seams once at the end.
TEST_F(TerrainTest, MapsLoadedIntoABuiltTerrainRefreshItsSectors) {
  TempDir dir;
  std::vector<uint16_t> samples(32 * 32);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i * 7919u) % 65536u);
  Ref<TPixmap> img = CreatePixmap(20, 20, PF_I8);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) *img->PixelPtr(x, y) = uint8_t((x * 37 + y * 11) % 256);
  const std::string files[] = {dir.Write("h.raw", Bytes(assetgen::WriteHeightRaw(samples))), dir / "h.png"};
  ASSERT_EQ(SavePixmapPNG(img, files[1]), 1);
  for (const std::string& file : files) {
    world->Clear();
    TTerrain* t = Make(32);
    ASSERT_EQ(t->Build(8, 3), 1);
    ASSERT_EQ(t->LoadHeightmap(file), 1);
    std::vector<std::vector<uint8_t>> loaded;
    for (TSector* s : t->sector) {
      for (const auto& a : s->heightarray) loaded.emplace_back(a->data->Buf(), a->data->Buf() + a->data->Size());
    }
    ASSERT_EQ(t->Build(8, 3), 1);
    size_t i = 0;
    for (TSector* s : t->sector) {
      for (const auto& a : s->heightarray) {
        const std::vector<uint8_t>& before = loaded[i++];
        EXPECT_TRUE(std::equal(before.begin(), before.end(), a->data->Buf())) << file << " " << s->px << "," << s->py;
      }
    }
  }
}
