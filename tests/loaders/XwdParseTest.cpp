// XWD brush maps read into their objects, and damaged maps refused with the
// offset and reason before anything is built.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "assetgen/formats/Xwd.h"
#include "loaders/detail/XwdParse.h"

using namespace assetgen;
using xwd_detail::Kind;
using xwd_detail::Result;

namespace {

// A material, a mesh reference, an instance of it, a brush of one quad
// face and an entity, in that order (objects 1 to 5), and a record of an
// unknown class (6).
XwdMap SmallMap() {
  // Objects are numbered from 1 in the order they are added, so m.records[i] is object i + 1. The
  // damage cases further down pick records by these positions, and a new object placed between the
  // others would make them damage the wrong one.
  XwdMap m;
  const int32_t material = m.AddMaterial("brick");
  const int32_t reference = m.AddMeshReference("barrel.gmf");
  XwdMeshInstance instance;
  instance.flags = 1;
  instance.keys = m.Keys({{"name", "barrel1"}});
  instance.meshReference = reference;
  instance.position = {1, 2, 3};
  instance.rotation = {0, 90, 0};
  instance.scale = {2, 2, 2};
  m.AddMesh(instance);
  XwdBrush brush;
  brush.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  XwdFace face;
  face.flags = 16;
  face.plane = {0, 0, -1, 0};
  face.material = material;
  // Each corner is a vertex index counted from 0, then u and v. Corner 2 is therefore vertex 2
  // with u 1 and v 1, which the reading test checks.
  face.corners = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 0, 1}};
  brush.faces = {face};
  m.AddBrush(brush);
  XwdEntity entity;
  entity.position = {4, 5, 6};
  entity.keys = m.Keys({{"classname", "info_player_start"}, {"angles", "0 90 0"}});
  m.AddEntity(entity);
  m.Add("Light", {1, 2, 3, 4, 5});
  return m;
}

// The version is dropped here, so a test that needs it calls Parse itself. The offset is handed
// out only when the caller passes a pointer for it.
Result Read(const std::vector<uint8_t>& bytes, xwd_detail::Map& map, std::string& reason, int64_t* offset = nullptr) {
  int version = 0;
  int64_t at = 0;
  const Result r = xwd_detail::Parse(bytes.data(), bytes.size(), map, version, at, reason);
  if (offset) *offset = at;
  return r;
}

}  // namespace

TEST(XwdParse, ReadsEveryClassAndSkipsOthersByTheirSize) {
  XwdMap m = SmallMap();
  // Data beyond what a class uses is skipped too.
  m.records[0].data.resize(m.records[0].data.size() + 7, 0xEE);
  xwd_detail::Map map;
  std::string reason;
  ASSERT_EQ(Read(WriteXwd(m), map, reason), Result::Ok) << reason;
  ASSERT_EQ(map.objects.size(), 6u);
  EXPECT_EQ(map.objects[0].kind, Kind::Material);
  EXPECT_EQ(map.objects[0].name, "brick");
  EXPECT_EQ(map.objects[1].kind, Kind::MeshReference);
  EXPECT_EQ(map.objects[1].name, "barrel.gmf");
  const auto& mesh = map.objects[2];
  EXPECT_EQ(mesh.kind, Kind::Mesh);
  // References stay the file's own numbers, counted from 1: 2 means map.objects[1], the barrel.
  // The face's material 1 below is map.objects[0] in the same way.
  EXPECT_EQ(mesh.meshReference, 2);
  EXPECT_EQ(mesh.keys, (xwd_detail::Keys{{"name", "barrel1"}}));
  EXPECT_EQ(mesh.scale[0], 2.0f);
  const auto& brush = map.objects[3].brush;
  ASSERT_EQ(brush.faces.size(), 1u);
  // Vertices are kept as a flat run of coordinates, so the four corners of the quad give 4 x 3 =
  // 12 values.
  EXPECT_EQ(brush.vertices.size(), 12u);
  EXPECT_EQ(brush.faces[0].material, 1);
  ASSERT_EQ(brush.faces[0].corners.size(), 4u);
  EXPECT_EQ(brush.faces[0].corners[2].vertex, 2);
  EXPECT_EQ(brush.faces[0].corners[2].v, 1.0f);
  EXPECT_EQ(map.objects[4].kind, Kind::Entity);
  EXPECT_EQ(map.objects[4].position[2], 6.0f);
  EXPECT_EQ(map.objects[4].keys.size(), 2u);
  // The record of an unknown class keeps its place in the list. Dropping it would shift the
  // numbers of later objects, and references are made by number.
  EXPECT_EQ(map.objects[5].kind, Kind::Other);
}

// Each case changes one thing in a fresh small map, through the lying fields where the writer has
// to put down a size or count that its data does not match. The reason is searched for as a part
// of the message, so that a map refused for some other cause does not pass.
TEST(XwdParse, DamagedMapsAreRefusedWithTheirReason) {
  const struct {
    const char* what;
    std::function<void(XwdMap&)> damage;
    const char* reason;
  } cases[] = {
      {"negative data size", [](XwdMap& m) { m.records[5].lyingSize = -8; }, "negative record data size -8"},
      {"data past the file", [](XwdMap& m) { m.records[5].lyingSize = 1000; }, "runs past the end of the file"},
      {"class reads past its data", [](XwdMap& m) { m.records[2].data.resize(20); m.records[2].lyingSize = 20; },
       "runs past the end of its data"},
      {"brush cut inside a face", [](XwdMap& m) { m.records[3].lyingSize = int32_t(m.records[3].data.size() - 1); },
       "runs past the end of its data"},
      {"class name 0", [](XwdMap& m) { m.records[0].className = 0; }, "class name number 0 outside 1.."},
      {"key name past the table", [](XwdMap& m) { m.records[4] = {m.Name("entity"), XwdEntityData({{}, {{1, 99}}, {}}), {}}; },
       "key value number 99 outside 1.."},
      {"mesh reference 0", [](XwdMap& m) {
         // An instance left at its defaults refers to object 0, and object numbers begin at 1.
         XwdMeshInstance i;
         m.records[2].data = XwdMeshData(i);
       }, "mesh reference object number 0 outside 1..6"},
      {"face material past the objects", [](XwdMap& m) {
         // The map has six objects, so 7 is the first number past the end.
         XwdBrush b;
         b.vertices = {{0, 0, 0}};
         b.faces = {XwdFace{0, {}, 7, {}, {}}};
         m.records[3].data = XwdBrushData(b);
       }, "face material object number 7 outside 1..6"},
      {"corner past the vertices", [](XwdMap& m) {
         // Corner indices count from 0, so three vertices allow 0 to 2 and the 3 is one too far.
         XwdBrush b;
         b.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
         b.faces = {XwdFace{0, {}, 0, {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, {}}};
         m.records[3].data = XwdBrushData(b);
       }, "corner vertex 3 of a brush with 3 vertices"},
      {"lying key count", [](XwdMap& m) {
         XwdEntity e;
         // This is the largest signed 32-bit count. At 8 bytes a pair the product no longer fits
         // 32 bits, so the comparison with the record's size must not be made on a 32-bit product.
         e.lyingKeyCount = 0x7FFFFFFF;
         m.records[4].data = XwdEntityData(e);
       }, "key count 2147483647 runs past the record's data"},
      {"negative name count", [](XwdMap& m) { m.lies.nameCount = -1; }, "negative name count -1"},
      {"name count past the file", [](XwdMap& m) { m.lies.nameCount = 100000; }, "names cannot fit in the file"},
      {"object count past the file", [](XwdMap& m) { m.lies.objectCount = 0x7FFFFFFF; }, "cannot fit in the file"},
      {"object offset outside", [](XwdMap& m) { m.lies.objectOffset = -5; }, "object offset -5 outside the file"},
      {"name offset outside", [](XwdMap& m) { m.lies.nameOffset = 1 << 30; }, "outside the file"},
  };
  for (const auto& c : cases) {
    XwdMap m = SmallMap();
    c.damage(m);
    xwd_detail::Map map;
    std::string reason;
    EXPECT_EQ(Read(WriteXwd(m), map, reason), Result::Damaged) << c.what;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
  }
  // An unsupported version is a result of its own, apart from damage, and the version found is
  // handed back with it.
  XwdMap m = SmallMap();
  m.version = 15;
  xwd_detail::Map map;
  std::string reason;
  int version = 0;
  int64_t offset = 0;
  const std::vector<uint8_t> bytes = WriteXwd(m);
  EXPECT_EQ(xwd_detail::Parse(bytes.data(), bytes.size(), map, version, offset, reason), Result::BadVersion);
  EXPECT_EQ(version, 15);
}

// Each proper prefix is tried, from no bytes at all up to one byte short. Even a prefix too short
// to hold the header counts as Damaged and not as BadVersion, and the offset reported may not lie
// beyond the bytes given.
TEST(XwdParse, EveryTruncationOfAMapIsRefused) {
  const std::vector<uint8_t> bytes = WriteXwd(SmallMap());
  for (size_t n = 0; n < bytes.size(); ++n) {
    xwd_detail::Map map;
    std::string reason;
    int version = 0;
    int64_t offset = 0;
    EXPECT_EQ(xwd_detail::Parse(bytes.data(), n, map, version, offset, reason), Result::Damaged) << n;
    EXPECT_LE(offset, int64_t(n));
  }
}

// Every key pair costs the file 8 bytes whatever its names hold: a long
// value named over and over would make a small map fill the memory, so the
// text a map copies is bounded by its size. A long class name is compared,
// never copied.
TEST(XwdParse, ALongNameNamedOverAndOverIsRefused) {
  XwdMap m;
  const int32_t key = m.Name("k"), value = m.Name(std::string(100000, 'x'));
  XwdEntity e;
  // 400 pairs that each name the 100,000 character value ask for 40 million characters of text,
  // while the pairs themselves add only 400 x 8 = 3,200 bytes to the file.
  e.keys.assign(400, {key, value});
  m.AddEntity(e);
  xwd_detail::Map map;
  std::string reason;
  EXPECT_EQ(Read(WriteXwd(m), map, reason), Result::Damaged);
  EXPECT_NE(reason.find("names are referred to for more than "), std::string::npos) << reason;

  XwdMap fair;
  const int32_t k = fair.Name("k"), v = fair.Name(std::string(100000, 'x'));
  // The entity is reused, but its pairs have to be set anew, since name numbers belong to the map
  // that handed them out. Twenty uses come to 2 million characters, which the limit lets through.
  e.keys.assign(20, {k, v});
  fair.AddEntity(e);
  // These class names begin like the entity class and then go on, so only a comparison of the
  // whole name tells them apart. They must neither be taken for entities nor count towards the
  // copied text.
  for (int i = 0; i < 200; ++i) fair.Add("Entity" + std::string(100000, 'y'), {});
  xwd_detail::Map read;
  ASSERT_EQ(Read(WriteXwd(fair), read, reason), Result::Ok) << reason;
  EXPECT_EQ(read.objects[0].keys.size(), 20u);
  // One entity and 200 unknown records make 201 objects, so index 200 is the last.
  EXPECT_EQ(read.objects[200].kind, Kind::Other);
}
