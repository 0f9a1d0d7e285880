/*
 * Turns a raw material line into a key and value: trim, cut the comment, split at "=", then clean
 * each side; nothing is kept between calls.
 */
#include "gfx/detail/MatFile.h"

#include "core/Text.h"

namespace {

// The cast keeps bytes above 127, negative where char is signed, from counting as blanks and being
// trimmed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32 || c == 127; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string MatTrim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string StripMatComment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (!quoted && line.compare(i, 2, "//") == 0 && (i == 0 || IsSpace(line[i - 1])))
      return line.substr(0, i);
  }
  return line;
}

bool SplitMatLine(const std::string& raw, std::string& key, std::string& value) {
  std::string line = StripMatComment(MatTrim(raw));
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = LowerAscii(MatTrim(line.substr(0, eq)));
  // For "a=b=c", eq is 1 and end is 3, so one character, "b", is taken.
  size_t end = line.find('=', eq + 1);
  std::string v = MatTrim(line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1));
  // Quotes go only after trimming, so blanks just inside them survive.
  value.clear();
  for (char c : v)
    if (c != '"') value += c;
  return true;
}

int32_t MatInt(const std::string& text) { return TextToInt(text); }

std::vector<std::string> MatSplit(const std::string& text, char sep) { return SplitText(text, sep); }

int32_t MatSlotKey(const std::string& key, const std::string& prefix) {
  // The exact length rejects "texture12" and guarantees that back() has a character.
  if (key.size() != prefix.size() + 1 || key.compare(0, prefix.size(), prefix) != 0) return -1;
  char d = key.back();
  return d >= '0' && d <= '9' ? d - '0' : -1;
}
