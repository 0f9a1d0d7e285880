#pragma once
// The data of each GMF node kind, read and checked against the node's own
// data block (never past it); nothing here makes engine entities, so the
// decoders run without a world or a GL context.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/AABB.h"
#include "core/Bank.h"
#include "core/Mat4.h"
#include "core/Object.h"

class TGMFNode;

namespace gmf_detail {

// Why a node's data was refused, and the file offset of the fault.
struct Problem {
  int64_t offset = 0;
  std::string reason;
};

// A vertex stream as it goes into a surface: which surface stream it fills
// and the GL layout that stream has.
struct VertexBlock {
  int kind = 0;  // GMF_POSITION .. GMF_BONEWEIGHT
  int target = 0, type = 0, components = 0, unit = 0;
  int count = 0;  // vertices
  Ref<TBank> bytes;
};

// An index stream: its GL index type and the indices.
struct IndexBlock {
  int type = 0;  // GL_UNSIGNED_SHORT
  int count = 0;
  Ref<TBank> bytes;
};

enum class Outcome { Ok, Skip, Refuse };

// The FILE node's version.
bool DecodeVersion(TGMFNode* node, int& version, Problem& problem);
// A NODE, MESH or BONE node's matrix (16 finite floats).
bool DecodeMatrix(TGMFNode* node, TMat4& m, Problem& problem);
// A VERTEXARRAY block. Skip for a kind outside GMF_POSITION..GMF_BONEWEIGHT;
// Refuse unless the component type and element count are the stream's fixed
// layout (float x 3 for positions, normals, tangents and binormals, float x 2
// for UVs, unsigned byte x 4 for colours, bone indices and bone weights),
// the values fit the block, there are at most 65,535 vertices and every
// position is finite.
Outcome DecodeVertexArray(TGMFNode* node, VertexBlock& block, Problem& problem);
// An INDICEARRAY block as 16-bit indices: 16-bit indices as they are, 8-bit
// ones widened, 32-bit ones converted when every one fits; any other type
// refused.
bool DecodeIndexArray(TGMFNode* node, IndexBlock& block, Problem& problem);
// The key/value lines of a PROPERTIES node, keys lower-cased; a count larger
// than the lines the data holds is refused.
bool DecodeProperties(TGMFNode* node, std::vector<std::pair<std::string, std::string>>& pairs, Problem& problem);
// ANIMATIONKEYS: 7 floats per frame (translation, rotation quaternion).
bool DecodeAnimationKeys(TGMFNode* node, std::vector<float>& keys, Problem& problem);
// AABB: the 13 floats of a box, all finite.
bool DecodeAABB(TGMFNode* node, TAABB& box, Problem& problem);

}  // namespace gmf_detail
