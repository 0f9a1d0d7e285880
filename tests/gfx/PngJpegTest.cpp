#include <gtest/gtest.h>
#include <png.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <tuple>

#include <sys/resource.h>

#include "core/RamStream.h"
#include "core/StreamError.h"
#include "gfx/DdsReader.h"
#include "gfx/ImageCodecs.h"
#include "gfx/ImageTestUtil.h"
#include "support/AllocCounter.h"

namespace {

// A PNG written with libpng's own low-level API, for the layouts the engine
// never writes (palettes, 16-bit, interlacing, grey with alpha).
struct RawPng {
  int width, height, depth, colorType, interlace;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_color> palette;
  std::vector<uint8_t> trns;
};

struct PngSink {
  uint8_t* data;
  size_t size, cap;
};

void SinkWrite(png_structp png, png_bytep d, png_size_t n) {
  auto* s = static_cast<PngSink*>(png_get_io_ptr(png));
  if (s->size + n > s->cap) {
    s->cap = (s->size + n) * 2;
    s->data = static_cast<uint8_t*>(std::realloc(s->data, s->cap));
  }
  std::memcpy(s->data + s->size, d, n);
  s->size += n;
}
void SinkFlush(png_structp) {}

// Holds no object with a destructor: libpng may longjmp out of it.
int WritePngC(png_structp png, png_infop info, const RawPng* r, png_bytep* rows, PngSink* sink) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_write_fn(png, sink, SinkWrite, SinkFlush);
  png_set_IHDR(png, info, r->width, r->height, r->depth, r->colorType, r->interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!r->palette.empty()) png_set_PLTE(png, info, r->palette.data(), int(r->palette.size()));
  if (!r->trns.empty()) {
    if (r->colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, r->trns.data(), int(r->trns.size()), nullptr);
    } else {
      png_color_16 c{};
      c.gray = r->trns[0];
      png_set_tRNS(png, info, nullptr, 0, &c);
    }
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return 1;
}

std::vector<uint8_t> WritePng(const RawPng& r) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  for (auto& row : r.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  PngSink sink{nullptr, 0, 0};
  const int ok = WritePngC(png, info, &r, rows.data(), &sink);
  png_destroy_write_struct(&png, &info);
  std::vector<uint8_t> out(sink.data, sink.data + (ok ? sink.size : 0));
  std::free(sink.data);
  return out;
}

// The peak resident memory of the process so far, in bytes.
int64_t PeakMemory() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return int64_t(usage.ru_maxrss) * 1024;
}

double Psnr(const TPixmap* a, const TPixmap* b) {
  double se = 0;
  int n = 0;
  for (int y = 0; y < a->Height(); ++y)
    for (int x = 0; x < a->Width(); ++x) {
      const uint32_t p = a->ReadPixel(x, y), q = b->ReadPixel(x, y);
      for (int s = 0; s < 24; s += 8) {
        const double d = double(p >> s & 255) - double(q >> s & 255);
        se += d * d;
        ++n;
      }
    }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / n));
}

Ref<TPixmap> Smooth(int w, int h, int format) {
  Ref<TPixmap> p = CreatePixmap(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = 0.5 + 0.5 * std::sin(x * 0.11) * std::cos(y * 0.07);
      p->WritePixel(x, y, 0xFF000000u | uint32_t(v * 255) << 16 | uint32_t(x * 255 / w) << 8 | uint32_t(y * 255 / h));
    }
  return p;
}

// A stream whose data breaks off with a stream error, as a damaged archive
// entry does.
class BrokenStream : public TStream {
public:
  int64_t Read(void* buf, int64_t count) override {
    if (served_) throw TStreamReadException("Error reading from stream");
    served_ = true;
    std::memset(buf, 0x89, size_t(std::min<int64_t>(count, 8)));
    return std::min<int64_t>(count, 8);
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Pos() override { return -1; }
  int64_t Seek(int64_t) override { return -1; }
  int64_t Size() override { return -1; }
  void Close() override {}

private:
  bool served_ = false;
};

}  // namespace

TEST(PngCodec, RoundTripsExactlyInEveryFormat) {
  const struct {
    int format, loaded;
  } cases[] = {{PF_RGB888, PF_RGB888}, {PF_RGBA8888, PF_RGBA8888}, {PF_I8, PF_I8},
               {PF_BGR888, PF_RGB888}, {PF_BGRA8888, PF_RGBA8888}, {PF_A8, PF_RGBA8888}};
  for (const auto& c : cases)
    for (int level : {0, 5, 9}) {
      Ref<TPixmap> pic = TestPicture(23, 11, c.format);
      const std::vector<uint8_t> bytes = EncodePNG(pic, level);
      Ref<TPixmap> back = LoadPixmap(bytes.data(), bytes.size());
      ASSERT_TRUE(back) << c.format;
      EXPECT_EQ(back->Format(), c.loaded);
      EXPECT_TRUE(SamePixels(back, pic)) << c.format << " level " << level;
    }
  // A higher level compresses better.
  Ref<TPixmap> smooth = Smooth(64, 64, PF_RGB888);
  EXPECT_LT(EncodePNG(smooth, 9).size(), EncodePNG(smooth, 0).size());
}

TEST(PngCodec, ExpandsPalettesGreysSixteenBitsAndInterlacing) {
  const int w = 5, h = 3;
  auto rows = [&](int bytesPerPixel, auto value) {
    std::vector<std::vector<uint8_t>> r(h, std::vector<uint8_t>(size_t(w) * bytesPerPixel));
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * bytesPerPixel; ++i) r[y][i] = value(i, y);
    return r;
  };
  struct Case {
    const char* name;
    RawPng png;
    int format;
  };
  RawPng palette{w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 rows(1, [](int i, int y) { return uint8_t((i + y) % 3); }),
                 {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {}};
  RawPng paletteAlpha = palette;
  paletteAlpha.trns = {255, 128, 0};
  // 1-bit grey: bits packed eight to a byte, most significant first.
  RawPng grey1{w, h, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, {{0xA8}, {0x50}, {0xF8}}, {}, {}};
  RawPng grey16{w, h, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                rows(2, [](int i, int y) { return uint8_t(i % 2 ? 0xFF : 40 * y + i); }), {}, {}};
  RawPng rgb16{w, h, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               rows(6, [](int i, int y) { return uint8_t(i % 2 ? 0x00 : 20 * y + i); }), {}, {}};
  RawPng greyAlpha{w, h, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE,
                   rows(2, [](int i, int y) { return uint8_t(i % 2 ? 100 + y : 10 * i); }), {}, {}};
  RawPng interlaced{w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
                    rows(4, [](int i, int y) { return uint8_t(i * 11 + y * 7); }), {}, {}};
  const Case cases[] = {
      {"palette", palette, PF_RGB888},
      {"palette with alpha", paletteAlpha, PF_RGBA8888},
      {"grey 1-bit", grey1, PF_I8},
      {"grey 16-bit", grey16, PF_I8},
      {"rgb 16-bit", rgb16, PF_RGB888},
      {"grey with alpha", greyAlpha, PF_RGBA8888},
      {"interlaced", interlaced, PF_RGBA8888},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = WritePng(c.png);
    ASSERT_FALSE(bytes.empty()) << c.name;
    WarningLog log;
    Ref<TPixmap> p = LoadPixmapPNG(bytes.data(), bytes.size());
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(log.Count(), 0u) << c.name;
    EXPECT_EQ(p->Format(), c.format) << c.name;
    EXPECT_EQ(p->Width(), w);
    EXPECT_EQ(p->Height(), h);
  }
  // Pixel values, layout by layout.
  auto load = [](const RawPng& r) {
    const std::vector<uint8_t> b = WritePng(r);
    return LoadPixmapPNG(b.data(), b.size());
  };
  EXPECT_EQ(load(palette)->ReadPixel(2, 1), 0xFFFF0000u);       // index 0: red
  EXPECT_EQ(load(palette)->ReadPixel(0, 1), 0xFF00FF00u);       // index 1: green
  EXPECT_EQ(load(paletteAlpha)->ReadPixel(0, 1), 0x8000FF00u);  // green at alpha 128
  EXPECT_EQ(load(paletteAlpha)->ReadPixel(1, 1), 0x000000FFu);  // blue, transparent
  EXPECT_EQ(load(grey1)->ReadPixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(load(grey1)->ReadPixel(1, 0), 0xFF000000u);
  EXPECT_EQ(load(grey1)->ReadPixel(1, 1), 0xFFFFFFFFu);
  // 16-bit samples scale to 8 bits: 0x2CFF (44.996 of 255) becomes 45.
  const uint32_t g16 = load(grey16)->ReadPixel(2, 1) & 255;
  EXPECT_EQ(g16, 45u);
  EXPECT_EQ(load(greyAlpha)->ReadPixel(2, 1), 0x65282828u);
  Ref<TPixmap> inter = load(interlaced);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(inter->PixelPtr(x, y)[c], uint8_t((x * 4 + c) * 11 + y * 7));
}

// A loaded image is its pixels and zero row padding, whatever the memory it
// was read into held before: widths 1 to 9 leave 0 to 3 bytes after each RGB
// row, and an interlaced image writes each pixel in one of seven passes.
TEST(PngCodec, LoadedImagesHoldTheirPixelsAndClearedPadding) {
  for (int w = 1; w <= 9; ++w)
    for (int format : {PF_RGB888, PF_RGBA8888, PF_I8}) {
      Ref<TPixmap> pic = TestPicture(w, 7, format);
      const std::vector<uint8_t> bytes = EncodePNG(pic, 6);
      for (int round = 0; round < 3; ++round) {
        // Freed memory full of 0xAB, likely handed out again for the image.
        { std::vector<uint8_t> dirty(size_t(pic->Pitch()) * 7, 0xAB); }
        Ref<TPixmap> back = LoadPixmapPNG(bytes.data(), bytes.size());
        ASSERT_TRUE(back);
        ASSERT_EQ(back->Pitch(), pic->Pitch());
        EXPECT_EQ(std::memcmp(back->Pixels(), pic->Pixels(), size_t(pic->Pitch()) * 7), 0)
            << "width " << w << ", format " << format;
      }
    }
  RawPng interlaced{9, 9, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, {}, {}, {}};
  for (int y = 0; y < 9; ++y) {
    interlaced.rows.emplace_back();
    for (int i = 0; i < 27; ++i) interlaced.rows.back().push_back(uint8_t(i * 5 + y * 31));
  }
  const std::vector<uint8_t> bytes = WritePng(interlaced);
  { std::vector<uint8_t> dirty(9 * 28, 0xAB); }
  Ref<TPixmap> back = LoadPixmapPNG(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  for (int y = 0; y < 9; ++y) {
    EXPECT_EQ(std::memcmp(back->PixelPtr(0, y), interlaced.rows[size_t(y)].data(), 27), 0) << y;
    EXPECT_EQ(back->PixelPtr(0, y)[27], 0) << y;
  }
}

TEST(JpegCodec, RoundTripsAboveAQualityFloor) {
  Ref<TPixmap> colour = Smooth(64, 48, PF_RGB888);
  for (int quality : {50, 75, 95}) {
    const std::vector<uint8_t> bytes = EncodeJPEG(colour, quality);
    Ref<TPixmap> back = LoadPixmap(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Format(), PF_RGB888);
    EXPECT_GT(Psnr(back, colour), quality >= 95 ? 40.0 : 32.0) << quality;
  }
  EXPECT_LT(EncodeJPEG(colour, 30).size(), EncodeJPEG(colour, 95).size());
  Ref<TPixmap> grey = Smooth(33, 17, PF_RGB888)->Convert(PF_I8);
  const std::vector<uint8_t> g = EncodeJPEG(grey, 90);
  Ref<TPixmap> back = LoadPixmapJPEG(g.data(), g.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Format(), PF_I8);
  EXPECT_GT(Psnr(back, grey), 38.0);
  // Alpha is dropped.
  Ref<TPixmap> rgba = Smooth(16, 16, PF_RGBA8888);
  const std::vector<uint8_t> a = EncodeJPEG(rgba, 90);
  EXPECT_EQ(LoadPixmap(a.data(), a.size())->Format(), PF_RGB888);
}

TEST(PngJpeg, SaveAndLoadThroughUrlsAndStreams) {
  TempDir dir;
  Ref<TPixmap> pic = TestPicture(9, 7, PF_RGBA8888);
  EXPECT_EQ(SavePixmapPNG(pic, dir / "a.png", 5), 1);
  EXPECT_EQ(SavePixmapJPEG(pic, dir / "a.jpg", 75), 1);
  EXPECT_TRUE(SamePixels(LoadPixmap(dir / "a.png"), pic));
  EXPECT_EQ(LoadPixmap(dir / "a.jpg")->Width(), 9);
  EXPECT_EQ(SavePixmapPNG(pic, dir / "no/such/a.png", 5), 0);
  EXPECT_EQ(SavePixmapJPEG(pic, dir / "no/such/a.jpg", 75), 0);
  Ref<TStream> bank(CreateBankStream(nullptr));
  EXPECT_EQ(SavePixmapPNG(pic, bank.Get(), 9), 1);
  bank->Seek(0);
  EXPECT_TRUE(SamePixels(LoadPixmap(bank.Get()), pic));
  WarningLog log;
  EXPECT_FALSE(LoadPixmap(dir / "missing.png"));
  EXPECT_EQ(log.Count(), 1u);
  // A stream error while reading is a failed load, not the end of the program.
  Ref<TStream> broken(new BrokenStream);
  EXPECT_FALSE(LoadPixmap(broken.Get()));
  Ref<TStream> broken2(new BrokenStream);
  EXPECT_FALSE(ReadDDS(broken2.Get()).has_value());
  EXPECT_EQ(log.Count(), 3u);
}

// The size bounds that stop lying headers leave room for real, extremely
// compressible pictures.
TEST(PngJpeg, FlatPicturesOfAnySizeStillLoad) {
  Ref<TPixmap> flat = CreatePixmap(2048, 1536, PF_RGBA8888);
  flat->ClearPixels(0xFF808080);
  const std::vector<uint8_t> png = EncodePNG(flat, 9), jpg = EncodeJPEG(flat, 50);
  Ref<TPixmap> a = LoadPixmap(png.data(), png.size()), b = LoadPixmap(jpg.data(), jpg.size());
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->ReadPixel(2047, 1535), 0xFF808080u);
  EXPECT_EQ(b->Width(), 2048);
}

// Damaged PNG and JPEG files: Null and a warning, no crash under the
// sanitizers, and no giant allocation for a size the data cannot back.
TEST(PngJpeg, RejectDamagedFilesWithAWarning) {
  const std::vector<uint8_t> png = EncodePNG(TestPicture(20, 9, PF_RGBA8888), 6);
  const std::vector<uint8_t> jpg = EncodeJPEG(Smooth(40, 24, PF_RGB888), 80);
  // Every cut before the PNG's closing IEND chunk fails; the reader stops
  // after the image data, so a file cut just before IEND still loads.
  const size_t iend = png.size() - 12;
  for (const auto* f : {&png, &jpg})
    for (size_t n = 0; n < (f == &png ? iend : f->size()); n += (n < 64 || n + 16 > iend ? 1 : 7)) {
      WarningLog log;
      ASSERT_FALSE(f == &png ? LoadPixmapPNG(f->data(), n) : LoadPixmapJPEG(f->data(), n)) << n;
      ASSERT_GE(log.Count(), 1u) << n;
    }
  Ref<TPixmap> withoutEnd = LoadPixmapPNG(png.data(), iend);
  ASSERT_TRUE(withoutEnd);
  EXPECT_TRUE(SamePixels(withoutEnd, TestPicture(20, 9, PF_RGBA8888)));
  std::vector<uint8_t> hugePng = PngHeaderOnly(20000, 20000);
  std::vector<uint8_t> tooWidePng = PngHeaderOnly(1u << 20, 4);
  // A baseline JPEG header claiming 60000 x 60000 pixels in a few bytes.
  std::vector<uint8_t> hugeJpg(jpg.begin(), jpg.end());
  for (size_t i = 0; i + 8 < hugeJpg.size(); ++i)
    if (hugeJpg[i] == 0xFF && hugeJpg[i + 1] == 0xC0) {
      hugeJpg[i + 5] = 0xEA; hugeJpg[i + 6] = 0x60;  // height 60000
      hugeJpg[i + 7] = 0xEA; hugeJpg[i + 8] = 0x60;  // width 60000
      break;
    }
  std::vector<uint8_t> garbagePng = png, garbageJpg = jpg;
  std::mt19937 rng(99);
  for (size_t i = 40; i < garbagePng.size(); ++i) garbagePng[i] = uint8_t(rng());
  for (size_t i = 4; i < garbageJpg.size(); ++i) garbageJpg[i] = uint8_t(rng());
  for (const auto* f : {&hugePng, &tooWidePng, &hugeJpg, &garbagePng, &garbageJpg}) {
    WarningLog log;
    EXPECT_FALSE(LoadPixmap(f->data(), f->size()));
    EXPECT_GE(log.Count(), 1u);
  }
  // Random damage anywhere: whatever comes out, nothing crashes.
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> f = round % 2 ? png : jpg;
    for (int k = 0; k < 4; ++k) f[8 + rng() % (f.size() - 8)] = uint8_t(rng());
    WarningLog log;
    Ref<TPixmap> p = LoadPixmap(f.data(), f.size());
    if (!p) {
      EXPECT_GE(log.Count(), 1u);
    }
  }
}

// A chunk may claim up to 2 GB. The reader skips every chunk it has no use
// for, reading through it in small pieces, instead of letting libpng
// allocate and clear a buffer of the claimed length first.
TEST(PngReader, ChunksClaimingGigabytesFailWithoutTheMemory) {
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "bOmB", "PLTE", "tRNS"}) {
    std::vector<uint8_t> f = PngHeaderOnly(4, 4);
    PutBe32(f, 0x7FFFFFF0u);
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), 200, 'x');
    const int64_t before = PeakMemory();
    WarningLog log;
    EXPECT_FALSE(LoadPixmapPNG(f.data(), f.size())) << type;
    EXPECT_EQ(log.Count(), 1u) << type;
    EXPECT_LT(PeakMemory() - before, int64_t(256) << 20) << type;
  }
  // The chunks the reader skips are harmless where they are whole: a file
  // carrying text, a profile and an unknown chunk before and after its
  // image data loads as without them.
  Ref<TPixmap> pic = TestPicture(11, 7, PF_RGBA8888);
  const std::vector<uint8_t> plain = EncodePNG(pic, 6);
  std::vector<uint8_t> extras;
  AppendChunk(extras, "tEXt", std::vector<uint8_t>{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  AppendChunk(extras, "iCCP", std::vector<uint8_t>(300, 7));
  AppendChunk(extras, "vpAg", std::vector<uint8_t>(9, 1));
  // The signature and IHDR, the extras, the image data, the extras, IEND.
  std::vector<uint8_t> f;
  f.reserve(plain.size() + 2 * extras.size());
  const uint8_t* p = plain.data();
  const uint8_t* x = extras.data();
  const size_t n = plain.size(), nx = extras.size();
  for (auto [from, to] : {std::pair{p, p + 33}, std::pair{x, x + nx}, std::pair{p + 33, p + n - 12},
                          std::pair{x, x + nx}, std::pair{p + n - 12, p + n}})
    f.insert(f.end(), from, to);
  WarningLog log;
  Ref<TPixmap> back = LoadPixmapPNG(f.data(), f.size());
  ASSERT_TRUE(back);
  EXPECT_TRUE(SamePixels(back, pic));
  EXPECT_EQ(log.Count(), 0u);
}

// Whatever follows the image's last row is not read: neither surplus data
// at the end of the compressed stream (which libpng would inflate in full,
// here 16 MB of it) nor the chunks after it, so a damaged CRC there does
// not matter. Interlaced images end after their last pass.
TEST(PngReader, ReadsNothingAfterTheImageData) {
  const uint32_t rgba[2][3] = {{0xFF102030, 0x80405060, 0x00708090}, {0xFFA0B0C0, 0x7FD0E0F0, 0x01010203}};
  for (const bool interlaced : {false, true}) {
    // Interlaced: a 1 x 1 image, whose one pixel is all of the first pass.
    const int w = interlaced ? 1 : 3, h = interlaced ? 1 : 2;
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
      raw.push_back(0);  // filter: none
      for (int x = 0; x < w; ++x)
        raw.insert(raw.end(), {uint8_t(rgba[y][x] >> 16), uint8_t(rgba[y][x] >> 8), uint8_t(rgba[y][x]),
                               uint8_t(rgba[y][x] >> 24)});
    }
    raw.resize(raw.size() + (16u << 20), 0);
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9), Z_OK);
    packed.resize(packedSize);
    std::vector<uint8_t> f = PngHeaderOnly(uint32_t(w), uint32_t(h), interlaced ? 1 : 0);
    for (size_t at = 0; at < packed.size(); at += 4096)
      AppendChunk(f, "IDAT", std::vector<uint8_t>(packed.begin() + at, packed.begin() + std::min(at + 4096, packed.size())));
    f.back() ^= 0xFF;  // the last IDAT chunk's CRC
    AppendChunk(f, "IEND", {});
    Ref<TPixmap> p = LoadPixmapPNG(f.data(), f.size());
    ASSERT_TRUE(p) << interlaced;
    EXPECT_EQ(p->Format(), PF_RGBA8888);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(p->ReadPixel(x, y), rgba[y][x]) << interlaced << " " << x << "," << y;
  }
}

// The size an image may claim is measured against its image data only: a
// kilobyte of pixels padded out with text or comments cannot claim a
// gigabyte. Padding around a real image changes nothing.
TEST(PngJpeg, OnlyImageDataCountsTowardsTheSizeAnImageMayClaim) {
  // PNG: 16384 x 16384 RGBA from one kilobyte of IDAT and 39 KB of text.
  std::vector<uint8_t> zeros(1 << 20, 0);
  uLongf packedSize = compressBound(uLong(zeros.size()));
  std::vector<uint8_t> packed(packedSize);
  ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), uLong(zeros.size()), 9), Z_OK);
  packed.resize(packedSize);
  std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  text.resize(39 << 10, 'x');
  std::vector<uint8_t> paddedPng = PngHeaderOnly(16384, 16384);
  AppendChunk(paddedPng, "tEXt", text);
  AppendChunk(paddedPng, "IDAT", packed);
  AppendChunk(paddedPng, "IEND", {});
  // JPEG: a small image's header made to claim 16000 x 16000, padded with
  // two comment segments to 130 KB.
  const std::vector<uint8_t> small = EncodeJPEG(Smooth(16, 16, PF_RGB888), 75);
  std::vector<uint8_t> comments;
  for (int i = 0; i < 2; ++i) {
    comments.insert(comments.end(), {0xFF, 0xFE, 0xFF, 0xFF});
    comments.resize(comments.size() + 0xFFFD, 'x');
  }
  std::vector<uint8_t> paddedJpg(small.begin(), small.begin() + 2);
  paddedJpg.insert(paddedJpg.end(), comments.begin(), comments.end());
  paddedJpg.insert(paddedJpg.end(), small.begin() + 2, small.end());
  std::vector<uint8_t> claimingJpg = paddedJpg;
  for (size_t i = 2 + comments.size(); i + 8 < claimingJpg.size(); ++i)
    if (claimingJpg[i] == 0xFF && claimingJpg[i + 1] == 0xC0) {
      claimingJpg[i + 5] = 0x3E; claimingJpg[i + 6] = 0x80;  // height 16000
      claimingJpg[i + 7] = 0x3E; claimingJpg[i + 8] = 0x80;  // width 16000
      break;
    }
  ASSERT_GT(claimingJpg.size(), 130000u);
  for (const auto& [name, file, warning] :
       {std::tuple{"png", &paddedPng, "Warning: Failed to read PNG image: image larger than its data"},
        std::tuple{"jpeg", &claimingJpg, "Warning: Failed to read JPEG image: image larger than its data"}}) {
    SCOPED_TRACE(name);
    for (const bool streamed : {false, true}) {  // a stream is decoded as it is read
      SCOPED_TRACE(streamed);
      WarningLog log;
      Ref<CountingStream> stream = new CountingStream(*file);
      AllocCounter::ResetLargest();
      EXPECT_FALSE(streamed ? LoadPixmap(stream) : LoadPixmap(file->data(), file->size()));
      EXPECT_LT(AllocCounter::Largest(), int64_t(16) << 20);
      ASSERT_EQ(log.Count(), 1u);
      EXPECT_EQ(log.lines[0], warning);
    }
  }

  // The same padding around real images.
  Ref<TPixmap> pic = TestPicture(64, 48, PF_RGBA8888);
  const std::vector<uint8_t> plain = EncodePNG(pic, 9);
  std::vector<uint8_t> png(plain.begin(), plain.begin() + 33);  // signature and IHDR
  AppendChunk(png, "tEXt", text);
  png.insert(png.end(), plain.begin() + 33, plain.end());
  Ref<TPixmap> a = LoadPixmap(png.data(), png.size()), b = LoadPixmap(paddedJpg.data(), paddedJpg.size());
  ASSERT_TRUE(a);
  EXPECT_TRUE(SamePixels(a, pic));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Width(), 16);
}

namespace {
// A JPEG written by libjpeg itself (grey for a PF_I8 picture, CMYK for a
// PF_RGBA8888 one, its four bytes taken for C, M, Y and K and stored as YCCK
// when ycck is set, else colour): progressive, or baseline with restart
// markers every row of blocks.
std::vector<uint8_t> EncodeJpegWith(const TPixmap* pic, bool progressive, bool ycck = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(pic->Width());
  c.image_height = JDIMENSION(pic->Height());
  const bool grey = pic->Format() == PF_I8, cmyk = pic->Format() == PF_RGBA8888;
  c.input_components = grey ? 1 : cmyk ? 4 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  if (ycck) jpeg_set_colorspace(&c, JCS_YCCK);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  else c.restart_in_rows = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pic->PixelPtr(0, int(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}
}  // namespace

// A JPEG read from a stream is decoded as it is read: every scan of a
// progressive file, restart markers and a comment between scans come out
// as from memory, and nothing after the end marker is read. Without its end
// marker, junk in its place is not held and the file is refused as
// truncated, as from memory.
TEST(JpegReader, StreamsAreDecodedAsTheyAreRead) {
  const Ref<TPixmap> pic = Smooth(300, 200, PF_RGB888);
  const std::vector<uint8_t> junk(size_t(8) << 20, 0);
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    std::vector<uint8_t> file = EncodeJpegWith(pic, progressive);
    // A 32 KB comment after the first scan (before the second marker that
    // follows the first start of scan).
    std::vector<uint8_t> commented = file;
    {
      size_t sos = 0;
      for (size_t i = 2; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) { sos = i; break; }
      ASSERT_GT(sos, 0u);
      size_t next = sos + 2 + (size_t(file[sos + 2]) << 8 | file[sos + 3]);
      while (next + 1 < file.size() &&
             !(file[next] == 0xFF && file[next + 1] != 0 && !(file[next + 1] >= 0xD0 && file[next + 1] <= 0xD7)))
        ++next;
      std::vector<uint8_t> comment = {0xFF, 0xFE, 0x80, 0x00};
      comment.resize(0x8002, 'c');
      commented.insert(commented.begin() + std::ptrdiff_t(next), comment.begin(), comment.end());
    }
    Ref<TPixmap> whole = LoadPixmap(file.data(), file.size());
    ASSERT_TRUE(whole);
    for (const std::vector<uint8_t>* f : {&file, &commented}) {
      std::vector<uint8_t> bytes = *f;
      bytes.insert(bytes.end(), junk.begin(), junk.end());
      Ref<CountingStream> stream = new CountingStream(bytes);
      WarningLog log;
      Ref<TPixmap> read = LoadPixmap(stream);
      ASSERT_TRUE(read);
      EXPECT_TRUE(SamePixels(read, whole));
      EXPECT_EQ(log.Count(), 0u);
      EXPECT_LE(stream->read, int64_t(f->size()) + 4096);
    }
    std::vector<uint8_t> endless(file.begin(), file.end() - 2);
    endless.insert(endless.end(), junk.begin(), junk.end());
    Ref<CountingStream> stream = new CountingStream(endless);
    WarningLog log;
    AllocCounter::ResetPeakLive();
    const int64_t before = AllocCounter::Live();
    EXPECT_FALSE(LoadPixmap(stream));
    EXPECT_LT(AllocCounter::PeakLive() - before, int64_t(1) << 20);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Failed to read JPEG image: file truncated"});
  }
}

namespace {
// Where each scan of a JPEG lies: from its start-of-scan marker to the next
// marker that is not a restart.
std::vector<std::pair<size_t, size_t>> ScanSpans(const std::vector<uint8_t>& f) {
  std::vector<std::pair<size_t, size_t>> spans;
  size_t pos = 2;
  while (pos + 3 < f.size() && f[pos] == 0xFF && f[pos + 1] != 0xD9) {
    const size_t start = pos;
    pos += 2 + (size_t(f[pos + 2]) << 8 | f[pos + 3]);
    if (f[start + 1] != 0xDA) continue;
    while (pos + 1 < f.size() &&
           !(f[pos] == 0xFF && f[pos + 1] != 0x00 && !(f[pos + 1] >= 0xD0 && f[pos + 1] <= 0xD7)))
      ++pos;
    spans.emplace_back(start, pos);
  }
  return spans;
}

// The file with its shortest scan repeated until it has scans scans in all.
// The decoder takes each repeat as one more refinement, bogus but not fatal,
// and walks every block of the image for it.
std::vector<uint8_t> WithScans(const std::vector<uint8_t>& f, size_t scans) {
  const auto spans = ScanSpans(f);
  const auto shortest = *std::min_element(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
    return a.second - a.first < b.second - b.first;
  });
  std::vector<uint8_t> out(f.begin(), f.begin() + std::ptrdiff_t(shortest.second));
  for (size_t i = spans.size(); i < scans; ++i)
    out.insert(out.end(), f.begin() + std::ptrdiff_t(shortest.first), f.begin() + std::ptrdiff_t(shortest.second));
  out.insert(out.end(), f.begin() + std::ptrdiff_t(shortest.second), f.end());
  return out;
}

// A stream that can neither tell its position nor seek: what it skips it
// has to read.
class UnseekableStream : public CountingStream {
public:
  using CountingStream::CountingStream;
  int64_t Pos() override { return -1; }
  int64_t Seek(int64_t) override { return -1; }
  int64_t Size() override { return -1; }
};
}  // namespace

// Each scan of a progressive JPEG walks every block of its components,
// however little data it holds, so a file that repeats its shortest scan
// makes the decoder walk its image over and over. The scans a file may have
// shrink as its image grows: a small image loads with a thousand scans, a
// large one with a few dozen; 20,000 scans of a small image are refused, and
// so are 300 of a large one, from memory or from a stream, holding no more
// than the image as written and without the scans after the refused one
// being read. The 6 (grey) or 10 (colour) scans libjpeg writes load as
// written.
TEST(JpegReader, ScansAreBoundedByTheWorkTheyAskOfTheirImage) {
  struct Case {
    int width, height;
    bool grey;
    size_t scans;  // 0: as libjpeg writes them
    bool loads;
  };
  const Case cases[] = {
      {64, 48, false, 0, true},       {64, 48, false, 301, true}, {64, 48, false, 1000, true},
      {64, 48, false, 20000, false},  {64, 48, true, 0, true},    {64, 48, true, 20000, false},
      {2048, 2048, true, 0, true},    {2048, 2048, true, 24, true}, {2048, 2048, true, 300, false},
  };
  // Each picture is written once (and read as written once); the cases
  // repeat its scans.
  struct Written {
    std::vector<uint8_t> file;
    Ref<TPixmap> read;
    int64_t peak = 0;  // what reading it from a stream holds at the most
  };
  std::map<std::tuple<int, int, bool>, Written> pictures;
  for (const Case& c : cases) {
    const size_t writtenScans = c.grey ? 6u : 10u;
    Written& w = pictures[{c.width, c.height, c.grey}];
    if (w.file.empty()) {
      Ref<TPixmap> pic;
      if (c.width * c.height <= 1 << 16) {
        pic = Smooth(c.width, c.height, PF_RGB888);
        if (c.grey) pic = pic->Convert(PF_I8);
      } else {
        // Flat: the large image's data is small, its scans cheap to repeat.
        pic = CreatePixmap(c.width, c.height, PF_I8);
        for (int y = 0; y < c.height; ++y) std::memset(pic->PixelPtr(0, y), 128 + y / 512, size_t(c.width));
      }
      w.file = EncodeJpegWith(pic, true);
      ASSERT_EQ(ScanSpans(w.file).size(), writtenScans);
      w.read = LoadPixmap(w.file.data(), w.file.size());
      ASSERT_TRUE(w.read);
      Ref<CountingStream> stream = new CountingStream(w.file);
      AllocCounter::ResetPeakLive();
      const int64_t before = AllocCounter::Live();
      ASSERT_TRUE(LoadPixmap(stream));
      w.peak = AllocCounter::PeakLive() - before;
    }
    const std::vector<uint8_t> f = c.scans ? WithScans(w.file, c.scans) : w.file;
    const auto spans = ScanSpans(f);
    ASSERT_EQ(spans.size(), c.scans ? c.scans : writtenScans);
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.grey ? " grey, " : " colour, ") +
                   std::to_string(spans.size()) + " scans" + (streamed ? ", streamed" : ""));
      Ref<CountingStream> stream = new CountingStream(f);
      WarningLog log;
      AllocCounter::ResetPeakLive();
      const int64_t before = AllocCounter::Live();
      Ref<TPixmap> read = streamed ? LoadPixmap(stream) : LoadPixmap(f.data(), f.size());
      const int64_t peak = AllocCounter::PeakLive() - before;
      if (c.loads) {
        EXPECT_EQ(log.lines, std::vector<std::string>{});
        if (!read) continue;
        EXPECT_EQ(read->Width(), c.width);
        if (!c.scans) {
          EXPECT_TRUE(SamePixels(read, w.read));
        }
        continue;
      }
      EXPECT_FALSE(read);
      const std::string head = "Warning: Failed to read JPEG image: too many scans for its size (scan ";
      if (log.Count() != 1 || log.lines[0].rfind(head, 0) != 0) {
        ADD_FAILURE() << "refused with " << testing::PrintToString(log.lines);
        continue;
      }
      const size_t refused = std::stoul(log.lines[0].substr(head.size()));
      ASSERT_GT(refused, writtenScans);
      ASSERT_LE(refused, spans.size());
      EXPECT_LE(peak, w.peak + (int64_t(64) << 10));
      // Nothing much past the refused scan's header was read.
      if (streamed) {
        EXPECT_LT(stream->read, int64_t(spans[refused - 1].second) + 8192);
      }
    }
  }
}

// A file the image readers refuse is named for what it is: one of no format
// they read (no PNG, JPEG or BMP signature, and no header a TGA could have)
// is not taken for a damaged TGA, and a CMYK JPEG is not taken for a damaged
// one; a TGA the reader cannot read is still named a TGA. From memory and
// from a stream alike.
TEST(ImageReaders, RefusedFilesAreNamedForWhatTheyAre) {
  const std::string none = "Warning: Failed to read image: not a PNG, JPEG, BMP or TGA file; it is not read";
  const std::string cmyk = "Warning: Failed to read JPEG image: it is a CMYK image, which the engine does not read";
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  std::vector<uint8_t> gif = bytes("GIF89a");
  gif.insert(gif.end(), {4, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ';'});
  std::vector<uint8_t> dds = bytes("DDS ");
  dds.resize(128, 0);
  // A colour-mapped TGA (type 1), 2 x 2, 8 bits, and a true-colour one cut
  // inside its header.
  std::vector<uint8_t> mapped(18, 0);
  mapped[1] = 1;
  mapped[2] = 1;
  mapped[12] = mapped[14] = 2;
  mapped[16] = 8;
  std::vector<uint8_t> cutTga = EncodeTGA(TestPicture(3, 2, PF_RGB888));
  cutTga.resize(10);
  // An icon and a cursor of one 16 x 16 image of 32 bits: their headers
  // read as a colour-mapped TGA without a map and a true-colour one of no
  // depth.
  auto iconFile = [](uint8_t kind) {
    std::vector<uint8_t> f = {0, 0, kind, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0x68, 0x04, 0, 0, 22, 0, 0, 0};
    if (kind == 2) f[10] = f[12] = 8, f[11] = f[13] = 0;  // a cursor's hot spot
    f.resize(22 + 0x468, 0);
    return f;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::string warning;
  } cases[] = {
      {"text", bytes("This is no picture, only words.\n"), none},
      {"GIF", gif, none},
      {"WebP", bytes("RIFF\x2a\x01\x02\x03WEBPVP8 "), none},
      {"DDS", dds, none},
      {"empty", {}, none},
      {"icon named .png", iconFile(1), none},
      {"cursor", iconFile(2), none},
      {"colour-mapped TGA", mapped, "Warning: Failed to read TGA image: unsupported image type"},
      {"TGA cut in its header", cutTga, "Warning: Failed to read TGA image: file truncated"},
      {"CMYK JPEG", EncodeJpegWith(TestPicture(4, 4, PF_RGBA8888), false), cmyk},
      {"YCCK JPEG", EncodeJpegWith(TestPicture(4, 4, PF_RGBA8888), false, true), cmyk},
  };
  for (const auto& c : cases)
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ""));
      Ref<CountingStream> stream = new CountingStream(c.file);
      WarningLog log;
      EXPECT_FALSE(streamed ? LoadPixmap(stream) : LoadPixmap(c.file.data(), c.file.size()));
      EXPECT_EQ(log.lines, std::vector<std::string>{c.warning});
    }
}

// What lies between a JPEG's last scan and its end marker is no image data:
// a 100 KB comment there (two segments: one holds at most 64 KB) is skipped,
// from memory or from any stream, and the image loads as without it; so does
// the same comment between the scans of a progressive file. A stream that
// can seek skips it without reading it.
TEST(JpegReader, SegmentsBeforeTheEndMarkerAreSkipped) {
  const Ref<TPixmap> pic = Smooth(300, 200, PF_RGB888);
  std::vector<uint8_t> comment;
  for (size_t left = 100 << 10; left > 0;) {
    const size_t n = std::min<size_t>(left, 0xFFFD);
    comment.insert(comment.end(), {0xFF, 0xFE, uint8_t((n + 2) >> 8), uint8_t(n + 2)});
    comment.resize(comment.size() + n, 'c');
    left -= n;
  }
  for (const bool progressive : {false, true}) {
    const std::vector<uint8_t> file = EncodeJpegWith(pic, progressive);
    const Ref<TPixmap> whole = LoadPixmap(file.data(), file.size());
    ASSERT_TRUE(whole);
    std::vector<size_t> places = {file.size() - 2};  // before the end marker
    if (progressive) places.push_back(ScanSpans(file)[0].second);  // after the first scan
    for (const size_t at : places) {
      std::vector<uint8_t> f = file;
      f.insert(f.begin() + std::ptrdiff_t(at), comment.begin(), comment.end());
      for (const char* way : {"memory", "stream", "unseekable stream"}) {
        SCOPED_TRACE(std::string(progressive ? "progressive, " : "baseline, ") + std::to_string(at) + ", " + way);
        Ref<CountingStream> stream = way[0] == 'u' ? new UnseekableStream(f) : new CountingStream(f);
        WarningLog log;
        Ref<TPixmap> read = way[0] == 'm' ? LoadPixmap(f.data(), f.size()) : LoadPixmap(stream);
        ASSERT_TRUE(read);
        EXPECT_TRUE(SamePixels(read, whole));
        EXPECT_EQ(log.Count(), 0u) << log.lines[0];
        if (way[0] == 's') {
          EXPECT_LT(stream->read, int64_t(file.size()) + 8192);
        }
      }
    }
  }
}

// Read from a stream, a chunk that claims a megabyte in a file of a few
// hundred bytes costs what the file holds: the bytes are taken as they
// arrive, not into a buffer of the claimed size made ahead of them.
TEST(PngReader, AStreamedChunkClaimingAMegabyteIsHeldAsItArrives) {
  for (const char* type : {"PLTE", "IDAT", "BOMB"}) {
    std::vector<uint8_t> f = PngHeaderOnly(4, 4);
    PutBe32(f, 1u << 20);
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), 200, 'x');
    Ref<CountingStream> stream = new CountingStream(f);
    WarningLog log;
    // The log makes its file and the file's buffer at its first line, which
    // is not the reader's cost.
    AppLog(std::string("A PNG chunk of type ") + type + " claims a megabyte");
    AllocCounter::ResetLargest();
    EXPECT_FALSE(LoadPixmap(stream)) << type;
    EXPECT_LT(AllocCounter::Largest(), int64_t(16) << 10) << type;
    EXPECT_EQ(log.Count(), 1u) << type;
  }
}
