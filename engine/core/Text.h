#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
// The runtime's lenient integer conversion: leading blanks and control
// characters (bytes 0 to 32 and 127) skipped, an optional sign, decimal digits ("$" hexadecimal, "%"
// binary), reading stops at the first character that does not fit; 0
// without digits. Wraps to 32 bits like the runtime does.
inline int32_t TextToInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) <= 32 || text[i] == 127)) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t base = 10;
  if (i < text.size() && text[i] == '$') base = 16, ++i;
  else if (i < text.size() && text[i] == '%') base = 2, ++i;
  uint32_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else break;
    if (d >= base) break;
    v = v * base + d;
  }
  return int32_t(negative ? 0u - v : v);
}
// Splits text at every occurrence of sep; n separators give n + 1 parts.
inline std::vector<std::string> SplitText(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = text.find(sep, start);
    parts.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return parts;
    start = p + 1;
  }
}
// The words of a text: runs of bytes above 32 between blanks and control
// characters.
inline std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
    const size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > 32) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}
