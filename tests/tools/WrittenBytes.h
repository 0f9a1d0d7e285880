#pragma once
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ByteOrder.h"

// Reads fields back out of written files at offsets the tests work out by
// hand; an offset past the end fails the test instead of reading outside.
namespace writtenbytes {

inline const uint8_t* At(const std::vector<uint8_t>& b, size_t at, size_t n) {
  if (at + n > b.size()) throw std::out_of_range("read past the written bytes at " + std::to_string(at));
  return b.data() + at;
}
inline int32_t I32(const std::vector<uint8_t>& b, size_t at) { return int32_t(Le32(At(b, at, 4))); }
inline int16_t I16(const std::vector<uint8_t>& b, size_t at) { return int16_t(Le16(At(b, at, 2))); }
inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return Le16(At(b, at, 2)); }
inline float F32(const std::vector<uint8_t>& b, size_t at) {
  const uint32_t bits = Le32(At(b, at, 4));
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline std::string Text(const std::vector<uint8_t>& b, size_t at, size_t n) {
  const uint8_t* p = At(b, at, n);
  return std::string(p, p + n);
}

}  // namespace writtenbytes
