#pragma once
#include <optional>
#include <string>
#include <vector>

#include "assetgen/formats/Bytes.h"

// Wavefront OBJ models and their MTL material libraries, as text. Values are
// written as given, in the file's own space (the engine's reader mirrors z
// and negates v on the way in); numbers use NumberText.
namespace assetgen {

// A face corner: 1-based indices, negative ones count back from the latest
// entry; vt or vn of 0 leaves that part out, giving the forms "p", "p/t",
// "p/t/n" and "p//n". A position index of 0 is written as "0".
struct ObjCorner {
  int32_t v = 0, vt = 0, vn = 0;
};
using ObjFace = std::vector<ObjCorner>;

// Faces after a "g" line (when `name` is not empty), a "usemtl" line (when
// `material` is not empty) and an "s" line (when `smoothing` is not empty,
// e.g. "1" or "off"), in this order.
struct ObjGroup {
  std::string name;
  std::string material;
  std::string smoothing;
  std::vector<ObjFace> faces;
};

struct ObjModel {
  std::string mtllib;  // an "mtllib" line first, when not empty
  std::vector<Float3> positions;  // "v" lines
  std::vector<Float2> texcoords;  // "vt" lines
  std::vector<Float3> normals;    // "vn" lines
  std::vector<ObjFace> looseFaces;  // faces before any "g" or "usemtl" line
  std::vector<ObjGroup> groups;
  std::string lineEnd = "\n";  // "\r\n" for a CRLF file
};

// One face line: "f" and the corners, separated by single blanks.
std::string ObjFaceLine(const ObjFace& face);
// The whole file: mtllib, v, vt, vn lines, the loose faces, then the groups.
std::string ObjText(const ObjModel& model);
std::vector<uint8_t> WriteObj(const ObjModel& model);

struct MtlMaterial {
  std::string name;            // "newmtl name"
  std::optional<Float3> kd;    // "Kd r g b" when set
  std::string mapKd;           // "map_Kd file" when not empty
};

struct MtlLibrary {
  std::vector<MtlMaterial> materials;
  std::string lineEnd = "\n";
};

std::string MtlText(const MtlLibrary& library);
std::vector<uint8_t> WriteMtl(const MtlLibrary& library);

}  // namespace assetgen
