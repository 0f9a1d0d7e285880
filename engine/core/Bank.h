#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Error.h"
#include "core/Object.h"

// A block of memory that backs vertex, index and image data, with typed
// little-endian peeks and pokes. Every access is bounds-checked: an access
// outside the bank raises FatalError.
class TBank : public Object {
public:
  TBank() = default;
  explicit TBank(size_t size) : data_(size, 0) {}

  size_t Size() const { return data_.size(); }
  // Resizes the bank, keeping its bytes; new bytes are 0.
  void Resize(size_t size) { data_.resize(size, 0); }
  uint8_t* Buf() { return data_.data(); }
  const uint8_t* Buf() const { return data_.data(); }

  template <class V> V Peek(size_t offset) const {
    Check(offset, sizeof(V));
    V v;
    std::memcpy(&v, data_.data() + offset, sizeof(V));
    return v;
  }
  template <class V> void Poke(size_t offset, V v) {
    Check(offset, sizeof(V));
    std::memcpy(data_.data() + offset, &v, sizeof(V));
  }
  uint8_t PeekByte(size_t o) const { return Peek<uint8_t>(o); }
  uint16_t PeekShort(size_t o) const { return Peek<uint16_t>(o); }
  int32_t PeekInt(size_t o) const { return Peek<int32_t>(o); }
  float PeekFloat(size_t o) const { return Peek<float>(o); }
  double PeekDouble(size_t o) const { return Peek<double>(o); }
  void PokeByte(size_t o, uint8_t v) { Poke(o, v); }
  void PokeShort(size_t o, uint16_t v) { Poke(o, v); }
  void PokeInt(size_t o, int32_t v) { Poke(o, v); }
  void PokeFloat(size_t o, float v) { Poke(o, v); }
  void PokeDouble(size_t o, double v) { Poke(o, v); }

private:
  void Check(size_t offset, size_t n) const {
    if (offset > data_.size() || n > data_.size() - offset) [[unlikely]]
      OutOfRange();
  }
  [[noreturn, gnu::noinline, gnu::cold]] static void OutOfRange() {
    throw FatalError("Bank access out of range");
  }
  std::vector<uint8_t> data_;
};
