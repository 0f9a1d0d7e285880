/*
 * Welds polygon corners into indexed surfaces of a single material. BeginPolygon comes before the
 * polygon's Vertex and Triangle calls, which both work on the last piece; the numbers Vertex
 * returns count from that piece's start and mean nothing in the next one. Finish turns each piece
 * into a surface and empties it on the way, so it is the last call.
 */
#include "loaders/detail/SurfaceBuilder.h"

#include <GL/glew.h>

#include <cstring>

#include "gfx/Material.h"
#include "gfx/VertexArray.h"
#include "mesh/Surface.h"

namespace reader_detail {

// One surface in the making: eight floats per vertex, 16-bit indices, and an
// open-addressing table of vertex numbers + 1 (0 = empty).
struct SurfaceBuilder::Piece {
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  std::vector<uint32_t> table;
  // Vertices stored so far; the vertices array holds count * 8 floats.
  uint32_t count = 0;
};

namespace {
constexpr int kFloats = 8;

// A float's bits for hashing, with -0 folded onto 0 so that equal floats
// hash alike.
uint32_t Bits(float f) {
  if (f == 0.0f) return 0;
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

uint32_t Hash(const CornerVertex& c) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (float f : {c.x, c.y, c.z, c.nx, c.ny, c.nz, c.u, c.v}) {
    h ^= Bits(f);
    h *= 0xFF51AFD7ED558CCDull;
    // Brings the high bits down, since the table's mask keeps just the low ones.
    h ^= h >> 32;
  }
  return uint32_t(h);
}

bool Equal(const float* v, const CornerVertex& c) {
  return v[0] == c.x && v[1] == c.y && v[2] == c.z && v[3] == c.nx && v[4] == c.ny && v[5] == c.nz &&
         v[6] == c.u && v[7] == c.v;
}
}  // namespace

SurfaceBuilder::SurfaceBuilder(TMaterial* material) : material_(material) {}

SurfaceBuilder::~SurfaceBuilder() {
  for (Piece* p : pieces_) delete p;
}

// Counts every corner as new, because welding is not known yet: with 65530 vertices stored, a
// polygon of 6 starts a new piece even if some corners would be shared. This keeps a polygon's
// triangles within one piece.
bool SurfaceBuilder::BeginPolygon(int corners, bool& split) {
  split = false;
  if (corners > kMaxVertices) return false;
  if (pieces_.empty()) {
    pieces_.push_back(new Piece());
  } else if (pieces_.back()->count + uint32_t(corners) > uint32_t(kMaxVertices)) {
    pieces_.push_back(new Piece());
    split = true;
  }
  return true;
}

void SurfaceBuilder::Grow(Piece& p) {
  // The size stays a power of two, so that size - 1 works as a mask.
  const size_t size = p.table.empty() ? 64 : p.table.size() * 2;
  p.table.assign(size, 0);
  const size_t mask = size - 1;
  // Stored vertices are already distinct, so each needs a free slot but no comparison.
  for (uint32_t i = 0; i < p.count; ++i) {
    const float* v = &p.vertices[size_t(i) * kFloats];
    const CornerVertex c{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    size_t s = Hash(c) & mask;
    while (p.table[s]) s = (s + 1) & mask;
    p.table[s] = i + 1;
  }
}

int SurfaceBuilder::Vertex(const CornerVertex& c) {
  Piece& p = *pieces_.back();
  // Keeps the table at most half full, so a probe always meets an empty slot and ends: 64 slots
  // take 32 vertices, and the 33rd doubles them. It also makes the first table before the mask is
  // taken.
  if ((size_t(p.count) + 1) * 2 > p.table.size()) Grow(p);
  const size_t mask = p.table.size() - 1;
  size_t s = Hash(c) & mask;
  while (const uint32_t slot = p.table[s]) {
    if (Equal(&p.vertices[size_t(slot - 1) * kFloats], c)) return int(slot - 1);
    s = (s + 1) & mask;
  }
  p.vertices.insert(p.vertices.end(), {c.x, c.y, c.z, c.nx, c.ny, c.nz, c.u, c.v});
  p.table[s] = ++p.count;
  return int(p.count - 1);
}

void SurfaceBuilder::Triangle(int a, int b, int c) {
  Piece& p = *pieces_.back();
  // The casts lose nothing: a piece's largest index is 65534.
  p.indices.insert(p.indices.end(), {uint16_t(a), uint16_t(b), uint16_t(c)});
}

std::vector<Ref<TSurface>> SurfaceBuilder::Finish() {
  std::vector<Ref<TSurface>> out;
  for (Piece* piece : pieces_) {
    Piece& p = *piece;
    p.table = {};
    Ref<TSurface> s(new TSurface());
    s->material = material_;
    const size_t n = p.count;
    bool normals = false, uvs = false;
    for (size_t i = 0; i < n && !(normals && uvs); ++i) {
      const float* v = &p.vertices[i * kFloats];
      normals = normals || v[3] != 0 || v[4] != 0 || v[5] != 0;
      uvs = uvs || v[6] != 0 || v[7] != 0;
    }
    // One stream at a time, so that the working copy and the streams are
    // never all held at once.
    auto fill = [&](int target, int components, int unit, int first) {
      Ref<TVertexArray> a = CreateVertexArray(target, GL_FLOAT, components, unit, 0);
      a->data->Resize(n * size_t(components) * 4);
      float* dst = reinterpret_cast<float*>(a->data->Buf());
      for (size_t i = 0; i < n; ++i)
        std::memcpy(dst + i * size_t(components), &p.vertices[i * kFloats + size_t(first)], size_t(components) * 4);
      return a;
    };
    if (n) s->vertexarray = fill(GL_VERTEX_ARRAY, 3, 0, 0);
    if (normals) s->normalarray = fill(GL_NORMAL_ARRAY, 3, 0, 3);
    if (uvs) s->texcoordarray[0] = fill(GL_TEXTURE_COORD_ARRAY, 2, 0, 6);
    p.vertices = {};
    if (!p.indices.empty()) {
      s->indicearray = CreateElementArray(GL_TRIANGLES, GL_UNSIGNED_SHORT);
      s->indicearray->data->Resize(p.indices.size() * 2);
      std::memcpy(s->indicearray->data->Buf(), p.indices.data(), p.indices.size() * 2);
      // The number of vertices the indices refer to, not the number of indices.
      s->indicearray->vertexcount = int32_t(n);
    }
    p.indices = {};
    out.push_back(s);
  }
  return out;
}

}  // namespace reader_detail
