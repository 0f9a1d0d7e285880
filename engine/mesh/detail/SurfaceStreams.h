#pragma once
// The stream layouts of a surface and raw access to their banks, shared by
// the surface's source files.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/AABB.h"
#include "core/Vec.h"
#include "gfx/VertexArray.h"
#include "mesh/Surface.h"

namespace surface_detail {

// The layout of each stream a surface makes for itself: all static, stride 0.
inline Ref<TVertexArray> NewPositions() { return CreateVertexArray(GL_VERTEX_ARRAY, GL_FLOAT, 3, 0, 0); }
inline Ref<TVertexArray> NewNormals() { return CreateVertexArray(GL_NORMAL_ARRAY, GL_FLOAT, 3, 0, 0); }
inline Ref<TVertexArray> NewTexCoords(int set) {
  return CreateVertexArray(GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 2, set, 0);
}
inline Ref<TVertexArray> NewColors() { return CreateVertexArray(GL_COLOR_ARRAY, GL_UNSIGNED_BYTE, 4, 0, 0); }
// Tangents and binormals reach the shaders as texture-coordinate sets 2 and 3.
inline Ref<TVertexArray> NewTangents() { return CreateVertexArray(GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 3, 2, 0); }
inline Ref<TVertexArray> NewBinormals() { return CreateVertexArray(GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 3, 3, 0); }

// Bytes of one component of a GL type (0 for types a stream never uses).
inline int TypeSize(int type) {
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT: return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT: return 4;
    case GL_DOUBLE: return 8;
    default: return 0;
  }
}

// Entries of `bytesPerEntry` bytes a stream's bank holds (0 for a Null stream).
inline size_t Entries(const TVertexArray* a, size_t bytesPerEntry) {
  return a ? a->data->Size() / bytesPerEntry : 0;
}

// Three floats at entry v of a 12-byte-per-vertex bank (bounds-checked).
inline void Read3(const TBank& bank, size_t v, float out[3]) {
  out[0] = bank.PeekFloat(v * 12);
  out[1] = bank.PeekFloat(v * 12 + 4);
  out[2] = bank.PeekFloat(v * 12 + 8);
}
inline void Write3(TBank& bank, size_t v, float x, float y, float z) {
  bank.PokeFloat(v * 12, x);
  bank.PokeFloat(v * 12 + 4, y);
  bank.PokeFloat(v * 12 + 8, z);
}

// Unchecked float access at a byte offset, for loops that have checked their
// bounds once up front.
inline float LoadF(const uint8_t* bytes, size_t offset) {
  float f;
  std::memcpy(&f, bytes + offset, 4);
  return f;
}
inline void StoreF(uint8_t* bytes, size_t offset, float f) { std::memcpy(bytes + offset, &f, 4); }
inline uint16_t LoadU16(const uint8_t* bytes, size_t offset) {
  uint16_t v;
  std::memcpy(&v, bytes + offset, 2);
  return v;
}

// Reads positions of any component count as (x, y, z), z = 0 for two.
class PositionReader {
public:
  explicit PositionReader(const TVertexArray* a)
      : bytes_(a ? a->data->Buf() : nullptr), stride_(a ? size_t(a->coordinates) * 4 : 0),
        threeD_(a && a->coordinates > 2) {}
  // The caller keeps v below the surface's vertex count.
  TVec3 operator()(int v) const {
    const size_t o = size_t(v) * stride_;
    return TVec3{LoadF(bytes_, o), LoadF(bytes_, o + 4), threeD_ ? LoadF(bytes_, o + 8) : 0.0f};
  }

private:
  const uint8_t* bytes_;
  size_t stride_;
  bool threeD_;
};

// A triangle's three vertex numbers, read as 16-bit entries at offsets
// scaled by the index size; false when an entry lies past the bank or a
// corner outside the n vertices (such a surface fails Check; its bad
// triangles are passed over).
inline bool Corners(const TBank& bank, int indexSize, int t, int n, int (&c)[3]) {
  for (int k = 0; k < 3; ++k) {
    const size_t o = size_t(indexSize) * (size_t(t) * 3 + size_t(k));
    if (o + 2 > bank.Size()) return false;
    c[k] = LoadU16(bank.Buf(), o);
    if (c[k] >= n) return false;
  }
  return true;
}

// Calls fn(t, corners, position) for every triangle of s whose corners are
// vertices of s, in order, until fn returns false; returns how many
// triangles were passed over for a corner outside the vertices.
template <class Fn>
int EachTriangle(TSurface& s, Fn fn) {
  const int n = s.CountVertices();
  const int tris = s.CountTriangles();
  if (tris == 0) return 0;
  const PositionReader position(s.vertexarray);
  const TBank& indices = *s.indicearray->data;
  const int indexSize = s.IndiceSize();
  int skipped = 0;
  for (int t = 0; t < tris; ++t) {
    int c[3];
    if (!Corners(indices, indexSize, t, n, c)) {
      ++skipped;
      continue;
    }
    if (!fn(t, c, position)) break;
  }
  return skipped;
}

// Grows the box's corners to take in p (centre, size and radius untouched).
// A point with a NaN or infinite coordinate has no place in a box and is
// left out, so one bad vertex never makes a box non-finite.
inline void Enclose(TAABB& box, const TVec3& p) {
  if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) return;
  box.x0 = std::min(box.x0, p.x);
  box.y0 = std::min(box.y0, p.y);
  box.z0 = std::min(box.z0, p.z);
  box.x1 = std::max(box.x1, p.x);
  box.y1 = std::max(box.y1, p.y);
  box.z1 = std::max(box.z1, p.z);
}

}  // namespace surface_detail
