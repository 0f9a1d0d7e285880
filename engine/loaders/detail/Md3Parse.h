#pragma once
// The geometry of an MD3 file's first frame, read and checked against the
// file's bytes; nothing here makes engine objects.
#include <cstdint>
#include <string>
#include <vector>

#include "loaders/detail/SurfaceBuilder.h"

namespace md3_detail {

struct Surface {
  // One converted vertex per file vertex of frame 0: position with y and z
  // exchanged and scaled, the decoded normal, the UV as stored.
  std::vector<reader_detail::CornerVertex> vertices;
  // Three vertex numbers per triangle, each below vertices.size().
  std::vector<int32_t> triangles;
};

enum class Result { Ok, BadMagic, BadVersion, Damaged };

// Reads the surfaces of an MD3 file in memory, scaling positions by scale.
// Damaged (with the offset and reason) when a count or offset points outside
// the file, a surface's end does not move past its header or lies past the
// file, a surface's vertex, texture-coordinate or triangle records run
// outside the surface, or a triangle names a vertex the surface does not
// have. A surface without triangles is checked like the others but left
// out (it would hold nothing); empty, when given, counts them.
Result Parse(const uint8_t* bytes, size_t size, float scale, std::vector<Surface>& surfaces, int64_t& offset,
             std::string& reason, int32_t* empty = nullptr);

// A two-byte little-endian value as a signed number (-32768..32767).
inline int SignedShort(const uint8_t* p) { return int(int16_t(uint16_t(p[0] | p[1] << 8))); }

}  // namespace md3_detail
