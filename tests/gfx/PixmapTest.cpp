/*
 * Fixes what a pixel map promises, from its memory layout up to conversion and resizing.
 * WritePixel and ReadPixel speak ARGB whatever the format, while PixelPtr shows the stored bytes;
 * checking both catches a channel swap that a plain round trip would hide. Changing a byte order,
 * the row padding or the rounding in Resize makes these tests fail.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/Error.h"
#include "gfx/Pixmap.h"
#include "gfx/ImageTestUtil.h"

TEST(Pixmap, EachFormatStoresItsBytesAndReadsBackArgb) {
  struct Case {
    int format;
    std::vector<uint8_t> bytes;  // memory of one pixel after WritePixel(0x80112233)
    uint32_t read;               // ReadPixel afterwards
  };
  // A channel the format lacks reads back as 255, so PF_A8 reads as white with its alpha. For
  // PF_I8, (0x11 + 0x22 + 0x33) / 3 = 0x22.
  const Case cases[] = {
      {PF_I8, {0x22}, 0xFF222222},
      {PF_A8, {0x80}, 0x80FFFFFF},
      {PF_BGR888, {0x33, 0x22, 0x11}, 0xFF112233},
      {PF_RGB888, {0x11, 0x22, 0x33}, 0xFF112233},
      {PF_BGRA8888, {0x33, 0x22, 0x11, 0x80}, 0x80112233},
      {PF_RGBA8888, {0x11, 0x22, 0x33, 0x80}, 0x80112233},
  };
  for (const Case& c : cases) {
    Ref<TPixmap> p = CreatePixmap(3, 2, c.format);
    p->WritePixel(2, 1, 0x80112233);
    EXPECT_EQ(std::vector<uint8_t>(p->PixelPtr(2, 1), p->PixelPtr(2, 1) + c.bytes.size()), c.bytes) << c.format;
    EXPECT_EQ(p->ReadPixel(2, 1), c.read) << c.format;
    // An untouched pixel has zero colour, except in PF_A8, which stores no colour and reads white.
    // Alpha is masked off because it differs between formats.
    EXPECT_EQ(p->ReadPixel(0, 0) & 0x00FFFFFF, c.format == PF_A8 ? 0xFFFFFFu : 0u);
  }
}

TEST(Pixmap, RowsArePaddedToTheAlignment) {
  // Five pixels of 3 bytes make 15, rounded up to 16 by default and left at 15 for alignment 1.
  EXPECT_EQ(CreatePixmap(5, 2, PF_RGB888)->Pitch(), 16);
  EXPECT_EQ(CreatePixmap(5, 2, PF_RGB888, 1)->Pitch(), 15);
  EXPECT_EQ(CreatePixmap(3, 2, PF_I8, 8)->Pitch(), 8);
  EXPECT_EQ(CreatePixmap(4, 2, PF_RGBA8888)->Pitch(), 16);
}

TEST(Pixmap, RefusesBadSizesFormatsAndPositions) {
  EXPECT_THROW(CreatePixmap(-1, 2, PF_RGB888), FatalError);
  EXPECT_THROW(CreatePixmap(kMaxPixmapSide + 1, 1, PF_RGB888), FatalError);
  EXPECT_THROW(CreatePixmap(2, 2, 0), FatalError);
  Ref<TPixmap> p = CreatePixmap(2, 2, PF_RGB888);
  // Valid positions run from 0 to 1 here, so x = 2 is the first one outside.
  EXPECT_THROW(p->ReadPixel(2, 0), FatalError);
  EXPECT_THROW(p->WritePixel(0, -1, 0), FatalError);
}

TEST(Pixmap, ConvertKeepsColoursAndAlphaWhereTheFormatHasThem) {
  Ref<TPixmap> src = TestPicture(7, 5, PF_RGBA8888);
  for (int f : {PF_BGRA8888, PF_RGBA8888}) EXPECT_TRUE(SamePixels(src->Convert(f), src)) << f;
  // Passing through both 3-byte orders must keep the colours; the lost alpha reads back as 255,
  // hence the OR below.
  Ref<TPixmap> rgb = src->Convert(PF_BGR888)->Convert(PF_RGB888);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(rgb->ReadPixel(x, y), src->ReadPixel(x, y) | 0xFF000000u);
  Ref<TPixmap> grey = CreatePixmap(1, 1, PF_RGB888);
  grey->WritePixel(0, 0, 0xFF0A141E);  // (10 + 20 + 30) / 3 = 20
  EXPECT_EQ(grey->Convert(PF_I8)->ReadPixel(0, 0), 0xFF141414u);
}

// The resize fixes the bytes of every DDS mip level: these are frozen.
TEST(PixmapResize, MatchesFrozenBytes) {
  Ref<TPixmap> src = CreatePixmap(5, 3, PF_RGB888);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) src->PixelPtr(x, y)[c] = uint8_t((x * 37 + y * 91 + c * 13) % 256);
  // Takes only width times bytes per pixel from each row, so padding never enters the comparison.
  auto bytes = [](const TPixmap* p) {
    std::vector<int> v;
    for (int y = 0; y < p->Height(); ++y)
      for (int x = 0; x < p->Width() * p->BytesPerPixel(); ++x) v.push_back(p->PixelPtr(0, y)[x]);
    return v;
  };
  // Samples lie at pixel centres and blend linearly. The first output pixel maps to x = 0.5 * 5 /
  // 2 - 0.5 = 0.75 and y = 1, between 91 and 128: 91 + 0.75 * 37 = 118.75, stored as 119.
  EXPECT_EQ(bytes(src->Resize(2, 1)), (std::vector<int>{119, 132, 145, 211, 224, 173}));
  EXPECT_EQ(bytes(src->Resize(3, 2)), (std::vector<int>{35, 48, 61, 97, 110, 123, 158, 171, 142, 172, 185, 198, 41, 54, 67, 103, 116, 86}));
  EXPECT_EQ(bytes(src->Resize(7, 4)), (std::vector<int>{0, 13, 26, 21, 34, 47, 48, 61, 74, 74, 87, 100, 100, 113, 126, 127, 140, 153, 148, 161, 174, 57, 70, 83, 78, 91, 104, 104, 117, 130, 131, 144, 157, 157, 170, 183, 184, 197, 142, 205, 218, 71, 125, 138, 151, 146, 159, 172, 145, 158, 171, 103, 116, 129, 129, 142, 155, 156, 169, 114, 177, 190, 43, 182, 195, 208, 203, 216, 229, 157, 170, 183, 0, 13, 26, 26, 39, 52, 53, 66, 79, 74, 87, 100}));
}

TEST(PixmapResize, HalvingAveragesEachSquareAndSameSizeCopies) {
  std::mt19937 rng(7);
  Ref<TPixmap> src = CreatePixmap(8, 6, PF_RGBA8888);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) src->WritePixel(x, y, rng());
  Ref<TPixmap> half = src->Resize(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) {
        // When halving, each sample falls midway between four source pixels, so all weigh the
        // same, alpha included. Adding 2 rounds to nearest with halves up: a sum of 6 gives 2, a
        // sum of 5 gives 1.
        const int sum = src->PixelPtr(2 * x, 2 * y)[c] + src->PixelPtr(2 * x + 1, 2 * y)[c] +
                        src->PixelPtr(2 * x, 2 * y + 1)[c] + src->PixelPtr(2 * x + 1, 2 * y + 1)[c];
        EXPECT_EQ(half->PixelPtr(x, y)[c], (sum + 2) / 4);
      }
  EXPECT_TRUE(SamePixels(src->Resize(8, 6), src));
  // A flat picture stays flat at any size, edges included.
  Ref<TPixmap> flat = CreatePixmap(5, 7, PF_BGR888);
  // Edge samples can map outside the source, such as x = 0.5 * 5 / 13 - 0.5 = -0.31; anything
  // blended in from there would change the flat colour.
  flat->ClearPixels(0xFF8040C0);
  Ref<TPixmap> big = flat->Resize(13, 2);
  for (int x = 0; x < 13; ++x) EXPECT_EQ(big->ReadPixel(x, 1), 0xFF8040C0u);
  EXPECT_EQ(flat->Resize(1, 1)->ReadPixel(0, 0), 0xFF8040C0u);
}
