#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/RamStream.h"
#include "gfx/DdsWriter.h"
#include "gfx/ImageTestUtil.h"

namespace {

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

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// A 5:6:5 colour widened to 8 bits per channel by bit replication.
Rgba Expand565(int c) {
  const int r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
  return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2, 255};
}

Rgba Mix(const Rgba& p, const Rgba& q, int wp, int wq) {
  const int n = wp + wq;
  return {(wp * p.r + wq * q.r) / n, (wp * p.g + wq * q.g) / n, (wp * p.b + wq * q.b) / n, 255};
}

// A colour block decoded as graphics hardware decodes it: DXT1 takes four
// colours when colour0 > colour1 as 16-bit numbers and otherwise three
// colours and transparent black; DXT2 to DXT5 always take four colours.
void DecodeColourBlock(const uint8_t* b, bool dxt1, Rgba out[16]) {
  const int c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
  const Rgba p0 = Expand565(c0), p1 = Expand565(c1);
  Rgba palette[4] = {p0, p1, Mix(p0, p1, 2, 1), Mix(p0, p1, 1, 2)};
  if (dxt1 && c0 <= c1) {
    palette[2] = Mix(p0, p1, 1, 1);
    palette[3] = {0, 0, 0, 0};
  }
  for (int i = 0; i < 16; ++i) out[i] = palette[b[4 + i / 4] >> (2 * (i % 4)) & 3];
}

// What the compressor means each pixel of a block to decode to: the end
// points are the first brightest and the first darkest pixel by ColorTotal,
// every pixel takes the nearest of four brightness levels between them (ties
// to the lower level, level 3 folded into 2 when the two lie closer than 8),
// and the level's colour is the four-colour palette entry of that level.
// pixel[i] is the ARGB of pixel i, inside[i] whether it lies in the image.
void IntendedBlock(const uint32_t* pixel, const bool* inside, Rgba out[16]) {
  int t0 = -1, t1 = 766, bright = 0, dark = 0;
  for (int i = 0; i < 16; ++i) {
    if (!inside[i]) continue;
    const int t = ColorTotal(pixel[i]);
    if (t > t0) t0 = t, bright = i;
    if (t < t1) t1 = t, dark = i;
  }
  const Rgba p0 = Expand565(Color565(pixel[bright])), p1 = Expand565(Color565(pixel[dark]));
  const Rgba palette[4] = {p0, p1, Mix(p0, p1, 2, 1), Mix(p0, p1, 1, 2)};
  const int level[4] = {t0, t1, (2 * t0 + t1) / 3, (t0 + 2 * t1) / 3};
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    for (int k = 1; k < 4; ++k)
      if (std::abs(ColorTotal(pixel[i]) - level[k]) < std::abs(ColorTotal(pixel[i]) - level[best])) best = k;
    if (best == 3 && std::abs(level[2] - level[3]) < 8) best = 2;
    out[i] = palette[best];
  }
}

// Counts the blocks of a compressed picture in which some pixel inside the
// image decodes to another colour than the compressor meant.
int MismatchedBlocks(const TPixmap* pic, int format) {
  const std::vector<uint8_t> f = EncodeDDS(pic, format, 0);
  const int bw = (pic->Width() + 3) / 4, bh = (pic->Height() + 3) / 4;
  const size_t blockBytes = format == 1 ? 8 : 16;
  int mismatched = 0;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      uint32_t pixel[16] = {};
      bool inside[16];
      for (int i = 0; i < 16; ++i) {
        const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
        inside[i] = x < pic->Width() && y < pic->Height();
        if (inside[i]) pixel[i] = pic->ReadPixel(x, y);
      }
      Rgba decoded[16], meant[16];
      DecodeColourBlock(f.data() + kHead + (size_t(by) * bw + bx) * blockBytes + (format == 1 ? 0 : 8), format == 1,
                        decoded);
      IntendedBlock(pixel, inside, meant);
      for (int i = 0; i < 16; ++i)
        if (inside[i] && !(decoded[i] == meant[i])) {
          ++mismatched;
          break;
        }
    }
  return mismatched;
}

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
  // 15 inside and 0 outside; both end points are white, and equal end points
  // take index 0 everywhere, padding included.
  EXPECT_EQ(Slice(f, kHead + 16, 16), Bytes({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,  //
                                             0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
  // Block (1, 1): only the top-left 2 x 2 inside.
  EXPECT_EQ(Slice(f, kHead + 48, 16), Bytes({0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                             0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
  // A dark and a bright pixel: t0 > t1, so padding takes index 1 (the darker).
  Ref<TPixmap> two = Flat(2, 1, 0xFF000000);
  two->WritePixel(1, 0, 0xFFFFFFFF);
  const std::vector<uint8_t> g = EncodeDDS(two, 1, 0);
  // Row 0: black 1, white 0, padding 1, 1; rows 1 to 3 all padding.
  EXPECT_EQ(Slice(g, kHead, 8), Bytes({0xFF, 0xFF, 0x00, 0x00, 0x51, 0x55, 0x55, 0x55}));
  // Dark red (150, 0, 0) beside bright green (0, 255, 0): green is brighter
  // but its 5:6:5 value 07E0 is below dark red's 9000, so the end points
  // trade places for the decoder's four-colour palette and every index
  // follows its colour: dark red 0, green 1, padding 0 (still the darker).
  Ref<TPixmap> swapped = Flat(2, 1, 0xFF960000);
  swapped->WritePixel(1, 0, 0xFF00FF00);
  EXPECT_EQ(Slice(EncodeDDS(swapped, 1, 0), kHead, 8), Bytes({0x00, 0x90, 0xE0, 0x07, 0x04, 0x00, 0x00, 0x00}));
  // All black: equal end points (0), every index 0.
  const std::vector<uint8_t> k = EncodeDDS(Flat(1, 1, 0xFF000000), 1, 0);
  EXPECT_EQ(Slice(k, kHead, 8), Bytes({0, 0, 0, 0, 0, 0, 0, 0}));
}

// Every block decodes, on a standard decoder, to the colours its indices were
// chosen for: the end points are ordered for the decoder's palette choice
// (colour0 > colour1 in DXT1), whatever the pixels' alpha and however the
// 5:6:5 order of the end points differs from their brightness order.
TEST(DdsWriter, BlocksDecodeToTheColoursTheCompressorChose) {
  std::mt19937 rng(15);
  auto byte = [&] { return uint32_t(rng() % 256); };
  std::vector<Ref<TPixmap>> pictures;
  // Smooth gradients, noise, hard edges and a noisy alpha channel.
  Ref<TPixmap> scene = CreatePixmap(128, 96, PF_RGBA8888);
  for (int y = 0; y < scene->Height(); ++y)
    for (int x = 0; x < scene->Width(); ++x) {
      const double fx = x / 128.0, fy = y / 96.0;
      double c[3] = {0.5 + 0.5 * std::sin(fx * 17 + fy * 3), 0.5 + 0.5 * std::cos(fy * 11 - fx * 5), fx * fy};
      if ((x / 13 + y / 11) % 5 == 0) c[0] = 1 - c[0], c[2] = 0.9;
      uint32_t argb = (byte() / 2 + (x % 29 < 7 ? 0 : 120)) << 24;
      for (int k = 0; k < 3; ++k)
        argb |= uint32_t(std::clamp(int(c[k] * 255) + int(rng() % 17) - 8, 0, 255)) << (16 - 8 * k);
      scene->WritePixel(x, y, argb);
    }
  pictures.push_back(scene);
  // Blocks of two random colours and blends of them, with random alpha: the
  // brighter colour has the smaller 5:6:5 value in about half of them.
  Ref<TPixmap> pairs = CreatePixmap(64, 64, PF_RGBA8888);
  for (int by = 0; by < 16; ++by)
    for (int bx = 0; bx < 16; ++bx) {
      const uint32_t a = byte() << 16 | byte() << 8 | byte(), b = byte() << 16 | byte() << 8 | byte();
      for (int i = 0; i < 16; ++i) {
        const int w = int(rng() % 4);  // 0, 1/3, 2/3 or all of the way from a to b
        uint32_t argb = byte() << 24;
        for (int s = 0; s < 24; s += 8)
          argb |= (((a >> s & 255) * (3 - w) + (b >> s & 255) * w) / 3) << s;
        pairs->WritePixel(bx * 4 + i % 4, by * 4 + i / 4, argb);
      }
    }
  pictures.push_back(pairs);
  // Random pixels, and a size that leaves padding in the last blocks.
  Ref<TPixmap> noise = CreatePixmap(37, 23, PF_RGBA8888);
  for (int y = 0; y < noise->Height(); ++y)
    for (int x = 0; x < noise->Width(); ++x) noise->WritePixel(x, y, uint32_t(rng()));
  pictures.push_back(noise);
  pictures.push_back(TestPicture(37, 23, PF_RGBA8888));

  for (int format : {1, 2, 3, 4, 5}) {
    int blocks = 0, mismatched = 0;
    for (const Ref<TPixmap>& pic : pictures) {
      blocks += ((pic->Width() + 3) / 4) * ((pic->Height() + 3) / 4);
      mismatched += MismatchedBlocks(pic, format);
    }
    EXPECT_EQ(mismatched, 0) << "DXT" << format << ": " << mismatched << " of " << blocks << " blocks";
  }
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
  } cases[] = {{1, 2683899263120801374ull},
               {3, 1429942577621775394ull},
               {5, 1099411611883496637ull},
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
