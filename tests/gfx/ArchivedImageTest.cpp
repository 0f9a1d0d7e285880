// Images read from archive entries, whose headers state sizes that nothing
// has checked yet.
#include <gtest/gtest.h>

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
  TempDir dir;
  const std::string pak = dir.Write("images.pak", zip.Bytes());

  for (const char* entry : {"lying.png", "lying.tga"}) {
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
// Raw deflate data of head followed by zeros up to size bytes, made in
// pieces (a gigabyte of zeros deflates to about a megabyte).
std::string DeflateZeroTail(const std::string& head, int64_t size) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  std::vector<char> zeros(size_t(1) << 20, '\0'), buf(size_t(1) << 16);
  int64_t left = size - int64_t(head.size());
  auto feed = [&](const char* data, size_t n, int flush) {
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
  while (left > 0) {
    const size_t n = size_t(std::min<int64_t>(left, int64_t(zeros.size())));
    left -= int64_t(n);
    feed(zeros.data(), n, left > 0 ? Z_NO_FLUSH : Z_FINISH);
  }
  deflateEnd(&zs);
  return out;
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
  zip.Add(RawZip::Entry("bomb.dds", head).Compressed(DeflateZeroTail(head, kSize)).ClaimedSize(kSize));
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
  zip.Add(RawZip::Entry("zeros.tga", "").Compressed(DeflateZeroTail("", kSize)).ClaimedSize(kSize));
  TempDir dir;
  const std::string pak = dir.Write("zeros.pak", zip.Bytes());
  LogCapture log;
  AllocCounter::ResetPeakLive();
  const int64_t before = AllocCounter::Live();
  EXPECT_FALSE(LoadPixmap("zip::" + pak + "//zeros.tga"));
  EXPECT_LT(AllocCounter::PeakLive() - before, int64_t(1) << 20);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Failed to read TGA image: unsupported image type"});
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
