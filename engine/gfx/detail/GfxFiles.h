#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The largest text asset (shader source, material file) read whole; larger
// ones are refused rather than read without bound.
inline constexpr int64_t kMaxGfxFileBytes = 16 << 20;

// Reads a whole stream URL; false, with a warning when it is larger than
// kMaxGfxFileBytes, when it cannot be opened or read.
bool GfxReadFile(const std::string& url, std::vector<uint8_t>& bytes);
// Reads a stream URL as text lines without their terminators (LF, or CR LF;
// the last line needs none); false when GfxReadFile fails.
bool GfxReadLines(const std::string& url, std::vector<std::string>& lines);
// The lower-cased extension of a path, without the dot.
std::string GfxExtension(const std::string& path);
