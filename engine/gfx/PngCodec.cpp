// PNG reading and writing through libpng.
//
// libpng reports errors by longjmp. Every function below that calls setjmp is
// a plain C-style function whose frame, and every frame it calls into that
// can be jumped over, holds no object with a destructor: the C++ side (the
// pixel map, vectors) lives in the callers, which run between the phases.
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/ByteOrder.h"
#include "gfx/ImageCodecs.h"
#include "gfx/detail/ImageIO.h"

namespace {

// Bytes the reader still takes once every row is decoded: enough for what
// closes a well-formed image (the end of the compressed stream, its checksum,
// the chunk CRC, another chunk header), little enough that surplus data
// behind the image costs nothing to skip.
constexpr size_t kTailBytes = 1024;

struct PngReadJob {
  png_structp png;
  png_infop info;
  const uint8_t* data;
  size_t size, pos;
  int maxSide;
  uint32_t width, height;
  int channels;
  size_t rowBytes;
  uint64_t storedBytes;  // the image data as stored, before inflating: rows and their filter bytes
  bool readingRows;  // set while png_read_image runs
  size_t tailLeft;   // what kTailBytes leaves once the last row is out
  bool stopped;      // the read stopped after a complete image
  char error[160];
};

void PngError(png_structp png, png_const_charp msg) {
  auto* job = static_cast<PngReadJob*>(png_get_error_ptr(png));
  if (job) {
    std::strncpy(job->error, msg, sizeof job->error - 1);
    job->error[sizeof job->error - 1] = 0;
  }
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* job = static_cast<PngReadJob*>(png_get_io_ptr(png));
  // After the last row (past the last pass when interlaced) libpng goes on
  // inflating until the compressed stream ends, however much data follows:
  // give it the few bytes a well-formed file needs to close, and stop there.
  if (job->readingRows &&
      (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= job->height)) {
    if (count > job->tailLeft) {
      job->stopped = true;
      png_error(png, "data after the image");
    }
    job->tailLeft -= count;
  }
  if (count > job->size - job->pos) png_error(png, "file truncated");
  std::memcpy(out, job->data + job->pos, count);
  job->pos += count;
}

// Phase 1: header and transforms; fills width, height, channels, rowBytes.
int PngReadHeader(PngReadJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return 0;
  png_structp png = job->png;
  png_infop info = job->info;
  png_set_user_limits(png, uint32_t(job->maxSide), uint32_t(job->maxSide));
  // Skip every chunk but IHDR, PLTE, tRNS, IDAT and IEND: the loader uses no
  // other. libpng would allocate (and zero) a buffer of whatever length a
  // text, profile or unknown chunk claims, up to 2 GB, and only warn about
  // lengths beyond its chunk limit; a skipped chunk is read through in small
  // pieces, so a length beyond the file fails at the file's end.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_read_fn(png, job, PngRead);
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // The inflated data holds at least every row once (an interlaced image
  // more: a filter byte per pass row, each pass row rounded up to bytes).
  const int storedChannels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                             : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  job->storedBytes = uint64_t(png_get_image_height(png, info)) *
                     (1 + (uint64_t(png_get_image_width(png, info)) * storedChannels * depth + 7) / 8);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS);
  if (trns) png_set_tRNS_to_alpha(png);
  // Grey with alpha becomes RGBA: the engine has no grey-alpha format.
  if (type == PNG_COLOR_TYPE_GRAY_ALPHA || (type == PNG_COLOR_TYPE_GRAY && trns)) png_set_gray_to_rgb(png);
  if (depth == 16) png_set_scale_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  job->width = png_get_image_width(png, info);
  job->height = png_get_image_height(png, info);
  job->channels = png_get_channels(png, info);
  job->rowBytes = png_get_rowbytes(png, info);
  return 1;
}

// Phase 2: the pixels into rows the caller allocated. Nothing after the
// image data is read (no png_read_end): the chunks there are of no use, and
// the image is complete when its last row is.
int PngReadPixels(PngReadJob* job, png_bytep* rows) {
  if (setjmp(png_jmpbuf(job->png))) return job->stopped ? 1 : 0;
  job->readingRows = true;
  job->tailLeft = kTailBytes;
  png_read_image(job->png, rows);
  return 1;
}

struct PngWriteJob {
  png_structp png;
  png_infop info;
  unsigned char* out;
  size_t size, capacity;
  char error[160];
};

void PngWriteError(png_structp png, png_const_charp msg) {
  auto* job = static_cast<PngWriteJob*>(png_get_error_ptr(png));
  if (job) {
    std::strncpy(job->error, msg, sizeof job->error - 1);
    job->error[sizeof job->error - 1] = 0;
  }
  png_longjmp(png, 1);
}

void PngWrite(png_structp png, png_bytep data, png_size_t count) {
  auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
  if (count > job->capacity - job->size) {
    size_t cap = job->capacity ? job->capacity : 65536;
    while (cap - job->size < count) cap *= 2;
    auto* grown = static_cast<unsigned char*>(std::realloc(job->out, cap));
    if (!grown) png_error(png, "out of memory");
    job->out = grown;
    job->capacity = cap;
  }
  std::memcpy(job->out + job->size, data, count);
  job->size += count;
}

void PngFlush(png_structp) {}

int PngWriteImage(PngWriteJob* job, png_bytep* rows, uint32_t width, uint32_t height, int colorType,
                  int compression) {
  if (setjmp(png_jmpbuf(job->png))) return 0;
  png_set_write_fn(job->png, job, PngWrite, PngFlush);
  png_set_compression_level(job->png, compression);
  png_set_IHDR(job->png, job->info, width, height, 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(job->png, job->info);
  png_write_image(job->png, rows);
  png_write_end(job->png, nullptr);
  return 1;
}

// The bytes of image data in a PNG file: the sum of its IDAT chunks' lengths
// (as far as the file holds them). Other chunks (text, profiles, padding)
// make a file larger, never its image.
uint64_t ImageDataBytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  size_t pos = 8;
  while (size - pos >= 8) {
    const uint64_t length = uint64_t(data[pos]) << 24 | uint64_t(data[pos + 1]) << 16 | uint64_t(data[pos + 2]) << 8 | data[pos + 3];
    const bool idat = std::memcmp(data + pos + 4, "IDAT", 4) == 0;
    const uint64_t held = std::min<uint64_t>(length, size - pos - 8);
    if (idat) total += held;
    if (held < length || std::memcmp(data + pos + 4, "IEND", 4) == 0) break;
    pos += 8 + size_t(length);
    if (size - pos < 4) break;
    pos += 4;  // the CRC
  }
  return total;
}

// The size the IHDR chunk states, when it comes first as it must; libpng
// itself reports a side beyond the limits it was given as a damaged header.
bool StatedSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
  if (size < 24 || std::memcmp(data + 8, "\0\0\0\x0dIHDR", 8) != 0) return false;
  width = Be32(data + 16);
  height = Be32(data + 20);
  return true;
}

Ref<TPixmap> Fail(const char* what, const char* detail = nullptr) {
  imageio::Warning(std::string("Failed to read PNG image: ") + what + (detail && *detail ? std::string(" (") + detail + ")" : ""));
  return nullptr;
}

}  // namespace

Ref<TPixmap> LoadPixmapPNG(const uint8_t* data, size_t size, const TImageLimits& limits) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return Fail("not a PNG file");
  uint32_t statedWidth = 0, statedHeight = 0;
  if (StatedSize(data, size, statedWidth, statedHeight) && statedWidth >= 1 && statedHeight >= 1 &&
      !limits.Fit(statedWidth, statedHeight))
    return Fail("image too large");
  PngReadJob job{};
  job.data = data;
  job.size = size;
  job.maxSide = std::max(1, std::min(limits.maxSide, kMaxPixmapSide));
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, PngError, PngWarning);
  if (!job.png) return Fail("out of memory");
  job.info = png_create_info_struct(job.png);
  if (!job.info) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return Fail("out of memory");
  }
  Ref<TPixmap> pixmap;
  const char* problem = nullptr;
  if (!PngReadHeader(&job)) {
    problem = "damaged header";
  } else if (!limits.Fit(job.width, job.height)) {
    problem = "image too large";
  } else if (job.storedBytes > ImageDataBytes(data, size) * 1100 + 65536) {
    // Deflate expands at most 1032 times: rows that the image data cannot
    // hold are a lie, however large the rest of the file.
    problem = "image larger than its data";
  } else if (job.channels != 1 && job.channels != 3 && job.channels != 4) {
    problem = "unsupported pixel layout";
  } else {
    const int format = job.channels == 1 ? PF_I8 : job.channels == 3 ? PF_RGB888 : PF_RGBA8888;
    // libpng writes every pixel of every row (each interlace pass its own).
    pixmap = new TPixmap(int(job.width), int(job.height), format, 4, TPixmap::PixelsUnwritten{});
    std::vector<png_bytep> rows(job.height);
    for (uint32_t y = 0; y < job.height; ++y) rows[y] = pixmap->PixelPtr(0, int(y));
    if (!PngReadPixels(&job, rows.data())) {
      problem = "damaged image data";
      pixmap = nullptr;
    }
  }
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  if (problem) return Fail(problem, job.error);
  return pixmap;
}

std::vector<uint8_t> EncodePNG(const TPixmap* pixmap, int compression) {
  Ref<TPixmap> converted;
  const TPixmap* src = pixmap;
  int colorType;
  switch (pixmap->Format()) {
    case PF_I8: colorType = PNG_COLOR_TYPE_GRAY; break;
    case PF_RGB888: colorType = PNG_COLOR_TYPE_RGB; break;
    case PF_RGBA8888: colorType = PNG_COLOR_TYPE_RGBA; break;
    case PF_BGR888:
      colorType = PNG_COLOR_TYPE_RGB;
      src = converted = pixmap->Convert(PF_RGB888);
      break;
    default:
      colorType = PNG_COLOR_TYPE_RGBA;
      src = converted = pixmap->Convert(PF_RGBA8888);
      break;
  }
  std::vector<png_bytep> rows(size_t(src->Height()));
  for (int y = 0; y < src->Height(); ++y) rows[y] = const_cast<png_bytep>(src->PixelPtr(0, y));

  PngWriteJob job{};
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, PngWriteError, PngWarning);
  if (!job.png) return {};
  job.info = png_create_info_struct(job.png);
  std::vector<uint8_t> out;
  if (job.info && PngWriteImage(&job, rows.data(), uint32_t(src->Width()), uint32_t(src->Height()),
                                colorType, compression < 0 ? 0 : compression > 9 ? 9 : compression))
    out.assign(job.out, job.out + job.size);
  else
    imageio::Warning(std::string("Failed to write PNG image: ") + job.error);
  png_destroy_write_struct(&job.png, job.info ? &job.info : nullptr);
  std::free(job.out);
  return out;
}

int SavePixmapPNG(const TPixmap* pixmap, TStream* stream, int compression) {
  return imageio::SaveBytes(stream, EncodePNG(pixmap, compression));
}

int SavePixmapPNG(const TPixmap* pixmap, const std::string& url, int compression) {
  return imageio::SaveBytes(url, EncodePNG(pixmap, compression));
}
