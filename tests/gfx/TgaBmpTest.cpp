#include <gtest/gtest.h>

#include <random>

#include "core/RamStream.h"
#include "gfx/ImageCodecs.h"
#include "gfx/ImageTestUtil.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// An 18-byte TGA head.
std::vector<uint8_t> TgaHead(int type, int w, int h, int bits, int desc) {
  std::vector<uint8_t> f(18, 0);
  f[2] = uint8_t(type);
  f[12] = uint8_t(w); f[13] = uint8_t(w >> 8);
  f[14] = uint8_t(h); f[15] = uint8_t(h >> 8);
  f[16] = uint8_t(bits);
  f[17] = uint8_t(desc);
  return f;
}

void Put32(std::vector<uint8_t>& v, size_t o, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[o + i] = uint8_t(x >> (8 * i));
}

}  // namespace

TEST(TgaWriter, Writes32BitRowsBottomUpWithTheRealAlpha) {
  Ref<TPixmap> white = CreatePixmap(1, 1, PF_RGBA8888);
  white->WritePixel(0, 0, 0x00FFFFFF);
  EXPECT_EQ(EncodeTGA(white), Bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8,  //
                                     0xFF, 0xFF, 0xFF, 0x00}));
  // 2 x 2: the bottom row first, each pixel B, G, R, A; no alpha reads 255.
  Ref<TPixmap> p = CreatePixmap(2, 2, PF_RGB888);
  p->WritePixel(0, 0, 0xFF010203);
  p->WritePixel(1, 0, 0xFF040506);
  p->WritePixel(0, 1, 0xFF070809);
  p->WritePixel(1, 1, 0xFF0A0B0C);
  const std::vector<uint8_t> f = EncodeTGA(p);
  ASSERT_EQ(f.size(), 18u + 16u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 18, f.end()),
            Bytes({9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(TgaReader, ReadsRawAndRunLengthTrueColourAndGreyInEveryOrientation) {
  // A 3 x 2 picture: row 0 = A B C, row 1 = D E F.
  const uint32_t px[2][3] = {{0x80102030, 0x81405060, 0x82708090}, {0x83A0B0C0, 0x84D0E0F0, 0x85010203}};
  auto bgra = [&](int x, int y, int bits) {
    const uint32_t c = px[y][x];
    std::vector<uint8_t> v = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
    if (bits == 32) v.push_back(uint8_t(c >> 24));
    return v;
  };
  for (int bits : {24, 32})
    for (bool topDown : {false, true})
      for (bool rightToLeft : {false, true})
        for (bool rle : {false, true}) {
          SCOPED_TRACE(testing::Message() << bits << " top " << topDown << " rtl " << rightToLeft << " rle " << rle);
          std::vector<uint8_t> f = TgaHead(rle ? 10 : 2, 3, 2, bits, (bits == 32 ? 8 : 0) | (topDown ? 0x20 : 0) |
                                                                         (rightToLeft ? 0x10 : 0));
          std::vector<std::vector<uint8_t>> stored;  // pixels in file order
          for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
              stored.push_back(bgra(rightToLeft ? 2 - c : c, topDown ? r : 1 - r, bits));
          if (!rle) {
            for (auto& s : stored) f.insert(f.end(), s.begin(), s.end());
          } else {
            // A raw packet of four pixels crossing the row end, then a run of
            // one and a run of one.
            f.push_back(3);
            for (int i = 0; i < 4; ++i) f.insert(f.end(), stored[i].begin(), stored[i].end());
            for (int i = 4; i < 6; ++i) {
              f.push_back(0x80);
              f.insert(f.end(), stored[i].begin(), stored[i].end());
            }
          }
          Ref<TPixmap> p = LoadPixmap(f.data(), f.size());
          ASSERT_TRUE(p);
          EXPECT_EQ(p->Format(), bits == 32 ? PF_RGBA8888 : PF_RGB888);
          for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
              EXPECT_EQ(p->ReadPixel(x, y), bits == 32 ? px[y][x] : px[y][x] | 0xFF000000u);
        }
  // A run packet repeats one pixel; grey images read as PF_I8.
  std::vector<uint8_t> g = TgaHead(11, 4, 1, 8, 0);
  g.insert(g.end(), {0x83, 77});
  Ref<TPixmap> grey = LoadPixmapTGA(g.data(), g.size());
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->Format(), PF_I8);
  EXPECT_EQ(grey->ReadPixel(3, 0), 0xFF4D4D4Du);
  // 32-bit pixels that declare no alpha bits read as opaque.
  std::vector<uint8_t> noAlpha = TgaHead(2, 1, 1, 32, 0);
  noAlpha.insert(noAlpha.end(), {1, 2, 3, 0});
  EXPECT_EQ(LoadPixmapTGA(noAlpha.data(), noAlpha.size())->ReadPixel(0, 0), 0xFF030201u);
}

TEST(TgaReader, ReadsBackWhatTheWriterWrote) {
  TempDir dir;
  for (int format : {PF_RGBA8888, PF_BGRA8888, PF_RGB888, PF_I8}) {
    Ref<TPixmap> pic = TestPicture(13, 6, format);
    ASSERT_EQ(SavePixmapTGA(pic, dir / "a.tga"), 1);
    Ref<TPixmap> back = LoadPixmap(dir / "a.tga");
    ASSERT_TRUE(back);
    EXPECT_TRUE(SamePixels(back, pic)) << format;
  }
  EXPECT_EQ(SavePixmapTGA(TestPicture(2, 2, PF_RGB888), dir / "no/such/a.tga"), 0);
}

TEST(BmpWriter, Writes24BitRowsBottomUpPaddedToFourBytes) {
  const struct {
    int w, h;
    size_t rowSize;
  } sizes[] = {{1, 1, 4}, {4, 2, 12}, {5, 1, 16}, {3, 2, 12}};
  for (const auto& s : sizes) {
    const std::vector<uint8_t> f = EncodeBMP(TestPicture(s.w, s.h, PF_RGBA8888));
    ASSERT_EQ(f.size(), 54 + s.rowSize * s.h) << s.w;
    EXPECT_EQ(Le32At(f, 2), f.size());
    EXPECT_EQ(Le32At(f, 34), s.rowSize * s.h);
  }
  Ref<TPixmap> p = CreatePixmap(3, 2, PF_RGBA8888);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) p->WritePixel(x, y, 0x00000000u | uint32_t(x + 1) << 16 | uint32_t(y + 1) << 8 | 7);
  const std::vector<uint8_t> f = EncodeBMP(p);
  ASSERT_EQ(f.size(), 78u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 54),
            Bytes({'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
                   0, 0, 0, 0, 24, 0, 0, 0, 0x12, 0x0B, 0, 0, 0x12, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.end()),
            Bytes({7, 2, 1, 7, 2, 2, 7, 2, 3, 0, 0, 0, 7, 1, 1, 7, 1, 2, 7, 1, 3, 0, 0, 0}));
}

TEST(BmpReader, ReadsBothRowOrdersAnd32BitLayouts) {
  TempDir dir;
  Ref<TPixmap> pic = TestPicture(7, 5, PF_RGB888);
  ASSERT_EQ(SavePixmapBMP(pic, dir / "a.bmp"), 1);
  Ref<TPixmap> back = LoadPixmap(dir / "a.bmp");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Format(), PF_RGB888);
  EXPECT_TRUE(SamePixels(back, pic));

  // The same file turned top-down: negative height and the rows reversed.
  std::vector<uint8_t> f = EncodeBMP(pic);
  Put32(f, 22, uint32_t(-5));
  const size_t row = 24;
  std::vector<uint8_t> flipped(f.begin(), f.begin() + 54);
  for (int r = 4; r >= 0; --r) flipped.insert(flipped.end(), f.begin() + 54 + r * row, f.begin() + 54 + (r + 1) * row);
  EXPECT_TRUE(SamePixels(LoadPixmap(flipped.data(), flipped.size()), pic));

  // 32-bit: plain (fourth byte alpha, or opaque when all 0) and with masks.
  auto make32 = [](uint32_t compression, std::initializer_list<uint32_t> masks, std::vector<uint8_t> pixel,
                   int height) {
    const size_t head = 54 + masks.size() * 4;
    std::vector<uint8_t> b(head, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, uint32_t(head));
    Put32(b, 14, 40);
    Put32(b, 18, 1);
    Put32(b, 22, uint32_t(height));
    b[26] = 1;
    b[28] = 32;
    Put32(b, 30, compression);
    size_t o = 54;
    for (uint32_t m : masks) Put32(b, (o += 4) - 4, m);
    for (int i = 0; i < std::abs(height); ++i) b.insert(b.end(), pixel.begin(), pixel.end());
    return b;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t argb;
  } cases[] = {
      {"BGRA", make32(0, {}, {0x33, 0x22, 0x11, 0x44}, 2), 0x44112233},
      {"BGRX", make32(0, {}, {0x33, 0x22, 0x11, 0x00}, -2), 0xFF112233},
      {"RGB masks", make32(3, {0xFF, 0xFF00, 0xFF0000}, {0x11, 0x22, 0x33, 0x99}, 2), 0xFF112233},
      {"RGBA masks", make32(6, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {0x11, 0x22, 0x33, 0x44}, 2), 0x44112233},
  };
  for (const auto& c : cases) {
    Ref<TPixmap> p = LoadPixmap(c.file.data(), c.file.size());
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->Format(), PF_RGBA8888);
    EXPECT_EQ(p->ReadPixel(0, 1), c.argb) << c.name;
  }
  EXPECT_EQ(SavePixmapBMP(pic, dir / "no/such/a.bmp"), 0);
  Ref<TStream> bank(CreateBankStream(nullptr));
  EXPECT_EQ(SavePixmapBMP(pic, bank.Get()), 1);
  EXPECT_EQ(bank->Size(), int64_t(54 + 24 * 5));
}

TEST(TgaBmp, RejectDamagedFilesWithAWarning) {
  const std::vector<uint8_t> tga = EncodeTGA(TestPicture(6, 5, PF_RGBA8888));
  const std::vector<uint8_t> bmp = EncodeBMP(TestPicture(6, 5, PF_RGB888));
  for (const auto* f : {&tga, &bmp})
    for (size_t n = 0; n < f->size(); ++n) {
      WarningLog log;
      ASSERT_FALSE(LoadPixmap(f->data(), n)) << n;
      ASSERT_EQ(log.Count(), 1u) << n;
    }
  std::vector<uint8_t> hugeTga = TgaHead(2, 65535, 65535, 32, 8);
  std::vector<uint8_t> hugeRle = TgaHead(10, 65535, 65535, 32, 8);
  hugeRle.insert(hugeRle.end(), {0xFF, 1, 2, 3, 4});
  std::vector<uint8_t> zeroTga = TgaHead(2, 0, 5, 24, 0);
  std::vector<uint8_t> paletteTga = TgaHead(1, 2, 2, 8, 0);
  std::vector<uint8_t> lyingId = tga;
  lyingId[0] = 255;
  std::vector<uint8_t> hugeBmp = bmp, negBmp = bmp, zeroBmp = bmp, rleBmp = bmp, badOffset = bmp;
  Put32(hugeBmp, 18, 30000);
  Put32(hugeBmp, 22, 30000);
  Put32(negBmp, 22, 0x80000000u);
  Put32(zeroBmp, 18, 0);
  Put32(rleBmp, 30, 1);
  Put32(badOffset, 10, 0xFFFFFFF0u);
  for (const auto* f : {&hugeTga, &hugeRle, &zeroTga, &paletteTga, &lyingId, &hugeBmp, &negBmp, &zeroBmp, &rleBmp,
                        &badOffset}) {
    WarningLog log;
    EXPECT_FALSE(LoadPixmap(f->data(), f->size()));
    EXPECT_EQ(log.Count(), 1u);
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> f = round % 2 ? tga : bmp;
    for (int k = 0; k < 3; ++k) f[rng() % 60] = uint8_t(rng());
    LoadPixmap(f.data(), f.size());
  }
}
