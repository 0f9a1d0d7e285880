/*
 * Checks the DDS parser on files built in memory, either by the engine's own writer or by setting
 * single fields of a 128-byte head and appending level data. Most tests start from such valid
 * bytes, change a field or cut the end, and look at what the parser returns. A warning log beside
 * the result tells the two kinds of refusal apart: files of another kind are turned down silently,
 * damaged ones with exactly one warning. The stream tests go through the stream and file entry
 * points instead, the last of them with a stream that counts how many bytes were taken from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/RamStream.h"
#include "gfx/DdsReader.h"
#include "gfx/DdsWriter.h"
#include "gfx/ImageTestUtil.h"
#include "gfx/detail/Dxt.h"

namespace {

// Stores x low byte first whatever the host's byte order, so 0x20534444 at offset 0 becomes the
// bytes 44 44 53 20, "DDS ". It overwrites and never grows the vector: o + 4 must not exceed its
// size.
void Poke32(std::vector<uint8_t>& v, size_t o, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[o + i] = uint8_t(x >> (8 * i));
}

// A DDS head with the given size, pixel-format flags and mip count.
std::vector<uint8_t> Head(uint32_t w, uint32_t h, uint32_t pfFlags, uint32_t fourCC, uint32_t count) {
  // Four bytes of magic and a 124-byte header. Offsets count from the start of the file, magic
  // included, and height (12) comes before width (16). Fields not set here stay zero, among them
  // the second caps word at 112 that marks cubes and volumes.
  std::vector<uint8_t> f(128, 0);
  Poke32(f, 0, 0x20534444);
  Poke32(f, 4, 124);
  Poke32(f, 12, h);
  Poke32(f, 16, w);
  Poke32(f, 28, count);
  Poke32(f, 76, 32);
  Poke32(f, 80, pfFlags);
  Poke32(f, 84, fourCC);
  Poke32(f, 108, 0x1000);
  return f;
}

// An uncompressed head with bit count and masks.
std::vector<uint8_t> RgbHead(uint32_t w, uint32_t h, bool alpha, uint32_t bits, uint32_t r, uint32_t g, uint32_t b,
                             uint32_t a) {
  // 0x40 marks uncompressed RGB data and 1 says that the alpha mask counts. The level count is
  // fixed at 1, so a test wanting more sets offset 28 itself.
  std::vector<uint8_t> f = Head(w, h, 0x40 | (alpha ? 1 : 0), 0, 1);
  Poke32(f, 88, bits);
  Poke32(f, 92, r);
  Poke32(f, 96, g);
  Poke32(f, 100, b);
  Poke32(f, 104, a);
  return f;
}

std::optional<TDDSImage> Parse(const std::vector<uint8_t>& f) { return ParseDDS(f.data(), f.size()); }

// The four letters as a little-endian number: 0x31545844 is stored as 44 58 54 31, which reads
// "DXT1".
constexpr uint32_t kDXT1 = 0x31545844, kDXT5 = 0x35545844;

}  // namespace

// Every format the writer makes reads back level by level: the same blocks,
// or the same pixels for uncompressed data (red and blue in place).
TEST(DdsReader, ReadsBackWhatTheWriterWrote) {
  // The writer's numbers are not the reader's formats: 2 and 3 both come back as DXT3, 4 and 5
  // both as DXT5.
  const struct {
    int writeFormat;
    DDSFormat readFormat;
  } formats[] = {{1, DDS_DXT1}, {2, DDS_DXT3}, {3, DDS_DXT3}, {4, DDS_DXT5}, {5, DDS_DXT5}, {0, DDS_RGB}};
  // Sides that are no multiple of 4, a side of 1 and odd sides exercise the rounding up to whole
  // blocks and the rounding down when a level is halved.
  const struct {
    int w, h;
  } sizes[] = {{6, 6}, {18, 18}, {16, 8}, {1, 5}, {37, 2}};
  for (const auto& fm : formats)
    for (const auto& sz : sizes)
      for (int mips : {0, 1}) {
        SCOPED_TRACE(testing::Message() << fm.writeFormat << " " << sz.w << "x" << sz.h << " mips " << mips);
        Ref<TPixmap> pic = TestPicture(sz.w, sz.h, PF_RGBA8888);
        const std::vector<uint8_t> file = EncodeDDS(pic, fm.writeFormat, mips);
        WarningLog log;
        auto img = Parse(file);
        ASSERT_TRUE(img.has_value());
        EXPECT_EQ(log.Count(), 0u);
        EXPECT_EQ(img->format, fm.readFormat);
        EXPECT_EQ(img->width, sz.w);
        EXPECT_EQ(img->height, sz.h);
        EXPECT_FALSE(img->cubemap);
        // The bit width of the longer side is the number of levels down to 1 x 1: 18 has five
        // bits, for 18, 9, 4, 2 and 1.
        const int expectLevels = mips ? int(std::bit_width(unsigned(std::max(sz.w, sz.h)))) : 1;
        ASSERT_EQ(img->levels, expectLevels);
        ASSERT_EQ(img->images.size(), size_t(expectLevels));
        // Runs through the file behind the header, level by level. Ending exactly at the file's
        // size shows that the levels lie back to back with nothing left over.
        size_t offset = 128;
        Ref<TPixmap> level = pic;
        for (int l = 0; l < img->levels; ++l) {
          const TDDSLevel& lv = img->Level(0, l);
          // Each level is shrunk from the one before, not from the full picture. Rounding differs
          // between the two ways, so the exact pixel comparison below needs the same chain as the
          // writer's.
          if (l > 0) level = level->Resize(std::max(1, level->Width() / 2), std::max(1, level->Height() / 2));
          EXPECT_EQ(lv.width, level->Width());
          EXPECT_EQ(lv.height, level->Height());
          if (img->Compressed()) {
            ASSERT_EQ(lv.data.size(), dxt::LevelBytes(fm.writeFormat, lv.width, lv.height));
            // The blocks are compared with the file's bytes, not with the picture, because DXT
            // compression loses detail.
            EXPECT_TRUE(std::equal(lv.data.begin(), lv.data.end(), file.begin() + offset));
          } else {
            ASSERT_EQ(lv.data.size(), size_t(lv.width) * lv.height * 3);
            for (int y = 0; y < lv.height; ++y)
              for (int x = 0; x < lv.width; ++x) {
                const uint8_t* p = &lv.data[(size_t(y) * lv.width + x) * 3];
                // The level's bytes run R, G, B while ReadPixel has red in bits 16 to 23. Alpha is
                // forced to 0xFF on both sides since this format holds none.
                ASSERT_EQ(0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2],
                          level->ReadPixel(x, y) | 0xFF000000u);
              }
          }
          offset += lv.data.size();
        }
        EXPECT_EQ(offset, file.size());
      }
}

// Masks apply to the pixel read as a little-endian number, so mask 0xFF picks the first byte in
// memory and 0xFF0000 the third. Whatever the layout, the result must run R, G, B and then A if
// there is alpha.
TEST(DdsReader, HonoursTheChannelMasksOfUncompressedData) {
  // One pixel R=0x11, G=0x22, B=0x33, A=0x44 in each layout.
  const struct {
    const char* name;
    bool alpha;
    uint32_t bits, r, g, b, a;
    std::vector<uint8_t> pixel;
    DDSFormat format;
    std::vector<uint8_t> expect;
  } cases[] = {
      {"BGR", false, 24, 0xFF0000, 0xFF00, 0xFF, 0, {0x33, 0x22, 0x11}, DDS_RGB, {0x11, 0x22, 0x33}},
      {"RGB", false, 24, 0xFF, 0xFF00, 0xFF0000, 0, {0x11, 0x22, 0x33}, DDS_RGB, {0x11, 0x22, 0x33}},
      {"BGRA", true, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, {0x33, 0x22, 0x11, 0x44}, DDS_RGBA,
       {0x11, 0x22, 0x33, 0x44}},
      {"RGBA", true, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, {0x11, 0x22, 0x33, 0x44}, DDS_RGBA,
       {0x11, 0x22, 0x33, 0x44}},
      {"ARGB bytes", true, 32, 0xFF00, 0xFF0000, 0xFF000000, 0xFF, {0x44, 0x11, 0x22, 0x33}, DDS_RGBA,
       {0x11, 0x22, 0x33, 0x44}},
      {"BGRX", false, 32, 0xFF0000, 0xFF00, 0xFF, 0, {0x33, 0x22, 0x11, 0x99}, DDS_RGB, {0x11, 0x22, 0x33}},
      // No masks at all: the bytes run R, G, B(, A).
      {"no masks", false, 0, 0, 0, 0, 0, {0x11, 0x22, 0x33}, DDS_RGB, {0x11, 0x22, 0x33}},
      {"no masks, alpha", true, 0, 0, 0, 0, 0, {0x11, 0x22, 0x33, 0x44}, DDS_RGBA, {0x11, 0x22, 0x33, 0x44}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f = RgbHead(2, 2, c.alpha, c.bits, c.r, c.g, c.b, c.a);
    for (int i = 0; i < 4; ++i) f.insert(f.end(), c.pixel.begin(), c.pixel.end());
    auto img = Parse(f);
    ASSERT_TRUE(img.has_value()) << c.name;
    EXPECT_EQ(img->format, c.format) << c.name;
    const std::vector<uint8_t>& d = img->Level(0, 0).data;
    ASSERT_EQ(d.size(), c.expect.size() * 4) << c.name;
    // The last of the four pixels is checked because the first would come out right even with a
    // wrong step between pixels. For BGRX the source advances by 4 bytes and the result by 3, so
    // the last pixel starts at 12 in the file data and at 9 here.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 3 * c.expect.size(), d.end()), c.expect) << c.name;
  }
}

TEST(DdsReader, MipCountZeroMeansOneLevelAndBlocksCoverTinyLevels) {
  std::vector<uint8_t> f = Head(4, 4, 4, kDXT1, 0);
  // One 4 x 4 block, which is 8 bytes in DXT1; DXT5 below needs 16.
  f.resize(128 + 8, 0xAB);
  auto img = Parse(f);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->levels, 1);
  EXPECT_EQ(img->Level(0, 0).data.size(), 8u);
  // DXT1 with the alpha flag is the RGBA variant; 2 x 2 and 1 x 1 take a block each.
  std::vector<uint8_t> g = Head(2, 2, 4 | 1, kDXT1, 2);
  g.resize(128 + 16);
  img = Parse(g);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->format, DDS_DXT1_ALPHA);
  EXPECT_EQ(img->Level(0, 1).width, 1);
  EXPECT_EQ(img->Level(0, 1).data.size(), 8u);
  std::vector<uint8_t> h5 = Head(2, 2, 4, kDXT5, 1);
  h5.resize(128 + 16);
  img = Parse(h5);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->Level(0, 0).data.size(), 16u);
}

TEST(DdsReader, ReadsCubeMapsFaceByFace) {
  // Sides 8, 4, 2 and 1 take 4, 1, 1 and 1 blocks of 8 bytes, hence the 32, 8, 8, 8 appended
  // below: 56 bytes a face.
  std::vector<uint8_t> f = Head(8, 8, 4, kDXT1, 4);
  Poke32(f, 108, 0x1000 | 0x8 | 0x400000);
  // 0x200 marks a cube map and 0xFC00 holds the six face bits, one for each side.
  Poke32(f, 112, 0x200 | 0xFC00);
  for (int face = 0; face < 6; ++face)
    for (size_t n : {32, 8, 8, 8}) f.insert(f.end(), n, uint8_t(face));
  auto img = Parse(f);
  ASSERT_TRUE(img.has_value());
  EXPECT_TRUE(img->cubemap);
  EXPECT_EQ(img->faces, 6);
  EXPECT_EQ(img->levels, 4);
  for (int face = 0; face < 6; ++face) {
    EXPECT_EQ(img->Level(face, 0).data.size(), 32u);
    // Every byte of a face holds the face's number, so the smallest level shows whether all levels
    // of one face are stored before the next face begins.
    EXPECT_EQ(img->Level(face, 3).data[0], face);
  }
  // A cube lacking the -Y face is refused; so is a cube with too little data.
  std::vector<uint8_t> noNegY = f;
  Poke32(noNegY, 112, 0x200 | (0xFC00 & ~0x2000));
  EXPECT_FALSE(Parse(noNegY).has_value());
  WarningLog log;
  EXPECT_FALSE(Parse(std::vector<uint8_t>(f.begin(), f.end() - 1)).has_value());
  EXPECT_EQ(log.Count(), 1u);
  // Faces of 4 x 8 (the data would suffice) cannot form a cube: damaged.
  std::vector<uint8_t> oblong = f;
  // At 4 x 8 a face needs 16 + 8 + 8 + 8 = 40 bytes of the 56 present, so only the unequal sides
  // can be the cause of the refusal.
  Poke32(oblong, 16, 4);
  EXPECT_FALSE(Parse(oblong).has_value());
  EXPECT_EQ(log.Count(), 2u);
}

// Files that are not textures the engine takes: Null, without a warning.
TEST(DdsReader, RefusesOtherKindsOfFilesQuietly) {
  auto withCaps2 = [](std::vector<uint8_t> f, uint32_t caps2) {
    Poke32(f, 112, caps2);
    return f;
  };
  // This file and the next two each carry 64 blocks, exactly what their sizes need. The refusal of
  // the 256 x 1 one therefore comes from its shape, not from missing data.
  std::vector<uint8_t> ok = Head(256, 4, 4, kDXT1, 1);
  ok.resize(128 + 64 * 8);
  std::vector<uint8_t> tall = Head(1, 256, 4, kDXT1, 1);
  tall.resize(128 + 64 * 8);
  std::vector<uint8_t> wide = Head(256, 1, 4, kDXT1, 1);
  wide.resize(128 + 64 * 8);
  std::vector<uint8_t> badMagic = ok;
  badMagic[3] = 'X';
  std::vector<uint8_t> other = ok;
  Poke32(other, 84, 0x31495441);  // "ATI1"
  WarningLog log;
  EXPECT_TRUE(Parse(ok).has_value());
  EXPECT_TRUE(Parse(tall).has_value());
  EXPECT_FALSE(Parse(wide).has_value());
  EXPECT_FALSE(Parse(badMagic).has_value());
  EXPECT_FALSE(Parse(other).has_value());
  // 0x200000 in the second caps word marks a volume texture.
  EXPECT_FALSE(Parse(withCaps2(ok, 0x200000)).has_value());
  EXPECT_FALSE(Parse({}).has_value());
  EXPECT_EQ(log.Count(), 0u);
}

// Damaged files: Null and a warning, never a crash or an out-of-bounds read
// (the test runs under AddressSanitizer).
TEST(DdsReader, RejectsDamagedFilesWithAWarning) {
  // Five levels, 16 down to 1, take 16 + 4 + 1 + 1 + 1 = 23 blocks of 16 bytes. Six levels are
  // thus too many for the side, while 64 x 64 with seven is a legal count that fails for lack of
  // data.
  const std::vector<uint8_t> good = EncodeDDS(TestPicture(16, 16, PF_RGBA8888), 5, 1);
  const std::vector<uint8_t> rgb = EncodeDDS(TestPicture(16, 16, PF_RGBA8888), 0, 1);
  auto with = [](std::vector<uint8_t> f, size_t at, uint32_t v) {
    Poke32(f, at, v);
    return f;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
      {"width 0", with(good, 16, 0)},
      {"height 0", with(good, 12, 0)},
      {"huge width", with(good, 16, 0x7FFFFFFF)},
      {"huge size", with(with(good, 16, 0xFFFFFFFF), 12, 0xFFFFFFFF)},
      {"wide but small data", with(good, 16, 65536)},
      {"too many levels", with(good, 28, 6)},
      {"absurd level count", with(good, 28, 0xFFFFFFFF)},
      {"more levels than data", with(with(with(good, 16, 64), 12, 64), 28, 7)},
      {"565 masks", with(with(with(with(rgb, 88, 16), 92, 0xF800), 96, 0x7E0), 100, 0x1F)},
      {"overlapping masks", with(rgb, 96, 0xFF0000)},
      {"mask beyond the pixel", with(rgb, 92, 0xFF000000)},
      {"odd bit count", with(rgb, 88, 20)},
  };
  for (const auto& c : cases) {
    // A fresh log for each case, so that the count of 1 belongs to this file alone.
    WarningLog log;
    EXPECT_FALSE(Parse(c.file).has_value()) << c.name;
    EXPECT_EQ(log.Count(), 1u) << c.name;
  }
  // Every truncation of a valid file, at every length past the magic.
  for (const auto* f : {&good, &rgb})
    for (size_t n = 4; n < f->size(); ++n) {
      WarningLog log;
      ASSERT_FALSE(ParseDDS(f->data(), n).has_value()) << n;
      ASSERT_EQ(log.Count(), 1u) << n;
    }
}

TEST(DdsReader, SurvivesRandomDamage) {
  // The fixed seed makes every run damage the files in the same way, so a failure can be repeated.
  std::mt19937 rng(1234);
  const std::vector<uint8_t> good = EncodeDDS(TestPicture(12, 10, PF_RGBA8888), 3, 1);
  WarningLog log;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> f = good;
    const int flips = 1 + int(rng() % 6);
    // Only the 128 header bytes are hit, since those steer the parser. A file may stay valid, so
    // either outcome is accepted and only the levels of a returned image are checked.
    for (int i = 0; i < flips; ++i) f[rng() % 128] = uint8_t(rng());
    if (rng() % 4 == 0) f.resize(rng() % f.size());
    auto img = Parse(f);
    if (img) {
      for (const TDDSLevel& l : img->images) EXPECT_GE(l.data.size(), 1u);
    }
  }
}

TEST(DdsReader, ReadsFromStreamsAndUrls) {
  TempDir dir;
  Ref<TPixmap> pic = TestPicture(8, 4, PF_RGB888);
  ASSERT_EQ(SavePixmapDDS(pic, dir / "a.dds", 1, 1), 1);
  auto img = LoadDDS(dir / "a.dds");
  ASSERT_TRUE(img.has_value());
  // 8 x 4, 4 x 2, 2 x 1 and 1 x 1: the shorter side stays at 1 until the longer one gets there.
  EXPECT_EQ(img->levels, 4);
  std::vector<uint8_t> bytes = EncodeDDS(pic, 1, 1);
  Ref<TStream> ram(CreateRamStream(bytes.data(), int64_t(bytes.size()), true, false));
  img = ReadDDS(ram);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->Level(0, 0).data, LoadDDS(dir / "a.dds")->Level(0, 0).data);
  EXPECT_FALSE(LoadDDS(dir / "missing.dds").has_value());
}

namespace {
// A DDS header followed by zeros up to a stated size, as a long archive
// entry would be, made up as it is read; counts the bytes read.
class ZeroTail : public TStream {
public:
  ZeroTail(std::vector<uint8_t> head, int64_t size) : head_(std::move(head)), size_(size) {}
  // Hands out at most what is left before size_ and 0 at the end. Bytes past the head are produced
  // as zeros on the spot, so a stream of a gigabyte takes no memory for its tail.
  int64_t Read(void* buf, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, size_ - pos_));
    auto* out = static_cast<uint8_t*>(buf);
    for (int64_t i = 0; i < n; ++i, ++pos_)
      out[i] = pos_ < int64_t(head_.size()) ? head_[size_t(pos_)] : 0;
    read += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Pos() override { return pos_; }
  int64_t Seek(int64_t pos) override { return pos_ = std::clamp<int64_t>(pos, 0, size_); }
  int64_t Size() override { return size_; }
  void Close() override {}
  // Bytes delivered in total, not the position: Seek leaves it alone, and bytes read twice count
  // twice.
  int64_t read = 0;

private:
  std::vector<uint8_t> head_;
  int64_t size_;
  int64_t pos_ = 0;
};
}  // namespace

// A reader stops once it has what its header asks for: the level data of
// every face (a short file still fails as damaged), and nothing at all past
// the header when that is more than an image file may be.
TEST(DdsReader, ReadsNoFurtherThanItsHeaderAsks) {
  constexpr int64_t kGiB = int64_t(1) << 30;
  std::vector<uint8_t> cube = RgbHead(64, 64, true, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
  Poke32(cube, 108, 0x1008);
  // 0xFE00 is the cube flag 0x200 together with all six face bits.
  Poke32(cube, 112, 0xFE00);
  const struct {
    const char* name;
    std::vector<uint8_t> head;
    int64_t size;
    int64_t wanted;  // data bytes the header asks for; -1 when refused
  } cases[] = {
      {"DXT1 4 x 4", Head(4, 4, 4, kDXT1, 1), kGiB, 8},
      {"DXT5 64 x 64, 7 levels", Head(64, 64, 4, kDXT5, 7), kGiB, 16 * (256 + 64 + 16 + 4 + 1 + 1 + 1)},
      {"RGBA cube 64 x 64", cube, kGiB, 6 * 64 * 64 * 4},
      {"RGB 256 x 128, 9 levels",
       [] {
         std::vector<uint8_t> f = RgbHead(256, 128, false, 24, 0xFF, 0xFF00, 0xFF0000, 0);
         Poke32(f, 28, 9);
         return f;
       }(),
       kGiB, 3 * (32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 2 + 1)},
      {"RGBA 65536 x 65536", RgbHead(65536, 65536, true, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), 4 * kGiB, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WarningLog log;
    Ref<ZeroTail> s(new ZeroTail(c.head, c.size));
    std::optional<TDDSImage> img = ReadDDS(s);
    if (c.wanted < 0) {
      EXPECT_FALSE(img.has_value());
      EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Image file too large to read"});
      // Exactly the header: 65536 x 65536 x 4 bytes are 16 GiB, and the refusal has to come before
      // any level data is read.
      EXPECT_EQ(s->read, 128);
      continue;
    }
    ASSERT_TRUE(img.has_value()) << (log.lines.empty() ? "" : log.lines[0]);
    EXPECT_TRUE(log.lines.empty());
    // An exact match, so reading even one byte ahead fails. For the DXT5 case that is 128 + 343
    // blocks of 16 bytes, 5616 in all.
    EXPECT_EQ(s->read, 128 + c.wanted);
    // The same header with its data cut by one byte is damaged.
    Ref<ZeroTail> cut(new ZeroTail(c.head, 128 + c.wanted - 1));
    EXPECT_FALSE(ReadDDS(cut).has_value());
    // The log is still the one from the full read, which left it empty, so this single line comes
    // from the cut stream.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Invalid DDS file: level data beyond the end of the file"});
  }
}
