#include "gfx/detail/ImageIO.h"

#include <algorithm>

#include "core/AppLog.h"
#include "core/ByteOrder.h"
#include "core/FileStream.h"
#include "core/Stream.h"
#include "core/StreamError.h"
#include "gfx/ImageCodecs.h"

namespace imageio {

void Warning(const std::string& text) { AppLog(text, APPLOG_WARNING); }

namespace {

// What an image reader takes of a stream: the bytes it keeps, read as they
// are asked for, and the stretches it has no use for, skipped.
class Taker {
public:
  Taker(TStream* stream, std::vector<uint8_t>& out) : stream_(stream), out_(out) {}

  // Makes out hold at least n bytes; false when the stream ends first (out
  // then holds all there was) or n is more than an image file may take.
  bool Fill(uint64_t n) {
    // Memory grows with the bytes that arrive, never with the claim, since
    // a header (or an archive entry's size) can claim far more than it holds:
    // the room read into is never larger than what has arrived so far (or a
    // first small piece), so a short file costs what it holds, and a long
    // one is read in pieces that double as it goes on.
    const uint64_t want = std::min<uint64_t>(n, uint64_t(kMaxImageFileBytes) + 1);
    size_t have = out_.size();
    while (have < want && !ended_) {
      if (out_.size() == have)
        out_.resize(have + size_t(std::min<uint64_t>(want - have, std::max<size_t>(have, kFirstPiece))));
      const int64_t got = stream_->Read(out_.data() + have, int64_t(out_.size() - have));
      ended_ = got <= 0;
      have += size_t(std::max<int64_t>(got, 0));
    }
    out_.resize(have);
    if (have > uint64_t(kMaxImageFileBytes)) tooLarge = true;
    return have >= n && !tooLarge;
  }

  // Leaves the bytes from..from + length of the file out of out: what was
  // read of them already is dropped, the rest skipped in the stream.
  void Drop(size_t from, uint64_t length) {
    if (out_.size() - from >= length) {
      out_.erase(out_.begin() + std::ptrdiff_t(from), out_.begin() + std::ptrdiff_t(from + length));
      return;
    }
    uint64_t skip = length - (out_.size() - from);
    out_.resize(from);
    const int64_t pos = stream_->Pos(), size = stream_->Size();
    if (pos >= 0 && size >= 0) {
      // Past the end there is nothing to read.
      const int64_t target = int64_t(std::min<uint64_t>(uint64_t(pos) + skip, uint64_t(size)));
      ended_ = target == size || stream_->Seek(target) != target;
      return;
    }
    uint8_t sink[4096];
    while (skip > 0 && !ended_) {
      const int64_t got = stream_->Read(sink, int64_t(std::min<uint64_t>(skip, sizeof sink)));
      ended_ = got <= 0;
      skip -= uint64_t(std::max<int64_t>(got, 0));
    }
  }

  bool tooLarge = false;  // the image needs more than kMaxImageFileBytes
  uint64_t more = 0;       // what the decoder may still take from the stream itself

private:
  static constexpr size_t kFirstPiece = 4096;
  TStream* stream_;
  std::vector<uint8_t>& out_;
  bool ended_ = false;
};

// PNG: the chunks up to the end of the image data and the one after it
// (IEND), without the ancillary ones the reader skips anyway; no more image
// data than an image of its size can take.
void TakePNG(Taker& t, std::vector<uint8_t>& out, const TImageLimits& limits) {
  size_t pos = 8;
  bool inData = false;
  uint64_t dataLeft = 0;
  while (t.Fill(pos + 8)) {
    const uint64_t length = Be32(&out[pos]), end = pos + 12 + length;
    char type[4];  // a copy: filling may move out's bytes
    std::memcpy(type, &out[pos + 4], 4);
    const bool data = std::memcmp(type, "IDAT", 4) == 0;
    if (inData && !data) {
      // The image data is over; the chunk after it closes the file.
      t.Fill(std::min<uint64_t>(end, pos + 12));
      return;
    }
    if (pos == 8) {
      // IHDR comes first; the reader refuses anything else, or a size beyond
      // the limits, from this alone.
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13 || !t.Fill(end)) return;
      const uint64_t width = Be32(&out[pos + 8]), height = Be32(&out[pos + 12]);
      if (!limits.Fit(int64_t(width), int64_t(height))) return;
      const int depth = out[pos + 16], colourType = out[pos + 17], interlace = out[pos + 18];
      const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
      // The rows as stored (interlacing adds a filter byte and a part byte
      // per pass row), and deflate's worst expansion of them, generously.
      const uint64_t rows = height * (1 + (width * uint64_t(channels * depth) + 7) / 8) +
                            (interlace ? 4 * height + 64 : 0);
      dataLeft = 2 * rows + 65536;
      pos = size_t(end);
      continue;
    }
    const bool keep = (type[0] & 0x20) == 0 || std::memcmp(type, "tRNS", 4) == 0;
    if (!keep) {
      t.Drop(pos, 12 + length);
      continue;
    }
    if (data) {
      inData = true;
      if (length >= dataLeft) {
        t.Fill(pos + 8 + dataLeft);
        return;
      }
      dataLeft -= length;
    }
    if (!t.Fill(end) || std::memcmp(type, "IEND", 4) == 0) return;
    pos = size_t(end);
  }
}

// JPEG: the segments up to the first scan, without the application
// segments and comments the reader has no use for (JFIF's APP0 and Adobe's
// APP14, which tell the colour space, stay), and of the scan data just
// enough to show that the image is not larger than its data can make (the
// reader's own test): the rest is for the decoder to take from the stream
// as it decodes, up to more bytes, so that nothing after the image (nor
// junk where its end should be) is held. A file that ends before that is
// read whole; a frame beyond the limits ends the read at its first scan
// header, which is all the reader needs to refuse it.
void TakeJPEG(Taker& t, std::vector<uint8_t>& out, const TImageLimits& limits) {
  // Bytes of entropy-coded data an 8 x 8 block of one component can take,
  // with every refinement scan and stuffed byte: generously above the worst
  // baseline coding (about 420 bytes).
  constexpr uint64_t kBlockBytes = 1024;
  constexpr uint64_t kSegments = 65536;  // tables and markers between scans
  constexpr size_t kMaxFill = 65536;  // bytes between segments before we give up
  size_t pos = 2, fill = 0;
  uint64_t dataLeft = 0, need = 0, entropy = 0;
  bool fits = false;
  while (t.Fill(pos + 2)) {
    const uint8_t marker = out[pos + 1];
    if (out[pos] != 0xFF || marker == 0xFF) {
      // Fill bytes, or garbage the reader skips too.
      if (++fill > kMaxFill) return;
      ++pos;
      continue;
    }
    if (marker == 0xD9) return;  // end of image
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;  // markers without a length
      continue;
    }
    if (!t.Fill(pos + 4)) return;
    const uint64_t length = Be16(&out[pos + 2]), end = pos + 2 + length;
    if (length < 2) return;
    if ((marker >= 0xE1 && marker <= 0xED) || marker == 0xEF || marker == 0xFE) {
      t.Drop(pos, 2 + length);
      continue;
    }
    if (!t.Fill(end)) return;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8) {
      const uint64_t height = Be16(&out[pos + 5]), width = Be16(&out[pos + 7]), components = out[pos + 9];
      fits = limits.Fit(int64_t(width), int64_t(height));
      dataLeft = components * (width / 8 + 5) * (height / 8 + 5) * kBlockBytes;
      need = JpegScanBytesNeeded(width, height);
    }
    pos = size_t(end);
    if (marker != 0xDA) continue;
    if (!fits) return;
    // The scan's data runs to the next marker other than a restart; a
    // stuffed 0xFF 0x00 belongs to the data.
    const size_t start = pos;
    for (;;) {
      while (pos + 1 < out.size() &&
             !(out[pos] == 0xFF && out[pos + 1] != 0x00 && !(out[pos + 1] >= 0xD0 && out[pos + 1] <= 0xD7)))
        ++pos;
      if (pos + 1 < out.size()) break;
      const uint64_t held = out.size() - start;
      if (entropy + held >= need) {
        t.more = dataLeft > held ? dataLeft - held + kSegments : kSegments;
        return;
      }
      const size_t before = out.size();
      if (dataLeft <= held) return;
      t.Fill(before + std::min<uint64_t>(dataLeft - held, 4096));
      if (out.size() == before) return;
    }
    entropy += pos - start;
    dataLeft -= std::min<uint64_t>(dataLeft, pos - start);
  }
}

// TGA: the header, the identification and colour map, and the pixels. Raw
// pixels are exactly what the header says; run-length packets are walked as
// they arrive, so that no more is read than the packets that make up the
// image (and one piece beyond them), whatever follows.
void TakeTGA(Taker& t, std::vector<uint8_t>& out, const TImageLimits& limits) {
  if (!t.Fill(18)) return;
  const int type = out[2], width = Le16(&out[12]), height = Le16(&out[14]), bpp = out[16] / 8;
  if (!(type == 2 || type == 3 || type == 10 || type == 11) || bpp == 0 || !limits.Fit(width, height)) return;
  const uint64_t map = out[1] ? uint64_t(Le16(&out[5])) * ((out[7] + 7) / 8) : 0;
  const uint64_t start = 18 + out[0] + map, pixels = uint64_t(width) * uint64_t(height);
  if (type == 2 || type == 3) {
    t.Fill(start + pixels * uint64_t(bpp));
    return;
  }
  constexpr uint64_t kPiece = 65536;  // well above the longest packet (1 + 128 x 4 bytes)
  const uint64_t longest = 1 + 128 * uint64_t(bpp), worst = start + pixels * uint64_t(bpp + 1);
  uint64_t pos = start, done = 0;
  while (done < pixels) {
    if (out.size() < pos + longest) t.Fill(std::min(worst, pos + kPiece));
    if (pos >= out.size()) return;  // the file ends, or is too large to read
    const int head = out[pos];
    const uint64_t count = uint64_t(head & 127) + 1;
    pos += 1 + (head & 128 ? uint64_t(bpp) : count * uint64_t(bpp));
    done += count;
  }
}

// BMP: the headers, masks and palette, and the rows where the header puts
// them. A gap between the palette and the rows is skipped, not kept: the
// bytes handed to the reader have the rows right after the palette, their
// offset field saying so.
void TakeBMP(Taker& t, std::vector<uint8_t>& out, const TImageLimits& limits) {
  if (!t.Fill(54)) return;
  // The longest header there is takes 124 bytes.
  const uint64_t infoSize = Le32(&out[14]);
  if (infoSize > 124 || !t.Fill(14 + infoSize)) return;
  const int64_t width = int32_t(Le32(&out[18])), rawHeight = int32_t(Le32(&out[22]));
  const int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
  const int bits = Le16(&out[28]);
  if (!limits.Fit(width, height) || bits < 1 || bits > 32) return;
  const uint64_t masks = 14 + infoSize + 16, palette = 14 + infoSize + (bits <= 8 ? 4u << bits : 0);
  const uint64_t head = std::max(masks, palette), offset = Le32(&out[10]);
  const uint64_t rows = (uint64_t(width) * uint64_t(bits) + 31) / 32 * 4 * uint64_t(height);
  if (offset > head) {
    if (!t.Fill(head)) return;
    t.Drop(size_t(head), offset - head);
    Put32(&out[10], uint32_t(head));
    t.Fill(head + rows);
    return;
  }
  t.Fill(std::max(head, offset + rows));
}

}  // namespace

ImageKind KindOf(const uint8_t* data, size_t size) {
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(data, png, 8) == 0) return ImageKind::PNG;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageKind::JPEG;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return ImageKind::BMP;
  // A file without a signature is a TGA only when its header is one a TGA
  // could have: a colour map type and an image type TGA defines, a colour
  // map wherever the image type indexes one, and (for an image with pixels)
  // a pixel depth TGA defines. Text, GIF, WebP, DDS, an icon or a cursor
  // (whose header reads as a colour-mapped or true-colour image with neither
  // map nor depth) and the like are of no format the readers read, not
  // damaged TGAs.
  if (size < 3 || data[1] > 1) return ImageKind::None;
  const int map = data[1], type = data[2];
  const bool mapped = type == 1 || type == 9 || type == 32 || type == 33;
  const bool direct = type == 2 || type == 3 || type == 10 || type == 11;
  if (!(type == 0 || mapped || direct) || (mapped && map != 1)) return ImageKind::None;
  if (type != 0 && size > 16) {
    const int bits = data[16];
    if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return ImageKind::None;
  }
  return ImageKind::TGA;
}

bool ReadImage(TStream* stream, std::vector<uint8_t>& bytes, const TImageLimits& limits, uint64_t& more) {
  bytes.clear();
  more = 0;
  try {
    Taker t(stream, bytes);
    t.Fill(8);
    switch (KindOf(bytes.data(), bytes.size())) {
      case ImageKind::PNG: TakePNG(t, bytes, limits); break;
      case ImageKind::JPEG: TakeJPEG(t, bytes, limits); break;
      case ImageKind::BMP: TakeBMP(t, bytes, limits); break;
      case ImageKind::TGA: TakeTGA(t, bytes, limits); break;
      case ImageKind::None: break;
    }
    if (t.tooLarge) {
      Warning("Image file too large to read");
      bytes.clear();
      return false;
    }
    more = t.more;
  } catch (const TStreamException& e) {
    // A damaged archive entry is a damaged image, not the end of the program.
    Warning(std::string("Failed to read image data: ") + e.what());
    bytes.clear();
    return false;
  }
  return true;
}

bool WriteAll(TStream* stream, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int64_t n = stream->Write(bytes.data() + done, int64_t(bytes.size() - done));
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

int SaveBytes(TStream* stream, const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && WriteAll(stream, bytes) ? 1 : 0;
}

int SaveBytes(const std::string& url, const std::vector<uint8_t>& bytes) { return WriteWholeFile(url, bytes); }

}  // namespace imageio
