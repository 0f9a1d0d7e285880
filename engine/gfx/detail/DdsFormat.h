#pragma once
#include <cstdint>

// DirectDraw Surface constants shared by the DDS reader and writer.
namespace dds {

constexpr uint32_t MAGIC_DDS = 0x20534444;  // "DDS " in file order
constexpr int kHeadBytes = 128;              // magic + 124-byte header

constexpr uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8,
                   DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000,
                   DDSD_LINEARSIZE = 0x80000, DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
                   DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_CUBEMAP_POSITIVEX = 0x400,
                   DDSCAPS2_CUBEMAP_NEGATIVEX = 0x800, DDSCAPS2_CUBEMAP_POSITIVEY = 0x1000,
                   DDSCAPS2_CUBEMAP_NEGATIVEY = 0x2000, DDSCAPS2_CUBEMAP_POSITIVEZ = 0x4000,
                   DDSCAPS2_CUBEMAP_NEGATIVEZ = 0x8000, DDSCAPS2_VOLUME = 0x200000;

// Header field offsets from the start of the file.
enum Offset : int {
  kSize = 4, kFlags = 8, kHeight = 12, kWidth = 16, kPitchOrLinearSize = 20, kDepth = 24,
  kMipMapCount = 28, kPfSize = 76, kPfFlags = 80, kPfFourCC = 84, kPfBitCount = 88,
  kPfRMask = 92, kPfGMask = 96, kPfBMask = 100, kPfAMask = 104, kCaps1 = 108, kCaps2 = 112,
};

}  // namespace dds
