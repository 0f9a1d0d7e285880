/*
 * Checks the TGA and BMP encoders and decoders against files spelled out byte by byte, so that an
 * error shared by a writer and its reader still shows up. TgaHead gives a header to which a test
 * appends pixels or packets; MakeBmp assembles a whole BMP, with PackIndices supplying palettised
 * rows. The tests pass such files from memory to the loaders and compare pixels as 0xAARRGGBB
 * values. A damaged file has to give an empty result and exactly one warning, so a fresh
 * WarningLog is set up just before each such load.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/RamStream.h"
#include "gfx/ImageCodecs.h"
#include "gfx/ImageTestUtil.h"
#include "support/AllocCounter.h"

namespace {

// An 18-byte TGA head.
std::vector<uint8_t> TgaHead(int type, int w, int h, int bits, int desc) {
  // Bytes not set below stay 0, which means no image id and no colour map, so pixel data starts
  // right at offset 18.
  std::vector<uint8_t> f(18, 0);
  f[2] = uint8_t(type);
  f[12] = uint8_t(w); f[13] = uint8_t(w >> 8);
  f[14] = uint8_t(h); f[15] = uint8_t(h >> 8);
  f[16] = uint8_t(bits);
  // The low four bits give the number of alpha bits, 0x10 means right-to-left and 0x20 means
  // top-down; with neither flag the first stored row is the bottom one.
  f[17] = uint8_t(desc);
  return f;
}

// Overwrites four bytes in place, low byte first, and never grows the vector, so o + 4 must not
// exceed its size.
void Put32(std::vector<uint8_t>& v, size_t o, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[o + i] = uint8_t(x >> (8 * i));
}

// A BMP with a 40-byte header, then the channel masks or the palette
// (colours 0xRRGGBB, stored B, G, R, 0; the count goes into the colours-used
// field), then the rows: rows[0] is the top row, given as its pixel bytes
// without padding; bottom-up files store them last to first.
std::vector<uint8_t> MakeBmp(int bits, int width, const std::vector<std::vector<uint8_t>>& rows, bool topDown,
                             uint32_t compression = 0, const std::vector<uint32_t>& palette = {},
                             const std::vector<uint32_t>& masks = {}) {
  // 54 is the 14-byte file header plus the 40-byte info header; each mask or palette entry adds 4.
  // The sum is also where the pixels start, so it goes into the offset field at 10.
  const size_t head = 54 + 4 * (masks.size() + palette.size());
  std::vector<uint8_t> b(head, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 10, uint32_t(head));
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(width));
  // A negative height marks a top-down file; the cast stores it in two's complement, so -2 becomes
  // 0xFFFFFFFE.
  Put32(b, 22, uint32_t(topDown ? -int(rows.size()) : int(rows.size())));
  b[26] = 1;
  b[28] = uint8_t(bits);
  Put32(b, 30, compression);
  Put32(b, 46, uint32_t(palette.size()));
  size_t o = 54;
  // The expression moves o forward by 4 and yields its old value, so the palette loop carries on
  // where the masks ended.
  for (uint32_t m : masks) Put32(b, (o += 4) - 4, m);
  for (uint32_t c : palette) Put32(b, (o += 4) - 4, c);
  // Rounds the row up to whole 32-bit words: 5 pixels of 16 bits are 80 bits, (80 + 31) / 32 = 3
  // words, so 12 bytes.
  const size_t rowSize = (size_t(width) * bits + 31) / 32 * 4;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<uint8_t> row = rows[topDown ? r : rows.size() - 1 - r];
    // Fills the padding with zeros. A row given with too many bytes would be cut to size here
    // without notice.
    row.resize(rowSize, 0);
    b.insert(b.end(), row.begin(), row.end());
  }
  // The total size is known only once the rows are appended, so this field is filled in last.
  Put32(b, 2, uint32_t(b.size()));
  return b;
}

// Palette indices packed from the top bits of each byte, bits bits each.
std::vector<uint8_t> PackIndices(const std::vector<int>& indices, int bits) {
  std::vector<uint8_t> row((indices.size() * bits + 7) / 8, 0);
  for (size_t x = 0; x < indices.size(); ++x) {
    const size_t bit = x * bits;
    // With 4 bits, pixel 0 is shifted by 4 and pixel 1 by 0, so indices 0, 1, 2, 2, 1, 0 pack to
    // 0x01, 0x22, 0x10.
    row[bit / 8] |= uint8_t(indices[x] << (8 - bits - bit % 8));
  }
  return row;
}

}  // namespace

TEST(TgaWriter, Writes32BitRowsBottomUpWithTheRealAlpha) {
  Ref<TPixmap> white = CreatePixmap(1, 1, PF_RGBA8888);
  // White with alpha 0: the writer has to store the 0 as it is and not turn the pixel opaque.
  white->WritePixel(0, 0, 0x00FFFFFF);
  // The last two header bytes are 32 bits per pixel and descriptor 8: eight alpha bits, and no
  // top-down flag, hence bottom-up rows.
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
          // For a right-to-left, bottom-up file the first stored pixel is column 2 of row 1, which
          // is F, and the last is A.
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
              // 0x80 is the shortest run: the top bit set and a count of 0 + 1.
              f.push_back(0x80);
              f.insert(f.end(), stored[i].begin(), stored[i].end());
            }
          }
          Ref<TPixmap> p = LoadPixmap(f.data(), f.size());
          ASSERT_TRUE(p);
          EXPECT_EQ(p->Format(), bits == 32 ? PF_RGBA8888 : PF_RGB888);
          // Positions are the same in all sixteen variants because the loader has to undo the
          // stored orientation; 24-bit pixels come back with alpha 255.
          for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
              EXPECT_EQ(p->ReadPixel(x, y), bits == 32 ? px[y][x] : px[y][x] | 0xFF000000u);
        }
  // A run packet repeats one pixel; grey images read as PF_I8.
  std::vector<uint8_t> g = TgaHead(11, 4, 1, 8, 0);
  // 0x83 is a run of 3 + 1 = 4 pixels, filling the whole row; 77 is 0x4D, which reads back in all
  // three colour channels.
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
  // The folder does not exist, so the save has to report failure by returning 0.
  EXPECT_EQ(SavePixmapTGA(TestPicture(2, 2, PF_RGB888), dir / "no/such/a.tga"), 0);
}

TEST(BmpWriter, Writes24BitRowsBottomUpPaddedToFourBytes) {
  const struct {
    int w, h;
    // Three bytes per pixel, rounded up to a multiple of four: 1 pixel takes 3 + 1, 4 pixels take
    // exactly 12, 5 take 15 + 1.
    size_t rowSize;
  } sizes[] = {{1, 1, 4}, {4, 2, 12}, {5, 1, 16}, {3, 2, 12}};
  for (const auto& s : sizes) {
    const std::vector<uint8_t> f = EncodeBMP(TestPicture(s.w, s.h, PF_RGBA8888));
    ASSERT_EQ(f.size(), 54 + s.rowSize * s.h) << s.w;
    EXPECT_EQ(Le32At(f, 2), f.size());
    // The field at 34 counts the pixel data with its padding but without the 54 header bytes.
    EXPECT_EQ(Le32At(f, 34), s.rowSize * s.h);
  }
  Ref<TPixmap> p = CreatePixmap(3, 2, PF_RGBA8888);
  // Red holds the column plus one, green the row plus one and blue is 7, so each expected byte
  // shows which pixel it came from. Alpha is 0 and has no place in a 24-bit file.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) p->WritePixel(x, y, 0x00000000u | uint32_t(x + 1) << 16 | uint32_t(y + 1) << 8 | 7);
  const std::vector<uint8_t> f = EncodeBMP(p);
  ASSERT_EQ(f.size(), 78u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 54),
            Bytes({'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
                   0, 0, 0, 0, 24, 0, 0, 0, 0x12, 0x0B, 0, 0, 0x12, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The row with green 2 is y = 1, the bottom one, and comes first; each 9-byte row ends in three
  // zero bytes.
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
  // 7 pixels take 21 bytes, padded to 24.
  const size_t row = 24;
  std::vector<uint8_t> flipped(f.begin(), f.begin() + 54);
  // The writer stores the top row last, so copying rows 4 down to 0 puts the top row first, as the
  // negative height demands.
  for (int r = 4; r >= 0; --r) flipped.insert(flipped.end(), f.begin() + 54 + r * row, f.begin() + 54 + (r + 1) * row);
  EXPECT_TRUE(SamePixels(LoadPixmap(flipped.data(), flipped.size()), pic));

  // 32-bit: plain (fourth byte alpha, or opaque when all 0) and with masks.
  auto make32 = [](uint32_t compression, std::vector<uint32_t> masks, std::vector<uint8_t> pixel, int height) {
    return MakeBmp(32, 1, std::vector<std::vector<uint8_t>>(size_t(std::abs(height)), pixel), height < 0, compression,
                   {}, masks);
  };
  // With red mask 0xFF the first byte is red, so 0x11, 0x22, 0x33 reads as 0x112233, where the
  // plain layout needs those bytes reversed. Compression 3 has three masks and its fourth byte
  // 0x99 is ignored; compression 6 adds an alpha mask, so 0x44 is kept.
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

TEST(BmpReader, ReadsPalettisedAnd16BitFilesInBothRowOrders) {
  // 5 x 3 pixels: an odd width, so every depth pads its rows.
  const int w = 5, h = 3;
  const uint32_t colours[7] = {0x102030, 0xFFFFFF, 0x000000, 0xFF0000, 0x00FF80, 0x4080C0, 0x7F7F7F};
  const struct {
    int bits, used;  // used: the colours-used field, 0 for all 1 << bits
  } palettised[] = {{1, 2}, {1, 0}, {4, 5}, {4, 0}, {8, 7}, {8, 0}};
  for (const auto& c : palettised)
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.bits << "-bit, " << c.used << " used, top-down " << topDown);
      const int count = c.used ? c.used : 1 << c.bits;
      // Entries past the seventh keep a filler colour that no pixel uses, so a lookup that lands
      // there shows up as a wrong colour.
      std::vector<uint32_t> palette(size_t(count), 0x123456);
      for (int i = 0; i < std::min(count, 7); ++i) palette[size_t(i)] = colours[i];
      // With five or seven colours the three rows start at index 0, 2 and 4, which lets a wrong
      // row order be seen.
      auto index = [&](int x, int y) { return (x + 2 * y) % std::min(count, 7); };
      std::vector<std::vector<uint8_t>> rows;
      for (int y = 0; y < h; ++y) {
        std::vector<int> indices;
        for (int x = 0; x < w; ++x) indices.push_back(index(x, y));
        rows.push_back(PackIndices(indices, c.bits));
      }
      const std::vector<uint8_t> f = MakeBmp(c.bits, w, rows, topDown, 0, palette);
      std::vector<uint8_t> file = f;
      // MakeBmp wrote the real count; 0 stands for the full 1 << bits entries, and the palette
      // built above does hold that many.
      if (!c.used) Put32(file, 46, 0);
      WarningLog log;
      Ref<TPixmap> p = LoadPixmap(file.data(), file.size());
      ASSERT_TRUE(p);
      // A sound file must load without any warning, not merely load.
      EXPECT_EQ(log.Count(), 0u);
      EXPECT_EQ(p->Format(), PF_RGB888);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(p->ReadPixel(x, y), 0xFF000000u | colours[index(x, y)]) << x << "," << y;
    }

  // 16-bit: 5-5-5 (plain or with masks; the top bit is unused) and 5-6-5,
  // each channel widened to 8 bits rounded to nearest (16 of 31 is 132, 32
  // of 63 is 130).
  const struct {
    const char* name;
    uint32_t compression;
    std::vector<uint32_t> masks;
    uint16_t pixel[w];
    uint32_t argb[w];
  } sixteen[] = {
      {"5-5-5", 0, {}, {0x7FFF, 0x7C00, 0x03E0, 0x801F, 0x4210},
       {0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848484}},
      {"5-5-5 masks", 3, {0x7C00, 0x03E0, 0x001F}, {0x7FFF, 0x7C00, 0x03E0, 0x801F, 0x4210},
       {0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848484}},
      {"5-6-5 masks", 3, {0xF800, 0x07E0, 0x001F}, {0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410},
       {0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848284}},
  };
  for (const auto& c : sixteen)
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << ", top-down " << topDown);
      // Row 0 as listed, row 1 black.
      std::vector<std::vector<uint8_t>> rows(2, std::vector<uint8_t>(2 * w, 0));
      for (int x = 0; x < w; ++x) {
        rows[0][2 * x] = uint8_t(c.pixel[x]);
        rows[0][2 * x + 1] = uint8_t(c.pixel[x] >> 8);
      }
      const std::vector<uint8_t> f = MakeBmp(16, w, rows, topDown, c.compression, {}, c.masks);
      Ref<TPixmap> p = LoadPixmap(f.data(), f.size());
      ASSERT_TRUE(p);
      EXPECT_EQ(p->Format(), PF_RGB888);
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(p->ReadPixel(x, 0), c.argb[x]) << x;
        EXPECT_EQ(p->ReadPixel(x, 1), 0xFF000000u) << x;
      }
    }
}

TEST(TgaBmp, RejectDamagedFilesWithAWarning) {
  const std::vector<uint8_t> tga = EncodeTGA(TestPicture(6, 5, PF_RGBA8888));
  const std::vector<uint8_t> bmp = EncodeBMP(TestPicture(6, 5, PF_RGB888));
  // Palettised and 16-bit BMPs: 6 x 2, a palette of three colours.
  const std::vector<uint32_t> three = {0xFF0000, 0x00FF00, 0x0000FF};
  // The width comes from the top row, so both rows need the same number of indices.
  auto indexed = [&](int bits, std::vector<int> top, std::vector<int> bottom) {
    return MakeBmp(bits, int(top.size()), {PackIndices(top, bits), PackIndices(bottom, bits)}, false, 0, three);
  };
  // 0xA4 is 10100100 in binary: six pixels 1, 0, 1, 0, 0, 1, then two unused bits.
  const std::vector<uint8_t> bmp1 = MakeBmp(1, 6, {{0xA4}, {0x5C}}, false, 0, {0xFF0000, 0x0000FF});
  const std::vector<uint8_t> bmp4 = indexed(4, {0, 1, 2, 2, 1, 0}, {2, 2, 2, 0, 0, 1});
  const std::vector<uint8_t> bmp8 = indexed(8, {0, 1, 2, 2, 1, 0}, {2, 2, 2, 0, 0, 1});
  const std::vector<uint8_t> bmp16 =
      MakeBmp(16, 6, {std::vector<uint8_t>(12, 0x3F), std::vector<uint8_t>(12, 0xE0)}, true, 3, {}, {0xF800, 0x07E0, 0x001F});
  // The whole file is loaded first, to prove that only the cut makes it fail. Then each shorter
  // length is tried, from 0 up to one byte missing, so even a lost padding byte at the end of the
  // last row is refused.
  for (const auto* f : {&tga, &bmp, &bmp1, &bmp4, &bmp8, &bmp16}) {
    ASSERT_TRUE(LoadPixmap(f->data(), f->size()));
    for (size_t n = 0; n < f->size(); ++n) {
      WarningLog log;
      ASSERT_FALSE(LoadPixmap(f->data(), n)) << n;
      ASSERT_EQ(log.Count(), 1u) << n;
    }
  }
  // 65535 x 65535 pixels of four bytes are about 17 GB, beyond what 32-bit arithmetic can hold,
  // while the file is only a header.
  std::vector<uint8_t> hugeTga = TgaHead(2, 65535, 65535, 32, 8);
  std::vector<uint8_t> hugeRle = TgaHead(10, 65535, 65535, 32, 8);
  // One run of 128 pixels, far from enough for the size declared.
  hugeRle.insert(hugeRle.end(), {0xFF, 1, 2, 3, 4});
  // A row longer than a pixel map may be, with all its (run-length) data.
  std::vector<uint8_t> wideTga = TgaHead(10, 40000, 1, 24, 0);
  // 313 packets of 128 pixels make 40064, enough for the row, so a shortage of data can't be what
  // gets the file refused.
  for (int i = 0; i < 40000 / 128 + 1; ++i) wideTga.insert(wideTga.end(), {0xFF, 1, 2, 3});
  std::vector<uint8_t> zeroTga = TgaHead(2, 0, 5, 24, 0);
  // Type 1 is a colour-mapped image.
  std::vector<uint8_t> paletteTga = TgaHead(1, 2, 2, 8, 0);
  std::vector<uint8_t> lyingId = tga;
  // Byte 0 is the length of the image id: 18 + 255 = 273 lies beyond the 138 bytes of this file.
  lyingId[0] = 255;
  std::vector<uint8_t> hugeBmp = bmp, negBmp = bmp, zeroBmp = bmp, rleBmp = bmp, badOffset = bmp;
  // 30000 rows of 90000 bytes are 2.7 billion, more than a signed 32-bit integer holds.
  Put32(hugeBmp, 18, 30000);
  Put32(hugeBmp, 22, 30000);
  // The one 32-bit height that has no positive counterpart, so negating it to get a row count
  // would overflow.
  Put32(negBmp, 22, 0x80000000u);
  Put32(zeroBmp, 18, 0);
  Put32(rleBmp, 30, 1);
  // So close to 2^32 that adding even a small size to it in 32 bits would wrap round to a low
  // offset.
  Put32(badOffset, 10, 0xFFFFFFF0u);
  // Palette indices beyond the colours the file declares.
  const std::vector<uint8_t> beyond8 = indexed(8, {0, 1, 2, 3, 1, 0}, {0, 0, 0, 0, 0, 0});
  // 15 fits in four bits but only 0 to 2 are declared; it sits in the last pixel of its row, so
  // checking the first few is not enough.
  const std::vector<uint8_t> beyond4 = indexed(4, {0, 1, 2, 2, 1, 0}, {0, 0, 0, 0, 0, 15});
  // 0x04 sets only the sixth pixel to index 1, while the palette has a single colour.
  const std::vector<uint8_t> beyond1 = MakeBmp(1, 6, {{0x00}, {0x04}}, false, 0, {0xFF0000});
  // A palette running past the end of the file: 256 colours declared, 3 there.
  std::vector<uint8_t> shortPalette = bmp8;
  Put32(shortPalette, 46, 256);
  // Keeps the headers, the three palette entries and four bytes of pixels, 70 bytes in all, where
  // 256 entries would need 54 + 1024.
  shortPalette.resize(54 + 4 * 3 + 4);
  std::vector<uint8_t> twoBit = bmp4, rle8 = bmp8, masked8 = bmp8, rgb16Rle = bmp16;
  twoBit[28] = 2;
  Put32(rle8, 30, 1);
  Put32(masked8, 30, 3);
  Put32(rgb16Rle, 30, 2);
  const std::vector<uint8_t> masks4444 = MakeBmp(16, 2, {{0, 0, 0, 0}}, false, 3, {}, {0x0F00, 0x00F0, 0x000F});
  const std::vector<uint8_t> alpha1555 =
      MakeBmp(16, 2, {{0, 0, 0, 0}}, false, 6, {}, {0x7C00, 0x03E0, 0x001F, 0x8000});
  // The masks fill bytes 54 to 65, so a cut at 60 falls in the middle of the second one.
  const std::vector<uint8_t> maskless16 = std::vector<uint8_t>(bmp16.begin(), bmp16.begin() + 60);
  const struct {
    const char* name;
    // A reference, not a copy: the vectors above must outlive the table.
    const std::vector<uint8_t>& file;
  } damaged[] = {
      {"huge TGA", hugeTga}, {"huge RLE TGA", hugeRle}, {"TGA wider than a pixmap", wideTga}, {"zero-width TGA", zeroTga}, {"palette TGA", paletteTga},
      {"TGA id beyond the file", lyingId}, {"huge BMP", hugeBmp}, {"most negative height", negBmp},
      {"zero-width BMP", zeroBmp}, {"RLE8 24-bit", rleBmp}, {"offset beyond the file", badOffset},
      {"8-bit index beyond the palette", beyond8}, {"4-bit index beyond the palette", beyond4},
      {"1-bit index beyond the palette", beyond1}, {"palette beyond the file", shortPalette}, {"2-bit", twoBit},
      {"RLE8", rle8}, {"masks on 8-bit", masked8}, {"RLE4 on 16-bit", rgb16Rle}, {"4-4-4 masks", masks4444},
      {"1-5-5-5 with alpha", alpha1555}, {"masks cut off", maskless16},
  };
  for (const auto& d : damaged) {
    WarningLog log;
    EXPECT_FALSE(LoadPixmap(d.file.data(), d.file.size())) << d.name;
    // One warning per refused file: neither a silent failure nor the same fault reported at
    // several levels.
    EXPECT_EQ(log.Count(), 1u) << d.name;
  }
  // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
  std::mt19937 rng(5);
  const std::vector<const std::vector<uint8_t>*> sound = {&tga, &bmp, &bmp1, &bmp4, &bmp8, &bmp16};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> f = *sound[size_t(round) % sound.size()];
    // Changes up to three bytes among the first 80, where headers, masks and palettes lie; the
    // smallest of these files is shorter than that, hence the min.
    for (int k = 0; k < 3; ++k) f[rng() % std::min<size_t>(f.size(), 80)] = uint8_t(rng());
    // The result is not checked, because a changed byte may leave the file valid; the loader only
    // has to come back without crashing.
    LoadPixmap(f.data(), f.size());
  }
}

// Many writers leave the header's alpha bits at 0 while the fourth byte of
// each pixel is real alpha; others fill it with one meaningless value.
TEST(TgaReader, TheFourthByteIsAlphaUnlessItIsTheSameInEveryPixel) {
  // Four bytes of 77 with no alpha bits declared read as 255, but four zeros with eight bits
  // declared stay 0: the comparison between pixels counts only when the header declares none.
  const struct {
    int alphaBits;
    bool rle;
    std::vector<uint8_t> alphas;  // the fourth bytes of four pixels
    std::vector<uint8_t> read;    // the alpha they read as
  } cases[] = {
      {0, false, {0, 128, 255, 64}, {0, 128, 255, 64}},  // a HUD icon's transparency
      {0, true, {0, 128, 255, 64}, {0, 128, 255, 64}},
      {0, false, {0, 0, 0, 0}, {255, 255, 255, 255}},    // unused fourth byte
      {0, true, {77, 77, 77, 77}, {255, 255, 255, 255}},
      {8, false, {0, 0, 0, 0}, {0, 0, 0, 0}},            // declared alpha is alpha
      {8, false, {9, 200, 9, 200}, {9, 200, 9, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha bits " << c.alphaBits << " rle " << c.rle << " first " << int(c.alphas[0]));
    // 0x20 makes the file top-down, so pixel i in file order is column i % 2 of row i / 2, as the
    // checks below assume.
    std::vector<uint8_t> f = TgaHead(c.rle ? 10 : 2, 2, 2, 32, c.alphaBits | 0x20);
    if (c.rle) f.push_back(3);  // one raw packet of four pixels
    for (uint8_t a : c.alphas) f.insert(f.end(), {10, 20, 30, a});
    Ref<TPixmap> p = LoadPixmapTGA(f.data(), f.size());
    ASSERT_TRUE(p);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p->ReadPixel(i % 2, i / 2) >> 24, c.read[size_t(i)]) << i;
      EXPECT_EQ(p->ReadPixel(i % 2, i / 2) & 0xFFFFFF, 0x1E140Au);
    }
  }
}

// A run-length file holds no second copy of its pixels beside the map.
TEST(TgaReader, RunLengthDataDecodesStraightIntoThePixelMap) {
  const int w = 2048, h = 2048;
  std::vector<uint8_t> f = TgaHead(10, w, h, 32, 8);
  // Each 5-byte packet is a run of 128 pixels, 16 to a row, and its blue value is the packet
  // number modulo 256.
  for (int i = 0; i < w * h / 128; ++i) f.insert(f.end(), {0xFF, uint8_t(i), 2, 3, 200});
  const int64_t pixmapBytes = int64_t(w) * h * 4;
  // The reset comes after the input file is built and before the load, so the peak covers the
  // decoder's own allocations and not the file's.
  AllocCounter::ResetPeakLive();
  const int64_t before = AllocCounter::Live();
  Ref<TPixmap> p = LoadPixmapTGA(f.data(), f.size());
  const int64_t held = AllocCounter::PeakLive() - before;
  ASSERT_TRUE(p);
  // Pixel 129 lies in packet 1, which spans 128 to 255, so blue is 1; alpha 200 is 0xC8.
  EXPECT_EQ(p->ReadPixel(129, h - 1), 0xC8030201u);  // the second run, bottom row first
  // The map takes 16 MiB and 1 MiB is allowed for everything else, so a second full copy of the
  // pixels would break the limit.
  EXPECT_LT(held, pixmapBytes + (1 << 20));
}
