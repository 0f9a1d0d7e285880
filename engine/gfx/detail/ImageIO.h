#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/Pixmap.h"

class TStream;
struct TImageLimits;

// Shared plumbing of the image readers and writers.
namespace imageio {

// Logs a warning of the image readers and writers through the engine log.
void Warning(const std::string& text);

// The largest file the image readers take in one piece.
constexpr int64_t kMaxImageFileBytes = int64_t(1) << 30;

// The image formats the readers tell apart by their first bytes. TGA has
// no signature: it is what is left when its header could be a TGA's; None
// is a file of no format the readers read.
enum class ImageKind { PNG, JPEG, BMP, TGA, None };
ImageKind KindOf(const uint8_t* data, size_t size);

// Reads an image file from a stream into bytes: its header first, then no
// more than the header says the image needs (for PNG, the chunks up to the
// end of the image data, as much of it as an image of that size can take;
// chunks the reader has no use for are skipped). A JPEG is read up to its
// first scan and as much of its scan data as shows that the image is no
// larger than its data (segments the reader has no use for skipped); more
// then tells how many bytes the decoder may still take from the stream as
// it decodes (0: bytes hold the whole file). A header the readers would
// refuse (a size beyond limits, an unknown type) ends the read, so that the
// reader refuses it from what was read. False (with a warning) when the
// image needs more than kMaxImageFileBytes or the stream raises an error.
bool ReadImage(TStream* stream, std::vector<uint8_t>& bytes, const TImageLimits& limits, uint64_t& more);

// The bytes of scan data a JPEG image of this size must have at least (a
// size far beyond what its data could hold is a lie, refused before any
// pixels are allocated). The JPEG reader's bounds are all in JpegCodec.cpp.
uint64_t JpegScanBytesNeeded(uint64_t width, uint64_t height);

// Decodes a JPEG whose first size bytes are in data and whose rest, when
// rest is not Null, follows in that stream: up to more bytes of it are taken
// as the decoder asks for them (a file longer than that reads as truncated).
// Null and a warning as LoadPixmapJPEG, and "Failed to read image data: ..."
// when the stream raises an error.
Ref<TPixmap> LoadPixmapJPEG(const uint8_t* data, size_t size, TStream* rest, uint64_t more, const TImageLimits& limits);

// Writes bytes to a stream in one piece; false when it could not write them all.
bool WriteAll(TStream* stream, const std::vector<uint8_t>& bytes);

// The writers' common ending: 1 when an encoded file (empty: the encoder
// failed) went whole into the stream, else 0.
int SaveBytes(TStream* stream, const std::vector<uint8_t>& bytes);
// The same to a url, whole or not at all (WriteWholeFile); 0, with nothing
// made and an old file left as it was, when the bytes are empty or the file
// cannot be written whole (a missing folder, a full disk).
int SaveBytes(const std::string& url, const std::vector<uint8_t>& bytes);

}  // namespace imageio
