// The OBJ reader's parsing and surface building (no GL needed): corner
// forms, face order and fans, groups, normals and smoothing, notices, and
// the counts tinyobjloader and assimp read from the same file.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <tiny_obj_loader.h>

#include <assimp/Importer.hpp>
#include <cmath>
#include <map>
#include <tuple>

#include "core/AppLog.h"
#include "loaders/LoaderTestSupport.h"
#include "loaders/detail/ObjParse.h"
#include "mesh/Surface.h"
#include "support/LogCapture.h"
#include "startup/Engine.h"

using namespace assetgen;
using obj_detail::ObjData;

namespace {

std::vector<Ref<TSurface>> Build(const std::string& text, ObjData& data, size_t piece = 7) {
  obj_detail::Parser parser(data, nullptr);
  // Fed in small pieces, so that lines cross the pieces' ends.
  for (size_t at = 0; at < text.size(); at += piece) parser.Feed(text.data() + at, std::min(piece, text.size() - at));
  parser.Finish();
  return obj_detail::BuildSurfaces(data);
}

std::vector<Ref<TSurface>> Build(const std::string& text) {
  ObjData data;
  return Build(text, data);
}

std::vector<int> Triangles(TSurface* s) {
  std::vector<int> t;
  for (int i = 0; i < s->CountTriangles() * 3; ++i) t.push_back(s->IndiceVertex(i));
  return t;
}

void ExpectVec(const TVec3& v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-5f) << what;
  EXPECT_NEAR(v.y, y, 1e-5f) << what;
  EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

class ObjReader : public ::testing::Test {
protected:
  void SetUp() override { InitEngine(); }
};

}  // namespace

TEST_F(ObjReader, EveryCornerFormNamesTheSameTriangleReversed) {
  const std::string head = "v 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0.25 0.5\nvt 0.5 0.5\nvt 1 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\ng x\n";
  for (const char* face : {"f 1/1/1 2/2/2 3/3/3", "f 1 2 3", "f 1/1 2/2 3/3", "f 1//1 2//2 3//3", "f -3 -2 -1"}) {
    auto surfaces = Build(head + face + "\n");
    ASSERT_EQ(surfaces.size(), 1u) << face;
    Ref<TSurface> s = surfaces[0];
    ASSERT_EQ(s->CountVertices(), 3) << face;
    // Corners enter in file order; the triangle is (2, 1, 0): the file's
    // vertices 3, 2, 1, z mirrored.
    EXPECT_EQ(Triangles(s), (std::vector<int>{2, 1, 0})) << face;
    ExpectVec(s->GetVertexPosition(2), 0, 0, -1, face);
    ExpectVec(s->GetVertexPosition(0), 1, 0, 0, face);
  }
  Ref<TSurface> s = Build(head + "f 1/1/1 2/2/2 3/3/3\n")[0];
  EXPECT_FLOAT_EQ(s->VertexU(0), 0.25f);
  EXPECT_FLOAT_EQ(s->VertexV(0), -0.5f);  // v negated, not 1 - v
  ExpectVec(s->GetVertexNormal(0), 0, 0, -1, "file normal, z mirrored");
}

TEST_F(ObjReader, PolygonsFanAroundTheirFirstCornerAndDropRepeatedVertices) {
  const std::string v = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 1 0\ng a\n";
  EXPECT_EQ(Triangles(Build(v + "f 1 2 3 4\n")[0]), (std::vector<int>{2, 1, 0, 3, 2, 0}));
  EXPECT_EQ(Triangles(Build(v + "f 1 2 3 4 5\n")[0]), (std::vector<int>{2, 1, 0, 3, 2, 0, 4, 3, 0}));
  // The same corner twice: its vertex is shared, the fan triangles that
  // would use it twice are dropped, the vertices stay.
  Ref<TSurface> s = Build(v + "f 1 2 2 3\n")[0];
  EXPECT_EQ(s->CountVertices(), 3);
  EXPECT_EQ(Triangles(s), (std::vector<int>{2, 1, 0}));
  // Fewer than three corners: vertices without a triangle.
  s = Build(v + "f 1 2\n")[0];
  EXPECT_EQ(s->CountVertices(), 2);
  EXPECT_EQ(s->CountTriangles(), 0);
}

TEST_F(ObjReader, FacesAreTakenNewestFirstAndLooseFacesGetADefaultSurface) {
  // The two faces share corner 1; the later face's corners enter first.
  const std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";
  auto surfaces = Build(text);
  ASSERT_EQ(surfaces.size(), 1u) << "faces before any g or usemtl line are kept";
  Ref<TSurface> s = surfaces[0];
  EXPECT_EQ(s->material.Get(), nullptr);
  ASSERT_EQ(s->CountVertices(), 4);
  ExpectVec(s->GetVertexPosition(1), 1, 1, 0, "second corner of the last face");
  EXPECT_EQ(Triangles(s), (std::vector<int>{2, 1, 0, 1, 3, 0}));
  // Loose faces come before the groups; groups without material share the
  // surface and its vertices.
  surfaces = Build(text + "g second\nf 1 2 3\n");
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(surfaces[0]->CountTriangles(), 3);
  EXPECT_EQ(surfaces[0]->CountVertices(), 4);
}

TEST_F(ObjReader, NormalsComeFromTheFileTheFacesOrTheirSmoothingGroup) {
  ObjModel cube = loadertest::ObjCube();
  cube.normals.clear();
  cube.texcoords.clear();
  for (auto& f : cube.groups[0].faces)
    for (auto& c : f) c.vn = c.vt = 0;
  // Without vn lines: face normals, outward after the mirror.
  Ref<TSurface> flat = Build(ObjText(cube))[0];
  EXPECT_EQ(flat->CountVertices(), 24);
  for (int v = 0; v < flat->CountVertices(); ++v) {
    const TVec3 p = flat->GetVertexPosition(v), n = flat->GetVertexNormal(v);
    EXPECT_NEAR(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f, 1e-5f);
    EXPECT_GT(p.x * n.x + p.y * n.y + p.z * n.z, 0.0f) << "normal " << v << " points inward";
  }
  // Smoothing group 1: each corner averages the three faces that meet
  // there, normalised (length 1, not 0.577); 8 vertices remain.
  cube.groups[0].smoothing = "1";
  Ref<TSurface> smooth = Build(ObjText(cube))[0];
  ASSERT_EQ(smooth->CountVertices(), 8);
  for (int v = 0; v < 8; ++v) {
    const TVec3 p = smooth->GetVertexPosition(v), n = smooth->GetVertexNormal(v);
    ExpectVec(n, p.x * 2 / std::sqrt(3.0f), p.y * 2 / std::sqrt(3.0f), p.z * 2 / std::sqrt(3.0f), "smoothed");
  }
  // "off" reads as group 0: flat again.
  cube.groups[0].smoothing = "off";
  EXPECT_EQ(Build(ObjText(cube))[0]->CountVertices(), 24);
  // vn lines and no s line: the file's normals stay, and a corner without
  // one keeps (0, 0, 0).
  Ref<TSurface> s = Build("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 1 0\ng a\nf 1//1 2 3\n")[0];
  ExpectVec(s->GetVertexNormal(0), 0, 1, 0, "file normal");
  ExpectVec(s->GetVertexNormal(1), 0, 0, 0, "no normal");
}

TEST_F(ObjReader, SmoothingStaysInsideItsGroupAndScalesWithTheFile) {
  // Two triangles meeting at a right angle: in one group their shared
  // corners average, in two groups ("g" between) they do not.
  const std::string v = "v 0 0 0\nv 1 0 0\nv 0 0 1\nv 0 1 0\ns 1\n";
  Ref<TSurface> joined = Build(v + "g a\nf 1 2 3\nf 1 4 2\n")[0];
  Ref<TSurface> apart = Build(v + "g a\nf 1 2 3\ng b\nf 1 4 2\n")[0];
  EXPECT_EQ(joined->CountVertices(), 4);
  EXPECT_EQ(apart->CountVertices(), 6);
}

TEST_F(ObjReader, ShortLinesAndMissingEntriesAreTalliedOncePerKind) {
  ObjData data;
  auto surfaces = Build("v 1 2\nv 1\nvt 1\nvn\nv 0 0 0\ng a\nf 1 2 3\nf 1 2 9\nf 0 1 2\nf 1/5 2 3\n", data);
  EXPECT_EQ(data.notices.Count("POO1: a \"v\" line with fewer than three values"), 2);
  EXPECT_EQ(data.notices.Count("POO2: a \"vt\" line with fewer than two values"), 1);
  EXPECT_EQ(data.notices.Count("POO3: a \"vn\" line with fewer than three values"), 1);
  EXPECT_EQ(data.notices.Count("A face naming a vertex, UV or normal that does not exist was dropped"), 3);
  ASSERT_EQ(surfaces.size(), 1u);
  ExpectVec(surfaces[0]->GetVertexPosition(0), 1, 2, 0, "missing values read as 0");
  LogCapture log;
  data.notices.Flush("x.obj");
  EXPECT_TRUE(log.Has("Warning: POO1: a \"v\" line with fewer than three values (2 times) in \"x.obj\"."))
      << log.Text();
  EXPECT_EQ(log.lines.size(), 4u);
}

// A library named on many lines is held once: its entries are not appended
// again for every line (a small file would otherwise fill the memory).
TEST_F(ObjReader, ALibraryNamedOnManyLinesIsHeldOnce) {
  Ref<TObjMTL> stone(new TObjMTL()), brick(new TObjMTL());
  stone->name = "stone";
  brick->name = "brick";
  int calls = 0;
  ObjData data;
  obj_detail::Parser parser(data, [&](const std::string&) {
    ++calls;
    return std::vector<Ref<TObjMTL>>{stone, brick};
  });
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int i = 0; i < 1000; ++i) text += "mtllib lib.mtl\nusemtl BRICK\nf 1 2 3\n";
  parser.Feed(text.data(), text.size());
  parser.Finish();
  EXPECT_EQ(calls, 1000);
  ASSERT_EQ(data.materials.size(), 2u);
  ASSERT_EQ(data.faces.size(), 1000u);
  EXPECT_EQ(data.faces.back().material, 1) << "brick, by its first entry number";
}

TEST_F(ObjReader, LinesEndAtLineFeedsAndZeroBytesWhateverTheCarriageReturns) {
  ObjModel cube = loadertest::ObjCube();
  const std::string lf = ObjText(cube);
  cube.lineEnd = "\r\n";
  const std::string crlf = ObjText(cube);
  std::string nul = lf;
  for (char& c : nul)
    if (c == '\n') c = '\0';
  for (const std::string& text : {crlf, nul}) {
    ObjData data;
    auto a = Build(lf), b = Build(text, data, 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(Triangles(a[0]), Triangles(b[0]));
    EXPECT_EQ(b[0]->CountVertices(), 24);
  }
  EXPECT_EQ(obj_detail::ParseNumber("1.5e2xyz"), 150.0f);
  EXPECT_EQ(obj_detail::ParseNumber("-.5"), -0.5f);
  EXPECT_EQ(obj_detail::ParseNumber("inf"), 0.0f);
  EXPECT_EQ(obj_detail::ParseNumber("1e999"), 0.0f);
  EXPECT_EQ(obj_detail::ParseInteger("-12/3"), -12);
  EXPECT_EQ(obj_detail::ParseInteger("x"), 0);
  EXPECT_EQ(obj_detail::ParseInteger("99999999999"), INT32_MAX);
}

TEST_F(ObjReader, ASurfaceFullOf16BitIndicesContinuesInANewOne) {
  // 70,000 separate triangles: 210,000 corners with distinct UVs.
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int i = 0; i < 70000; ++i) text += "vt " + std::to_string(i) + " 0\n";
  text += "g a\n";
  for (int i = 1; i <= 70000; ++i) {
    const std::string t = std::to_string(i);
    text += "f 1/" + t + " 2/" + t + " 3/" + t + "\n";
  }
  ObjData data;
  auto surfaces = Build(text, data, 1 << 16);
  ASSERT_EQ(surfaces.size(), 4u);
  int triangles = 0;
  for (TSurface* s : surfaces) {
    EXPECT_LE(s->CountVertices(), 65535);
    EXPECT_EQ(s->Check(), 1);
    triangles += s->CountTriangles();
  }
  EXPECT_EQ(triangles, 70000);
  EXPECT_EQ(data.notices.Count("A surface with more than 65535 vertices was continued in a new surface"), 3);
}

// The same file through tinyobjloader (its corners welded by their index
// triple) and assimp (triangulated, identical vertices joined): the same
// triangle count, vertex count and positions (z mirrored).
TEST_F(ObjReader, CountsAndPositionsMatchTinyobjloaderAndAssimp) {
  TempDir dir;
  ObjModel model = loadertest::ObjCube();
  // A pentagon in a second group, and a smoothing-free normal-less face.
  model.positions.push_back({2, 0, 0});
  model.positions.push_back({3, 0, 0});
  model.positions.push_back({3, 1, 0});
  model.positions.push_back({2.5f, 1.5f, 0});
  model.positions.push_back({2, 1, 0});
  ObjGroup penta;
  penta.name = "penta";
  penta.faces = {{{9, 1, 1}, {10, 2, 1}, {11, 3, 1}, {12, 4, 1}, {13, 1, 1}}};
  model.groups.push_back(penta);
  const std::string text = ObjText(model);
  const std::string path = dir.Write("cube.obj", text);

  auto ours = Build(text);
  ASSERT_EQ(ours.size(), 1u);
  TSurface* s = ours[0];

  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, true));
  size_t tinyTriangles = 0;
  std::map<std::tuple<int, int, int>, int> welded;
  for (const auto& shape : shapes) {
    tinyTriangles += shape.mesh.num_face_vertices.size();
    for (const auto& i : shape.mesh.indices) welded.emplace(std::make_tuple(i.vertex_index, i.normal_index, i.texcoord_index), 0);
  }
  EXPECT_EQ(size_t(s->CountTriangles()), tinyTriangles);
  EXPECT_EQ(size_t(s->CountVertices()), welded.size());

  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  ASSERT_TRUE(scene);
  unsigned assimpVertices = 0, assimpFaces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    assimpVertices += scene->mMeshes[m]->mNumVertices;
    assimpFaces += scene->mMeshes[m]->mNumFaces;
  }
  EXPECT_EQ(unsigned(s->CountTriangles()), assimpFaces);
  EXPECT_EQ(unsigned(s->CountVertices()), assimpVertices);
  // Every position of ours is a file position with z mirrored.
  for (int v = 0; v < s->CountVertices(); ++v) {
    const TVec3 p = s->GetVertexPosition(v);
    bool found = false;
    for (size_t i = 0; i + 2 < attrib.vertices.size(); i += 3)
      found = found || (attrib.vertices[i] == p.x && attrib.vertices[i + 1] == p.y && attrib.vertices[i + 2] == -p.z);
    EXPECT_TRUE(found) << "vertex " << v;
  }
}
