#include "gfx/DdsReader.h"

#include <algorithm>
#include <bit>

#include "core/ByteOrder.h"
#include "core/Stream.h"
#include "core/StreamError.h"
#include "gfx/detail/DdsFormat.h"
#include "gfx/detail/ImageIO.h"

using namespace dds;

namespace {

constexpr uint32_t kDXT1 = 0x31545844, kDXT2 = 0x32545844, kDXT3 = 0x33545844, kDXT4 = 0x34545844,
                   kDXT5 = 0x35545844;
constexpr uint32_t kMaxSide = 65536;

// Where each output channel sits in an uncompressed pixel: a byte index, or
// -1 for none.
struct Layout {
  int bytes = 0;
  int channel[4] = {-1, -1, -1, -1};  // R, G, B, A
};

// The byte that a mask selects, or -1 when the mask is not one whole byte
// inside the pixel.
int MaskByte(uint32_t mask, int bytes) {
  for (int b = 0; b < bytes; ++b)
    if (mask == 0xFFu << (8 * b)) return b;
  return -1;
}

std::optional<Layout> UncompressedLayout(const uint8_t* head, bool alpha) {
  const uint32_t bits = Le32(head + kPfBitCount);
  const uint32_t masks[4] = {Le32(head + kPfRMask), Le32(head + kPfGMask), Le32(head + kPfBMask),
                             Le32(head + kPfAMask)};
  Layout l;
  if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) {
    // No masks declared: the bytes run R, G, B(, A).
    l.bytes = alpha ? 4 : 3;
    if (bits != 0 && bits != uint32_t(l.bytes * 8)) return std::nullopt;
    for (int c = 0; c < l.bytes; ++c) l.channel[c] = c;
    return l;
  }
  if (bits != 24 && bits != 32) return std::nullopt;
  l.bytes = int(bits / 8);
  bool used[4] = {false, false, false, false};
  for (int c = 0; c < (alpha ? 4 : 3); ++c) {
    const int b = MaskByte(masks[c], l.bytes);
    if (b < 0 || used[b]) return std::nullopt;
    used[b] = true;
    l.channel[c] = b;
  }
  return l;
}

std::optional<TDDSImage> Fail(const std::string& why) {
  imageio::Warning("Invalid DDS file: " + why);
  return std::nullopt;
}

// What a DDS header says: the image without its levels, and how its level
// data is laid out.
struct Header {
  TDDSImage img;
  bool compressed = false;
  int block = 0;  // bytes per 4 x 4 block of compressed data
  Layout layout;  // of uncompressed data
};

// The header of a DDS file; Null (with ParseDDS's warnings) when it is not
// one ParseDDS reads.
std::optional<Header> ParseHeader(const uint8_t* data, size_t size) {
  if (size < 4 || Le32(data) != MAGIC_DDS) return std::nullopt;
  if (size < size_t(kHeadBytes)) {
    Fail("header truncated");
    return std::nullopt;
  }
  const uint8_t* head = data;
  const uint32_t pfFlags = Le32(head + kPfFlags), caps1 = Le32(head + kCaps1),
                 caps2 = Le32(head + kCaps2);
  const bool compressed = pfFlags & DDPF_FOURCC, alpha = pfFlags & DDPF_ALPHAPIXELS;
  const uint32_t width = Le32(head + kWidth), height = Le32(head + kHeight);
  auto fail = [](const std::string& why) -> std::optional<Header> {
    Fail(why);
    return std::nullopt;
  };
  if (width < 1 || height < 1) return fail("width or height below 1");
  if (width > kMaxSide || height > kMaxSide) return fail("width or height too large");

  Header h;
  TDDSImage& img = h.img;
  h.compressed = compressed;
  img.width = int(width);
  img.height = int(height);
  img.cubemap = (caps1 & DDSCAPS_COMPLEX) && (caps2 & DDSCAPS2_CUBEMAP);
  img.faces = img.cubemap ? 6 : 1;
  if (caps2 & DDSCAPS2_VOLUME) return std::nullopt;
  // GL refuses cube faces that are not square, and would leave an error behind.
  if (img.cubemap && width != height) return fail("cube map faces are not square");
  // One-dimensional textures are not supported.
  if (!img.cubemap && height == 1) return std::nullopt;

  if (compressed) {
    switch (Le32(head + kPfFourCC)) {
      case kDXT1: img.format = alpha ? DDS_DXT1_ALPHA : DDS_DXT1; h.block = 8; break;
      // DXT2 and DXT4 hold the same blocks as DXT3 and DXT5 (the engine's
      // writer stores them unpremultiplied); GL knows only the latter.
      case kDXT2:
      case kDXT3: img.format = DDS_DXT3; h.block = 16; break;
      case kDXT4:
      case kDXT5: img.format = DDS_DXT5; h.block = 16; break;
      default: return std::nullopt;
    }
  } else {
    auto l = UncompressedLayout(head, alpha);
    if (!l) return fail("unsupported channel masks");
    h.layout = *l;
    img.format = alpha ? DDS_RGBA : DDS_RGB;
  }

  const uint32_t count = Le32(head + kMipMapCount);
  const uint32_t maxLevels = uint32_t(std::bit_width(std::max(width, height)));
  if (count > maxLevels) return fail("more mip levels than the size allows");
  img.levels = count == 0 ? 1 : int(count);

  static const uint32_t faceBits[6] = {DDSCAPS2_CUBEMAP_POSITIVEX, DDSCAPS2_CUBEMAP_NEGATIVEX,
                                       DDSCAPS2_CUBEMAP_POSITIVEY, DDSCAPS2_CUBEMAP_NEGATIVEY,
                                       DDSCAPS2_CUBEMAP_POSITIVEZ, DDSCAPS2_CUBEMAP_NEGATIVEZ};
  if (img.cubemap)
    for (uint32_t bit : faceBits)
      if (!(caps2 & bit)) return std::nullopt;
  return h;
}

// Bytes of one level of w x h pixels in the file.
uint64_t LevelBytes(const Header& h, uint32_t w, uint32_t hgt) {
  return h.compressed ? uint64_t((w + 3) / 4) * ((hgt + 3) / 4) * uint64_t(h.block)
                      : uint64_t(w) * hgt * uint64_t(h.layout.bytes);
}

// Bytes of level data the header asks for: every level of every face.
uint64_t DataBytes(const Header& h) {
  uint64_t total = 0;
  for (int f = 0; f < h.img.faces; ++f) {
    uint32_t w = uint32_t(h.img.width), hgt = uint32_t(h.img.height);
    for (int l = 0; l < h.img.levels; ++l) {
      total += LevelBytes(h, w, hgt);
      w = std::max(1u, w / 2);
      hgt = std::max(1u, hgt / 2);
    }
  }
  return total;
}

// Appends up to count bytes of the stream to bytes, growing with what
// arrives; false (with a warning) when the stream raises an error.
bool ReadUpTo(TStream* stream, uint64_t count, std::vector<uint8_t>& bytes) {
  try {
    uint8_t chunk[65536];
    while (count > 0) {
      const int64_t n = stream->Read(chunk, int64_t(std::min<uint64_t>(count, sizeof chunk)));
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
      count -= uint64_t(n);
    }
  } catch (const TStreamException& e) {
    imageio::Warning(std::string("Failed to read image data: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace

std::optional<TDDSImage> ParseDDS(const uint8_t* data, size_t size) {
  std::optional<Header> header = ParseHeader(data, size);
  if (!header) return std::nullopt;
  const Header& hd = *header;
  TDDSImage img = hd.img;
  const uint8_t* body = data + kHeadBytes;
  const size_t available = size - kHeadBytes;
  size_t offset = 0;
  const int outBytes = img.format == DDS_RGBA ? 4 : 3;
  img.images.reserve(size_t(img.faces) * img.levels);
  for (int f = 0; f < img.faces; ++f) {
    uint32_t w = uint32_t(img.width), h = uint32_t(img.height);
    for (int l = 0; l < img.levels; ++l) {
      const uint64_t n = LevelBytes(hd, w, h);
      if (n > available - offset) return Fail("level data beyond the end of the file");
      TDDSLevel level;
      level.width = int(w);
      level.height = int(h);
      const uint8_t* src = body + offset;
      if (hd.compressed) {
        level.data.assign(src, src + n);
      } else {
        const size_t pixels = size_t(w) * h;
        level.data.resize(pixels * outBytes);
        uint8_t* dst = level.data.data();
        for (size_t i = 0; i < pixels; ++i, src += hd.layout.bytes, dst += outBytes)
          for (int c = 0; c < outBytes; ++c) dst[c] = src[hd.layout.channel[c]];
      }
      img.images.push_back(std::move(level));
      offset += size_t(n);
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
    }
  }
  return img;
}

std::optional<TDDSImage> ReadDDS(TStream* stream, const TImageLimits& limits) {
  // Only what the header asks for is read: an archive entry can go on for
  // gigabytes past it.
  std::vector<uint8_t> bytes;
  if (!ReadUpTo(stream, kHeadBytes, bytes)) return std::nullopt;
  std::optional<Header> header = ParseHeader(bytes.data(), bytes.size());
  if (!header || !limits.Fit(header->img.width, header->img.height)) return std::nullopt;
  const uint64_t need = DataBytes(*header);
  if (need > uint64_t(imageio::kMaxImageFileBytes - kHeadBytes)) {
    imageio::Warning("Image file too large to read");
    return std::nullopt;
  }
  if (!ReadUpTo(stream, need, bytes)) return std::nullopt;
  return ParseDDS(bytes.data(), bytes.size());
}

std::optional<TDDSImage> LoadDDS(const std::string& url, const TImageLimits& limits) {
  Ref<TStream> stream(ReadStream(url));
  if (!stream) return std::nullopt;
  auto img = ReadDDS(stream, limits);
  stream->Close();
  return img;
}
