#pragma once
// The GMF container: a tree of typed chunks ("nodes"), each a header of id,
// subnode count and data size (32-bit signed little-endian), its data, then
// its children. ReadGMF reads the whole tree of a file in one pass and
// remembers where each node's data lies; it interprets no data.
#include <string>

#include "core/List.h"
#include "core/Object.h"
#include "core/Stream.h"

// Node kinds.
constexpr int GMF_FILE = 1;
constexpr int GMF_NODE = 2;
constexpr int GMF_MESH = 3;
constexpr int GMF_BONE = 4;
constexpr int GMF_VERTEXARRAY = 5;
constexpr int GMF_INDICEARRAY = 6;
constexpr int GMF_PROPERTIES = 7;
constexpr int GMF_ANIMATIONKEYS = 8;
constexpr int GMF_AABB = 9;
constexpr int GMF_SURFACE = 10;
// Component types of vertex and index arrays.
constexpr int GMF_BYTE = 1;
constexpr int GMF_UNSIGNED_BYTE = 2;
constexpr int GMF_SHORT = 3;
constexpr int GMF_UNSIGNED_SHORT = 4;
constexpr int GMF_HALF = 5;
constexpr int GMF_INT = 6;
constexpr int GMF_UNSIGNED_INT = 7;
constexpr int GMF_FLOAT = 8;
constexpr int GMF_DOUBLE = 9;
// Vertex array kinds.
constexpr int GMF_POSITION = 1;
constexpr int GMF_NORMAL = 2;
constexpr int GMF_TEXTURE_COORD = 3;
constexpr int GMF_COLOR = 4;
constexpr int GMF_TANGENT = 5;
constexpr int GMF_BINORMAL = 6;
constexpr int GMF_BONEINDICE = 7;
constexpr int GMF_BONEWEIGHT = 8;
// Primitive modes of index arrays.
constexpr int GMF_POINTS = 1;
constexpr int GMF_LINE_STRIP = 2;
constexpr int GMF_LINE_LOOP = 3;
constexpr int GMF_LINES = 4;
constexpr int GMF_TRIANGLE_STRIP = 5;
constexpr int GMF_TRIANGLE_FAN = 6;
constexpr int GMF_TRIANGLES = 7;
constexpr int GMF_QUAD_STRIP = 8;
constexpr int GMF_QUADS = 9;
constexpr int GMF_POLYGON = 10;

// Nodes nested deeper than this (the root is depth 1) make a file unreadable.
constexpr int GMF_MAXDEPTH = 64;

// 0 while a read is sound; 1 after the last ReadGMF failed.
extern int LOAD_GMF_ERROR;

// One node of a tree: its kind, its data size, the stream all nodes of the
// tree share, where its data starts, and its children in file order.
class TGMFNode : public Object {
public:
  int id = 0;
  int size = 0;
  Ref<TStream> data;
  int pos = 0;
  TList<TGMFNode> subnodes;

  // Reads one node and its children from the stream's position; Null at the
  // end of the stream (after the notice "Unexpected end of stream.") and
  // for a node that does not fit the stream (after a warning naming the
  // offset): a header cut short, a negative size or subnode count, data
  // running past the end, nesting deeper than GMF_MAXDEPTH. Either sets
  // LOAD_GMF_ERROR. With debug, prints the dump line of each node.
  static Ref<TGMFNode> Read(TStream* stream, TGMFNode* parent, const std::string& tab, int debug);
  // "FILE", "NODE" ... "SURFACE", or "UNKNOWN " and the decimal id.
  static std::string TagName(int id);
  // Writes nothing. Returns 0.
  virtual int Write(TStream* stream);
  // Visits every descendant; prints nothing.
  virtual void Debug(const std::string& tab);
};

// The root node of the file at url, or Null: silently when the file does not
// open, after the reports of TGMFNode::Read when the tree is damaged. The
// file's bytes stay open in the nodes' shared stream until the caller
// closes it (root->data). With debug, prints the tree's dump to standard
// output: per node a line of indent + tag + ", " + size + ", " + subnode
// count, then indent + "{", the children one tab deeper, indent + "}".
Ref<TGMFNode> ReadGMF(const std::string& url, int debug = 0);
