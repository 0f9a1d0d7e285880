// XWD brush maps loaded whole: surfaces per material with fanned faces,
// mesh instances and entities as keyed pivots, the import scale, the drawn
// winding, and damaged maps through LoadMesh.
#include "assetgen/formats/Xwd.h"
#include "core/Notify.h"
#include "loaders/XwdReader.h"
#include "loaders/gl/LoaderGLSupport.h"
#include "entity/EntityFunctions.h"

using namespace assetgen;

namespace {
XwdFace Quad(int32_t material, std::initializer_list<uint8_t> corners, uint8_t flags = 0) {
  XwdFace f;
  f.flags = flags;
  f.plane = {0, 0, -1, 0};
  f.material = material;
  float u = 0;
  for (uint8_t c : corners) f.corners.push_back({c, u, u + 0.5f}), u += 1;
  return f;
}

// Objects: 1 material "brick" (loads), 2 material "ghost" (loads under no
// name), 3 mesh reference, 4 instance of 3, 5 instance of the material 1
// (no mesh name), 6 and 7 brushes, 8 and 9 entities, 10 an unknown class.
XwdMap TestMap() {
  XwdMap m;
  const int32_t brick = m.AddMaterial("brick"), ghost = m.AddMaterial("ghost");
  const int32_t barrel = m.AddMeshReference("Barrel.gmf");
  XwdMeshInstance i;
  i.flags = 1;
  i.keys = m.Keys({{"classname", "ignored"}, {"Name", "First"}, {"Name", "Second"}});
  i.meshReference = barrel;
  i.position = {1, 2, 3};
  i.rotation = {0, 90, 0};
  i.scale = {1, 2, 3};
  m.AddMesh(i);
  XwdMeshInstance wrong;
  wrong.meshReference = brick;
  wrong.position = {5, 0, 0};
  m.AddMesh(wrong);
  XwdBrush a;
  a.vertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  // Two faces on the same corners: each gets vertices of its own.
  a.faces = {Quad(brick, {0, 1, 2, 3}), Quad(brick, {0, 1, 2, 3}, 16), Quad(0, {0, 1, 2}),
             Quad(ghost, {0, 1, 2}, 4)};
  m.AddBrush(a);
  XwdBrush b;
  b.vertices = {{0, 0, 5}, {1, 0, 5}, {1, 1, 5}};
  b.faces = {Quad(brick, {0, 1, 2})};
  m.AddBrush(b);
  XwdEntity e;
  e.position = {4, 5, 6};
  e.keys = m.Keys({{"classname", "info_player_start"}, {"angles", "0 90 0"}, {"Target", "Door"}});
  m.AddEntity(e);
  XwdEntity two;
  two.keys = m.Keys({{"angles", "0  90"}});
  m.AddEntity(two);
  m.Add("light", {9, 9, 9});
  return m;
}

bool Near(const TVec3& a, const TVec3& b) { return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) < 1e-4f; }
}  // namespace

TEST_F(LoaderGL, XwdMapsBuildSurfacesPerMaterialAndKeyedPivots) {
  dir.Write("assets/brick.mat", "zsort=0\n");
  RegisterAbstractPath(dir / "assets");
  LogCapture log;
  Ref<TMesh> mesh = LoadMeshXWD(loadertest::Save(dir, "map.xwd", WriteXwd(TestMap())));
  ASSERT_TRUE(mesh) << log.Text();
  EXPECT_FALSE(log.HasPrefix("Warning")) << log.Text();
  // brick (both brushes), no material (face with matindex 0, and... nothing
  // else: ghost did not load, so its unbuilt face finds that surface too).
  ASSERT_EQ(mesh->surfaces.Count(), 2u);
  TSurface* brick = mesh->GetSurface(1);
  TSurface* none = mesh->GetSurface(2);
  ASSERT_TRUE(brick->material);
  EXPECT_EQ(brick->material->name, LowerAscii(dir / "assets/brick.mat"));
  EXPECT_FALSE(none->material);
  EXPECT_EQ(brick->CountVertices(), 4 + 4 + 3);
  EXPECT_EQ(brick->CountTriangles(), 2 + 2 + 1);
  EXPECT_EQ(none->CountVertices(), 3);
  EXPECT_EQ(none->CountTriangles(), 1);
  // A quad is a fan around corner 0 with the order reversed: (1, 0, 2), (2, 0, 3).
  const int expected[2][3] = {{1, 0, 2}, {2, 0, 3}};
  for (int t = 0; t < 2; ++t)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(brick->TriangleVertex(t, c), expected[t][c]) << t << "," << c;
  EXPECT_TRUE(Near(brick->GetVertexPosition(2), TVec3{1, 1, 0}));
  EXPECT_TRUE(Near(brick->GetVertexNormal(2), TVec3{0, 0, -1}));
  EXPECT_EQ(brick->VertexU(2), 2.0f);
  EXPECT_EQ(brick->VertexV(2), 2.5f);
  EXPECT_EQ(brick->TriangleVertex(2, 1), 4) << "the second face has vertices of its own";

  ASSERT_EQ(mesh->CountChildren(), 4);
  TEntity* instance = mesh->GetChild(1);
  EXPECT_EQ(instance->GetKey("classname"), "meshinstance");
  EXPECT_EQ(instance->GetKey("meshname"), "Barrel.gmf");
  EXPECT_EQ(instance->GetKey("Name"), "Second");
  EXPECT_EQ(instance->GetKey("class"), "") << "the key map is the record's";
  EXPECT_TRUE(Near(EntityPosition(instance), TVec3{1, 2, 3}));
  EXPECT_TRUE(Near(EntityRotation(instance), TVec3{0, 90, 0}));
  EXPECT_TRUE(Near(EntityScale(instance), TVec3{1, 2, 3}));
  TEntity* wrong = mesh->GetChild(2);
  EXPECT_EQ(wrong->GetKey("meshname"), "");
  EXPECT_EQ(wrong->keys.count("meshname"), 0u);
  EXPECT_TRUE(Near(EntityScale(wrong), TVec3{1, 1, 1}));
  TEntity* start = mesh->GetChild(3);
  EXPECT_EQ(start->GetKey("classname"), "info_player_start");
  EXPECT_EQ(start->GetKey("Target"), "Door");
  EXPECT_EQ(start->keys.count("angles"), 0u);
  EXPECT_TRUE(Near(EntityPosition(start, 1), TVec3{4, 5, 6}));
  EXPECT_TRUE(Near(EntityRotation(start), TVec3{0, 90, 0}));
  TEntity* two = mesh->GetChild(4);
  EXPECT_EQ(two->keys.count("angles"), 0u);
  EXPECT_TRUE(Near(EntityRotation(two), TVec3{0, 0, 0}));
  mesh->Free();
}

TEST_F(LoaderGL, XwdImportScaleScalesPositionsAndInstanceScalesOnly) {
  const std::string path = loadertest::Save(dir, "map.xwd", WriteXwd(TestMap()));
  SetXWDLoaderScale(2.0f);
  Ref<TMesh> mesh = LoadMeshXWD(path);
  SetXWDLoaderScale(1.0f);
  ASSERT_TRUE(mesh);
  // No material loads here: every face is on the surface without one.
  ASSERT_EQ(mesh->surfaces.Count(), 1u);
  TSurface* s = mesh->GetSurface(1);
  EXPECT_TRUE(Near(s->GetVertexPosition(1), TVec3{2, -2, 0}));
  EXPECT_EQ(s->VertexU(1), 1.0f);
  EXPECT_TRUE(Near(s->GetVertexNormal(1), TVec3{0, 0, -1}));
  EXPECT_TRUE(Near(EntityPosition(mesh->GetChild(1)), TVec3{2, 4, 6}));
  EXPECT_TRUE(Near(EntityRotation(mesh->GetChild(1)), TVec3{0, 90, 0}));
  EXPECT_TRUE(Near(EntityScale(mesh->GetChild(1)), TVec3{2, 4, 6}));
  EXPECT_TRUE(Near(EntityPosition(mesh->GetChild(3), 1), TVec3{8, 10, 12}));
  mesh->Free();
}

TEST_F(LoaderGL, XwdFilesThatAreNotVersion14OrDoNotOpenGiveNull) {
  XwdMap m = TestMap();
  m.version = 15;
  LogCapture log;
  const size_t before = world->entities.Count();
  EXPECT_FALSE(LoadMeshXWD(loadertest::Save(dir, "v15.xwd", WriteXwd(m))));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Unsupported XWD file version 15"});
  EXPECT_EQ(world->entities.Count(), before) << "no mesh is created";
  log.lines.clear();
  EXPECT_FALSE(LoadMeshXWD(dir / "none.xwd"));
  EXPECT_TRUE(log.lines.empty());
  m.version = 14;
  m.records[3].lyingSize = -1;
  EXPECT_FALSE(LoadMeshXWD(loadertest::Save(dir, "bad.xwd", WriteXwd(m))));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("refused at offset "), std::string::npos) << log.lines[0];
  EXPECT_EQ(world->entities.Count(), before);
}

// The faces' winding: seen by a viewer at the origin looking along +Z, with
// back faces culled the engine's way, a face stored counter-clockwise as
// the viewer sees it shows (lit by a light at the eye, along its plane's
// normal), and the same face stored clockwise does not.
TEST_F(LoaderGL, XwdFacesFaceTheViewerTheyWereStoredFor) {
  for (const bool counterClockwise : {true, false}) {
    XwdMap m;
    XwdBrush b;
    b.vertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    b.faces = {counterClockwise ? Quad(0, {0, 1, 2, 3}) : Quad(0, {3, 2, 1, 0})};
    m.AddBrush(b);
    const std::string name = counterClockwise ? "ccw.xwd" : "cw.xwd";
    Ref<TMesh> mesh = LoadMesh(loadertest::Save(dir, name, WriteXwd(m)));
    ASSERT_TRUE(mesh);
    const int brightness = loadertest::CentreBrightness(mesh, TVec3{0, 0, 0});
    if (counterClockwise) EXPECT_GT(brightness, 200);
    else EXPECT_EQ(brightness, 0);
    mesh->Free();
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(LoaderGL, DamagedXwdMapsGiveNullOrAMeshAndNothingElse) {
  std::vector<std::string> notices;
  SetNotifyHandler([&](const std::string& t, bool) { notices.push_back(t); });
  AppLogMode(0);
  const std::vector<uint8_t> xwd = WriteXwd(TestMap());
  EXPECT_EQ(loadertest::LoadAll(dir, "xwd", loadertest::Truncations(xwd)), 0);
  loadertest::LoadAll(dir, "xwd", loadertest::RandomDamage(xwd, 600, 4));
  AppLogMode(1);
  SetNotifyHandler(nullptr);
  EXPECT_EQ(CurrentWorld(), world.Get());
  EXPECT_EQ(world->entities.Count(), 0u);
}
