/*
 * Builds OBJ and MTL text line by line in a string, then converts it to bytes in the Write
 * functions. A small lambda in each text builder adds the chosen line ending, so the helpers
 * return lines without one.
 */
#include "assetgen/formats/Obj.h"

namespace assetgen {
namespace {

template <size_t N>
std::string Numbers(const char* keyword, const std::array<float, N>& v) {
  std::string line = keyword;
  for (float x : v) {
    line += ' ';
    line += NumberText(x);
  }
  return line;
}

}  // namespace

// Pieces are appended one by one: GCC 12 warns falsely (-Wrestrict) about
// a literal plus a temporary string.
std::string ObjFaceLine(const ObjFace& face) {
  std::string line = "f";
  for (const ObjCorner& c : face) {
    line += ' ';
    line += std::to_string(c.v);
    // This slash opens the texture part even when that is empty; the normal adds its own. Position
    // 1 with normal 3 therefore gives "1//3", and with texture 2 alone "1/2".
    if (c.vt != 0 || c.vn != 0) line += '/';
    if (c.vt != 0) line += std::to_string(c.vt);
    if (c.vn != 0) {
      line += '/';
      line += std::to_string(c.vn);
    }
  }
  return line;
}

std::string ObjText(const ObjModel& m) {
  std::string out;
  auto line = [&](const std::string& s) { out += s + m.lineEnd; };
  if (!m.mtllib.empty()) line("mtllib " + m.mtllib);
  // All vertex data precedes the faces, so an index of -1 means the last entry of the whole list
  // in any face.
  for (const Float3& p : m.positions) line(Numbers("v", p));
  for (const Float2& t : m.texcoords) line(Numbers("vt", t));
  for (const Float3& n : m.normals) line(Numbers("vn", n));
  for (const ObjFace& f : m.looseFaces) line(ObjFaceLine(f));
  for (const ObjGroup& g : m.groups) {
    if (!g.name.empty()) line("g " + g.name);
    // OBJ state carries on: a group with no material writes no line here and stays under the
    // previous group's.
    if (!g.material.empty()) line("usemtl " + g.material);
    if (!g.smoothing.empty()) line("s " + g.smoothing);
    for (const ObjFace& f : g.faces) line(ObjFaceLine(f));
  }
  return out;
}

std::vector<uint8_t> WriteObj(const ObjModel& model) { return TextBytes(ObjText(model)); }

std::string MtlText(const MtlLibrary& lib) {
  std::string out;
  auto line = [&](const std::string& s) { out += s + lib.lineEnd; };
  for (const MtlMaterial& m : lib.materials) {
    line("newmtl " + m.name);
    if (m.kd) line(Numbers("Kd", *m.kd));
    if (!m.mapKd.empty()) line("map_Kd " + m.mapKd);
  }
  return out;
}

std::vector<uint8_t> WriteMtl(const MtlLibrary& library) { return TextBytes(MtlText(library)); }

}  // namespace assetgen
