#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The few file services the graphics code needs, in one place so that they
// follow the engine's resource layer.

// The canonical location of a resource path; "" when it resolves to nothing.
std::string GfxResolvePath(const std::string& path);
// Reads a text file as lines without their terminators; false when it cannot
// be opened.
bool GfxReadLines(const std::string& path, std::vector<std::string>& lines);
// Reads a whole file; false when it cannot be opened.
bool GfxReadFile(const std::string& path, std::vector<uint8_t>& bytes);
// The folder part of a path ("" for a bare name).
std::string GfxExtractDir(const std::string& path);
// The lower-cased extension of a path, without the dot.
std::string GfxExtension(const std::string& path);
// The file's modification time in seconds, 0 when unknown.
int32_t GfxFileTime(const std::string& path);
