// OBJ and MD3 files loaded whole (materials, libraries, level-of-detail
// names), and damaged files of every format through LoadMesh: truncated at
// every length, bytes overwritten at random, counts that lie.
#include "core/Notify.h"
#include "core/Text.h"
#include "loaders/GmfReader.h"
#include "loaders/Md3Reader.h"
#include "loaders/ObjReader.h"
#include "loaders/gl/LoaderGLSupport.h"

using namespace assetgen;
using loadertest::Save;

namespace {
const std::string kMat = "zsort=0\n";
}  // namespace

TEST_F(LoaderGL, ObjMaterialsComeFromTheLibraryBesideTheFile) {
  dir.Write("assets/stone.mat", kMat);
  dir.Write("assets/brick.mat", kMat);
  RegisterAbstractPath(dir / "assets");
  MtlLibrary lib;
  lib.materials = {{"STONE", {}, "textures/Stone.PNG"}, {"old brick", {}, "brick.dds"}, {"plain", {}, ""}};
  Save(dir, "models/lib.mtl", WriteMtl(lib));
  ObjModel model = loadertest::ObjCube();
  // The library is named with a folder that does not exist: found beside the file.
  model.mtllib = "./nowhere/lib.mtl";
  ObjGroup second = model.groups[0];
  second.name = "again";
  model.groups[0].material = "Stone";
  second.material = "stone";
  ObjGroup brick = model.groups[0];
  brick.material = "old";  // names only the first word: not an entry
  model.groups.push_back(second);
  model.groups.push_back(brick);
  LogCapture log;
  Ref<TMesh> mesh = LoadMeshObj(Save(dir, "models/cube.obj", WriteObj(model)));
  ASSERT_TRUE(mesh) << log.Text();
  // The two stone groups share one surface and its vertices; "old" leaves
  // stone in force, so all three share it.
  ASSERT_EQ(mesh->surfaces.Count(), 1u) << log.Text();
  TSurface* s = mesh->GetSurface(1);
  ASSERT_TRUE(s->material);
  EXPECT_EQ(s->material->name, LowerAscii(dir / "assets/stone.mat"));
  EXPECT_EQ(s->CountVertices(), 24);
  EXPECT_EQ(s->CountTriangles(), 36);
  EXPECT_TRUE(log.Has("Loading material file \"" + dir / "models/lib.mtl" + "\"...")) << log.Text();
  // The places tried before the one that holds the library say nothing.
  EXPECT_FALSE(log.HasPrefix("Warning")) << log.Text();
  EXPECT_TRUE(ParseMTLLib(dir / "models/lib.mtl")[1]->material) << "old brick found brick.mat";
  EXPECT_TRUE(ParseMTLLib(dir / "nothing.mtl").empty());
}

// One library named on many lines, in several spellings, is read once.
TEST_F(LoaderGL, ObjLibrariesAreReadOncePerLoad) {
  dir.Write("assets/stone.mat", kMat);
  RegisterAbstractPath(dir / "assets");
  MtlLibrary lib;
  lib.materials = {{"stone", {}, "stone.png"}};
  const std::string library = Save(dir, "models/lib.mtl", WriteMtl(lib));
  ObjModel model = loadertest::ObjCube();
  model.groups[0].material = "stone";
  std::string text = ObjText(model);
  std::string lines;
  for (int i = 0; i < 200; ++i)
    lines += "mtllib " + library + "\nmtllib nowhere/lib.mtl\nmtllib " + dir / "Models/LIB.mtl" + "\n";
  text = lines + text;
  LogCapture log;
  Ref<TMesh> mesh = LoadMeshObj(dir.Write("models/cube.obj", text));
  ASSERT_TRUE(mesh);
  int reads = 0;
  for (const std::string& line : log.lines) reads += line.rfind("Loading material file \"", 0) == 0 ? 1 : 0;
  // The library itself once; "nowhere/lib.mtl" as written opens nowhere, so
  // it is passed over on each of its lines without a word.
  EXPECT_EQ(reads, 1) << log.Text();
  EXPECT_FALSE(log.HasPrefix("Warning")) << log.Text();
  EXPECT_EQ(log.Count("Loading material file \"" + library + "\"..."), 1) << log.Text();
  ASSERT_EQ(mesh->surfaces.Count(), 1u);
  ASSERT_TRUE(mesh->GetSurface(1)->material);
  EXPECT_EQ(mesh->GetSurface(1)->material->name, LowerAscii(dir / "assets/stone.mat"));
  mesh->Free();
}

TEST_F(LoaderGL, ObjFilesWithoutGroupsOrLibrariesStillLoad) {
  ObjModel model = loadertest::ObjCube();
  model.looseFaces = model.groups[0].faces;
  model.groups.clear();
  model.mtllib = "missing.mtl";
  LogCapture log;
  Ref<TMesh> mesh = LoadMesh(Save(dir, "loose.obj", WriteObj(model)));
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->surfaces.Count(), 1u);
  EXPECT_EQ(mesh->GetSurface(1)->CountTriangles(), 12);
  EXPECT_EQ(mesh->GetSurface(1)->material.Get(), nullptr);
  // One warning for the library, none for each place it was looked for.
  EXPECT_TRUE(log.Has("Warning: Failed to load material file \"missing.mtl\".")) << log.Text();
  EXPECT_EQ(log.Count("Warning: Failed to load material file."), 0) << log.Text();
  EXPECT_FALSE(LoadMeshObj(dir / "none.obj"));
}

// A "newmtl " line naming nothing is trimmed to the bare keyword: it still
// makes an entry (with an empty name), so the library is not missing.
TEST_F(LoaderGL, AnObjLibraryWhoseOneEntryHasNoNameIsRead) {
  ObjModel model = loadertest::ObjCube();
  model.mtllib = "lib.mtl";
  const std::string obj = Save(dir, "cube.obj", WriteObj(model));
  for (const char* entry : {"newmtl \n", "newmtl\n", "  NEWMTL  \t\r\nkd 1 1 1\n"}) {
    SCOPED_TRACE(entry);
    dir.Write("lib.mtl", std::string("# one entry\n") + entry);
    const std::vector<Ref<TObjMTL>> entries = ParseMTLLib(dir / "lib.mtl");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->name, "");
    LogCapture log;
    Ref<TMesh> mesh = LoadMesh(obj);
    ASSERT_TRUE(mesh);
    EXPECT_FALSE(log.HasPrefix("Warning")) << log.Text();
    // Found beside the file, whose path the load has lower-cased.
    EXPECT_TRUE(log.Has("Loading material file \"" + LowerAscii(dir / "lib.mtl") + "\"...")) << log.Text();
    mesh->Free();
  }
}

TEST_F(LoaderGL, Md3SurfacesShareTheMaterialOfTheModelsBaseName) {
  dir.Write("assets/tree.mat", kMat);
  RegisterAbstractPath(dir / "assets");
  Ref<TMesh> mesh = LoadMeshMD3(Save(dir, "m/treelod2.md3", WriteMd3(loadertest::Md3TwoSurfaces())));
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->surfaces.Count(), 2u);
  EXPECT_EQ(mesh->GetSurface(1)->CountVertices(), 4);
  EXPECT_EQ(mesh->GetSurface(2)->CountVertices(), 3);
  ASSERT_TRUE(mesh->GetSurface(1)->material);
  EXPECT_EQ(mesh->GetSurface(1)->material.Get(), mesh->GetSurface(2)->material.Get());
  EXPECT_EQ(mesh->GetSurface(1)->material->name, LowerAscii(dir / "assets/tree.mat"));
  EXPECT_NE(mesh->GetSurface(1)->vertexarray->buffer, 0);
  struct Case {
    std::function<void(Md3Model&)> damage;
    std::string log;
  };
  const std::vector<Case> cases = {
      {[](Md3Model& m) { m.ident = "IDP2"; }, "Warning: MD3 magic number not found."},
      {[](Md3Model& m) { m.version = 14; }, "Warning: MD3 version not supported."},
      {[](Md3Model& m) { m.surfaces[0].triangles[1][2] = 4; }, "refused at offset "},
      {[](Md3Model& m) { m.surfaces[1].lies.offsetEnd = 0; }, "surface end 0 outside the file"},
      {[](Md3Model& m) { m.lies.numSurfaces = 1000000; }, "surface header outside the file"},
  };
  for (const Case& c : cases) {
    Md3Model m = loadertest::Md3TwoSurfaces();
    c.damage(m);
    LogCapture log;
    EXPECT_FALSE(LoadMeshMD3(Save(dir, "bad.md3", WriteMd3(m)))) << c.log;
    ASSERT_EQ(log.lines.size(), 1u) << log.Text();
    EXPECT_NE(log.lines[0].find(c.log), std::string::npos) << log.lines[0];
  }
  LogCapture log;
  EXPECT_FALSE(LoadMeshMD3(dir / "none.md3"));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Failed to open stream."});
}

// A surface without triangles draws and picks nothing: it is passed over,
// with one warning for the file that counts them, so that a small file of
// bare surface headers cannot build a mesh of countless empty surfaces.
TEST_F(LoaderGL, Md3SurfacesWithoutTrianglesArePassedOverWithOneWarning) {
  Md3Surface bare, vertices;
  vertices.frames = {{Md3EncodeVertex({0, 0, 0}, {0, 1, 0}), Md3EncodeVertex({1, 0, 0}, {0, 1, 0})}};
  vertices.texcoords = {{0, 0}, {1, 0}};
  Md3Model mixed = loadertest::Md3TwoSurfaces();
  mixed.surfaces = {bare, mixed.surfaces[0], vertices, bare, mixed.surfaces[1]};
  Md3Model many;
  many.surfaces.assign(50000, bare);
  const struct {
    const char* file;
    Md3Model model;
    std::vector<int> vertices;  // of each surface kept
    const char* count;
  } cases[] = {{"mixed.md3", mixed, {4, 3}, "3 surfaces"}, {"many.md3", many, {}, "50000 surfaces"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Save(dir, c.file, WriteMd3(c.model));
    LogCapture log;
    Ref<TMesh> mesh = LoadMeshMD3(path);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: MD3 file \"" + path + "\": " + c.count +
                                                  " without triangles are passed over."});
    std::vector<int> kept;
    for (TSurface* s : mesh->surfaces) kept.push_back(s->CountVertices());
    EXPECT_EQ(kept, c.vertices);
    mesh->Free();
  }
}

// A surface of more than 65,535 distinct corners would wrap its 16-bit
// indices: it continues in a second surface, with one warning.
TEST_F(LoaderGL, Md3SurfacesPastSixteenBitIndicesContinueInANewSurface) {
  Md3Model model;
  Md3Surface big;
  const int triangles = 23334;  // 70,002 corners, none equal to another
  big.frames.emplace_back();
  for (int i = 0; i < triangles * 3; ++i)
    big.frames[0].push_back(Md3Vertex{int16_t(i % 256), int16_t(i / 256), 0, 0, 0});
  big.texcoords.assign(size_t(triangles) * 3, Float2{0, 0});
  for (int t = 0; t < triangles; ++t) big.triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
  model.surfaces = {big};
  const std::string path = Save(dir, "big.md3", WriteMd3(model));
  LogCapture log;
  Ref<TMesh> mesh = LoadMeshMD3(path);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: MD3 file \"" + path +
                                                "\": a surface has more than 65535 vertices and is split."});
  ASSERT_EQ(mesh->surfaces.Count(), 2u);
  int total = 0, vertices = 0;
  for (TSurface* s : mesh->surfaces) {
    EXPECT_LE(s->CountVertices(), 65535);
    EXPECT_EQ(s->Check(), 1) << "every index names a vertex of its own surface";
    total += s->CountTriangles();
    vertices += s->CountVertices();
  }
  EXPECT_EQ(total, triangles);
  EXPECT_EQ(vertices, triangles * 3);
  EXPECT_EQ(mesh->GetSurface(1)->CountVertices(), 65535);
  mesh->Free();
}

using loadertest::LoadAll;
using loadertest::RandomDamage;
using loadertest::Truncations;

// Damaged files of each format: no crash, no hang, no leak (the sanitizers
// watch), and a cut binary file never loads.
TEST_F(LoaderGL, DamagedFilesOfEveryFormatGiveNullOrAMeshAndNothingElse) {
  std::vector<std::string> notices;
  SetNotifyHandler([&](const std::string& t, bool) { notices.push_back(t); });
  AppLogMode(0);
  GmfModel gmfModel = loadertest::GmfCube();
  GmfEntity bone;
  bone.kind = assetgen::GMF_BONE;
  bone.animationKeys = {IdentityMatrix, IdentityMatrix};
  bone.properties = {{"name", "b"}};
  gmfModel.entities[0].children = {bone};
  gmfModel.entities[0].surfaces[0].properties = {{"material", "none.dds"}};
  const std::vector<uint8_t> gmf = WriteGmf(gmfModel);
  const std::vector<uint8_t> md3 = WriteMd3(loadertest::Md3TwoSurfaces());
  ObjModel objModel = loadertest::ObjCube();
  objModel.groups[0].smoothing = "1";
  const std::vector<uint8_t> obj = WriteObj(objModel);

  EXPECT_EQ(LoadAll(dir, "gmf", Truncations(gmf)), 0);
  EXPECT_EQ(LoadAll(dir, "md3", Truncations(md3)), 0);
  LoadAll(dir, "obj", Truncations(obj));
  LoadAll(dir, "gmf", RandomDamage(gmf, 400, 1));
  LoadAll(dir, "md3", RandomDamage(md3, 400, 2));
  LoadAll(dir, "obj", RandomDamage(obj, 200, 3));
  AppLogMode(1);
  SetNotifyHandler(nullptr);
  EXPECT_EQ(CurrentWorld(), world.Get());
}
