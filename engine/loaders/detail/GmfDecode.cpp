/*
 * Decodes the data block of one GMF node at a time into plain values, banks or vectors. Each
 * decoder wraps its node in a Block, checks that the fixed header fits, then checks any count it
 * reads against the rest of the block before copying data through the node's stream. A refusal
 * fills a Problem with a file offset and a reason. Outputs may be partly filled by then, so a
 * caller should use them only after success.
 */
#include "loaders/detail/GmfDecode.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "core/Text.h"
#include "gfx/VertexArray.h"
#include "loaders/GmfTree.h"
#include "mesh/Surface.h"

namespace gmf_detail {
namespace {

// The node's data block, read through its stream within [pos, pos + size).
class Block {
public:
  // Each read seeks first, so reads can come in any order, but they move the position of the
  // stream the node refers to.
  explicit Block(TGMFNode* node) : node_(node) {}
  int64_t Size() const { return node_->size; }
  int64_t Offset(int64_t at) const { return int64_t(node_->pos) + at; }
  // Copies n bytes at offset `at` of the block; the caller has checked the range.
  void Get(int64_t at, void* out, int64_t n) const {
    node_->data->Seek(Offset(at));
    node_->data->ReadBytes(out, n);
  }
  int32_t Int(int64_t at) const {
    int32_t v;
    Get(at, &v, 4);
    return v;
  }

private:
  TGMFNode* node_;
};

// Passing this check also keeps the decoders' later subtractions of the header size from going
// negative.
bool Need(const Block& b, int64_t bytes, const char* what, Problem& problem) {
  if (b.Size() >= bytes) return true;
  problem = {b.Offset(0), std::string(what) + " data is " + std::to_string(b.Size()) + " bytes, " +
                              std::to_string(bytes) + " needed"};
  return false;
}

bool Finite(const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The first four fields are copied into the VertexBlock; gmfType is only compared with the type
// the file states. Rows are found by stream kind minus one, so their order in the table must
// follow the GMF kind numbers.
struct Layout {
  int target, type, components, unit, gmfType;
};

// The fixed layout of each stream kind (the texture unit of UVs is chosen
// by the surface).
const Layout kLayouts[] = {
    {GL_VERTEX_ARRAY, GL_FLOAT, 3, 0, GMF_FLOAT},                 // position
    {GL_NORMAL_ARRAY, GL_FLOAT, 3, 0, GMF_FLOAT},                 // normal
    {GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 2, 0, GMF_FLOAT},          // texture coordinates
    {GL_COLOR_ARRAY, GL_UNSIGNED_BYTE, 4, 0, GMF_UNSIGNED_BYTE},  // colour
    {GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 3, 2, GMF_FLOAT},          // tangent
    {GL_TEXTURE_COORD_ARRAY, GL_FLOAT, 3, 3, GMF_FLOAT},          // binormal
    {QN_BONE_ARRAY, GL_UNSIGNED_BYTE, 4, 0, GMF_UNSIGNED_BYTE},   // bone indices
    {GL_COLOR_ARRAY, GL_UNSIGNED_BYTE, 4, 0, GMF_UNSIGNED_BYTE},  // bone weights
};

const char* TypeName(int gmfType) {
  return gmfType == GMF_FLOAT ? "float" : gmfType == GMF_UNSIGNED_BYTE ? "unsigned byte" : "other";
}

}  // namespace

bool DecodeVersion(TGMFNode* node, int& version, Problem& problem) {
  Block b(node);
  if (!Need(b, 4, "FILE", problem)) return false;
  version = b.Int(0);
  return true;
}

bool DecodeMatrix(TGMFNode* node, TMat4& m, Problem& problem) {
  Block b(node);
  if (!Need(b, 64, TGMFNode::TagName(node->id).c_str(), problem)) return false;
  // The floats go straight into m, so a refusal for a non-finite value leaves m overwritten.
  b.Get(0, m.Pointer(), 64);
  if (!Finite(m.Pointer(), 16)) {
    problem = {b.Offset(0), "matrix holds a value that is not a finite number"};
    return false;
  }
  return true;
}

Outcome DecodeVertexArray(TGMFNode* node, VertexBlock& block, Problem& problem) {
  Block b(node);
  if (!Need(b, 16, "VERTEXARRAY", problem)) return Outcome::Refuse;
  const int32_t count = b.Int(0), kind = b.Int(4), type = b.Int(8), elements = b.Int(12);
  // An unknown kind returns before block or problem is touched, so the caller can pass over the
  // stream with nothing to report.
  if (kind < GMF_POSITION || kind > GMF_BONEWEIGHT) return Outcome::Skip;
  const Layout& l = kLayouts[kind - 1];
  if (type != l.gmfType || elements != l.components) {
    problem = {b.Offset(8), "vertex array of kind " + std::to_string(kind) + " has type " + std::to_string(type) +
                                " x " + std::to_string(elements) + ", not " + TypeName(l.gmfType) + " x " +
                                std::to_string(l.components)};
    return Outcome::Refuse;
  }
  if (count < 0 || count > TSurface::kMaxVertexIndex) {
    problem = {b.Offset(0), "vertex count " + std::to_string(count) + " outside 0..65535"};
    return Outcome::Refuse;
  }
  const int64_t stride = int64_t(l.components) * (l.type == GL_FLOAT ? 4 : 1);
  const int64_t bytes = int64_t(count) * stride;
  // The product is 64-bit, so a large count cannot wrap. 100 positions at 12 bytes need 1,200
  // bytes, so the block must hold at least 1,216 with its 16-byte header.
  if (bytes > b.Size() - 16) {
    problem = {b.Offset(0), std::to_string(count) + " vertices need " + std::to_string(bytes) +
                                " bytes, the block holds " + std::to_string(b.Size() - 16)};
    return Outcome::Refuse;
  }
  block.kind = kind;
  block.target = l.target;
  block.type = l.type;
  block.components = l.components;
  block.unit = l.unit;
  block.count = count;
  block.bytes = new TBank(size_t(bytes));
  if (bytes) b.Get(16, block.bytes->Buf(), bytes);
  if (kind == GMF_POSITION &&
      !Finite(reinterpret_cast<const float*>(block.bytes->Buf()), size_t(count) * 3)) {
    problem = {b.Offset(16), "a position is not a finite number"};
    return Outcome::Refuse;
  }
  return Outcome::Ok;
}

bool DecodeIndexArray(TGMFNode* node, IndexBlock& block, Problem& problem) {
  Block b(node);
  if (!Need(b, 12, "INDICEARRAY", problem)) return false;
  const int32_t count = b.Int(0), type = b.Int(8);
  int size = 0;
  switch (type) {
    case GMF_UNSIGNED_BYTE: size = 1; break;
    case GMF_UNSIGNED_SHORT: size = 2; break;
    case GMF_UNSIGNED_INT: size = 4; break;
    default:
      problem = {b.Offset(8), "index type " + std::to_string(type) + " is not 8, 16 or 32-bit"};
      return false;
  }
  // This must come before the allocations below, which count sizes. Ten 32-bit indices need 40
  // bytes after the 12-byte header, so a block of 52 bytes or more.
  if (count < 0 || int64_t(count) * size > b.Size() - 12) {
    problem = {b.Offset(0), "index count " + std::to_string(count) + " does not fit the block"};
    return false;
  }
  block.count = count;
  if (type == GMF_UNSIGNED_SHORT) {
    block.type = GL_UNSIGNED_SHORT;
    block.bytes = new TBank(size_t(count) * 2);
    if (count) b.Get(12, block.bytes->Buf(), int64_t(count) * 2);
    return true;
  }
  if (type == GMF_UNSIGNED_BYTE) {
    // Surfaces read their triangles (boxes, tangents, collision, picking)
    // as 16-bit indices, so bytes are widened; GL draws the same triangles.
    std::vector<uint8_t> narrow(static_cast<size_t>(count), 0u);
    if (count) b.Get(12, narrow.data(), count);
    block.type = GL_UNSIGNED_SHORT;
    block.bytes = new TBank(size_t(count) * 2);
    // narrow holds unsigned bytes, so 200 widens to 200 and not to a negative value.
    for (size_t i = 0; i < narrow.size(); ++i) block.bytes->PokeShort(i * 2, narrow[i]);
    return true;
  }
  // 16-bit indices are what surfaces draw; 32-bit ones are taken when they fit.
  std::vector<uint32_t> wide(static_cast<size_t>(count), 0u);
  if (count) b.Get(12, wide.data(), int64_t(count) * 4);
  block.type = GL_UNSIGNED_SHORT;
  block.bytes = new TBank(size_t(count) * 2);
  uint8_t* out = block.bytes->Buf();
  for (size_t i = 0; i < wide.size(); ++i) {
    // 65535 still fits and is stored; 65536 refuses the whole array instead of being cut to 0. The
    // reported offset points at the index itself: entry 3 lies at 12 + 3 * 4 = 24 in the block.
    if (wide[i] > 65535) {
      problem = {b.Offset(12 + int64_t(i) * 4), "32-bit index " + std::to_string(wide[i]) + " does not fit 16 bits"};
      return false;
    }
    const uint16_t v = uint16_t(wide[i]);
    std::memcpy(out + i * 2, &v, 2);
  }
  return true;
}

// Pairs are appended, so entries already in the vector stay, and pairs read before a refusal
// remain in it.
bool DecodeProperties(TGMFNode* node, std::vector<std::pair<std::string, std::string>>& pairs, Problem& problem) {
  Block b(node);
  if (!Need(b, 4, "PROPERTIES", problem)) return false;
  const int32_t count = b.Int(0);
  if (count < 0) {
    problem = {b.Offset(0), "negative property count " + std::to_string(count)};
    return false;
  }
  std::string text(size_t(b.Size() - 4), '\0');
  if (!text.empty()) b.Get(4, text.data(), int64_t(text.size()));
  size_t at = 0;
  // A line ends at a line feed, a zero byte or the end of the data;
  // carriage returns are dropped.
  auto line = [&]() {
    std::string out;
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '\n' || c == '\0') break;
      if (c != '\r') out += c;
    }
    return out;
  };
  for (int32_t i = 0; i < count; ++i) {
    // The count sizes nothing, and the loop ends as soon as the text runs out. With a count of 2
    // and the lines Name and Box, each ended by a line feed, the first pass stores name and Box
    // and moves at to 9, the text's length, so the second pass refuses. A value missing after the
    // last key comes out empty.
    if (at >= text.size()) {
      problem = {b.Offset(0), "property count " + std::to_string(count) + " but " + std::to_string(i) +
                                  " pairs in the data"};
      return false;
    }
    // Key and value are read in separate statements because both calls advance at, so their order
    // matters.
    std::string key = LowerAscii(line());
    std::string value = line();
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

bool DecodeAnimationKeys(TGMFNode* node, std::vector<float>& keys, Problem& problem) {
  Block b(node);
  if (!Need(b, 4, "ANIMATIONKEYS", problem)) return false;
  const int32_t frames = b.Int(0);
  // Each frame is a 4x4 float matrix of 64 bytes, so 2 frames need 4 + 128 = 132 bytes and give 14
  // floats.
  if (frames < 0 || int64_t(frames) * 64 > b.Size() - 4) {
    problem = {b.Offset(0), "frame count " + std::to_string(frames) + " does not fit the block"};
    return false;
  }
  keys.clear();
  keys.reserve(size_t(frames) * 7);
  for (int32_t f = 0; f < frames; ++f) {
    TMat4 m;
    b.Get(4 + int64_t(f) * 64, m.Pointer(), 64);
    if (!Finite(m.Pointer(), 16)) {
      problem = {b.Offset(4 + int64_t(f) * 64), "animation key holds a value that is not a finite number"};
      return false;
    }
    // Only the translation and rotation of the matrix are kept, with the quaternion stored as x,
    // y, z, w after the three translation values.
    const TQuat q = m.Rotation();
    keys.insert(keys.end(), {m.tx, m.ty, m.tz, q.x, q.y, q.z, q.w});
  }
  return true;
}

bool DecodeAABB(TGMFNode* node, TAABB& box, Problem& problem) {
  Block b(node);
  if (!Need(b, 52, "AABB", problem)) return false;
  float v[13];
  b.Get(0, v, 52);
  if (!Finite(v, 13)) {
    problem = {b.Offset(0), "box holds a value that is not a finite number"};
    return false;
  }
  // box is assigned only after all 13 floats pass, so a refusal leaves it unchanged.
  box = TAABB{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]};
  return true;
}

}  // namespace gmf_detail
