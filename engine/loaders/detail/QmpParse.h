#pragma once
// The text of a QMP scene read into a tree of objects; nothing here makes
// engine objects. Reading follows the scene reader's line rules exactly
// (header, top-level name lines with "//" comments, body lines of keys,
// nested objects and the closing "}"), iteratively, so no file can deepen
// the call stack.
#include <string>
#include <vector>

#include "core/Map.h"

namespace qmp_detail {

// Objects nested deeper than this (a top-level object is level 1) are read
// over without being kept, with everything inside them.
constexpr int kMaxNesting = 64;

struct Object {
  std::string name;        // lower case
  TMap<std::string> keys;  // lower-cased key to value (double quotes removed)
  std::vector<Object> children;  // nested objects, in file order
};

struct Scene {
  std::vector<Object> objects;  // top-level objects, in file order
  // Objects left out for lying deeper than kMaxNesting (the outermost of
  // each left-out branch).
  int skipped = 0;
};

// Whether the first line (untrimmed, without its line end) makes the text
// a scene: exactly three "_"-separated parts, the first "QMP".
bool IsSceneHeader(const std::string& line);

// Reads a whole scene text. False, with nothing read, when the header line
// is not a scene's.
bool Parse(const char* text, size_t size, Scene& scene);

// Whether a path named by a file may be opened: an "abstract::" name always;
// any other path only when it is relative, carries no other protocol, and
// has no ".." component (so a scene cannot make the engine read outside the
// folders it was meant to use). Empty paths are refused too: they name
// nothing.
bool ReadablePath(const std::string& path);

// The bare file name a value names: without its folder and without a
// protocol ("abstract::grass.dds" and "data/grass.dds" both name
// "grass.dds"), so that it can be looked for as an asset or beside the scene.
std::string FileNamePart(const std::string& value);

// The file name of value in the folder of the scene at scenePath. "" when the
// scene path has no folder part (an "abstract::" scene), which would
// otherwise make the candidate a file at the root of the file system, and
// when value ends in no file name ("", ".", "..").
std::string InSceneFolder(const std::string& scenePath, const std::string& value);

}  // namespace qmp_detail
