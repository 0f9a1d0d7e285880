#include <gtest/gtest.h>

#include <cmath>

#include "core/RamStream.h"
#include "gfx/DdsWriter.h"
#include "gfx/ImageTestUtil.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

Ref<TPixmap> Flat(int w, int h, uint32_t argb, int format = PF_RGBA8888) {
  Ref<TPixmap> p = CreatePixmap(w, h, format);
  p->ClearPixels(argb);
  return p;
}

Ref<TPixmap> HalfBlackHalfWhite() {
  Ref<TPixmap> p = Flat(4, 4, 0xFFFFFFFF);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) p->WritePixel(x, y, 0xFF000000);
  return p;
}

constexpr size_t kHead = 128;

}  // namespace

TEST(DdsWriter, ColourHelpersFollowTheirDefinitions) {
  for (uint32_t c = 0; c < 256; ++c) {
    const uint32_t argb = 0x7F000000u | c << 16 | (255 - c) << 8 | (c * 7 % 256);
    const int r = int(c), g = int(255 - c), b = int(c * 7 % 256);
    const int expect = int(std::trunc(r * 31 / 255.0 + 0.5)) << 11 | int(std::trunc(g * 63 / 255.0 + 0.5)) << 5 |
                       int(std::trunc(b * 31 / 255.0 + 0.5));
    EXPECT_EQ(Color565(argb), expect) << c;
    EXPECT_EQ(ColorTotal(argb), r + g + b);
    EXPECT_EQ(ColorHighest(argb), std::max({r, g, b}));
  }
  EXPECT_EQ(MakeFourCC("D", "X", "T", "5"), 0x35545844u);
}

// The cases whose bytes are fixed exactly: head fields and the first block.
TEST(DdsWriter, WritesTheFixedByteCases) {
  struct Case {
    const char* name;
    Ref<TPixmap> pixmap;
    int format;
    size_t fileSize;
    uint32_t fourCC, linearSize;
    std::vector<uint8_t> firstBlock;
  };
  Ref<TPixmap> alpha200 = Flat(4, 4, 0xC8102030);
  const Case cases[] = {
      {"white DXT1", Flat(4, 4, 0xFFFFFFFF), 1, kHead + 8, 0x31545844, 8, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"black|white DXT1", HalfBlackHalfWhite(), 1, kHead + 8, 0x31545844, 8,
       Bytes({0xFF, 0xFF, 0, 0, 0x05, 0x05, 0x05, 0x05})},
      {"black|white DXT5", HalfBlackHalfWhite(), 5, kHead + 16, 0x35545844, 16,
       Bytes({0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x05, 0x05, 0x05, 0x05})},
      {"alpha 200 DXT5", alpha200, 5, kHead + 16, 0x35545844, 16, Bytes({200, 200, 0, 0, 0, 0, 0, 0})},
      {"alpha 200 DXT4", alpha200, 4, kHead + 16, 0x34545844, 16, Bytes({200, 200, 0, 0, 0, 0, 0, 0})},
      // 200 / 17 + 0.5 truncates to 12 (0xC) in every nibble.
      {"alpha 200 DXT3", alpha200, 3, kHead + 16, 0x33545844, 16,
       Bytes({0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC})},
      {"alpha 200 DXT2", alpha200, 2, kHead + 16, 0x32545844, 16,
       Bytes({0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC})},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> f = EncodeDDS(c.pixmap, c.format, 0);
    ASSERT_EQ(f.size(), c.fileSize) << c.name;
    EXPECT_EQ(Str(Slice(f, 0, 4)), "DDS ") << c.name;
    EXPECT_EQ(Le32At(f, 4), 124u);
    EXPECT_EQ(Le32At(f, 8), 0x81007u) << c.name;  // caps, height, width, pixel format, linear size
    EXPECT_EQ(Le32At(f, 12), 4u);
    EXPECT_EQ(Le32At(f, 16), 4u);
    EXPECT_EQ(Le32At(f, 20), c.linearSize) << c.name;
    EXPECT_EQ(Le32At(f, 28), 0u) << c.name;  // no mip chain requested
    EXPECT_EQ(Le32At(f, 76), 32u);
    EXPECT_EQ(Le32At(f, 80), 4u);
    EXPECT_EQ(Le32At(f, 84), c.fourCC) << c.name;
    EXPECT_EQ(Le32At(f, 88), 0u);
    EXPECT_EQ(Le32At(f, 92), 0x00FF0000u);
    EXPECT_EQ(Le32At(f, 104), 0xFF000000u);
    EXPECT_EQ(Le32At(f, 108), 0x1000u) << c.name;
    EXPECT_EQ(Slice(f, kHead, c.firstBlock.size()), c.firstBlock) << c.name;
  }
}

TEST(DdsWriter, MipChainsHaveOneLevelPerHalving) {
  struct Case {
    int w, h, format;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {256, 256, 1, {32768, 8192, 2048, 512, 128, 32, 8, 8, 8}},
      {256, 256, 5, {65536, 16384, 4096, 1024, 256, 64, 16, 16, 16}},
      // 1024 x 768 ... 4 x 3, 2 x 1, 1 x 1: the thin levels keep one block row.
      {1024, 768, 1, {393216, 98304, 24576, 6144, 1536, 384, 96, 32, 8, 8, 8}},
      {6, 6, 3, {64, 16, 16}},
      {5, 1, 0, {15, 6, 3}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> f = EncodeDDS(Flat(c.w, c.h, 0xFF336699), c.format, 1);
    size_t total = 0;
    for (size_t s : c.sizes) total += s;
    EXPECT_EQ(f.size(), kHead + total) << c.w << "x" << c.h;
    EXPECT_EQ(Le32At(f, 28), c.sizes.size()) << c.w << "x" << c.h;
    // More than one level: the count flag and the mip-map caps are set.
    EXPECT_EQ(Le32At(f, 8) & 0x20000u, 0x20000u);
    EXPECT_EQ(Le32At(f, 108), 0x1000u | 0x8u | 0x400000u);
    EXPECT_EQ(Le32At(f, 20), c.format ? c.sizes[0] : size_t(c.w) * 3);
  }
  // A 1 x 1 picture with a requested chain has one level: no mip flags.
  const std::vector<uint8_t> one = EncodeDDS(Flat(1, 1, 0xFFFFFFFF), 1, 1);
  EXPECT_EQ(Le32At(one, 28), 1u);
  EXPECT_EQ(Le32At(one, 8) & 0x20000u, 0u);
  EXPECT_EQ(Le32At(one, 108), 0x1000u);
}

TEST(DdsWriter, HeaderCarriesTheRealSizeAndPaddingTakesFixedIndices) {
  // 6 x 6 white and opaque: the right and bottom blocks are partly padding.
  const std::vector<uint8_t> f = EncodeDDS(Flat(6, 6, 0xFFFFFFFF), 3, 0);
  EXPECT_EQ(Le32At(f, 12), 6u);
  EXPECT_EQ(Le32At(f, 16), 6u);
  ASSERT_EQ(f.size(), kHead + 4 * 16);
  // Block (1, 0): columns 0 and 1 inside, 2 and 3 padding. Alpha 255 gives
  // 15 inside and 0 outside; the one end point white (t0 = t1) puts padding
  // on index 1.
  EXPECT_EQ(Slice(f, kHead + 16, 16), Bytes({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,  //
                                             0xFF, 0xFF, 0xFF, 0xFF, 0x50, 0x50, 0x50, 0x50}));
  // Block (1, 1): only the top-left 2 x 2 inside.
  EXPECT_EQ(Slice(f, kHead + 48, 16), Bytes({0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                             0xFF, 0xFF, 0xFF, 0xFF, 0x50, 0x50, 0x55, 0x55}));
  // A dark and a bright pixel: t0 > t1, so padding takes index 1 (the darker).
  Ref<TPixmap> two = Flat(2, 1, 0xFF000000);
  two->WritePixel(1, 0, 0xFFFFFFFF);
  const std::vector<uint8_t> g = EncodeDDS(two, 1, 0);
  // Row 0: black 1, white 0, padding 1, 1; rows 1 to 3 all padding.
  EXPECT_EQ(Slice(g, kHead, 8), Bytes({0xFF, 0xFF, 0x00, 0x00, 0x51, 0x55, 0x55, 0x55}));
  // All black: t0 = t1 = 0 and colour0 stays transparent black (0), padding 1.
  const std::vector<uint8_t> k = EncodeDDS(Flat(1, 1, 0xFF000000), 1, 0);
  EXPECT_EQ(Slice(k, kHead, 8), Bytes({0, 0, 0, 0, 0x54, 0x55, 0x55, 0x55}));
}

TEST(DdsWriter, UncompressedWritesBgrRowsWithThePitchFlag) {
  Ref<TPixmap> p = CreatePixmap(3, 2, PF_RGB888);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) p->WritePixel(x, y, 0xFF000000u | uint32_t(x + 1) << 16 | uint32_t(y + 1) << 8 | 9);
  const std::vector<uint8_t> f = EncodeDDS(p, 0, 0);
  ASSERT_EQ(f.size(), kHead + 18);
  EXPECT_EQ(Le32At(f, 8), 0x1007u | 8u);
  EXPECT_EQ(Le32At(f, 12), 2u);
  EXPECT_EQ(Le32At(f, 16), 3u);
  EXPECT_EQ(Le32At(f, 20), 9u);
  EXPECT_EQ(Le32At(f, 80), 0x40u);
  EXPECT_EQ(Le32At(f, 84), 0u);
  EXPECT_EQ(Le32At(f, 88), 24u);
  EXPECT_EQ(Slice(f, kHead, 18), Bytes({9, 1, 1, 9, 1, 2, 9, 1, 3, 9, 2, 1, 9, 2, 2, 9, 2, 3}));
  // Any value other than -1 to 5 is uncompressed too.
  EXPECT_EQ(EncodeDDS(p, 7, 0), f);
  EXPECT_EQ(EncodeDDS(p, -2, 0), f);
}

TEST(DdsWriter, AutomaticFormatIsDxt5OnlyForRgba) {
  EXPECT_EQ(Le32At(EncodeDDS(Flat(4, 4, 0x80FFFFFF, PF_RGBA8888), -1, 0), 84), 0x35545844u);
  EXPECT_EQ(Le32At(EncodeDDS(Flat(4, 4, 0x80FFFFFF, PF_BGRA8888), -1, 0), 84), 0x31545844u);
  EXPECT_EQ(Le32At(EncodeDDS(Flat(4, 4, 0x80FFFFFF, PF_RGB888), -1, 0), 84), 0x31545844u);
}

// Freezes the compressor and the resize behind the mip levels, byte for byte.
TEST(DdsWriter, MipChainBytesAreFrozen) {
  Ref<TPixmap> pic = TestPicture(37, 23, PF_RGBA8888);
  const struct {
    int format;
    uint64_t hash;
  } cases[] = {{1, 16731407498672082357ull},
               {3, 10453778651766709617ull},
               {5, 6112492806609217858ull},
               {0, 14107858307984335107ull}};
  for (const auto& c : cases) EXPECT_EQ(Fnv1a(EncodeDDS(pic, c.format, 1)), c.hash) << c.format;
}

TEST(DdsWriter, SavesToStreamsAndFailsOnUnopenablePaths) {
  TempDir dir;
  Ref<TPixmap> p = TestPicture(8, 8, PF_RGBA8888);
  EXPECT_EQ(SavePixmapDDS(p, dir / "t.dds", 5, 1), 1);
  EXPECT_EQ(TempDir::Read(dir / "t.dds"), Str(EncodeDDS(p, 5, 1)));
  EXPECT_EQ(SavePixmapDDS(p, dir / "missing/t.dds", 5, 1), 0);
  Ref<TBankStream> bank(new TBankStream(nullptr));
  EXPECT_EQ(SavePixmapDDS(p, bank.Get(), 1, 0), 1);
  EXPECT_EQ(bank->Size(), int64_t(kHead + 32));
}
