#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The text rules of .mat material files, apart from what the keys do.

// Blanks and control characters trimmed from both ends.
std::string MatTrim(const std::string& s);
// The line without its comment: "//" starts a comment at the start of the
// line or after white space, outside double quotes, so that values such as
// "zip::archive//entry" survive.
std::string StripMatComment(const std::string& line);
// Splits one raw line into its lower-cased key and its value (trimmed, double
// quotes removed; text after a second "=" dropped). False for a line without
// "=" (after trimming and comment removal).
bool SplitMatLine(const std::string& line, std::string& key, std::string& value);
// The runtime's integer conversion: leading blanks skipped, an optional sign,
// decimal digits ("$" hexadecimal, "%" binary); 0 without digits. Wraps to 32
// bits like the runtime does.
int32_t MatInt(const std::string& text);
// Splits text at every occurrence of sep.
std::vector<std::string> MatSplit(const std::string& text, char sep);
// The slot number of keys such as "texture3" (prefix plus one digit), or -1.
int32_t MatSlotKey(const std::string& key, const std::string& prefix);
