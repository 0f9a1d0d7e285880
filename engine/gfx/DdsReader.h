#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/ImageCodecs.h"

class TStream;

// Pixel layouts of DDS level data as the reader hands them out.
enum DDSFormat : int {
  DDS_DXT1 = 1,        // DXT1 blocks without alpha (8 bytes per 4 x 4 block)
  DDS_DXT1_ALPHA = 2,  // DXT1 blocks with one-bit alpha (the file's alpha flag)
  DDS_DXT3 = 3,        // DXT3 blocks (16 bytes)
  DDS_DXT5 = 4,        // DXT5 blocks (16 bytes)
  DDS_RGB = 5,         // R, G, B bytes, rows of width pixels, no padding
  DDS_RGBA = 6,        // R, G, B, A bytes, rows of width pixels, no padding
};

// One mip level of one face.
struct TDDSLevel {
  int width = 0, height = 0;
  std::vector<uint8_t> data;
};

// A DDS file read into memory, ready for upload: every face with its whole
// run of mip levels.
struct TDDSImage {
  DDSFormat format = DDS_RGBA;
  int width = 0, height = 0;  // level 0
  bool cubemap = false;       // six faces +X, -X, +Y, -Y, +Z, -Z
  int faces = 1;              // 1, or 6 for a cube map
  int levels = 1;             // levels per face (at least 1)
  std::vector<TDDSLevel> images;  // face by face, each face's levels from the largest

  const TDDSLevel& Level(int face, int level) const { return images[size_t(face) * levels + level]; }
  bool Compressed() const { return format != DDS_RGB && format != DDS_RGBA; }
};

// Reads a DDS file from bytes. Null for anything that is not a 2-D or cube
// DDS texture of DXT1 to DXT5 (DXT2 and DXT4 read as DXT3 and DXT5) or
// 24/32-bit RGB(A) data (wrong magic,
// volume textures, a 2-D height of 1, other codes, a missing cube face);
// Null and a warning for a damaged file (short header, a size below 1 or
// above 65536, cube faces that are not square, more mip levels than the size
// allows, channel masks that are not whole bytes, level data beyond the end
// of the file). A mip count of 0 means one level.
std::optional<TDDSImage> ParseDDS(const uint8_t* data, size_t size);
// The largest DDS image the reader takes by default: any size its header
// may state.
inline constexpr TImageLimits kDDSLimits{65536, int64_t(65536) * 65536};

// Reads the rest of a stream as a DDS file; Null as ParseDDS, and Null
// (without a warning of its own) for a size beyond limits, known from the
// header before any level data is read.
std::optional<TDDSImage> ReadDDS(TStream* stream, const TImageLimits& limits = kDDSLimits);
// Opens url, reads it as a DDS file and closes it; Null when it cannot be
// opened or read, or is larger than limits allow.
std::optional<TDDSImage> LoadDDS(const std::string& url, const TImageLimits& limits = kDDSLimits);
