/*
 * Encodes a pixel map as a complete DDS file in memory and hands the bytes to imageio for saving.
 * EncodeDDS works on an RGBA copy: it first adds up the sizes of the mip levels, so that the file
 * buffer is allocated once, then fills in the header and writes the levels from the largest down,
 * halving the copy between them. Both save functions go through it. The colour helpers stand apart
 * from that path, while MakeFourCC supplies the header's compression code.
 */
#include "gfx/DdsWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/ByteOrder.h"
#include "gfx/Pixmap.h"
#include "gfx/detail/DdsFormat.h"
#include "gfx/detail/Dxt.h"
#include "gfx/detail/ImageIO.h"

using namespace dds;

int ColorHighest(uint32_t argb) {
  return std::max({int(argb >> 16 & 255), int(argb >> 8 & 255), int(argb & 255)});
}

int ColorTotal(uint32_t argb) { return int(argb >> 16 & 255) + int(argb >> 8 & 255) + int(argb & 255); }

int Color565(uint32_t argb) {
  // trunc(c * n / 255 + 0.5) with exact integers: c * n / 255 never lies
  // exactly half-way between two integers, so this matches the float form.
  const int r = int(argb >> 16 & 255), g = int(argb >> 8 & 255), b = int(argb & 255);
  // Numerator and divisor are doubled, so adding 255 before dividing by 510 rounds to nearest: a
  // red of 128 gives 8191 / 510 = 16.
  return (r * 62 + 255) / 510 << 11 | (g * 126 + 255) / 510 << 5 | (b * 62 + 255) / 510;
}

uint32_t MakeFourCC(const std::string& c0, const std::string& c1, const std::string& c2,
                    const std::string& c3) {
  // An empty string counts as 0. The uint8_t cast keeps a character above 127 from sign-extending
  // into the other bytes.
  auto code = [](const std::string& s) { return s.empty() ? 0u : uint32_t(uint8_t(s[0])); };
  return code(c0) + code(c1) * 256u + code(c2) * 65536u + code(c3) * 16777216u;
}

std::vector<uint8_t> EncodeDDS(const TPixmap* pixmap, int format, int mipmaps) {
  if (format == -1) format = pixmap->Format() == PF_RGBA8888 ? 5 : 1;
  const bool compressed = format >= 1 && format <= 5;
  if (!compressed) format = 0;

  Ref<TPixmap> color = pixmap->Format() == PF_RGBA8888 ? pixmap->Copy() : pixmap->Convert(PF_RGBA8888);
  int w = color->Width(), h = color->Height();
  Ref<TPixmap> alpha;
  if (compressed && format != 1) {
    // The alpha blocks read a grey copy of the alpha channel, so that it is
    // resized for the mip levels exactly like the colours.
    alpha = CreatePixmap(w, h, PF_RGB888);
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = color->PixelPtr(0, y);
      uint8_t* d = alpha->PixelPtr(0, y);
      for (int x = 0; x < w; ++x, s += 4, d += 3) d[0] = d[1] = d[2] = s[3];
    }
  }

  // The bit width of the longer side counts the levels down to 1: 256 x 64 gives 9. The 1 in the
  // list keeps an empty pixel map at one level.
  const int levels = mipmaps ? int(std::bit_width(unsigned(std::max({w, h, 1})))) : 1;

  // Level sizes, from the real size of each level.
  std::vector<size_t> sizes;
  size_t total = 0;
  // These halvings must match the ones made while writing, because sizes[l] moves the write
  // offset: 5 x 3 is followed by 2 x 1 and 1 x 1.
  for (int l = 0, lw = w, lh = h; l < levels; ++l) {
    const size_t n = compressed ? dxt::LevelBytes(format, lw, lh) : size_t(lw) * 3 * lh;
    sizes.push_back(n);
    total += n;
    lw = std::max(1, lw / 2);
    lh = std::max(1, lh / 2);
  }

  std::vector<uint8_t> file(kHeadBytes + total, 0);
  uint8_t* head = file.data();
  Put32(head, MAGIC_DDS);
  Put32(head + kSize, 124);
  uint32_t flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  flags |= compressed ? DDSD_LINEARSIZE : DDSD_PITCH;
  if (levels > 1) flags |= DDSD_MIPMAPCOUNT;
  Put32(head + kFlags, flags);
  // The real size: the levels below are made from it, and a reader rebuilds
  // the block padding itself.
  Put32(head + kHeight, uint32_t(h));
  Put32(head + kWidth, uint32_t(w));
  // Bytes of the whole first level when compressed, of one unpadded row otherwise, as the flag
  // chosen above announces.
  Put32(head + kPitchOrLinearSize, compressed ? uint32_t(sizes[0]) : uint32_t(w * 3));
  Put32(head + kMipMapCount, mipmaps ? uint32_t(levels) : 0);
  Put32(head + kPfSize, 32);
  Put32(head + kPfFlags, compressed ? DDPF_FOURCC : DDPF_RGB);
  if (compressed) Put32(head + kPfFourCC, MakeFourCC("D", "X", "T", std::string(1, char('0' + format))));
  Put32(head + kPfBitCount, compressed ? 0 : 24);
  // Red in bits 16 to 23 is the third byte of a pixel, which matches the B, G, R rows written
  // below.
  Put32(head + kPfRMask, 0x00FF0000);
  Put32(head + kPfGMask, 0x0000FF00);
  Put32(head + kPfBMask, 0x000000FF);
  Put32(head + kPfAMask, 0xFF000000);
  uint32_t caps = DDSCAPS_TEXTURE;
  if (levels > 1) caps |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
  Put32(head + kCaps1, caps);

  size_t offset = kHeadBytes;
  for (int l = 0; l < levels; ++l) {
    if (l > 0) {
      const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
      color = color->Resize(nw, nh);
      if (alpha) alpha = alpha->Resize(nw, nh);
      w = nw;
      h = nh;
    }
    uint8_t* out = file.data() + offset;
    if (compressed) {
      dxt::CompressLevel(*color, alpha.Get(), format, out);
    } else {
      for (int y = 0; y < h; ++y)
        ConvertPixels(color->PixelPtr(0, y), PF_RGBA8888, out + size_t(y) * w * 3, PF_BGR888, w);
    }
    offset += sizes[l];
  }
  return file;
}

int SavePixmapDDS(const TPixmap* pixmap, TStream* stream, int format, int mipmaps) {
  return imageio::SaveBytes(stream, EncodeDDS(pixmap, format, mipmaps));
}

int SavePixmapDDS(const TPixmap* pixmap, const std::string& url, int format, int mipmaps) {
  return imageio::SaveBytes(url, EncodeDDS(pixmap, format, mipmaps));
}
