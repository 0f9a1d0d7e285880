// The MD3 reader's parsing (no GL needed): conversions of positions,
// normals and UVs, welding, the material's base name, and what assimp
// reads from the same file.
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cmath>
#include <functional>

#include "loaders/LoaderTestSupport.h"
#include "loaders/Md3Reader.h"
#include "loaders/detail/Md3Parse.h"
#include "loaders/detail/SurfaceBuilder.h"
#include "mesh/Surface.h"
#include "startup/Engine.h"

using namespace assetgen;

namespace {

// Calls md3_detail::Parse for tests that mostly need just the result. If why is given, it receives
// the offset and the reason as one text, whatever the result.
md3_detail::Result Parse(const std::vector<uint8_t>& bytes, std::vector<md3_detail::Surface>& out, float scale = 1,
                         std::string* why = nullptr) {
  int64_t offset = 0;
  std::string reason;
  const auto r = md3_detail::Parse(bytes.data(), bytes.size(), scale, out, offset, reason);
  if (why) *why = "offset " + std::to_string(offset) + ": " + reason;
  return r;
}

// One frame with one vertex, and a triangle that names it three times. U and V differ so that a
// swap or a flipped V would show.
Md3Model OneVertexModel(Md3Vertex v) {
  Md3Model m;
  Md3Surface s;
  s.frames = {{v}};
  s.texcoords = {{0.25f, 0.75f}};
  s.triangles = {{0, 0, 0}};
  m.surfaces = {s};
  return m;
}

}  // namespace

TEST(Md3Reader, VerticesSwapYAndZAndScale) {
  std::vector<md3_detail::Surface> out;
  // Positions are stored in 64ths: (64, 128, -64) means (1, 2, -1) in the file's space, and (1,
  // -1, 2) once y and z change places. Normal bytes (0, 0) mean the file's +z, hence +y here.
  ASSERT_EQ(Parse(WriteMd3(OneVertexModel({64, 128, -64, 0, 0})), out), md3_detail::Result::Ok);
  const auto& v = out[0].vertices[0];
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.y, -1.0f);
  EXPECT_EQ(v.z, 2.0f);
  EXPECT_FLOAT_EQ(v.u, 0.25f);
  EXPECT_FLOAT_EQ(v.v, 0.75f);
  EXPECT_NEAR(v.nx, 0, 1e-6f);
  EXPECT_NEAR(v.ny, 1, 1e-6f);
  EXPECT_NEAR(v.nz, 0, 1e-6f);
  out.clear();
  // The scale applies to positions only: z becomes -32768 / 64 * 0.5 = -256, while the normal
  // keeps length 1.
  ASSERT_EQ(Parse(WriteMd3(OneVertexModel({-1, -32768, 64, 64, 0})), out, 0.5f), md3_detail::Result::Ok);
  const auto& w = out[0].vertices[0];
  EXPECT_FLOAT_EQ(w.x, -1.0f / 64 * 0.5f);  // 0xFFFF reads as -1
  EXPECT_FLOAT_EQ(w.z, -32768.0f / 64 * 0.5f);
  EXPECT_FLOAT_EQ(w.y, 0.5f);
  EXPECT_NEAR(w.nx, 1, 1e-6f);  // bytes (64, 0): (1, 0, 0)
  EXPECT_NEAR(w.ny, 0, 1e-6f);
  // The low byte comes first, so 00 80 is 0x8000, the lowest 16-bit value.
  const uint8_t minusOne[2] = {0xFF, 0xFF}, lowest[2] = {0x00, 0x80};
  EXPECT_EQ(md3_detail::SignedShort(minusOne), -1);
  EXPECT_EQ(md3_detail::SignedShort(lowest), -32768);
}

TEST(Md3Reader, HeaderFaultsAreToldApart) {
  std::vector<md3_detail::Surface> out;
  Md3Model m = loadertest::Md3TwoSurfaces();
  m.ident = "IDP2";
  EXPECT_EQ(Parse(WriteMd3(m), out), md3_detail::Result::BadMagic);
  // A file too short to hold the ident counts as BadMagic, not as Damaged.
  EXPECT_EQ(Parse({'I', 'D'}, out), md3_detail::Result::BadMagic);
  // The right ident goes back in, so that the version is the only thing wrong.
  m.ident = "IDP3";
  m.version = 16;
  EXPECT_EQ(Parse(WriteMd3(m), out), md3_detail::Result::BadVersion);
}

// A surface's records must lie inside the surface: otherwise surfaces
// 108 bytes apart could each read the same large block again, and a small
// file would build a huge mesh.
TEST(Md3Reader, RecordsOutsideTheirSurfaceAreRefused) {
  // Offsets count from the surface's start. The negative ones still land inside the file, whose
  // own header comes first, so a check against the file's bounds alone would accept them. At -24
  // the two 12-byte triangles end exactly where the surface begins. With the end at 108 no array
  // fits, yet the vertices are the ones reported.
  const struct {
    const char* what;
    std::function<void(Md3SurfaceLies&)> lie;
    const char* reason;
  } cases[] = {
      {"end right after the header", [](Md3SurfaceLies& l) { l.offsetEnd = 108; },
       "4 vertex records run outside the surface"},
      {"vertices before the surface", [](Md3SurfaceLies& l) { l.offsetVertices = -100; },
       "4 vertex records run outside the surface"},
      {"texture coordinates in the next surface", [](Md3SurfaceLies& l) { l.offsetTexcoords = 200; },
       "4 texture coordinates run outside the surface"},
      {"triangles before the surface", [](Md3SurfaceLies& l) { l.offsetTriangles = -24; },
       "2 triangles run outside the surface"},
  };
  for (const auto& c : cases) {
    Md3Model m = loadertest::Md3TwoSurfaces();
    // Only the quad is altered, hence the counts 4 and 2 in the reasons.
    c.lie(m.surfaces[0].lies);
    std::vector<md3_detail::Surface> out;
    std::string why;
    EXPECT_EQ(Parse(WriteMd3(m), out, 1, &why), md3_detail::Result::Damaged) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

// The folder and extension go first, so "lod" in a folder name does no harm. Then "lod" in either
// case is cut only if digits follow it up to the end: "melody", "lodge" and a bare "lod" stay
// whole.
TEST(Md3Reader, TheMaterialBaseNameDropsOnlyATrailingLodNumber) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/m/treelod2.md3", "tree"}, {"/gold/statue.md3", "statue"}, {"/a/melody.md3", "melody"},
      {"/a/lodge.md3", "lodge"},   {"/a/TreeLOD12.MD3", "Tree"},   {"zip::/p.pak//lod/rocklod1.md3", "rock"},
      {"/a/lod.md3", "lod"}};
  for (const auto& [path, base] : cases) EXPECT_EQ(MD3MaterialBaseName(path), base) << path;
}

// Two triangles sharing an edge weld to four vertices; assimp reads the same
// file with as many faces and, joined, as many vertices, at the same places
// once our exchange of y and z is undone.
TEST(Md3Reader, WeldedCountsAndPositionsMatchAssimp) {
  InitEngine();
  TempDir dir;
  const std::string path = loadertest::Save(dir, "two.md3", WriteMd3(loadertest::Md3TwoSurfaces()));
  std::vector<md3_detail::Surface> out;
  ASSERT_EQ(Parse(WriteMd3(loadertest::Md3TwoSurfaces()), out), md3_detail::Result::Ok);
  ASSERT_EQ(out.size(), 2u);
  std::vector<int> vertices, triangles;
  std::vector<std::vector<TVec3>> positions;
  for (const auto& s : out) {
    // A new builder for each MD3 surface keeps welding inside that surface.
    reader_detail::SurfaceBuilder b(nullptr);
    for (size_t t = 0; t < s.triangles.size(); t += 3) {
      bool split;
      // The split result can be ignored: at most four vertices fit in one surface, which is also
      // why Finish()[0] below is the whole mesh.
      b.BeginPolygon(3, split);
      const int i0 = b.Vertex(s.vertices[size_t(s.triangles[t])]), i1 = b.Vertex(s.vertices[size_t(s.triangles[t + 1])]),
                i2 = b.Vertex(s.vertices[size_t(s.triangles[t + 2])]);
      b.Triangle(i0, i1, i2);
    }
    Ref<TSurface> surface = b.Finish()[0];
    vertices.push_back(surface->CountVertices());
    triangles.push_back(surface->CountTriangles());
    positions.emplace_back();
    for (int v = 0; v < surface->CountVertices(); ++v) positions.back().push_back(surface->GetVertexPosition(v));
  }
  EXPECT_EQ(vertices, (std::vector<int>{4, 3}));
  EXPECT_EQ(triangles, (std::vector<int>{2, 1}));

  // The importer owns the scene, so it must outlive each use of it.
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, aiProcess_JoinIdenticalVertices);
  ASSERT_TRUE(scene) << importer.GetErrorString();
  ASSERT_EQ(scene->mNumMeshes, 2u);
  for (unsigned m = 0; m < 2; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    // assimp may list the surfaces in either order; match by face count.
    const size_t ours = mesh->mNumFaces == 2 ? 0 : 1;
    EXPECT_EQ(int(mesh->mNumFaces), triangles[ours]);
    EXPECT_EQ(int(mesh->mNumVertices), vertices[ours]);
    // Joining may reorder vertices, so each one is searched for among ours. The counts agree and
    // the corners of a surface all lie at different places, so searching in this one direction is
    // enough. The file's (0, 2, 1), for example, is (0, 1, 2) in ours.
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& a = mesh->mVertices[v];
      bool found = false;
      for (const TVec3& p : positions[ours])
        found = found || (std::fabs(p.x - a.x) < 1e-5f && std::fabs(p.y - a.z) < 1e-5f && std::fabs(p.z - a.y) < 1e-5f);
      EXPECT_TRUE(found) << "assimp vertex " << v << " of mesh " << m;
    }
  }
}
