#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TPixmap;
class TStream;

// Saves a pixel map as a DDS file at url. format 1 to 5 compresses with the
// engine's DXT1 to DXT5 compressor; -1 picks DXT5 for a PF_RGBA8888 pixel map
// and DXT1 otherwise; any other value writes uncompressed 24-bit B, G, R.
// mipmaps not 0 adds the full mip chain, each level a bilinear half of the
// one before. Returns 1 when written, 0 when it cannot be written whole
// (ImageCodecs.h).
int SavePixmapDDS(const TPixmap* pixmap, const std::string& url, int format = -1, int mipmaps = 1);
// The same into an open stream; 0 when the stream takes fewer bytes.
int SavePixmapDDS(const TPixmap* pixmap, TStream* stream, int format = -1, int mipmaps = 1);
// The bytes of the DDS file SavePixmapDDS writes.
std::vector<uint8_t> EncodeDDS(const TPixmap* pixmap, int format = -1, int mipmaps = 1);

// The largest of the red, green and blue bytes of an ARGB colour.
int ColorHighest(uint32_t argb);
// red + green + blue of an ARGB colour (0 to 765).
int ColorTotal(uint32_t argb);
// An ARGB colour as 5:6:5 with red in the top bits, each channel rounded to nearest.
int Color565(uint32_t argb);
// A four-character code: c0 in the low byte.
uint32_t MakeFourCC(const std::string& c0, const std::string& c1, const std::string& c2,
                    const std::string& c3);
