// Images read from archive entries, whose headers state sizes that nothing
// has checked yet.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/TempDir.h"
#include "gfx/DdsReader.h"
#include "gfx/DdsWriter.h"
#include "gfx/ImageCodecs.h"
#include "gfx/ImageTestUtil.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"
#include "support/AllocCounter.h"
#include "support/LogCapture.h"

// An entry that holds less than it claims is damaged: the image is refused
// (with the archive's warning) once its data runs out, and nothing was
// reserved for the claim on the way.
TEST(ArchivedImage, AnEntryClaimingAGigabyteIsRefusedWithoutReservingTheClaim) {
  InitAbstractStream();
  Ref<TPixmap> image = CreatePixmap(16, 8, PF_RGBA8888);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) image->WritePixel(x, y, 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 32));
  const auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
  constexpr uint32_t kClaim = 1u << 30;  // what the image reader accepts at most
  RawZip zip;
  zip.Add(RawZip::Entry("lying.png", text(EncodePNG(image))).ClaimedSize(kClaim));
  zip.Add(RawZip::Entry("lying.tga", text(EncodeTGA(image))).Stored().ClaimedSize(kClaim));
  zip.Add(RawZip::Entry("lying.jpg", text(EncodeJPEG(image, 90))).ClaimedSize(kClaim));
  TempDir dir;
  const std::string pak = dir.Write("images.pak", zip.Bytes());

  for (const char* entry : {"lying.png", "lying.tga", "lying.jpg"}) {
    SCOPED_TRACE(entry);
    const std::string url = "zip::" + pak + "//" + entry;
    {
      Ref<TStream> s = ReadStream(url);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->Size(), int64_t(kClaim)) << "the fixture's entry claims the gigabyte";
    }
    AllocCounter::ResetLargest();
    LogCapture log;
    Ref<TPixmap> read = LoadPixmap(url);
    const int64_t largest = AllocCounter::Largest();
    EXPECT_FALSE(read);
    EXPECT_TRUE(log.HasPrefix("Warning: Zip entry \"" + std::string(entry) + "\" in \"" + pak + "\" is damaged: it ends after "))
        << log.Text();
    EXPECT_LT(largest, int64_t(1) << 20) << "a buffer was sized by the claim";
  }
}

namespace {
// An entry of head, then gap zeros, then tail, given deflated (the zeros
// fed in pieces: a gigabyte of them deflates to about a megabyte).
RawZip::Entry EntryWithGap(const std::string& name, const std::string& head, int64_t gap, const std::string& tail) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  std::vector<char> zeros(size_t(1) << 20, '\0'), buf(size_t(1) << 16);
  uLong crc = crc32(0, nullptr, 0);
  auto feed = [&](const char* data, size_t n, int flush) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(n));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = uInt(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = uInt(buf.size());
      deflate(&zs, flush);
      out.append(buf.data(), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (int64_t left = gap; left > 0;) {
    const size_t n = size_t(std::min<int64_t>(left, int64_t(zeros.size())));
    left -= int64_t(n);
    feed(zeros.data(), n, Z_NO_FLUSH);
  }
  feed(tail.data(), tail.size(), Z_FINISH);
  deflateEnd(&zs);
  return RawZip::Entry(name, "")
      .Compressed(out)
      .ClaimedSize(uint32_t(int64_t(head.size()) + gap + int64_t(tail.size())))
      .Crc(uint32_t(crc));
}

}  // namespace

// A pak entry of about a megabyte that inflates to a gigabyte of zeros after
// a small DDS header: the reader takes the header and the level data it asks
// for, and no more.
TEST(ArchivedImage, ADdsEntryIsReadNoFurtherThanItsHeaderAsks) {
  InitAbstractStream();
  const std::vector<uint8_t> dds = EncodeDDS(CreatePixmap(8, 8, PF_RGBA8888), 1, 0);
  const std::string head(dds.begin(), dds.end());
  constexpr uint32_t kSize = 1u << 30;
  RawZip zip;
  zip.Add(EntryWithGap("bomb.dds", head, kSize - int64_t(head.size()), ""));
  TempDir dir;
  dir.Write("data/bomb.pak", zip.Bytes());
  RegisterAbstractPath(dir / "data");
  AllocCounter::ResetLargest();
  std::optional<TDDSImage> img = LoadDDS("abstract::bomb.dds");
  const int64_t largest = AllocCounter::Largest();
  ClearAbstractPaths();
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 8);
  EXPECT_EQ(img->Level(0, 0).data.size(), 32u) << "four DXT1 blocks";
  EXPECT_LT(largest, int64_t(1) << 20) << "the entry was read past what the header asks for";
}

// A pak entry of zeros is no image, and is known to be none from its first
// bytes: nothing of its size is inflated or held.
TEST(ArchivedImage, AnEntryOfZerosIsGivenUpAfterItsHeader) {
  InitAbstractStream();
  constexpr uint32_t kSize = 256u << 20;
  RawZip zip;
  zip.Add(EntryWithGap("zeros.tga", "", kSize, ""));
  TempDir dir;
  const std::string pak = dir.Write("zeros.pak", zip.Bytes());
  LogCapture log;
  AllocCounter::ResetPeakLive();
  const int64_t before = AllocCounter::Live();
  EXPECT_FALSE(LoadPixmap("zip::" + pak + "//zeros.tga"));
  EXPECT_LT(AllocCounter::PeakLive() - before, int64_t(1) << 20);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Failed to read TGA image: unsupported image type"});
}

namespace {
std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The bytes held at the peak of loading url, above what was held before.
int64_t PeakWhileLoading(const std::string& url, Ref<TPixmap>& image) {
  AllocCounter::ResetPeakLive();
  const int64_t before = AllocCounter::Live();
  image = LoadPixmap(url);
  return AllocCounter::PeakLive() - before;
}
}  // namespace

// A BMP whose rows lie far behind its header costs neither memory nor the
// time of holding the gap: the reader skips it, in a (sparse) file and in a
// pak entry alike, and refuses rows that lie past the end of the data.
TEST(ArchivedImage, ABmpsGapBeforeItsRowsIsSkippedNotHeld) {
  InitAbstractStream();
  const Ref<TPixmap> picture = TestPicture(2, 2, PF_RGB888);
  const std::vector<uint8_t> bmp = EncodeBMP(picture);
  const std::string rows(bmp.begin() + 54, bmp.end());
  auto headAt = [&](uint32_t offset) {
    std::string head(bmp.begin(), bmp.begin() + 54);
    for (int i = 0; i < 4; ++i) head[size_t(10 + i)] = char(offset >> (8 * i));
    return head;
  };
  TempDir dir;
  constexpr uint32_t kSparse = 1000u << 20;
  const std::string sparse = dir / "sparse.bmp";
  {
    std::FILE* f = std::fopen(sparse.c_str(), "wb");
    ASSERT_TRUE(f);
    const std::string head = headAt(kSparse);
    std::fwrite(head.data(), 1, head.size(), f);
    std::fseek(f, long(kSparse), SEEK_SET);
    std::fwrite(rows.data(), 1, rows.size(), f);
    std::fclose(f);
  }
  // Inflating the gap takes its time, so the pak entry's is smaller.
  constexpr uint32_t kPacked = 64u << 20;
  RawZip zip;
  zip.Add(EntryWithGap("gap.bmp", headAt(kPacked), kPacked - 54, rows));
  const std::string pak = dir.Write("gap.pak", zip.Bytes());
  for (const std::string& url : {sparse, "zip::" + pak + "//gap.bmp"}) {
    SCOPED_TRACE(url);
    LogCapture log;
    Ref<TPixmap> read;
    EXPECT_LT(PeakWhileLoading(url, read), int64_t(1) << 20) << "the gap was held";
    ASSERT_TRUE(read) << log.Text();
    EXPECT_TRUE(SamePixels(read, picture));
    EXPECT_TRUE(log.lines.empty()) << log.Text();
  }
  const std::string beyond = dir.Write("beyond.bmp", headAt(kSparse) + rows);
  LogCapture log;
  Ref<TPixmap> read;
  EXPECT_LT(PeakWhileLoading(beyond, read), int64_t(1) << 20);
  EXPECT_FALSE(read);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Failed to read BMP image: pixel data truncated"});
}

// A run-length TGA and a JPEG without its end marker, each followed by
// megabytes of zeros in a pak entry: the reader holds the image and what its
// decoding takes, never the worst case its header allows. The TGA loads; the
// JPEG, whose end never comes, is refused as truncated.
TEST(ArchivedImage, ImagesFollowedByJunkAreHeldNoFurtherThanTheyDecode) {
  InitAbstractStream();
  constexpr int kSide = 2048;
  constexpr int64_t kJunk = 32 << 20;
  // TGA: one colour in packets of 128 pixels; 40 KB for 16 MB of pixels.
  std::string tga(18, '\0');
  tga[2] = 10;
  tga[12] = char(kSide & 255), tga[13] = char(kSide >> 8), tga[14] = char(kSide & 255), tga[15] = char(kSide >> 8);
  tga[16] = 32;
  tga[17] = 8;
  for (int i = 0; i < kSide * kSide / 128; ++i) tga += std::string("\xFF\x10\x20\x30\xFF", 5);
  // JPEG: a flat grey picture, its end marker cut off.
  Ref<TPixmap> grey = CreatePixmap(kSide, kSide, PF_I8);
  std::memset(grey->PixelPtr(0, 0), 0x80, size_t(kSide) * kSide);
  std::string jpg = Text(EncodeJPEG(grey, 75));
  ASSERT_EQ(jpg.substr(jpg.size() - 2), "\xFF\xD9");
  jpg.resize(jpg.size() - 2);
  RawZip zip;
  zip.Add(EntryWithGap("junk.tga", tga, kJunk, ""));
  zip.Add(EntryWithGap("junk.jpg", jpg, kJunk, ""));
  TempDir dir;
  const std::string pak = dir.Write("junk.pak", zip.Bytes());
  struct Case {
    const char* entry;
    int64_t pixels;  // bytes of the pixel map
    const char* warning;  // "" when it loads
  };
  for (const Case& c : {Case{"junk.tga", int64_t(kSide) * kSide * 4, ""},
                        Case{"junk.jpg", int64_t(kSide) * kSide, "Warning: Failed to read JPEG image: file truncated"}}) {
    SCOPED_TRACE(c.entry);
    LogCapture log;
    Ref<TPixmap> read;
    EXPECT_LT(PeakWhileLoading("zip::" + pak + "//" + c.entry, read), c.pixels + (int64_t(1) << 20));
    if (*c.warning) {
      EXPECT_FALSE(read);
      EXPECT_EQ(log.lines, std::vector<std::string>{c.warning});
    } else {
      ASSERT_TRUE(read) << log.Text();
      EXPECT_EQ(read->ReadPixel(kSide - 1, kSide - 1), 0xFF302010u);
      EXPECT_TRUE(log.lines.empty()) << log.Text();
    }
  }
}

// An image read from a stream is read header first, and no further than the
// header says the image needs: megabytes after the image (or chunks and
// segments the readers skip anyway) are not read, and a stream that holds no
// image is given up after its first bytes.
TEST(ImageStream, ReadsTheHeaderFirstAndNoMoreThanTheImageNeeds) {
  const std::vector<uint8_t> junk(size_t(8) << 20, 0);
  const Ref<TPixmap> picture = TestPicture(24, 10, PF_RGB888);
  const auto withJunk = [&](std::vector<uint8_t> image) {
    image.insert(image.end(), junk.begin(), junk.end());
    return image;
  };
  // A PNG with a 4 MB text chunk before its image data.
  std::vector<uint8_t> textPng;
  {
    const std::vector<uint8_t> png = EncodePNG(picture);
    const size_t ihdrEnd = 8 + 12 + 13;
    textPng.assign(png.begin(), png.begin() + ihdrEnd);
    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    text.resize(size_t(4) << 20, 'x');
    AppendChunk(textPng, "tEXt", text);
    textPng.insert(textPng.end(), png.begin() + ihdrEnd, png.end());
  }
  // A JPEG with two 64 KB comment segments after its start.
  std::vector<uint8_t> commentJpg;
  {
    const std::vector<uint8_t> jpg = EncodeJPEG(picture, 90);
    commentJpg.assign(jpg.begin(), jpg.begin() + 2);
    for (int i = 0; i < 2; ++i) {
      commentJpg.insert(commentJpg.end(), {0xFF, 0xFE, 0xFF, 0xFF});
      commentJpg.resize(commentJpg.size() + 0xFFFD, 'x');
    }
    commentJpg.insert(commentJpg.end(), jpg.begin() + 2, jpg.end());
  }
  // A run-length TGA of 512 x 512 in one colour: 10 KB of packets, where
  // the worst case its header allows is 1.3 MB.
  std::vector<uint8_t> rleTga(18, 0);
  rleTga[2] = 10;
  rleTga[13] = 2, rleTga[15] = 2, rleTga[16] = 32, rleTga[17] = 8;
  for (int i = 0; i < 512 * 512 / 128; ++i) rleTga.insert(rleTga.end(), {0xFF, 1, 2, 3, 4});
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int64_t needs;  // the bytes the image needs at most
    TImageLimits limits;
    std::string warning;  // "" when the image loads
  };
  TImageLimits small;
  small.maxSide = 16;
  const std::vector<Case> cases = {
      {"zeros", junk, 0, {}, "Warning: Failed to read TGA image: unsupported image type"},
      {"png", withJunk(EncodePNG(picture)), int64_t(EncodePNG(picture).size()), {}, ""},
      {"png with text", withJunk(textPng), int64_t(EncodePNG(picture).size()), {}, ""},
      {"jpeg", withJunk(EncodeJPEG(picture, 90)), int64_t(EncodeJPEG(picture, 90).size()), {}, ""},
      {"jpeg with comments", withJunk(commentJpg), int64_t(EncodeJPEG(picture, 90).size()), {}, ""},
      {"tga", withJunk(EncodeTGA(picture)), int64_t(EncodeTGA(picture).size()), {}, ""},
      {"rle tga", withJunk(rleTga), int64_t(rleTga.size()), {}, ""},
      {"bmp", withJunk(EncodeBMP(picture)), int64_t(EncodeBMP(picture).size()), {}, ""},
      {"large png", withJunk(EncodePNG(picture)), 0, small, "Warning: Failed to read PNG image: image too large"},
      {"large jpeg", withJunk(EncodeJPEG(picture, 90)), 0, small, "Warning: Failed to read JPEG image: image too large"},
      {"large tga", withJunk(EncodeTGA(picture)), 0, small, "Warning: Failed to read TGA image: image too large"},
      {"large bmp", withJunk(EncodeBMP(picture)), 0, small, "Warning: Failed to read BMP image: image too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<CountingStream> stream = new CountingStream(c.file);
    LogCapture log;
    Ref<TPixmap> read = LoadPixmap(stream, c.limits);
    if (c.warning.empty()) {
      ASSERT_TRUE(read) << log.Text();
      Ref<TPixmap> whole = LoadPixmap(c.file.data(), c.file.size());
      ASSERT_TRUE(whole);
      EXPECT_TRUE(SamePixels(read, whole));
      EXPECT_TRUE(log.lines.empty()) << log.Text();
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(log.lines, std::vector<std::string>{c.warning});
    }
    // Reads come in pieces of a few kilobytes: one piece past what is needed
    // at most.
    EXPECT_LE(stream->read, c.needs + 65536) << "read " << stream->read << " of " << c.file.size() << " bytes";
  }
}
