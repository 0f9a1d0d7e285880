/*
 * Builds binary records in a growing byte vector and turns floats and text into bytes for the
 * format writers. Multi-byte integers pass through U16 and U32, and floats reach U32 as raw bits,
 * so byte order is settled in one place. Finished bytes go to disk through SaveBytes, which
 * reports failure by its result, while PatchI32 and NumberText throw.
 */
#include "assetgen/formats/Bytes.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/ByteOrder.h"

namespace assetgen {

Matrix16 TranslationMatrix(float x, float y, float z) {
  Matrix16 m = IdentityMatrix;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

void ByteWriter::U16(uint16_t v) {
  // The old size is kept as an offset because resize may move the buffer; the pointer is taken
  // only afterwards.
  const size_t at = bytes_.size();
  bytes_.resize(at + 2);
  Put16(bytes_.data() + at, v);
}

void ByteWriter::U32(uint32_t v) {
  const size_t at = bytes_.size();
  bytes_.resize(at + 4);
  Put32(bytes_.data() + at, v);
}

void ByteWriter::F32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  U32(bits);
}

void ByteWriter::FixedText(std::string_view s, size_t field) {
  const size_t n = s.size() < field ? s.size() : field;
  Append(s.data(), n);
  bytes_.insert(bytes_.end(), field - n, 0);
}

void ByteWriter::Append(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void ByteWriter::PatchI32(size_t at, int32_t v) {
  // With 8 bytes written, 4 is the last offset accepted; 5 would run over the end.
  if (at + 4 > bytes_.size()) throw std::out_of_range("ByteWriter::PatchI32 past the end");
  Put32(bytes_.data() + at, static_cast<uint32_t>(v));
}

std::string NumberText(float v) {
  // Large enough for the longest fixed form of a float (about 40 digits
  // before the point, 150 after it for the smallest subnormals).
  char buf[256];
  // Without a precision argument, to_chars picks the shortest digits that round-trip. It adds no
  // terminator, so the string ends at r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) throw std::runtime_error("NumberText: float does not fit");
  return std::string(buf, r.ptr);
}

std::vector<uint8_t> TextBytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

bool SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  // The error code keeps this call from throwing; if the folder is still absent, opening the file
  // fails and gives false.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Flushing first brings out write errors that buffering would otherwise hide until the
  // destructor.
  return bool(f.flush());
}

}  // namespace assetgen
