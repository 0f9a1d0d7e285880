#pragma once
#include <map>
#include <string>

#include "core/Object.h"

// The engine's ordered map, keyed by strings in ordinal (byte-wise, unsigned)
// order. Caches and the asset map are TMaps of counted references.
template <class V>
using TMap = std::map<std::string, V>;

// ASCII-only lower case: A to Z become a to z, every other byte stays.
inline std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
// ASCII-only upper case.
inline std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}
