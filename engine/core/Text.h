#pragma once
#include <string>

// Byte-wise text helpers for file names, keys and settings: ASCII only, so
// that they never depend on the locale.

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
// The text without the blanks and control characters (bytes 0 to 32) at
// either end.
inline std::string TrimBlank(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}
