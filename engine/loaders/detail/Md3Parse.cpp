/*
 * Reads the surfaces of an MD3 model from a byte buffer into lists of vertices and triangle
 * corners. Parse checks the file header, then walks the surfaces, each start being the previous
 * start plus that surface's stated length. Counts and offsets are checked before the records they
 * govern are read. Damage goes through one lambda that records the offset and reason; surfaces
 * appended before that point stay in the vector.
 */
#include "loaders/detail/Md3Parse.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/ByteOrder.h"

namespace md3_detail {
namespace {

constexpr int64_t kHeader = 108;
constexpr int64_t kSurfaceHeader = 108;

int32_t I32(const uint8_t* b, int64_t at) { return int32_t(Le32(b + at)); }
float F32(const uint8_t* b, int64_t at) {
  float f;
  std::memcpy(&f, b + at, 4);
  return f;
}

// Whether [at, at + count * stride) lies in the file (64-bit arithmetic).
bool Inside(int64_t at, int64_t count, int64_t stride, int64_t size) {
  // at <= size is tested before the subtraction, so size - at cannot be negative there. An empty
  // block that starts exactly at the end passes.
  return at >= 0 && count >= 0 && at <= size && count * stride <= size - at;
}

}  // namespace

Result Parse(const uint8_t* bytes, size_t fileSize, float scale, std::vector<Surface>& surfaces, int64_t& offset,
             std::string& reason, int32_t* empty) {
  const int64_t size = int64_t(fileSize);
  auto damaged = [&](int64_t at, std::string why) {
    offset = at;
    reason = std::move(why);
    return Result::Damaged;
  };
  // The checks go from magic to version to full header, so a short file of another version is
  // still reported as BadVersion.
  if (size < 4 || std::memcmp(bytes, "IDP3", 4) != 0) return Result::BadMagic;
  if (size < 8) return damaged(4, "header cut short");
  if (I32(bytes, 4) != 15) return Result::BadVersion;
  if (size < kHeader) return damaged(8, "header cut short");
  const int32_t numSurfaces = I32(bytes, 84);
  const int32_t offsetSurfaces = I32(bytes, 100);
  if (numSurfaces < 0) return damaged(84, "negative surface count " + std::to_string(numSurfaces));
  if (offsetSurfaces < 0 || offsetSurfaces > size)
    return damaged(100, "surfaces offset " + std::to_string(offsetSurfaces) + " outside the file");
  const double toDegrees = 360.0 / 256.0, toRadians = std::numbers::pi / 180.0;
  if (empty) *empty = 0;
  int64_t start = offsetSurfaces;
  for (int32_t s = 0; s < numSurfaces; ++s) {
    if (!Inside(start, 1, kSurfaceHeader, size)) return damaged(start, "surface header outside the file");
    const int32_t numVertices = I32(bytes, start + 80), numTriangles = I32(bytes, start + 84);
    const int64_t offTriangles = start + I32(bytes, start + 88), offTexcoords = start + I32(bytes, start + 96);
    const int64_t offVertices = start + I32(bytes, start + 100), offEnd = I32(bytes, start + 104);
    if (numVertices < 0) return damaged(start + 80, "negative vertex count " + std::to_string(numVertices));
    if (numTriangles < 0) return damaged(start + 84, "negative triangle count " + std::to_string(numTriangles));
    // The length is at least one header, so start moves forward on each pass, and never beyond the
    // end of the file.
    if (offEnd < kSurfaceHeader || offEnd > size - start)
      return damaged(start + 104, "surface end " + std::to_string(offEnd) + " outside the file");
    // A surface's records lie inside the surface. Were they allowed to reach
    // into the file beyond it, surfaces 108 bytes apart could each read the
    // same large block again, and a small file would build a huge mesh.
    const int64_t end = start + offEnd;
    auto inside = [&](int64_t at, int64_t count, int64_t stride) { return at >= start && Inside(at, count, stride, end); };
    if (!inside(offVertices, numVertices, 8))
      return damaged(start + 100, std::to_string(numVertices) + " vertex records run outside the surface");
    if (!inside(offTexcoords, numVertices, 8))
      return damaged(start + 96, std::to_string(numVertices) + " texture coordinates run outside the surface");
    if (!inside(offTriangles, numTriangles, 12))
      return damaged(start + 88, std::to_string(numTriangles) + " triangles run outside the surface");
    // Vertices are taken only through triangles.
    if (numTriangles == 0) {
      // The counts and offsets have already been checked, so a surface without triangles can still
      // refuse the file.
      if (empty) ++*empty;
      start += offEnd;
      continue;
    }
    Surface surface;
    surface.vertices.resize(size_t(numVertices));
    for (int32_t v = 0; v < numVertices; ++v) {
      const uint8_t* r = bytes + offVertices + int64_t(v) * 8;
      // Each angle byte covers a full turn in 256 steps, so 64 is 90 degrees. Bytes 64 and 0 give
      // the normal (1, 0, 0) up to rounding; a first byte of 0 gives (0, 1, 0).
      const double lng = r[6] * toDegrees * toRadians, lat = r[7] * toDegrees * toRadians;
      reader_detail::CornerVertex& c = surface.vertices[size_t(v)];
      // Stored coordinates count in 1/64 units, and the second and third swap places: stored 64,
      // 128, 192 at scale 1 become x 1, y 3, z 2. The normal is laid out with the same swap.
      c.x = float(SignedShort(r)) / 64.0f * scale;
      c.y = float(SignedShort(r + 4)) / 64.0f * scale;
      c.z = float(SignedShort(r + 2)) / 64.0f * scale;
      c.nx = float(std::cos(lat) * std::sin(lng));
      c.ny = float(std::cos(lng));
      c.nz = float(std::sin(lat) * std::sin(lng));
      c.u = F32(bytes, offTexcoords + int64_t(v) * 8);
      c.v = F32(bytes, offTexcoords + int64_t(v) * 8 + 4);
    }
    surface.triangles.resize(size_t(numTriangles) * 3);
    for (int64_t i = 0; i < int64_t(numTriangles) * 3; ++i) {
      const int32_t corner = I32(bytes, offTriangles + i * 4);
      // Corners index surface.vertices, so in a surface with no vertices the first corner is
      // already refused.
      if (corner < 0 || corner >= numVertices)
        return damaged(offTriangles + i * 4, "triangle corner " + std::to_string(corner) + " outside 0.." +
                                                 std::to_string(numVertices - 1));
      surface.triangles[size_t(i)] = corner;
    }
    surfaces.push_back(std::move(surface));
    start += offEnd;
  }
  return Result::Ok;
}

}  // namespace md3_detail
