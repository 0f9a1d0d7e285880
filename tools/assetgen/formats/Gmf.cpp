/*
 * Turns a model description into a tree of tagged chunks and flattens that tree into bytes or a
 * readable dump. GmfModelTree builds from the top down: entities become chunks holding surfaces,
 * and the *Data functions encode each chunk's payload. WriteGmfTree then walks the finished tree,
 * so sizes and child counts are known before any header is written. The optional lying values
 * replace only the numbers stored in headers or payloads, never the content that follows them.
 */
#include "assetgen/formats/Gmf.h"

#include <cmath>
#include <stdexcept>

namespace assetgen {
namespace {

// Writes a 12-byte header (id, child count, payload size), the payload, then the children depth
// first. The size covers this chunk's own payload and not its children: a childless chunk with a
// 4-byte version takes 16 bytes and stores size 4.
void WriteChunk(const GmfChunk& c, ByteWriter& w) {
  w.I32(c.id);
  w.I32(c.lyingCount ? *c.lyingCount : static_cast<int32_t>(c.children.size()));
  w.I32(c.lyingSize ? *c.lyingSize : static_cast<int32_t>(c.data.size()));
  w.Append(c.data);
  for (const GmfChunk& child : c.children) WriteChunk(child, w);
}

// Prints the size before the child count, the reverse of their order in the file. Lying values
// appear here as they would be written, yet the real children are still listed, and a chunk
// without children keeps its pair of braces.
void DumpChunk(const GmfChunk& c, const std::string& tab, std::string& out) {
  const int32_t size = c.lyingSize ? *c.lyingSize : static_cast<int32_t>(c.data.size());
  const int32_t count = c.lyingCount ? *c.lyingCount : static_cast<int32_t>(c.children.size());
  out += tab + GmfTagName(c.id) + ", " + std::to_string(size) + ", " + std::to_string(count) + "\n";
  out += tab + "{\n";
  for (const GmfChunk& child : c.children) DumpChunk(child, tab + "\t", out);
  out += tab + "}\n";
}

// N serves as both the array width and the stored element count, so two Float3 entries give 24
// bytes with 3 elements each.
template <size_t N>
GmfVertexArray FloatStream(int32_t kind, const std::vector<std::array<float, N>>& v) {
  ByteWriter w;
  for (const auto& e : v) w.Floats(e);
  return GmfVertexArray{kind, GMF_FLOAT, int32_t(N), w.Take(), {}};
}

GmfVertexArray ByteStream(int32_t kind, const std::vector<Byte4>& v) {
  ByteWriter w;
  for (const Byte4& e : v) w.Append(e.data(), 4);
  return GmfVertexArray{kind, GMF_UNSIGNED_BYTE, 4, w.Take(), {}};
}

}  // namespace

GmfChunk GmfNode(int32_t id, std::vector<uint8_t> data, std::vector<GmfChunk> children) {
  GmfChunk c;
  c.id = id;
  c.data = std::move(data);
  c.children = std::move(children);
  return c;
}

std::vector<uint8_t> WriteGmfTree(const GmfChunk& root) {
  ByteWriter w;
  WriteChunk(root, w);
  return w.Take();
}

std::string GmfTagName(int32_t id) {
  static const char* const names[] = {"FILE",  "NODE",          "MESH",       "BONE",
                                      "VERTEXARRAY", "INDICEARRAY", "PROPERTIES", "ANIMATIONKEYS",
                                      "AABB",  "SURFACE"};
  // Ids start at 1, so the table must stay in id order without gaps from GMF_FILE to GMF_SURFACE.
  if (id >= GMF_FILE && id <= GMF_SURFACE) return names[id - 1];
  return "UNKNOWN " + std::to_string(id);
}

std::string GmfDump(const GmfChunk& root) {
  std::string out;
  DumpChunk(root, "", out);
  return out;
}

int GmfComponentSize(int32_t type) {
  switch (type) {
    case GMF_UNSIGNED_SHORT: return 2;
    case GMF_UNSIGNED_INT:
    case GMF_FLOAT: return 4;
    case GMF_DOUBLE: return 8;
    // Unsigned bytes land here, and so does any unknown type, which is then measured as one byte
    // per component.
    default: return 1;
  }
}

GmfVertexArray GmfPositions(const std::vector<Float3>& v) { return FloatStream(GMF_POSITION, v); }
GmfVertexArray GmfNormals(const std::vector<Float3>& v) { return FloatStream(GMF_NORMAL, v); }
GmfVertexArray GmfTexCoords(const std::vector<Float2>& v) { return FloatStream(GMF_TEXTURE_COORD, v); }
GmfVertexArray GmfColors(const std::vector<Byte4>& v) { return ByteStream(GMF_COLOR, v); }
GmfVertexArray GmfTangents(const std::vector<Float3>& v) { return FloatStream(GMF_TANGENT, v); }
GmfVertexArray GmfBinormals(const std::vector<Float3>& v) { return FloatStream(GMF_BINORMAL, v); }
GmfVertexArray GmfBoneIndices(const std::vector<Byte4>& v) { return ByteStream(GMF_BONEINDICE, v); }
GmfVertexArray GmfBoneWeights(const std::vector<Byte4>& v) { return ByteStream(GMF_BONEWEIGHT, v); }

std::vector<uint8_t> GmfVersionData(int32_t version) {
  ByteWriter w;
  w.I32(version);
  return w.Take();
}

std::vector<uint8_t> GmfMatrixData(const Matrix16& m) {
  ByteWriter w;
  w.Floats(m);
  return w.Take();
}

std::vector<uint8_t> GmfVertexArrayData(const GmfVertexArray& a) {
  // The count is derived from the bytes: 3 floats make a stride of 12, so 36 bytes give 3
  // vertices. A leftover part of a vertex is still appended but not counted. Zero elements give a
  // stride of 0, and the test below then stores 0 instead of dividing by it.
  const int64_t stride = int64_t(a.elements) * GmfComponentSize(a.type);
  const int32_t count =
      a.lyingCount ? *a.lyingCount : stride > 0 ? int32_t(int64_t(a.values.size()) / stride) : 0;
  ByteWriter w;
  w.I32(count);
  w.I32(a.kind);
  w.I32(a.type);
  w.I32(a.elements);
  w.Append(a.values);
  return w.Take();
}

std::vector<uint8_t> GmfIndexArrayData(const GmfIndexArray& a) {
  ByteWriter w;
  w.I32(a.lyingCount ? *a.lyingCount : int32_t(a.indices.size()));
  w.I32(a.mode);
  w.I32(a.type);
  // The largest index the chosen type can hold; any type other than the two named is written as
  // single bytes. Checking before the casts matters because 65536 as an unsigned short would
  // silently become 0.
  const uint32_t limit = a.type == GMF_UNSIGNED_INT     ? 0xFFFFFFFFu
                         : a.type == GMF_UNSIGNED_SHORT ? 0xFFFFu
                                                        : 0xFFu;
  for (uint32_t i : a.indices) {
    if (i > limit) throw std::out_of_range("GMF index " + std::to_string(i) + " does not fit its type");
    if (a.type == GMF_UNSIGNED_INT) w.U32(i);
    else if (a.type == GMF_UNSIGNED_SHORT) w.U16(uint16_t(i));
    else w.U8(uint8_t(i));
  }
  return w.Take();
}

std::vector<uint8_t> GmfPropertiesData(const std::vector<KeyValue>& pairs, std::string_view lineEnd,
                                       std::optional<int32_t> lyingCount) {
  ByteWriter w;
  // Counts pairs, not lines: two properties store 2 but are followed by four pieces of text, each
  // ended by lineEnd.
  w.I32(lyingCount ? *lyingCount : int32_t(pairs.size()));
  for (const auto& [key, value] : pairs) {
    w.Text(key);
    w.Text(lineEnd);
    w.Text(value);
    w.Text(lineEnd);
  }
  return w.Take();
}

std::vector<uint8_t> GmfAnimationKeysData(const std::vector<Matrix16>& frames,
                                          std::optional<int32_t> lyingCount) {
  ByteWriter w;
  w.I32(lyingCount ? *lyingCount : int32_t(frames.size()));
  for (const Matrix16& m : frames) w.Floats(m);
  return w.Take();
}

// The 13 floats are the minimum, maximum, centre, extents and radius, in that order. The radius is
// half the diagonal, so a sphere around the centre reaches the corners: from (0, 0, 0) to (2, 4,
// 4) the diagonal is 6, the radius 3 and the centre (1, 2, 2). Corners given in reverse yield
// negative extents.
GmfBox GmfBoxFromCorners(const Float3& min, const Float3& max) {
  const float w = max[0] - min[0], h = max[1] - min[1], d = max[2] - min[2];
  const float radius = std::sqrt(w * w + h * h + d * d) * 0.5f;
  return {min[0], min[1], min[2], max[0], max[1], max[2], min[0] + w * 0.5f, min[1] + h * 0.5f,
          min[2] + d * 0.5f, w, h, d, radius};
}

std::vector<uint8_t> GmfBoxData(const GmfBox& box) {
  ByteWriter w;
  w.Floats(box);
  return w.Take();
}

GmfChunk GmfSurfaceChunk(const GmfSurface& surface) {
  GmfChunk s = GmfNode(GMF_SURFACE, {});
  for (const GmfVertexArray& a : surface.arrays)
    s.children.push_back(GmfNode(GMF_VERTEXARRAY, GmfVertexArrayData(a)));
  for (const GmfIndexArray& a : surface.indexArrays)
    s.children.push_back(GmfNode(GMF_INDICEARRAY, GmfIndexArrayData(a)));
  // An empty property list produces no chunk at all, rather than one with a count of 0.
  if (!surface.properties.empty())
    s.children.push_back(GmfNode(GMF_PROPERTIES, GmfPropertiesData(surface.properties)));
  return s;
}

// The matrix is the entity's own payload and everything else becomes a child chunk, in a fixed
// order: properties, surfaces, box, animation keys, then nested entities. Optional parts that are
// absent add nothing to the parent's child count.
GmfChunk GmfEntityChunk(const GmfEntity& e) {
  GmfChunk c = GmfNode(e.kind, GmfMatrixData(e.matrix));
  if (!e.properties.empty()) c.children.push_back(GmfNode(GMF_PROPERTIES, GmfPropertiesData(e.properties)));
  for (const GmfSurface& s : e.surfaces) c.children.push_back(GmfSurfaceChunk(s));
  if (e.box) c.children.push_back(GmfNode(GMF_AABB, GmfBoxData(*e.box)));
  if (!e.animationKeys.empty())
    c.children.push_back(GmfNode(GMF_ANIMATIONKEYS, GmfAnimationKeysData(e.animationKeys)));
  for (const GmfEntity& child : e.children) c.children.push_back(GmfEntityChunk(child));
  return c;
}

GmfChunk GmfModelTree(const GmfModel& model) {
  GmfChunk root = GmfNode(GMF_FILE, GmfVersionData(model.version));
  for (const GmfEntity& e : model.entities) root.children.push_back(GmfEntityChunk(e));
  return root;
}

std::vector<uint8_t> WriteGmf(const GmfModel& model) { return WriteGmfTree(GmfModelTree(model)); }

}  // namespace assetgen
