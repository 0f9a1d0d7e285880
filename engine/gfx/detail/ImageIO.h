#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class TStream;

// Shared plumbing of the image readers and writers.
namespace imageio {

// Logs a warning of the image readers and writers through the engine log.
void Warning(const std::string& text);

// The largest file the image readers take in one piece.
constexpr int64_t kMaxImageFileBytes = int64_t(1) << 30;

// Reads the rest of a stream into bytes; false (with a warning) when the
// stream is larger than kMaxImageFileBytes or raises a stream error.
bool ReadAll(TStream* stream, std::vector<uint8_t>& bytes);

// Writes bytes to a stream in one piece; false when it could not write them all.
bool WriteAll(TStream* stream, const std::vector<uint8_t>& bytes);

// The writers' common ending: 1 when an encoded file (empty: the encoder
// failed) went whole into the stream, else 0.
int SaveBytes(TStream* stream, const std::vector<uint8_t>& bytes);
// The same to a url opened with WriteStream and closed afterwards; 0 (and
// nothing created) when the bytes are empty or the url cannot be opened.
int SaveBytes(const std::string& url, const std::vector<uint8_t>& bytes);

}  // namespace imageio
