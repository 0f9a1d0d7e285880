#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Shared pieces of the format writers: small value types, a little-endian
// byte builder, the one number-to-text rule of the text formats, and saving.
// Every writer is a pure function of its input, so the same input always
// gives the same bytes.
namespace assetgen {

using Float2 = std::array<float, 2>;
using Float3 = std::array<float, 3>;
using Float4 = std::array<float, 4>;
using Byte4 = std::array<uint8_t, 4>;
// A 4x4 matrix as 16 floats in the engine's order: basis i, j, k, then the
// translation t, each with its w.
using Matrix16 = std::array<float, 16>;
using KeyValue = std::pair<std::string, std::string>;

inline constexpr Matrix16 IdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The identity with the translation (x, y, z).
Matrix16 TranslationMatrix(float x, float y, float z);

// Appends little-endian values to a byte vector. Binary writers build their
// files with it; tests and corpus builders use it to craft records by hand.
class ByteWriter {
public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  // The float's IEEE bits, little-endian.
  void F32(float v);
  void Floats(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i) F32(v[i]);
  }
  template <size_t N>
  void Floats(const std::array<float, N>& v) {
    Floats(v.data(), N);
  }
  // The bytes of s, without a terminator.
  void Text(std::string_view s) { Append(s.data(), s.size()); }
  // s cut or padded with zero bytes to exactly `field` bytes (a name that
  // fills its field has no terminator).
  void FixedText(std::string_view s, size_t field);
  void Append(const void* data, size_t size);
  void Append(const std::vector<uint8_t>& v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }
  // Overwrites the 32-bit value at byte `at`, which must already be written.
  void PatchI32(size_t at, int32_t v);

  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
  std::vector<uint8_t> bytes_;
};

// A float as the text formats write it: the shortest fixed-point text (no
// exponent) that reads back as exactly the same float, e.g. "0.5", "-3",
// "1024".
std::string NumberText(float v);

// The bytes of a text.
std::vector<uint8_t> TextBytes(std::string_view s);

// Writes the bytes to a file, creating its folders; false when it fails.
bool SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace assetgen
