#pragma once
// The OBJ reader's two stages without engine entities: the parser, which
// turns the file's lines into tables, and the builder, which turns the
// tables into surfaces (normals, smoothing, shared vertices, fans).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/Object.h"
#include "loaders/ObjReader.h"
#include "loaders/detail/ReaderLog.h"

class TSurface;

namespace obj_detail {

// One face corner: entry numbers of its position, UV and normal (-1: none).
struct Corner {
  int32_t p, t, n;
};

// One "f" line: its corners, and the group, smoothing group and material
// entry (-1: none) in force at the line.
struct Face {
  uint32_t first, count;
  int32_t group, smoothgroup, material;
};

// Everything a file holds, in file order. Positions are stored (x, y, -z),
// UVs (u, -v), normals (x, y, -z) normalised.
struct ObjData {
  std::vector<float> positions, texcoords, normals;
  std::vector<Corner> corners;
  std::vector<Face> faces;
  // Every entry of every library that loaded; faces name them by number.
  std::vector<Ref<TObjMTL>> materials;
  int32_t groups = 0;  // the last group number given out
  bool normalsPresent = false, smoothGroupsPresent = false;
  // Notices of the file's lines, logged once per kind by the caller.
  reader_detail::NoticeTally notices;
};

// Loads the library an "mtllib" line names (the name after "./" and ".\"
// are removed); its entries, or none. A loader that gives the very same
// entries again (a library it has read before) lets the parser reuse them.
using LibraryLoader = std::function<std::vector<Ref<TObjMTL>>(const std::string& name)>;

// Reads an OBJ file fed in pieces of any size. A line ends at a line feed
// or a zero byte; carriage returns are dropped.
class Parser {
public:
  Parser(ObjData& out, LibraryLoader libraries);
  void Feed(const char* data, size_t size);
  // Reads the last line when the file does not end with a line break.
  void Finish();

private:
  void Line(std::string_view line);
  void FaceLine(const std::vector<std::string_view>& tokens);
  ObjData& out_;
  LibraryLoader libraries_;
  std::string carry_;
  std::vector<std::string_view> tokens_;
  std::vector<int32_t> materialList_;  // the entries of the last library that loaded
  // The entry numbers of every library met so far, by its first entry: a
  // file naming one library on many lines holds its entries once.
  std::map<const TObjMTL*, std::vector<int32_t>> libraryEntries_;
  int32_t currentMat_ = -1, currentGroup_ = 0, currentSmooth_ = 0;
};

// The longest leading decimal number of a token (exponent allowed); 0 when
// there is none or it does not fit a float.
float ParseNumber(std::string_view token);
// Decimal digits with an optional sign, up to the first other character; 0
// without digits; saturated to the int32 range.
int32_t ParseInteger(std::string_view token);
// (x, y, z) divided by its length, computed in double so that large values
// neither overflow nor lose the direction; (0, 0, 0) for a zero vector.
void Normalise(double x, double y, double z, float out[3]);

// The surfaces of the parsed data, in the order of the file's groups (the
// faces before the first group first), each group's faces newest first.
// Groups with the same material object share a surface; a surface that
// would pass 65,535 vertices is continued in a new one of the same
// material (noted in the tally).
std::vector<Ref<TSurface>> BuildSurfaces(ObjData& data);

}  // namespace obj_detail
