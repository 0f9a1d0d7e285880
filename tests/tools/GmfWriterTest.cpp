/*
 * Checks the GMF writer from the smallest piece up. A tree of GmfChunk nodes is turned into bytes
 * by WriteGmfTree and into readable text by GmfDump, the Gmf...Data functions build the payloads
 * such nodes carry, and GmfModelTree arranges a whole model as a tree. The tests share no state:
 * they build input in memory, then compare the whole result or read single fields back at byte
 * offsets worked out by hand. A node is a 12-byte header (id, child count, data size) followed by
 * its data and then its children, and those offsets rest on this. Optional lying fields replace a
 * written count or size without touching the content.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "assetgen/formats/Gmf.h"
#include "tools/WrittenBytes.h"

using namespace assetgen;
using namespace writtenbytes;

TEST(GmfTree, LoneFileNodeIsHeaderThenVersion) {
  const auto bytes = WriteGmfTree(GmfNode(GMF_FILE, GmfVersionData(1)));
  const std::vector<uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  // The dump gives the data size before the child count, the reverse of their order in the file's
  // header.
  EXPECT_EQ(GmfDump(GmfNode(GMF_FILE, GmfVersionData(1))), "FILE, 4, 0\n{\n}\n");
}

TEST(GmfTree, ChildrenFollowTheirParentsDataDepthFirst) {
  // FILE { MESH (2 data bytes) { id 11 }, NODE }
  const GmfChunk tree = GmfNode(GMF_FILE, GmfVersionData(1),
                             {GmfNode(GMF_MESH, {0xAA, 0xBB}, {GmfNode(11)}), GmfNode(GMF_NODE)});
  // A node's size covers its own data only: FILE says 4 although 38 bytes of descendants follow
  // (MESH 14, id 11 12, NODE 12).
  const std::vector<uint8_t> expected = {
      1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0,   // FILE: id, 2 children, size 4, version
      3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB,   // MESH: 1 child, size 2, data
      11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // unknown id 11, empty
      2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};              // NODE, empty
  EXPECT_EQ(WriteGmfTree(tree), expected);
  EXPECT_EQ(GmfDump(tree),
            "FILE, 4, 2\n{\n"
            "\tMESH, 2, 1\n\t{\n"
            "\t\tUNKNOWN 11, 0, 0\n\t\t{\n\t\t}\n"
            "\t}\n"
            "\tNODE, 0, 0\n\t{\n\t}\n"
            "}\n");
}

TEST(GmfTree, LyingSizeAndCountAreWrittenWhileTheRealContentStays) {
  GmfChunk mesh = GmfNode(GMF_MESH, {7, 7, 7}, {GmfNode(GMF_SURFACE)});
  // The two lies differ in sign and are both unlike the real values (size 3, one child), so a
  // writer that fell back to the true numbers would be caught.
  mesh.lyingSize = -5;
  mesh.lyingCount = 3;
  const GmfChunk tree = GmfNode(GMF_FILE, GmfVersionData(1), {mesh});
  const auto bytes = WriteGmfTree(tree);
  // Fatal on purpose, as the reads below use fixed offsets into these 43 bytes.
  ASSERT_EQ(bytes.size(), 16u + 12 + 3 + 12);
  EXPECT_EQ(I32(bytes, 16), GMF_MESH);
  EXPECT_EQ(I32(bytes, 20), 3);   // subnode count lies
  EXPECT_EQ(I32(bytes, 24), -5);  // size lies
  EXPECT_EQ(bytes[28], 7);        // the three data bytes are still there
  // MESH data ends at 16 + 12 + 3 = 31 and the child starts right there: nodes are neither padded
  // nor aligned.
  EXPECT_EQ(I32(bytes, 31), GMF_SURFACE);
  EXPECT_NE(GmfDump(tree).find("\tMESH, -5, 3\n"), std::string::npos);
}

TEST(GmfTree, TagNames) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {1, "FILE"},        {2, "NODE"},          {3, "MESH"},        {4, "BONE"},
      {5, "VERTEXARRAY"}, {6, "INDICEARRAY"},   {7, "PROPERTIES"},  {8, "ANIMATIONKEYS"},
      {9, "AABB"},        {10, "SURFACE"},      {0, "UNKNOWN 0"},   {11, "UNKNOWN 11"},
      {-3, "UNKNOWN -3"}};
  // An id outside 1 to 10, negative ones included, gives UNKNOWN and the number instead of an
  // error.
  for (const auto& [id, name] : cases) EXPECT_EQ(GmfTagName(id), name) << id;
}

// Every stream helper uses the engine's fixed layout for its kind.
TEST(GmfData, StreamHelpersUseTheFixedLayouts) {
  struct Case {
    GmfVertexArray a;
    int32_t kind, type, elements;
  };
  // Each stream holds one vertex whose components count up from 1, so the checks below can work
  // out the expected values from the element count alone.
  const std::vector<Case> cases = {
      {GmfPositions({{1, 2, 3}}), GMF_POSITION, GMF_FLOAT, 3},
      {GmfNormals({{1, 2, 3}}), GMF_NORMAL, GMF_FLOAT, 3},
      {GmfTexCoords({{1, 2}}), GMF_TEXTURE_COORD, GMF_FLOAT, 2},
      {GmfColors({{1, 2, 3, 4}}), GMF_COLOR, GMF_UNSIGNED_BYTE, 4},
      {GmfTangents({{1, 2, 3}}), GMF_TANGENT, GMF_FLOAT, 3},
      {GmfBinormals({{1, 2, 3}}), GMF_BINORMAL, GMF_FLOAT, 3},
      {GmfBoneIndices({{1, 2, 3, 4}}), GMF_BONEINDICE, GMF_UNSIGNED_BYTE, 4},
      {GmfBoneWeights({{1, 2, 3, 4}}), GMF_BONEWEIGHT, GMF_UNSIGNED_BYTE, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto d = GmfVertexArrayData(c.a);
    // Float components take 4 bytes each, so a position has 12 and a texture coordinate 8; the
    // byte kinds have four components of one byte, 4 in all.
    const size_t valueBytes = c.type == GMF_FLOAT ? 4u * c.elements : 4u;
    ASSERT_EQ(d.size(), 16 + valueBytes);
    EXPECT_EQ(I32(d, 0), 1);  // one vertex
    EXPECT_EQ(I32(d, 4), c.kind);
    EXPECT_EQ(I32(d, 8), c.type);
    EXPECT_EQ(I32(d, 12), c.elements);
    if (c.type == GMF_FLOAT) {
      EXPECT_EQ(F32(d, 16), 1.0f);
      // The last component equals the element count: for a texture coordinate this reads offset 20
      // and expects 2.
      EXPECT_EQ(F32(d, 16 + 4 * (c.elements - 1)), float(c.elements));
    } else {
      // Byte components are stored as given, without scaling: weights 1 to 4 stay 1 to 4.
      EXPECT_EQ(std::vector<uint8_t>(d.begin() + 16, d.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
  }
}

TEST(GmfData, VertexCountFollowsTheReadersSizingUnlessItLies) {
  // 12 bytes of GMF_SHORT x 3: the reader sizes other types at one byte per
  // component, so the honest count is 4.
  GmfVertexArray a{GMF_POSITION, GMF_SHORT, 3, std::vector<uint8_t>(12), {}};
  // 12 bytes / (3 components x 1 byte) = 4 vertices.
  EXPECT_EQ(I32(GmfVertexArrayData(a), 0), 4);
  // The stride is now 3 x 8 = 24 bytes, more than the 12 present, and the division rounds down.
  a.type = GMF_DOUBLE;  // 8 bytes a component: 0 whole vertices
  EXPECT_EQ(I32(GmfVertexArrayData(a), 0), 0);
  // A zero stride must give a count of 0 rather than a division by zero.
  a.elements = 0;  // no stride at all
  EXPECT_EQ(I32(GmfVertexArrayData(a), 0), 0);
  a.lyingCount = 1000000;
  const auto d = GmfVertexArrayData(a);
  EXPECT_EQ(I32(d, 0), 1000000);
  // Only the count field changes; the 12 data bytes still follow the 16-byte head.
  EXPECT_EQ(d.size(), 16u + 12);
}

TEST(GmfData, IndicesTakeTheBytesOfTheirType) {
  struct Case {
    int32_t type;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {GMF_UNSIGNED_BYTE, {0, 1, 200}},
      {GMF_UNSIGNED_SHORT, {0, 0, 1, 0, 200, 0}},
      {GMF_UNSIGNED_INT, {0, 0, 0, 0, 1, 0, 0, 0, 200, 0, 0, 0}},
      {GMF_SHORT, {0, 1, 200}},  // any other type: one byte each
  };
  for (const Case& c : cases) {
    // The index values stay the same while the type varies; 200 still fits one byte, so the narrow
    // types can hold it too.
    const auto d = GmfIndexArrayData({GMF_TRIANGLES, c.type, {0, 1, 200}, {}});
    EXPECT_EQ(I32(d, 0), 3);
    EXPECT_EQ(I32(d, 4), GMF_TRIANGLES);
    EXPECT_EQ(I32(d, 8), c.type);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 12, d.end()), c.bytes) << c.type;
  }
  EXPECT_EQ(I32(GmfIndexArrayData({GMF_TRIANGLES, GMF_UNSIGNED_INT, {70000}, {}}), 12), 70000);
  // 65536 and 256 are the first values too large for their types; they must throw, not wrap round
  // to index 0.
  EXPECT_THROW(GmfIndexArrayData({GMF_TRIANGLES, GMF_UNSIGNED_SHORT, {65536}, {}}), std::out_of_range);
  EXPECT_THROW(GmfIndexArrayData({GMF_TRIANGLES, GMF_UNSIGNED_BYTE, {256}, {}}), std::out_of_range);
  // The last member overrides the written count, here -7 instead of 3.
  EXPECT_EQ(I32(GmfIndexArrayData({GMF_TRIANGLES, GMF_UNSIGNED_SHORT, {1, 2, 3}, -7}), 0), -7);
}

TEST(GmfData, PropertiesAreCountedLinePairs) {
  // An empty value still takes up its line, hence the two line ends after "a"; without it the
  // pairs after it would shift.
  const auto d = GmfPropertiesData({{"Class", "Light"}, {"a", ""}});
  ByteWriter expected;
  expected.I32(2);
  expected.Text("Class\nLight\na\n\n");
  EXPECT_EQ(d, expected.Bytes());

  const auto crlf = GmfPropertiesData({{"k", "v"}}, "\r\n");
  EXPECT_EQ(std::string(crlf.begin() + 4, crlf.end()), "k\r\nv\r\n");
  // The explicit length keeps the zero byte: a view made from the bare literal would stop at it
  // and be empty. The 9 is a lying count for a single pair.
  const auto zero = GmfPropertiesData({{"k", "v"}}, std::string_view("\0", 1), 9);
  EXPECT_EQ(I32(zero, 0), 9);
  EXPECT_EQ(std::string(zero.begin() + 4, zero.end()), std::string("k\0v\0", 4));
}

TEST(GmfData, AnimationKeysAndBox) {
  const auto keys = GmfAnimationKeysData({IdentityMatrix, TranslationMatrix(1, 2, 3), IdentityMatrix});
  ASSERT_EQ(keys.size(), 4u + 3 * 64);
  EXPECT_EQ(I32(keys, 0), 3);
  // Frame 1 starts after the count and one 64-byte matrix, at 68; its translation begins at float
  // 12, so t.x is at 116.
  EXPECT_EQ(F32(keys, 4 + 64 + 12 * 4), 1.0f);  // frame 1's t.x
  EXPECT_EQ(F32(keys, 4 + 64 + 14 * 4), 3.0f);  // frame 1's t.z
  EXPECT_EQ(F32(keys, 4 + 64 + 15 * 4), 1.0f);  // frame 1's t.w
  EXPECT_EQ(I32(GmfAnimationKeysData({}, 5), 0), 5);

  const GmfBox box = GmfBoxFromCorners({-1, -2, -3}, {1, 4, 3});
  // The corners are followed by the centre, (0, 1, 0), and the full extents, (2, 6, 6).
  const std::array<float, 12> expected = {-1, -2, -3, 1, 4, 3, 0, 1, 0, 2, 6, 6};
  const auto d = GmfBoxData(box);
  ASSERT_EQ(d.size(), 52u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(F32(d, 4 * i), expected[i]) << i;
  // The thirteenth float is half the box's diagonal, sqrt(76) / 2 or about 4.36.
  EXPECT_FLOAT_EQ(F32(d, 48), std::sqrt(4.0f + 36 + 36) / 2);
}

// A mesh with one surface: offsets worked out by hand from the node layouts.
TEST(GmfModel, MeshWithOneSurfaceLaysOutEveryBlock) {
  GmfSurface s;
  s.arrays = {GmfPositions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
              GmfNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}}),
              GmfTexCoords({{0, 0}, {1, 0}, {0, 1}})};
  s.indexArrays = {{GMF_TRIANGLES, GMF_UNSIGNED_SHORT, {0, 1, 2}, {}}};
  s.properties = {{"material", "rock.dds"}};
  GmfEntity mesh;
  mesh.matrix = TranslationMatrix(5, 6, 7);
  mesh.surfaces = {s};
  const auto b = WriteGmf(GmfModel{1, {mesh}});

  // FILE 0..16, MESH 16..92, SURFACE 92..104, positions 104..168, normals
  // 168..232, texture coordinates 232..284, indices 284..314, properties
  // 314..348.
  ASSERT_EQ(b.size(), 348u);
  EXPECT_EQ(I32(b, 4), 1);  // FILE has one child
  EXPECT_EQ(I32(b, 12), 1); // version
  EXPECT_EQ(I32(b, 16), GMF_MESH);
  EXPECT_EQ(I32(b, 20), 1);
  EXPECT_EQ(I32(b, 24), 64);
  EXPECT_EQ(F32(b, 28 + 12 * 4), 5.0f);  // t.x
  EXPECT_EQ(F32(b, 28 + 15 * 4), 1.0f);  // t.w
  EXPECT_EQ(I32(b, 92), GMF_SURFACE);
  // Three vertex arrays, one index array and one properties node; the surface has no data of its
  // own, so its size is 0.
  EXPECT_EQ(I32(b, 96), 5);
  EXPECT_EQ(I32(b, 100), 0);
  // Each size is the 16-byte array head plus three vertices: 16 + 3 x 12 = 52, or 16 + 3 x 8 = 40
  // for texture coordinates.
  const std::vector<std::tuple<size_t, int32_t, int32_t, int32_t>> blocks = {
      {104, 52, GMF_POSITION, 3}, {168, 52, GMF_NORMAL, 3}, {232, 40, GMF_TEXTURE_COORD, 2}};
  for (const auto& [at, size, kind, elements] : blocks) {
    EXPECT_EQ(I32(b, at), GMF_VERTEXARRAY) << at;
    EXPECT_EQ(I32(b, at + 8), size) << at;
    EXPECT_EQ(I32(b, at + 12), 3) << at;  // vertices
    EXPECT_EQ(I32(b, at + 16), kind) << at;
    EXPECT_EQ(I32(b, at + 20), GMF_FLOAT) << at;
    EXPECT_EQ(I32(b, at + 24), elements) << at;
  }
  // 28 skips the node header (12) and the array head (16); another 12 skips the first vertex.
  EXPECT_EQ(F32(b, 104 + 28 + 12), 1.0f);   // second position's x
  EXPECT_EQ(F32(b, 168 + 28 + 8), -1.0f);   // first normal's z
  EXPECT_EQ(F32(b, 232 + 28 + 20), 1.0f);   // third texture coordinate's t
  EXPECT_EQ(I32(b, 284), GMF_INDICEARRAY);
  // A 12-byte head and three 2-byte indices, which puts the indices at 284 + 12 + 12 = 308.
  EXPECT_EQ(I32(b, 292), 18);
  EXPECT_EQ(I32(b, 296), 3);
  EXPECT_EQ(U16(b, 308), 0);
  EXPECT_EQ(U16(b, 312), 2);
  EXPECT_EQ(I32(b, 314), GMF_PROPERTIES);
  // 4 bytes of pair count and 18 of text.
  EXPECT_EQ(I32(b, 322), 22);
  EXPECT_EQ(I32(b, 326), 1);
  EXPECT_EQ(Text(b, 330, 18), "material\nrock.dds\n");
}

TEST(GmfModel, EntityChildrenComeInAFixedOrder) {
  GmfEntity bone;
  bone.kind = GMF_BONE;
  bone.animationKeys = {IdentityMatrix, IdentityMatrix};
  GmfEntity mesh;
  mesh.properties = {{"name", "body"}};
  mesh.surfaces = {GmfSurface{}, GmfSurface{}};
  mesh.box = GmfBoxFromCorners({0, 0, 0}, {1, 1, 1});
  mesh.animationKeys = {IdentityMatrix};
  GmfEntity node;
  node.kind = GMF_NODE;
  mesh.children = {bone, node};
  GmfModel model;
  model.version = 2;
  model.entities = {mesh, GmfEntity{}};

  const GmfChunk root = GmfModelTree(model);
  EXPECT_EQ(root.data, GmfVersionData(2));
  ASSERT_EQ(root.children.size(), 2u);  // both top-level entities under FILE
  std::vector<int32_t> ids;
  for (const GmfChunk& c : root.children[0].children) ids.push_back(c.id);
  // Child entities come after everything that belongs to the mesh itself, and the two empty
  // surfaces still get a node each.
  EXPECT_EQ(ids, (std::vector<int32_t>{GMF_PROPERTIES, GMF_SURFACE, GMF_SURFACE, GMF_AABB,
                                       GMF_ANIMATIONKEYS, GMF_BONE, GMF_NODE}));
  const GmfChunk& b = root.children[0].children[5];
  // The bone sets only animation keys, so properties, surfaces and a box that were not given must
  // leave no empty nodes behind.
  ASSERT_EQ(b.children.size(), 1u);
  EXPECT_EQ(b.children[0].data, GmfAnimationKeysData(bone.animationKeys));
  EXPECT_EQ(WriteGmf(model), WriteGmfTree(root));
}

// A model tree can be edited into a hostile file before it is written.
TEST(GmfModel, TreeEditsGiveHostileFiles) {
  GmfEntity mesh;
  mesh.surfaces = {GmfSurface{{GmfPositions({{1, 2, 3}})}, {}, {}}};
  GmfChunk root = GmfModelTree(GmfModel{1, {mesh}});
  // The path runs FILE, mesh, surface, position array; a reference is needed so that the edit
  // reaches the tree itself and not a copy.
  GmfChunk& array = root.children[0].children[0].children[0];
  array.lyingSize = 1 << 30;               // runs past its parent and the file
  root.children[0].lyingCount = 2;         // one child more than follows
  root.children.push_back(GmfNode(GMF_AABB)); // a box straight under FILE
  const auto b = WriteGmfTree(root);
  // The real count is taken when the tree is written, so the box added after the tree was built is
  // included.
  EXPECT_EQ(I32(b, 4), 2);
  EXPECT_EQ(I32(b, 20), 2);
  // The array node again starts at 104, after FILE (16), MESH (76) and SURFACE (12).
  EXPECT_EQ(I32(b, 104 + 8), 1 << 30);
  // The empty box node is just its 12-byte header and ends the file: the huge size above is only
  // written, with no filler bytes to match it.
  EXPECT_EQ(I32(b, b.size() - 12), GMF_AABB);
}
