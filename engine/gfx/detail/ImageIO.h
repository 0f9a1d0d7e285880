#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class TStream;
struct TImageLimits;

// Shared plumbing of the image readers and writers.
namespace imageio {

// Logs a warning of the image readers and writers through the engine log.
void Warning(const std::string& text);

// The largest file the image readers take in one piece.
constexpr int64_t kMaxImageFileBytes = int64_t(1) << 30;

// The image formats the readers tell apart by their first bytes; TGA has no
// signature and is what is left.
enum class ImageKind { PNG, JPEG, BMP, TGA };
ImageKind KindOf(const uint8_t* data, size_t size);

// Reads an image file from a stream into bytes: its header first, then no
// more than the header says the image needs (for PNG and JPEG, the chunks
// and segments up to the end of the image data, as much of it as an image
// of that size can take; chunks and segments the readers have no use for
// are skipped). A header the readers would refuse (a size beyond limits, an
// unknown type) ends the read, so that the reader refuses it from what was
// read. False (with a warning) when the image needs more than
// kMaxImageFileBytes or the stream raises an error.
bool ReadImage(TStream* stream, std::vector<uint8_t>& bytes, const TImageLimits& limits);

// Writes bytes to a stream in one piece; false when it could not write them all.
bool WriteAll(TStream* stream, const std::vector<uint8_t>& bytes);

// The writers' common ending: 1 when an encoded file (empty: the encoder
// failed) went whole into the stream, else 0.
int SaveBytes(TStream* stream, const std::vector<uint8_t>& bytes);
// The same to a url opened with WriteStream and closed afterwards; 0 (and
// nothing created) when the bytes are empty or the url cannot be opened.
int SaveBytes(const std::string& url, const std::vector<uint8_t>& bytes);

}  // namespace imageio
