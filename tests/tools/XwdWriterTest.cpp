/*
 * Checks the bytes of the XWD writer, both for whole maps and for the data of single brushes,
 * meshes and entities. An XwdMap collects names and object records and numbers each from 1 as they
 * are added, so the order of the Add calls decides the numbers in the file. The data functions
 * turn one object into bytes, and WriteXwd joins header, names and records. The lying fields
 * replace written counts, sizes and offsets while the data stays as it is.
 */
#include <gtest/gtest.h>

#include "assetgen/formats/Xwd.h"
#include "tools/WrittenBytes.h"

using namespace assetgen;
using namespace writtenbytes;

namespace {

XwdBrush QuadBrush(uint8_t faceFlags, int32_t material) {
  XwdBrush b;
  b.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  XwdFace f;
  // The value 16 adds extra fields: 4 bytes in the face and 8 in each of its corners.
  f.flags = faceFlags;
  f.plane = {0, 0, -1, 0};
  f.material = material;
  // A corner is a vertex index and a u, v pair, 1 + 4 + 4 = 9 bytes in the file.
  f.corners = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 0, 1}};
  b.faces = {f};
  return b;
}

}  // namespace

TEST(XwdMap, HeaderNamesAndAMaterialRecord) {
  XwdMap map;
  // The result is the object's number. It is 1 although the name rock is number 2, after the class
  // name.
  EXPECT_EQ(map.AddMaterial("rock"), 1);
  const std::vector<uint8_t> expected = {
      14, 0, 0,                                     // version, flags
      2, 0, 0, 0, 19, 0, 0, 0,                      // 2 names at 19
      1, 0, 0, 0, 33, 0, 0, 0,                      // 1 object at 19 + 9 + 5
      'm', 'a', 't', 'e', 'r', 'i', 'a', 'l', 0,    // name 1
      'r', 'o', 'c', 'k', 0,                        // name 2
      1, 0, 0, 0, 9, 0, 0, 0,                       // class "material", 9 bytes
      0, 0, 0, 0, 0, 2, 0, 0, 0};                   // flags, unused, name 2
  EXPECT_EQ(WriteXwd(map), expected);
}

TEST(XwdMap, NamesAreSharedAndObjectsNumberedInOrder) {
  XwdMap map;
  EXPECT_EQ(map.AddMeshReference("tree.gmf"), 1);
  // Keys and values share one name table. Numbers 1 and 2 are taken, so classname, light and name
  // become 3, 4 and 5, and the second value finds tree.gmf again as 2.
  const XwdKeys keys = map.Keys({{"classname", "light"}, {"name", "tree.gmf"}});
  EXPECT_EQ(keys, (XwdKeys{{3, 4}, {5, 2}}));  // tree.gmf keeps its number
  EXPECT_EQ(map.AddEntity(XwdEntity{{1, 2, 3}, keys, {}}), 2);
  EXPECT_EQ(map.names, (std::vector<std::string>{"meshreference", "tree.gmf", "classname", "light", "name",
                                                  "entity"}));
  // Class names are numbers from the same table, counted from 1: number 6 is names[5], entity.
  EXPECT_EQ(map.records[1].className, 6);
}

TEST(XwdData, BrushFaceLayoutWithAndWithoutExtraFields) {
  // Brush: flags 1, key count 4, unused 11, vertex count 1 (at 16), four
  // vertices 17..65, face count (at 65), the face from 66: flags 1, plane
  // 16, unused 64, material (at 147), [extra 4], corner count, corners of 9
  // (or 17) bytes.
  for (const bool extra : {false, true}) {
    SCOPED_TRACE(extra);
    const auto d = XwdBrushData(QuadBrush(extra ? 16 : 0, 7));
    // Up to the material at 147 both layouts agree. The corner count then sits at 151, or at 155
    // behind the 4 extra bytes, and the corners follow it.
    const size_t corners = extra ? 156 : 152;
    ASSERT_EQ(d.size(), corners + 4 * (extra ? 17u : 9u));
    EXPECT_EQ(I32(d, 1), 0);
    EXPECT_EQ(d[16], 4);
    EXPECT_EQ(F32(d, 17 + 2 * 12 + 4), 1.0f);  // vertex 2's y
    EXPECT_EQ(d[65], 1);
    EXPECT_EQ(d[66], extra ? 16 : 0);
    EXPECT_EQ(F32(d, 67 + 8), -1.0f);  // plane nz
    EXPECT_EQ(I32(d, 147), 7);
    EXPECT_EQ(d[corners - 1], 4);
    const size_t stride = extra ? 17 : 9;
    EXPECT_EQ(d[corners + 2 * stride], 2);              // third corner's vertex
    // The index byte comes first, then u at 1 and v at 5, so a corner's extra bytes lie after its
    // v.
    EXPECT_EQ(F32(d, corners + 2 * stride + 5), 1.0f);  // and its v
  }
}

TEST(XwdData, MeshEntityAndLies) {
  XwdMeshInstance mesh;
  mesh.keys = {{1, 2}};
  mesh.meshReference = 3;
  mesh.position = {1, 2, 3};
  mesh.rotation = {0, 90, 0};
  mesh.scale = {2, 2, 2};
  // flags, 1 key pair, unused 11, reference, position, rotation.
  const auto plain = XwdMeshData(mesh);
  ASSERT_EQ(plain.size(), 1u + 4 + 8 + 11 + 4 + 24);
  EXPECT_EQ(I32(plain, 5), 1);
  EXPECT_EQ(I32(plain, 9), 2);
  EXPECT_EQ(I32(plain, 24), 3);
  // The position fills 28..39 and the rotation starts at 40, so its y is at 44.
  EXPECT_EQ(F32(plain, 28 + 16), 90.0f);
  // The scale was set to 2 for the first call too, but is written only with this flag.
  mesh.flags = 1;  // the scale follows
  const auto scaled = XwdMeshData(mesh);
  ASSERT_EQ(scaled.size(), plain.size() + 12);
  EXPECT_EQ(F32(scaled, 52), 2.0f);

  const auto entity = XwdEntityData(XwdEntity{{4, 5, 6}, {{7, 8}}, {}});
  ASSERT_EQ(entity.size(), 1u + 12 + 4 + 8);
  // One flags byte and the position come first, so z is at 1 + 8 = 9, the key count at 13 and the
  // first pair's value at 21.
  EXPECT_EQ(F32(entity, 9), 6.0f);
  EXPECT_EQ(I32(entity, 13), 1);
  EXPECT_EQ(I32(entity, 21), 8);
  // The third field replaces the key count, while no pairs are written.
  EXPECT_EQ(I32(XwdEntityData(XwdEntity{{}, {}, 1 << 30}), 13), 1 << 30);

  XwdBrush b = QuadBrush(0, 0);
  // Each false count fits the byte it replaces, and the equal size at the end shows that no data
  // was added or dropped.
  b.lyingVertexCount = 255;
  b.lyingFaceCount = 9;
  b.faces[0].lyingCornerCount = 200;
  const auto lying = XwdBrushData(b);
  EXPECT_EQ(lying[16], 255);
  EXPECT_EQ(lying[65], 9);
  EXPECT_EQ(lying[151], 200);
  EXPECT_EQ(lying.size(), XwdBrushData(QuadBrush(0, 0)).size());

  // The vertex count is a single byte, so 255 is the limit: 256 would be stored as 0.
  XwdBrush big;
  big.vertices.resize(256);
  EXPECT_THROW(XwdBrushData(big), std::length_error);
}

TEST(XwdMap, HeaderAndRecordLies) {
  XwdMap map;
  map.version = 15;
  map.Add("weird", {1, 2, 3});
  map.records[0].lyingSize = -1;
  map.lies.nameCount = 1000;
  map.lies.objectOffset = 1 << 24;
  map.names.push_back("");  // an empty name is a lone terminator
  const auto b = WriteXwd(map);
  EXPECT_EQ(U16(b, 0), 15);
  EXPECT_EQ(I32(b, 3), 1000);
  // Name offset and object count have no lie set and stay true.
  EXPECT_EQ(I32(b, 7), 19);
  EXPECT_EQ(I32(b, 11), 1);
  EXPECT_EQ(I32(b, 15), 1 << 24);
  EXPECT_EQ(Text(b, 19, 7), std::string("weird\0\0", 7));
  EXPECT_EQ(I32(b, 26), 1);
  // The size claims -1, yet the three real bytes still follow: 26 + 8 + 3 = 37.
  EXPECT_EQ(I32(b, 30), -1);
  EXPECT_EQ(b.size(), 37u);
}
