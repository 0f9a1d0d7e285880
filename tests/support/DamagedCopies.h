#pragma once
#include <string>
#include <vector>

// Damaged copies of a good file, each with a name for the failure message:
// empty, the first bytes only, cut short, one byte changed in the middle,
// and bytes of no use at all.
struct DamagedCopy {
  const char* name;
  std::string bytes;
};

inline std::vector<DamagedCopy> DamagedCopiesOf(const std::string& good) {
  std::string flipped = good;
  if (!flipped.empty()) flipped[good.size() / 2] ^= 0x40;
  return {{"empty", ""},
          {"header only", good.substr(0, 8)},
          {"cut short", good.substr(0, good.size() > 3 ? good.size() - 3 : 0)},
          {"one byte changed", flipped},
          {"not a shape", std::string(200, 'x')}};
}
