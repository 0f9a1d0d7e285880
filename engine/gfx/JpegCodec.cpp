// JPEG reading and writing through libjpeg(-turbo).
//
// libjpeg reports fatal errors through error_exit, which we turn into a
// longjmp. As with PNG, each function that calls setjmp is a plain C-style
// function that holds no object with a destructor; the pixel map and other
// C++ objects live in the callers, between the phases.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "core/Stream.h"
#include "gfx/ImageCodecs.h"
#include "gfx/detail/ImageIO.h"

namespace {

// The JPEG reader's bounds, all of them: what a file may make it allocate
// and how much work it may make it do, each against what the file holds.
//
// Size: an image no larger than kJpegFreePixels + kJpegPixelsPerByte per
// byte of its scan data. Even a flat image needs a bit or two per 8 x 8
// block (at most about 512 pixels a byte), so a size far beyond what the
// data could hold is a lie, refused before any pixels are allocated (and,
// read from a stream, before more of it is read than its data shows).
constexpr uint64_t kJpegFreePixels = 65536;
constexpr uint64_t kJpegPixelsPerByte = 4096;
// Work: its scans together may walk no more than kJpegMaxPasses times every
// block of its image, plus kJpegFreeBlocks, each scan counting the blocks of
// its components and kJpegScanBlocks for its set-up. A scan walks all its
// blocks however little data it holds, so the work of a file that repeats a
// short scan is its scans times its blocks: bounded so, a small image may
// have a thousand scans, a huge one a few dozen. libjpeg writes at most 6
// passes, an elaborate encoder a few dozen; a scan's set-up costs about as
// much as 128 blocks. The scan that would go past the bound is refused at
// its start, before any of it is decoded.
constexpr uint64_t kJpegMaxPasses = 32;
constexpr uint64_t kJpegFreeBlocks = uint64_t(1) << 18;
constexpr uint64_t kJpegScanBlocks = 128;

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool truncated;
  char text[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  // libjpeg pads a short file with an end marker and carries on; for us a
  // short file is a damaged one.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

void JpegOutputMessage(j_common_ptr) {}

// The bytes libjpeg decodes: those in memory first, then, when there is a
// stream, pieces of it as libjpeg asks for them, up to budget bytes. Past
// the end libjpeg is fed end markers, as its own memory source does. The
// bodies of segments libjpeg skips (comments, application data) are no
// image data and cost none of the budget: they are skipped in the stream,
// up to skipLeft bytes in all.
struct JpegSource {
  jpeg_source_mgr pub;
  TStream* stream;
  uint64_t budget;
  uint64_t skipLeft;
  bool inPiece;  // the bytes in the buffer came from the stream (and were paid for)
  bool failed;   // the stream raised an error (its text in failure)
  char failure[256];
  JOCTET piece[4096];
};

// Notes an error the stream raised (no exception may cross libjpeg).
void StreamFailed(JpegSource* src, const std::exception& e) {
  src->failed = true;
  std::snprintf(src->failure, sizeof src->failure, "%s", e.what());
}

// Reads up to count bytes of the source's stream; 0 at its end or when it
// raises an error.
int64_t ReadPiece(JpegSource* src, int64_t count) {
  try {
    return src->stream->Read(src->piece, count);
  } catch (const std::exception& e) {
    StreamFailed(src, e);
    return 0;
  }
}

// Moves the source's stream count bytes on: by seeking when it can, else
// by reading. False when the stream ends first or raises an error.
bool SkipStream(JpegSource* src, uint64_t count) {
  try {
    TStream* s = src->stream;
    const int64_t pos = s->Pos(), size = s->Size();
    if (pos >= 0 && size >= 0) {
      if (count > uint64_t(size - std::min(pos, size))) return false;
      const int64_t target = pos + int64_t(count);
      return s->Seek(target) == target;
    }
    while (count > 0) {
      const int64_t got = s->Read(src->piece, int64_t(std::min<uint64_t>(count, sizeof src->piece)));
      if (got <= 0) return false;
      count -= uint64_t(got);
    }
    return true;
  } catch (const std::exception& e) {
    StreamFailed(src, e);
    return false;
  }
}

void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  int64_t got = 0;
  if (src->stream && src->budget > 0 && !src->failed)
    got = ReadPiece(src, int64_t(src->budget < sizeof src->piece ? src->budget : sizeof src->piece));
  src->inPiece = got > 0;
  if (got <= 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->piece[0] = 0xFF;
    src->piece[1] = JPEG_EOI;
    got = 2;
  } else {
    src->budget -= uint64_t(got);
  }
  src->pub.next_input_byte = src->piece;
  src->pub.bytes_in_buffer = size_t(got);
  return TRUE;
}

// Skips the body of a segment libjpeg has no use for. What was read of it
// ahead from the stream goes back into the budget, and the rest is skipped
// in the stream; a body that runs past the end of the data (or of what may
// be skipped) leaves nothing more to read.
void JpegSkipInput(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  if (count <= 0) return;
  if (size_t(count) <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
    return;
  }
  const uint64_t rest = uint64_t(count) - src->pub.bytes_in_buffer;
  if (src->inPiece) src->budget += src->pub.bytes_in_buffer;
  src->pub.bytes_in_buffer = 0;  // libjpeg asks for more when it reads on
  if (!src->stream || src->failed) return;
  if (rest > src->skipLeft || !SkipStream(src, rest)) {
    src->budget = 0;
    return;
  }
  src->skipLeft -= rest;
}

// The work bound of one decoding, kept through libjpeg's progress hook
// (which libjpeg calls at least once a scan, before the scan's data).
struct JpegWorkBound {
  jpeg_progress_mgr pub;
  int scan;         // the last scan charged (0: none yet)
  uint64_t done;    // blocks charged so far, set-up included
  uint64_t budget;  // the most work this image may ask for
  bool tooMuchWork;
};

// Charges a scan's work when it starts; past the bound, ends the decoding.
void ChargeScanWork(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* work = reinterpret_cast<JpegWorkBound*>(cinfo->progress);
  if (cinfo->input_scan_number == work->scan) return;
  if (work->scan == 0) {
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i)
      blocks += uint64_t(cinfo->comp_info[i].width_in_blocks) * cinfo->comp_info[i].height_in_blocks;
    work->budget = kJpegMaxPasses * blocks + kJpegFreeBlocks;
  }
  work->scan = cinfo->input_scan_number;
  work->done +=
      uint64_t(cinfo->MCUs_per_row) * cinfo->MCU_rows_in_scan * uint64_t(cinfo->blocks_in_MCU) + kJpegScanBlocks;
  if (work->done <= work->budget) return;
  work->tooMuchWork = true;
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::snprintf(err->text, sizeof err->text, "scan %d of a %u x %u image", cinfo->input_scan_number,
                unsigned(cinfo->image_width), unsigned(cinfo->image_height));
  std::longjmp(err->jump, 1);
}

struct JpegReadJob {
  jpeg_decompress_struct cinfo;
  JpegError err;
  JpegSource src;
  JpegWorkBound work;
  uint32_t width, height;
  int components;
  bool cmyk;  // a sound header of a CMYK (or YCCK) image, which is not read
};

// Phase 1: the header; fills width, height and components.
int JpegReadHeader(JpegReadJob* job) {
  if (setjmp(job->err.jump)) return 0;
  jpeg_create_decompress(&job->cinfo);
  job->work.pub.progress_monitor = ChargeScanWork;
  job->cinfo.progress = &job->work.pub;
  job->cinfo.src = &job->src.pub;
  jpeg_read_header(&job->cinfo, TRUE);
  if (job->cinfo.jpeg_color_space == JCS_CMYK || job->cinfo.jpeg_color_space == JCS_YCCK) {
    job->cmyk = true;
    return 0;
  }
  job->cinfo.out_color_space = job->cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  job->width = job->cinfo.image_width;
  job->height = job->cinfo.image_height;
  job->components = job->cinfo.num_components == 1 ? 1 : 3;
  return 1;
}

// Phase 2: decompression into rows the caller allocated.
int JpegReadPixels(JpegReadJob* job, JSAMPROW* rows) {
  if (setjmp(job->err.jump)) return 0;
  jpeg_start_decompress(&job->cinfo);
  if (job->cinfo.output_width != job->width || job->cinfo.output_height != job->height ||
      job->cinfo.output_components != job->components) {
    std::strcpy(job->err.text, "unexpected output layout");
    return 0;
  }
  while (job->cinfo.output_scanline < job->cinfo.output_height)
    jpeg_read_scanlines(&job->cinfo, rows + job->cinfo.output_scanline,
                        job->cinfo.output_height - job->cinfo.output_scanline);
  // The image is whole; only its end marker is still to come, and junk in
  // its place is not read for long (segments before it are skipped, not
  // read: they cost nothing of this).
  if (job->src.budget > 65536) job->src.budget = 65536;
  jpeg_finish_decompress(&job->cinfo);
  return 1;
}

struct JpegWriteJob {
  jpeg_compress_struct cinfo;
  JpegError err;
  unsigned char* out;
  unsigned long size;
};

int JpegWriteImage(JpegWriteJob* job, JSAMPROW* rows, uint32_t width, uint32_t height,
                   int components, int quality) {
  if (setjmp(job->err.jump)) return 0;
  jpeg_create_compress(&job->cinfo);
  jpeg_mem_dest(&job->cinfo, &job->out, &job->size);
  job->cinfo.image_width = width;
  job->cinfo.image_height = height;
  job->cinfo.input_components = components;
  job->cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, quality, TRUE);
  jpeg_start_compress(&job->cinfo, TRUE);
  while (job->cinfo.next_scanline < job->cinfo.image_height)
    jpeg_write_scanlines(&job->cinfo, rows + job->cinfo.next_scanline,
                         job->cinfo.image_height - job->cinfo.next_scanline);
  jpeg_finish_compress(&job->cinfo);
  return 1;
}

void InitError(JpegError& err, jpeg_error_mgr** slot) {
  *slot = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegEmitMessage;
  err.mgr.output_message = JpegOutputMessage;
  err.truncated = false;
  err.text[0] = 0;
}

// The bytes of entropy-coded image data in a JPEG file: what follows each
// scan header up to the next marker (restart markers and stuffed 0xFF bytes
// belong to the data). Comments, profiles, thumbnails and other segments make
// a file larger, never its image.
uint64_t EntropyCodedBytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  size_t pos = 2;  // after the start-of-image marker
  while (pos + 1 < size) {
    if (data[pos] != 0xFF || data[pos + 1] == 0xFF) {
      ++pos;  // fill bytes, or garbage that libjpeg skips too
      continue;
    }
    const uint8_t marker = data[pos + 1];
    if (marker == 0xD9) break;  // end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x00) {
      pos += 2;  // markers without a length
      continue;
    }
    if (pos + 4 > size) break;
    const size_t end = pos + 2 + (size_t(data[pos + 2]) << 8 | data[pos + 3]);
    if (end > size) break;
    pos = end;
    if (marker != 0xDA) continue;
    const size_t start = pos;
    while (pos + 1 < size && !(data[pos] == 0xFF && data[pos + 1] != 0x00 && !(data[pos + 1] >= 0xD0 && data[pos + 1] <= 0xD7)))
      ++pos;
    if (pos + 1 >= size) pos = size;
    total += pos - start;
  }
  return total;
}

Ref<TPixmap> Fail(const char* what, const char* detail = nullptr) {
  imageio::Warning(std::string("Failed to read JPEG image: ") + what +
                   (detail && *detail ? std::string(" (") + detail + ")" : ""));
  return nullptr;
}

}  // namespace

uint64_t imageio::JpegScanBytesNeeded(uint64_t width, uint64_t height) {
  const uint64_t pixels = width * height;
  return pixels > kJpegFreePixels ? (pixels - kJpegFreePixels + kJpegPixelsPerByte - 1) / kJpegPixelsPerByte : 0;
}

Ref<TPixmap> LoadPixmapJPEG(const uint8_t* data, size_t size, const TImageLimits& limits) {
  return imageio::LoadPixmapJPEG(data, size, nullptr, 0, limits);
}

Ref<TPixmap> imageio::LoadPixmapJPEG(const uint8_t* data, size_t size, TStream* rest, uint64_t more,
                                     const TImageLimits& limits) {
  if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) return Fail("not a JPEG file");
  auto* job = static_cast<JpegReadJob*>(std::calloc(1, sizeof(JpegReadJob)));
  if (!job) return Fail("out of memory");
  job->src.pub.init_source = JpegInitSource;
  job->src.pub.fill_input_buffer = JpegFillInput;
  job->src.pub.skip_input_data = JpegSkipInput;
  job->src.pub.resync_to_restart = jpeg_resync_to_restart;
  job->src.pub.term_source = JpegTermSource;
  job->src.pub.next_input_byte = data;
  job->src.pub.bytes_in_buffer = size;
  job->src.stream = rest;
  job->src.budget = rest ? more : 0;
  job->src.skipLeft = uint64_t(imageio::kMaxImageFileBytes);
  InitError(job->err, &job->cinfo.err);
  Ref<TPixmap> pixmap;
  const char* problem = nullptr;
  if (!JpegReadHeader(job)) {
    problem = job->cmyk ? "it is a CMYK image, which the engine does not read" : "damaged header";
  } else if (!limits.Fit(job->width, job->height)) {
    problem = "image too large";
  } else if (EntropyCodedBytes(data, size) < imageio::JpegScanBytesNeeded(job->width, job->height)) {
    // Refused before libjpeg allocates its buffers. (Read from a stream,
    // data holds at least the scan data this asks for.)
    problem = "image larger than its data";
  } else {
    pixmap = CreatePixmap(int(job->width), int(job->height), job->components == 1 ? PF_I8 : PF_RGB888);
    std::vector<JSAMPROW> rows(job->height);
    for (uint32_t y = 0; y < job->height; ++y) rows[y] = pixmap->PixelPtr(0, int(y));
    if (!JpegReadPixels(job, rows.data())) {
      problem = job->work.tooMuchWork ? "too many scans for its size" : "damaged image data";
      pixmap = nullptr;
    } else if (job->err.truncated) {
      problem = "file truncated";
      pixmap = nullptr;
    }
  }
  jpeg_destroy_decompress(&job->cinfo);
  std::string detail = job->err.text;
  const bool failed = job->src.failed;
  const std::string failure = job->src.failure;
  std::free(job);
  if (failed) {
    // A damaged archive entry is a damaged image, as when it is read whole.
    imageio::Warning("Failed to read image data: " + failure);
    return nullptr;
  }
  if (problem) return Fail(problem, detail.c_str());
  return pixmap;
}

std::vector<uint8_t> EncodeJPEG(const TPixmap* pixmap, int quality) {
  Ref<TPixmap> converted;
  const TPixmap* src = pixmap;
  if (pixmap->Format() != PF_I8 && pixmap->Format() != PF_RGB888)
    src = converted = pixmap->Convert(PF_RGB888);
  const int components = src->Format() == PF_I8 ? 1 : 3;
  std::vector<JSAMPROW> rows(size_t(src->Height()));
  for (int y = 0; y < src->Height(); ++y) rows[y] = const_cast<JSAMPROW>(src->PixelPtr(0, y));

  auto* job = static_cast<JpegWriteJob*>(std::calloc(1, sizeof(JpegWriteJob)));
  if (!job) return {};
  InitError(job->err, &job->cinfo.err);
  std::vector<uint8_t> out;
  if (JpegWriteImage(job, rows.data(), uint32_t(src->Width()), uint32_t(src->Height()), components,
                     quality < 1 ? 1 : quality > 100 ? 100 : quality))
    out.assign(job->out, job->out + job->size);
  else
    imageio::Warning(std::string("Failed to write JPEG image: ") + job->err.text);
  jpeg_destroy_compress(&job->cinfo);
  std::free(job->out);
  std::free(job);
  return out;
}

int SavePixmapJPEG(const TPixmap* pixmap, TStream* stream, int quality) {
  return imageio::SaveBytes(stream, EncodeJPEG(pixmap, quality));
}

int SavePixmapJPEG(const TPixmap* pixmap, const std::string& url, int quality) {
  return imageio::SaveBytes(url, EncodeJPEG(pixmap, quality));
}
