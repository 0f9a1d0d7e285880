// The .phy format: one collision written through the caller's callback.
// Layout (little-endian): "QPHY", version 1, the collision node, and an
// FNV-1a checksum of everything before it. A node is its kind, its offset
// matrix (16 floats) and the kind's data; compounds nest their children.
// Reading validates every count and value (offsets are rotations, a file
// holds at most kMaxLeaves leaves however its compounds nest) and gives Null
// for anything odd, including a stream that ran short (the checksum no longer matches, or the
// read callback threw).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "physics-lib/detail/Internal.h"

namespace qphys {
namespace {

constexpr uint32_t kVersion = 1;
constexpr int kMaxDepth = 8;
constexpr uint32_t kMaxChildren = 4096;
constexpr uint32_t kMaxVertices = 1u << 22;
constexpr uint32_t kMaxTriangles = 1u << 22;
constexpr uint32_t kMaxGrid = 1u << 26;  // height-field samples
// No length or coordinate of a stored shape reaches beyond the library
// world's default half-size: a shape that does is no scene's, and its mass
// properties and contacts overflow the solver's floats.
constexpr float kMaxLength = 1e6f;
// How far a stored offset's basis may stray from a rotation (the writer
// stores the rotation of a rigid transform).
constexpr float kRotationSlack = 1e-3f;

struct Writer {
  NewtonSerialize fn;
  void* handle;
  uint32_t hash = 2166136261u;
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) hash = (hash ^ b[i]) * 16777619u;
    // Large blocks go out in pieces that fit the callback's int size.
    while (n > 0) {
      int chunk = int(std::min<size_t>(n, 1u << 20));
      fn(handle, b, chunk);
      b += chunk;
      n -= size_t(chunk);
    }
  }
  void U32(uint32_t v) {
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Bytes(b, 4);
  }
  void F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
};

struct Reader {
  NewtonDeserialize fn;
  void* handle;
  uint32_t hash = 2166136261u;
  bool ok = true;
  uint32_t leaves = 0;  // read so far, against kMaxLeaves
  void Bytes(void* p, size_t n) {
    auto* b = static_cast<unsigned char*>(p);
    std::memset(b, 0, n);  // a short read leaves zeros, which the checksum rejects
    size_t done = 0;
    while (done < n) {
      int chunk = int(std::min<size_t>(n - done, 1u << 20));
      fn(handle, b + done, chunk);
      done += size_t(chunk);
    }
    for (size_t i = 0; i < n; ++i) hash = (hash ^ b[i]) * 16777619u;
  }
  uint32_t U32() {
    unsigned char b[4];
    Bytes(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  float F32() {
    uint32_t v = U32();
    float f;
    std::memcpy(&f, &v, 4);
    if (!std::isfinite(f)) ok = false;
    return f;
  }
};

void WriteNode(Writer& w, const Collision* c) {
  w.U32(uint32_t(c->kind));
  float m[16];
  TransformToMatrix(c->offset, m);
  for (float f : m) w.F32(f);
  switch (c->kind) {
    case SERIALIZE_ID_BOX:
    case SERIALIZE_ID_SPHERE:
      for (int k = 0; k < 3; ++k) w.F32(c->dim[k]);
      break;
    case SERIALIZE_ID_CONE:
    case SERIALIZE_ID_CAPSULE:
    case SERIALIZE_ID_CYLINDER:
    case SERIALIZE_ID_CHAMFERCYLINDER:
      w.F32(c->dim[0]);
      w.F32(c->dim[1]);
      break;
    case SERIALIZE_ID_COMPOUND:
      w.U32(uint32_t(c->children.size()));
      for (const Collision* ch : c->children) WriteNode(w, ch);
      break;
    case SERIALIZE_ID_TREE: {
      w.U32(uint32_t(c->vertices.size() / 3));
      w.U32(uint32_t(c->attributes.size()));
      for (float f : c->vertices) w.F32(f);
      for (size_t t = 0; t < c->attributes.size(); ++t) {
        for (int k = 0; k < 3; ++k) w.U32(uint32_t(c->indices[t * 3 + size_t(k)]));
        w.U32(uint32_t(c->attributes[t]));
      }
      break;
    }
    case SERIALIZE_ID_HEIGHTFIELD: {
      w.U32(uint32_t(c->width));
      w.U32(uint32_t(c->height));
      w.U32(uint32_t(c->diagonals));
      w.F32(c->hscale);
      w.F32(c->vscale);
      std::vector<unsigned char> bytes(c->elevation.size() * 2);
      for (size_t i = 0; i < c->elevation.size(); ++i) {
        bytes[i * 2] = uint8_t(c->elevation[i]);
        bytes[i * 2 + 1] = uint8_t(c->elevation[i] >> 8);
      }
      w.Bytes(bytes.data(), bytes.size());
      w.Bytes(c->cellAttributes.data(), c->cellAttributes.size());
      break;
    }
    default:
      break;
  }
}

bool ValidDim(float f) { return std::isfinite(f) && f >= 0 && f <= kMaxLength; }
bool ValidCoord(float f) { return std::isfinite(f) && std::fabs(f) <= kMaxLength; }

// A stored offset is a rotation and a translation within the world. Axes
// that are unit and square to one another but mirror (determinant -1) are
// no rotation either: a body cannot take one, and its matrix would flatten.
bool ValidOffset(const float* m) {
  const float* axes[3] = {m, m + 4, m + 8};
  for (int a = 0; a < 3; ++a)
    for (int b = a; b < 3; ++b) {
      const float dot = axes[a][0] * axes[b][0] + axes[a][1] * axes[b][1] + axes[a][2] * axes[b][2];
      if (!(std::fabs(dot - (a == b ? 1.0f : 0.0f)) <= kRotationSlack)) return false;
    }
  const btVector3 i(m[0], m[1], m[2]), j(m[4], m[5], m[6]), k(m[8], m[9], m[10]);
  if (!(i.cross(j).dot(k) > 0)) return false;
  return ValidCoord(m[12]) && ValidCoord(m[13]) && ValidCoord(m[14]);
}

std::unique_ptr<Collision, void (*)(Collision*)> NoCollision() {
  return {nullptr, [](Collision* c) { if (c) c->Release(); }};
}

using Owned = std::unique_ptr<Collision, void (*)(Collision*)>;

uint32_t U32At(const unsigned char* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
float F32At(const unsigned char* b) {
  const uint32_t v = U32At(b);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Reads count items of itemBytes each a piece at a time, handing each to
// take. Bulk data is kept as it arrives instead of in blocks sized by the
// counts, so a count the input cannot back costs no more than the bytes
// that did come: a read callback that throws at the end of its input (a
// stream error) ends the read there.
template <class Take>
void ReadPieces(Reader& r, uint64_t count, size_t itemBytes, Take take) {
  constexpr size_t kPieceBytes = 1 << 16;
  std::vector<unsigned char> piece(std::min<uint64_t>(count * itemBytes, kPieceBytes));
  for (uint64_t done = 0; done < count && r.ok;) {
    const size_t n = size_t(std::min<uint64_t>(count - done, kPieceBytes / itemBytes));
    r.Bytes(piece.data(), n * itemBytes);
    for (size_t i = 0; i < n; ++i) take(piece.data() + i * itemBytes);
    done += n;
  }
}

Owned ReadNode(Reader& r, int depth) {
  Owned out = NoCollision();
  if (depth > kMaxDepth) {
    r.ok = false;
    return out;
  }
  uint32_t kind = r.U32();
  float m[16];
  for (float& f : m) f = r.F32();
  if (!r.ok || !ValidOffset(m)) {
    r.ok = false;
    return out;
  }
  // Every node but a compound is a leaf; the reader stops at the first leaf
  // past the limit instead of reading on through a file that claims more.
  if (kind != SERIALIZE_ID_COMPOUND && ++r.leaves > kMaxLeaves) {
    r.ok = false;
    return out;
  }
  Owned c(new Collision(), [](Collision* p) { if (p) p->Release(); });
  c->kind = int(kind);
  c->offset = MatrixToTransform(m);
  switch (kind) {
    case SERIALIZE_ID_NULL:
      break;
    case SERIALIZE_ID_BOX:
    case SERIALIZE_ID_SPHERE:
      for (int k = 0; k < 3; ++k) c->dim[k] = r.F32();
      break;
    case SERIALIZE_ID_CONE:
    case SERIALIZE_ID_CAPSULE:
    case SERIALIZE_ID_CYLINDER:
    case SERIALIZE_ID_CHAMFERCYLINDER:
      c->dim[0] = r.F32();
      c->dim[1] = r.F32();
      break;
    case SERIALIZE_ID_COMPOUND: {
      uint32_t n = r.U32();
      if (n > kMaxChildren) {
        r.ok = false;
        return out;
      }
      for (uint32_t i = 0; i < n && r.ok; ++i) {
        Owned ch = ReadNode(r, depth + 1);
        if (!ch) {
          r.ok = false;
          return out;
        }
        c->children.push_back(ch.release());
      }
      break;
    }
    case SERIALIZE_ID_TREE: {
      uint32_t nv = r.U32(), nt = r.U32();
      if (nv > kMaxVertices || nt > kMaxTriangles) {
        r.ok = false;
        return out;
      }
      ReadPieces(r, uint64_t(nv) * 3, 4, [&](const unsigned char* p) {
        const float f = F32At(p);
        if (!ValidCoord(f)) r.ok = false;
        c->vertices.push_back(f);
      });
      ReadPieces(r, nt, 16, [&](const unsigned char* p) {
        for (int k = 0; k < 3; ++k) {
          const uint32_t idx = U32At(p + 4 * k);
          if (idx >= nv) r.ok = false;
          c->indices.push_back(int(idx));
        }
        c->attributes.push_back(int(U32At(p + 12)));
      });
      break;
    }
    case SERIALIZE_ID_HEIGHTFIELD: {
      uint32_t w = r.U32(), h = r.U32(), diag = r.U32();
      c->hscale = r.F32();
      c->vscale = r.F32();
      if (w < 2 || h < 2 || uint64_t(w) * h > kMaxGrid || diag > 1 || !ValidDim(c->hscale) ||
          c->hscale <= 0 || !ValidDim(c->vscale) || !ValidDim(float(std::max(w, h) - 1) * c->hscale) ||
          !ValidDim(65535.0f * c->vscale)) {
        r.ok = false;
        return out;
      }
      c->width = int(w);
      c->height = int(h);
      c->diagonals = int(diag);
      const uint64_t n = uint64_t(w) * h;
      ReadPieces(r, n, 2, [&](const unsigned char* p) { c->elevation.push_back(uint16_t(p[0] | p[1] << 8)); });
      ReadPieces(r, n, 1, [&](const unsigned char* p) { c->cellAttributes.push_back(char(p[0])); });
      break;
    }
    default:
      r.ok = false;
      return out;
  }
  for (float d : c->dim)
    if (!ValidDim(d)) r.ok = false;
  if (!r.ok) return out;
  return c;
}

}  // namespace
}  // namespace qphys

using namespace qphys;

extern "C" {

void NewtonCollisionSerialize(const NewtonCollision* collision, NewtonSerialize fn, void* handle) {
  if (!collision || !fn) return;
  Writer w{fn, handle};
  w.Bytes("QPHY", 4);
  w.U32(kVersion);
  WriteNode(w, C(collision));
  uint32_t sum = w.hash;
  w.U32(sum);
}

NewtonCollision* NewtonCreateCollisionFromSerialization(const NewtonWorld*, NewtonDeserialize fn, void* handle) {
  if (!fn) return nullptr;
  Owned c = NoCollision();
  Reader r{fn, handle};
  // A callback that throws (its stream failed or ended) ends the read: what
  // was read is freed and there is no collision.
  try {
    char magic[4];
    r.Bytes(magic, 4);
    if (std::memcmp(magic, "QPHY", 4) != 0 || r.U32() != kVersion) return nullptr;
    c = ReadNode(r, 0);
    if (!c || !r.ok) return nullptr;
    uint32_t expect = r.hash;
    if (r.U32() != expect) return nullptr;
  } catch (...) {
    return nullptr;
  }
  // Children first, then the parent: each builds its own Bullet shape.
  struct Fin {
    static void Run(Collision* n) {
      for (Collision* ch : n->children) Run(ch);
      n->Finish();
    }
  };
  Fin::Run(c.get());
  return reinterpret_cast<NewtonCollision*>(c.release());
}

}  // extern "C"
