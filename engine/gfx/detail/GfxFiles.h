#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads a whole stream URL; false when it cannot be opened.
bool GfxReadFile(const std::string& url, std::vector<uint8_t>& bytes);
// Reads a stream URL as text lines without their terminators (LF, or CR LF;
// the last line needs none); false when it cannot be opened.
bool GfxReadLines(const std::string& url, std::vector<std::string>& lines);
// The lower-cased extension of a path, without the dot.
std::string GfxExtension(const std::string& path);
