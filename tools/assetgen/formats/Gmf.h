#pragma once
#include <optional>
#include <string>
#include <vector>

#include "assetgen/formats/Bytes.h"

// GMF, the engine's binary model format, in two layers:
// - the chunk tree: nodes of (id, subnode count, size) headers, data and
//   children, written exactly as described, with optional lying sizes and
//   counts for hostile corpora;
// - the model: entities (NODE, MESH, BONE) with matrices, properties,
//   animation keys, boxes, surfaces and children, turned into a chunk tree
//   that the caller may still edit (reorder, nest wrongly, add unknown ids,
//   make sizes lie) before writing it.
// All integers are 32-bit signed little-endian, floats IEEE 32-bit.
namespace assetgen {

// Node ids.
enum : int32_t {
  GMF_FILE = 1,
  GMF_NODE = 2,
  GMF_MESH = 3,
  GMF_BONE = 4,
  GMF_VERTEXARRAY = 5,
  GMF_INDICEARRAY = 6,
  GMF_PROPERTIES = 7,
  GMF_ANIMATIONKEYS = 8,
  GMF_AABB = 9,
  GMF_SURFACE = 10,
};
// Component types of vertex and index arrays.
enum : int32_t {
  GMF_BYTE = 1,
  GMF_UNSIGNED_BYTE = 2,
  GMF_SHORT = 3,
  GMF_UNSIGNED_SHORT = 4,
  GMF_HALF = 5,
  GMF_INT = 6,
  GMF_UNSIGNED_INT = 7,
  GMF_FLOAT = 8,
  GMF_DOUBLE = 9,
};
// Vertex array kinds (which stream a block fills).
enum : int32_t {
  GMF_POSITION = 1,
  GMF_NORMAL = 2,
  GMF_TEXTURE_COORD = 3,
  GMF_COLOR = 4,
  GMF_TANGENT = 5,
  GMF_BINORMAL = 6,
  GMF_BONEINDICE = 7,
  GMF_BONEWEIGHT = 8,
};
// Primitive modes of index arrays.
enum : int32_t {
  GMF_POINTS = 1,
  GMF_LINE_STRIP = 2,
  GMF_LINE_LOOP = 3,
  GMF_LINES = 4,
  GMF_TRIANGLE_STRIP = 5,
  GMF_TRIANGLE_FAN = 6,
  GMF_TRIANGLES = 7,
  GMF_QUAD_STRIP = 8,
  GMF_QUADS = 9,
  GMF_POLYGON = 10,
};

// ---- Chunk tree --------------------------------------------------------

// One node: its header is (id, subnode count, size), then `data`, then the
// children one after another. A size covers the node's own data only.
struct GmfChunk {
  int32_t id = 0;
  std::vector<uint8_t> data;
  std::vector<GmfChunk> children;
  // Hostile options: written in place of data.size() and children.size().
  std::optional<int32_t> lyingSize;
  std::optional<int32_t> lyingCount;
};

// A chunk with its id, data and children.
GmfChunk GmfNode(int32_t id, std::vector<uint8_t> data = {}, std::vector<GmfChunk> children = {});

// The file of a tree: the root at byte 0, depth first.
std::vector<uint8_t> WriteGmfTree(const GmfChunk& root);
// The node's tag name: "FILE", "NODE", ... "SURFACE", or "UNKNOWN " and the
// decimal id.
std::string GmfTagName(int32_t id);
// The dump the engine's tree reader prints for this tree: per node a line of
// indent + tag + ", " + size + ", " + subnode count, then indent + "{", the
// children one tab deeper, indent + "}"; every line ends with "\n". Sizes
// and counts are the ones written (lies included).
std::string GmfDump(const GmfChunk& root);

// ---- Node data -----------------------------------------------------------
// The data blocks of each node kind, for building or editing trees by hand.

// Bytes per component of a vertex array, as the engine's reader sizes a
// block: 1 (unsigned byte), 2 (unsigned short), 4 (unsigned int, float),
// 8 (double), and 1 for every other type.
int GmfComponentSize(int32_t type);

// A VERTEXARRAY block: header (vertex count, kind, type, elements) and the
// values as raw bytes.
struct GmfVertexArray {
  int32_t kind = GMF_POSITION;
  int32_t type = GMF_FLOAT;
  int32_t elements = 3;
  std::vector<uint8_t> values;
  // Written in place of the true vertex count, values.size() divided by
  // elements x GmfComponentSize(type) (0 when that stride is not positive).
  std::optional<int32_t> lyingCount;
};
// Blocks in the engine's fixed stream layouts: float x 3 for positions,
// normals, tangents and binormals, float x 2 for texture coordinates (the
// first block of a surface is set 0, the next set 1), unsigned byte x 4 for
// colours, bone indices and bone weights.
GmfVertexArray GmfPositions(const std::vector<Float3>& v);
GmfVertexArray GmfNormals(const std::vector<Float3>& v);
GmfVertexArray GmfTexCoords(const std::vector<Float2>& v);
GmfVertexArray GmfColors(const std::vector<Byte4>& v);
GmfVertexArray GmfTangents(const std::vector<Float3>& v);
GmfVertexArray GmfBinormals(const std::vector<Float3>& v);
GmfVertexArray GmfBoneIndices(const std::vector<Byte4>& v);
GmfVertexArray GmfBoneWeights(const std::vector<Byte4>& v);

// An INDICEARRAY block: header (index count, mode, type) and the indices in
// 1, 2 or 4 bytes for GMF_UNSIGNED_BYTE, GMF_UNSIGNED_SHORT and
// GMF_UNSIGNED_INT; any other type writes one byte per index, the size the
// engine's reader gives such a block. Throws std::out_of_range for an index
// the type cannot hold.
struct GmfIndexArray {
  int32_t mode = GMF_TRIANGLES;
  int32_t type = GMF_UNSIGNED_SHORT;
  std::vector<uint32_t> indices;
  std::optional<int32_t> lyingCount;  // in place of indices.size()
};

std::vector<uint8_t> GmfVersionData(int32_t version);
std::vector<uint8_t> GmfMatrixData(const Matrix16& m);
std::vector<uint8_t> GmfVertexArrayData(const GmfVertexArray& a);
std::vector<uint8_t> GmfIndexArrayData(const GmfIndexArray& a);
// Count, then each key and value as a line ending with `lineEnd` (the
// reader also ends lines at a zero byte and drops carriage returns).
std::vector<uint8_t> GmfPropertiesData(const std::vector<KeyValue>& pairs,
                                       std::string_view lineEnd = "\n",
                                       std::optional<int32_t> lyingCount = {});
// Frame count, then one matrix per frame.
std::vector<uint8_t> GmfAnimationKeysData(const std::vector<Matrix16>& frames,
                                          std::optional<int32_t> lyingCount = {});
// The 13 floats of a box: minimum, maximum, centre, size, radius.
using GmfBox = std::array<float, 13>;
// The box of the corners, with centre, size and radius (half the diagonal)
// filled in.
GmfBox GmfBoxFromCorners(const Float3& min, const Float3& max);
std::vector<uint8_t> GmfBoxData(const GmfBox& box);

// ---- Model ---------------------------------------------------------------

struct GmfSurface {
  std::vector<GmfVertexArray> arrays;       // written first, in order
  std::vector<GmfIndexArray> indexArrays;   // then these (usually one)
  // Then one PROPERTIES node when not empty; {"material", "rock.dds"}
  // names the surface's material.
  std::vector<KeyValue> properties;
};

struct GmfEntity {
  int32_t kind = GMF_MESH;  // GMF_NODE, GMF_MESH or GMF_BONE
  Matrix16 matrix = IdentityMatrix;  // local transform relative to the parent
  // The children of the entity's node, in this order: a PROPERTIES node
  // (when not empty), the SURFACE nodes, an AABB node, an ANIMATIONKEYS node
  // (when not empty), then the child entities. Surfaces come before child
  // bones so that a bone's keys find their mesh already built.
  std::vector<KeyValue> properties;
  std::vector<GmfSurface> surfaces;
  std::optional<GmfBox> box;
  std::vector<Matrix16> animationKeys;
  std::vector<GmfEntity> children;
};

struct GmfModel {
  int32_t version = 1;
  // Top-level entities under FILE; the engine hangs the second and later
  // ones below the first.
  std::vector<GmfEntity> entities;
};

// The chunk tree of a model, rooted at its FILE node.
GmfChunk GmfModelTree(const GmfModel& model);
GmfChunk GmfEntityChunk(const GmfEntity& entity);
GmfChunk GmfSurfaceChunk(const GmfSurface& surface);
// WriteGmfTree(GmfModelTree(model)).
std::vector<uint8_t> WriteGmf(const GmfModel& model);

}  // namespace assetgen
