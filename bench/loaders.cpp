// The mesh readers against outside readers of the same generated files, in
// the same run (needs a display: run under xvfb-run, a load uploads the
// surfaces).
//
// Whole loads, timed the same way on both sides: each iteration loads the
// file and uploads the result into GL buffer objects, then frees it all.
// - OBJ, 199,712 triangles (a 316 x 316 grid of quads with UVs and normals,
//   no smoothing groups): LoadMesh against tinyobjloader's LoadObj
//   (triangulating) plus a hash weld of its corners by their index triples
//   into interleaved arrays with 32-bit indices, uploaded into one vertex
//   and one index buffer.
// - GMF, a 250 x 250 grid (62,500 vertices, 124,002 triangles) with normals
//   and UVs: LoadMesh against assimp reading the same mesh as binary PLY (no
//   post-processing: PLY is indexed already), its positions, normals and
//   UVs uploaded as assimp holds them and its faces gathered into one 32-bit
//   index buffer.
// What our side does more in a whole load: the surface update builds each
// surface's tangent frames (and uploads those two streams too), and
// LoadMesh makes the master mesh in the hidden world and an instance in the
// current one; it keeps the OBJ file's face order (newest first) and splits
// it at 65,535 vertices into two surfaces. These figures do not include the
// surfaces' pick trees: LoadMesh leaves them to the first pick.
// - OBJ with pick trees: the same LoadMesh, then every surface's pick tree
//   built, which is what a model that comes with a scene pays at load
//   (LoadScene builds its trees so that no pick during play does); against
//   LoadMesh alone, the ratio is the trees' share. Against the same
//   tinyobjloader load, weld and upload followed by a Bullet BVH
//   (btBvhTriangleMeshShape, quantized, as our physics library builds its
//   trees) over the welded triangles, the same work on both sides. What
//   still differs there: our tree takes every triangle's three corners as a
//   copy of its own (unwelded, with the triangle's number as its face
//   attribute, so that a hit leads back to it), while the reference's BVH
//   reads the welded arrays it already holds; and the whole-load
//   differences above.
//
// The reader parts alone, for where the time goes (no surface update, no
// upload, no entities, on either side):
// - OBJ: ours parses, welds equal corners with a hash and fans the quads
//   into 16-bit surfaces; against tinyobjloader plus the same weld (no
//   upload), and against assimp with Triangulate | JoinIdenticalVertices
//   (assimp builds its scene graph and validates).
// - Smoothing: the same kind of grid with "s 1", 20,000 against 40,000
//   quads, ours only (the ratio shows whether it grows linearly).
// - GMF: ours reads the chunk tree, decodes and checks every block and
//   makes the surface's streams; against assimp reading the PLY.
// - MD3, two surfaces of 9,800 triangles: ours parses frame 0 and welds
//   with a hash into surfaces; against assimp's MD3 reader with
//   JoinIdenticalVertices (it welds too).
//
// Peak memory of one reader part of each, beside the reference's, is printed
// after the timings (heap bytes held at once above what was held before).
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tiny_obj_loader.h>

#include <GL/glew.h>
#include <btBulletCollisionCommon.h>

#include <assimp/Importer.hpp>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "RatioReporter.h"
#include "assetgen/formats/Gmf.h"
#include "assetgen/formats/Md3.h"
#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Stream.h"
#include "loaders/GmfTree.h"
#include "loaders/MeshLoader.h"
#include "loaders/detail/GmfDecode.h"
#include "loaders/detail/Md3Parse.h"
#include "loaders/detail/ObjParse.h"
#include "loaders/detail/ReaderLog.h"
#include "mesh/Mesh.h"
#include "mesh/Surface.h"
#include "physics/NewtonBinding.h"
#include "platform/Window.h"
#include "startup/Engine.h"
#include "world/World.h"

// ---- Heap accounting -------------------------------------------------------
namespace {
std::atomic<int64_t> gHeld{0}, gPeak{0};
void Note(void* p) {
  if (!p) return;
  const int64_t now = gHeld += int64_t(malloc_usable_size(p));
  int64_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}
void* Allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  Note(p);
  return p;
}
void Release(void* p) {
  if (!p) return;
  gHeld -= int64_t(malloc_usable_size(p));
  std::free(p);
}
}  // namespace
void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace {

// Heap bytes held at once by f above what was held before it ran.
template <class F>
int64_t PeakOf(F&& f) {
  const int64_t base = gHeld.load();
  gPeak = base;
  f();
  return gPeak.load() - base;
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("bench_loaders_" + name)).string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

float Height(int x, int z) { return 0.5f * std::sin(float(x) * 0.1f) * std::cos(float(z) * 0.13f); }

// A grid of side x side quads as OBJ text: one vertex, UV and normal per
// grid point, every corner p/t/n.
std::string GridObj(int side, bool smooth) {
  std::string s;
  s.reserve(size_t(side) * size_t(side) * 120);
  char line[160];  // room for twelve 11-character numbers and their separators
  for (int z = 0; z <= side; ++z)
    for (int x = 0; x <= side; ++x) {
      std::snprintf(line, sizeof line, "v %g %g %g\n", double(x), double(Height(x, z)), double(z));
      s += line;
    }
  for (int z = 0; z <= side; ++z)
    for (int x = 0; x <= side; ++x) {
      std::snprintf(line, sizeof line, "vt %g %g\n", double(x) / side, double(z) / side);
      s += line;
    }
  if (!smooth)
    for (int z = 0; z <= side; ++z)
      for (int x = 0; x <= side; ++x) {
        const float nx = Height(x - 1, z) - Height(x + 1, z), nz = Height(x, z - 1) - Height(x, z + 1);
        std::snprintf(line, sizeof line, "vn %g 2 %g\n", double(nx), double(nz));
        s += line;
      }
  s += smooth ? "g grid\ns 1\n" : "g grid\n";
  const int row = side + 1;
  for (int z = 0; z < side; ++z)
    for (int x = 0; x < side; ++x) {
      const int a = z * row + x + 1, b = a + 1, c = a + row + 1, d = a + row;
      if (smooth)
        std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d %d/%d\n", a, a, d, d, c, c, b, b);
      else
        std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c, b, b,
                      b);
      s += line;
    }
  return s;
}

struct Files {
  std::string obj, smooth20, smooth40, gmf, ply, md3;
  Files() {
    AppLogMode(0);
    obj = TempPath("grid.obj");
    WriteFile(obj, GridObj(316, false));
    smooth20 = TempPath("smooth20.obj");
    WriteFile(smooth20, GridObj(141, true));  // 19,881 quads
    smooth40 = TempPath("smooth40.obj");
    WriteFile(smooth40, GridObj(200, true));  // 40,000 quads
    // GMF and PLY of one 250 x 250 point grid.
    const int n = 250;
    std::vector<assetgen::Float3> p, nrm;
    std::vector<assetgen::Float2> uv;
    assetgen::GmfIndexArray idx;
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x) {
        p.push_back({float(x), Height(x, z), float(z)});
        nrm.push_back({0, 1, 0});
        uv.push_back({float(x) / n, float(z) / n});
      }
    for (int z = 0; z + 1 < n; ++z)
      for (int x = 0; x + 1 < n; ++x) {
        const uint32_t a = uint32_t(z * n + x), b = a + 1, c = a + uint32_t(n), d = c + 1;
        idx.indices.insert(idx.indices.end(), {a, c, b, b, c, d});
      }
    assetgen::GmfModel model;
    assetgen::GmfEntity e;
    assetgen::GmfSurface s;
    s.arrays = {assetgen::GmfPositions(p), assetgen::GmfNormals(nrm), assetgen::GmfTexCoords(uv)};
    s.indexArrays = {idx};
    e.surfaces = {s};
    model.entities = {e};
    gmf = TempPath("grid.gmf");
    const auto gmfBytes = assetgen::WriteGmf(model);
    WriteFile(gmf, std::string(gmfBytes.begin(), gmfBytes.end()));
    std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(p.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float "
                      "ny\nproperty float nz\nproperty float s\nproperty float t\nelement face " +
                      std::to_string(idx.indices.size() / 3) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (size_t i = 0; i < p.size(); ++i) {
      const float v[8] = {p[i][0], p[i][1], p[i][2], nrm[i][0], nrm[i][1], nrm[i][2], uv[i][0], uv[i][1]};
      ply.append(reinterpret_cast<const char*>(v), sizeof v);
    }
    for (size_t t = 0; t < idx.indices.size(); t += 3) {
      ply += char(3);
      const int32_t f[3] = {int32_t(idx.indices[t]), int32_t(idx.indices[t + 1]), int32_t(idx.indices[t + 2])};
      ply.append(reinterpret_cast<const char*>(f), sizeof f);
    }
    this->ply = TempPath("grid.ply");
    WriteFile(this->ply, ply);
    // MD3: two 70 x 70-quad grids.
    assetgen::Md3Model md3Model;
    for (int k = 0; k < 2; ++k) {
      assetgen::Md3Surface surf;
      surf.name = "s" + std::to_string(k);
      const int m = 71;
      std::vector<assetgen::Md3Vertex> frame;
      for (int z = 0; z < m; ++z)
        for (int x = 0; x < m; ++x) {
          frame.push_back(assetgen::Md3EncodeVertex({float(x) * 0.25f, Height(x, z) + float(k), float(z) * 0.25f},
                                                    {0, 1, 0}));
          surf.texcoords.push_back({float(x) / m, float(z) / m});
        }
      surf.frames = {frame};
      for (int z = 0; z + 1 < m; ++z)
        for (int x = 0; x + 1 < m; ++x) {
          const int32_t a = z * m + x, b = a + 1, c = a + m, d = c + 1;
          surf.triangles.push_back({a, c, b});
          surf.triangles.push_back({b, c, d});
        }
      md3Model.surfaces.push_back(surf);
    }
    md3 = TempPath("grid.md3");
    const auto md3Bytes = assetgen::WriteMd3(md3Model);
    WriteFile(md3, std::string(md3Bytes.begin(), md3Bytes.end()));
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

// The engine with a hidden window and a current world, for whole loads.
struct Context {
  Ref<TWorld> world;
  Context() {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    InitEngine();
    if (!InitNewton()) throw FatalError("the physics library must sit beside the bench");
    if (!CreateGraphicsWindow(64, 64, 0, 60, GRAPHICS_HIDDEN)) throw FatalError("no window (run under xvfb-run)");
    world = new TWorld();
    // The hidden world of master meshes is made once per program, by the
    // first load: not a cost of every load.
    if (!RequireMeshReferenceWorld()) throw FatalError("no world for master meshes");
  }
};

Context& Ctx() {
  static Context context;
  return context;
}

// ---- Ours ------------------------------------------------------------------

// A whole load: read, surface update (box, collision tree, tangents,
// upload), master and instance; the instance's Free takes the master and
// its surfaces with it, so the next load reads the file again.
size_t OursLoadMesh(const std::string& path) {
  Ref<TMesh> mesh = LoadMesh(path);
  if (!mesh) std::abort();
  const size_t surfaces = size_t(mesh->surfaces.Count());
  mesh->Free();
  return surfaces;
}

// OursLoadMesh, with every surface's pick tree built before the free, as
// the scene reader builds those of its models.
size_t OursLoadMeshPickReady(const std::string& path) {
  Ref<TMesh> mesh = LoadMesh(path);
  if (!mesh) std::abort();
  size_t built = 0;
  for (TSurface* s : mesh->surfaces) {
    s->UpdateCollision();
    built += s->newtonCollision ? 1 : 0;
  }
  mesh->Free();
  return built;
}

std::vector<Ref<TSurface>> OursObj(const std::string& path) {
  Ref<TStream> stream(ReadStream(path));
  obj_detail::ObjData data;
  obj_detail::Parser parser(data, nullptr);
  std::vector<char> block(size_t(1) << 16);
  for (int64_t n; (n = stream->Read(block.data(), int64_t(block.size()))) > 0;) parser.Feed(block.data(), size_t(n));
  parser.Finish();
  return obj_detail::BuildSurfaces(data);
}

Ref<TSurface> OursGmf(const std::string& path) {
  Ref<TGMFNode> root = ReadGMF(path);
  Ref<TSurface> s(new TSurface());
  TGMFNode* surface = root->subnodes.First()->subnodes.First();
  gmf_detail::Problem p;
  for (TGMFNode* node : surface->subnodes) {
    if (node->id == GMF_VERTEXARRAY) {
      gmf_detail::VertexBlock b;
      if (gmf_detail::DecodeVertexArray(node, b, p) != gmf_detail::Outcome::Ok) std::abort();
      Ref<TVertexArray> a = CreateVertexArray(b.target, b.type, b.components, b.unit, 0);
      a->data = b.bytes;
      (b.kind == GMF_POSITION ? s->vertexarray : b.kind == GMF_NORMAL ? s->normalarray : s->texcoordarray[0]) = a;
    } else if (node->id == GMF_INDICEARRAY) {
      gmf_detail::IndexBlock b;
      if (!gmf_detail::DecodeIndexArray(node, b, p)) std::abort();
      s->indicearray = CreateElementArray(4, b.type);
      s->indicearray->data = b.bytes;
    }
  }
  if (!s->Check()) std::abort();
  root->data->Close();
  return s;
}

std::vector<Ref<TSurface>> OursMd3(const std::string& path) {
  Ref<TStream> stream(ReadStream(path));
  std::string reason;
  Ref<TBank> bytes = reader_detail::ReadAll(stream, reason);
  std::vector<md3_detail::Surface> surfaces;
  int64_t offset;
  if (md3_detail::Parse(bytes->Buf(), bytes->Size(), 1.0f, surfaces, offset, reason) != md3_detail::Result::Ok)
    std::abort();
  bytes = nullptr;
  std::vector<Ref<TSurface>> out;
  for (const auto& s : surfaces) {
    reader_detail::SurfaceBuilder b(nullptr);
    for (size_t t = 0; t < s.triangles.size(); t += 3) {
      bool split;
      b.BeginPolygon(3, split);
      const int i0 = b.Vertex(s.vertices[size_t(s.triangles[t])]);
      const int i1 = b.Vertex(s.vertices[size_t(s.triangles[t + 1])]);
      const int i2 = b.Vertex(s.vertices[size_t(s.triangles[t + 2])]);
      b.Triangle(i0, i1, i2);
    }
    for (Ref<TSurface>& m : b.Finish()) out.push_back(m);
  }
  return out;
}

// ---- References --------------------------------------------------------------

struct Welded {
  std::vector<float> vertices;  // 8 floats each
  std::vector<uint32_t> indices;
};

struct TripleHash {
  size_t operator()(const tinyobj::index_t& i) const {
    return size_t(i.vertex_index) * 73856093u ^ size_t(i.texcoord_index) * 19349663u ^ size_t(i.normal_index) * 83492791u;
  }
};
struct TripleEqual {
  bool operator()(const tinyobj::index_t& a, const tinyobj::index_t& b) const {
    return a.vertex_index == b.vertex_index && a.texcoord_index == b.texcoord_index && a.normal_index == b.normal_index;
  }
};

Welded TinyObj(const std::string& path) {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, true)) std::abort();
  Welded w;
  std::unordered_map<tinyobj::index_t, uint32_t, TripleHash, TripleEqual> seen;
  for (const auto& shape : shapes)
    for (const tinyobj::index_t& i : shape.mesh.indices) {
      auto [it, added] = seen.emplace(i, uint32_t(w.vertices.size() / 8));
      if (added) {
        const float* p = &attrib.vertices[size_t(i.vertex_index) * 3];
        const float* n = i.normal_index >= 0 ? &attrib.normals[size_t(i.normal_index) * 3] : nullptr;
        const float* t = i.texcoord_index >= 0 ? &attrib.texcoords[size_t(i.texcoord_index) * 2] : nullptr;
        w.vertices.insert(w.vertices.end(), {p[0], p[1], p[2], n ? n[0] : 0, n ? n[1] : 0, n ? n[2] : 0,
                                             t ? t[0] : 0, t ? t[1] : 0});
      }
      w.indices.push_back(it->second);
    }
  return w;
}

// A buffer object holding the bytes, as a user uploads a loaded mesh.
GLuint Upload(GLenum target, const void* data, size_t bytes) {
  GLuint b = 0;
  glGenBuffers(1, &b);
  glBindBuffer(target, b);
  glBufferData(target, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
  glBindBuffer(target, 0);
  return b;
}

// With pickTree, a Bullet BVH is also built over the welded triangles (the
// positions read in place from the interleaved vertices), as our physics
// library builds a surface's tree, and freed with the rest.
size_t TinyObjUploaded(const std::string& path, bool pickTree = false) {
  const Welded w = TinyObj(path);
  const GLuint b[2] = {Upload(GL_ARRAY_BUFFER, w.vertices.data(), w.vertices.size() * sizeof(float)),
                       Upload(GL_ELEMENT_ARRAY_BUFFER, w.indices.data(), w.indices.size() * sizeof(uint32_t))};
  glDeleteBuffers(2, b);
  if (!pickTree) return w.indices.size();
  btIndexedMesh part;
  part.m_numTriangles = int(w.indices.size() / 3);
  part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(w.indices.data());
  part.m_triangleIndexStride = 3 * sizeof(uint32_t);
  part.m_numVertices = int(w.vertices.size() / 8);
  part.m_vertexBase = reinterpret_cast<const unsigned char*>(w.vertices.data());
  part.m_vertexStride = 8 * sizeof(float);
  part.m_indexType = PHY_INTEGER;
  part.m_vertexType = PHY_FLOAT;
  btTriangleIndexVertexArray mesh;
  mesh.addIndexedMesh(part, PHY_INTEGER);
  btBvhTriangleMeshShape tree(&mesh, true);
  return tree.getOptimizedBvh() ? w.indices.size() : 0;
}

size_t AssimpPlyUploaded(const std::string& path) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, 0);
  if (!scene || scene->mNumMeshes != 1) std::abort();
  const aiMesh& m = *scene->mMeshes[0];
  std::vector<uint32_t> indices;
  indices.reserve(size_t(m.mNumFaces) * 3);
  for (unsigned f = 0; f < m.mNumFaces; ++f)
    indices.insert(indices.end(), m.mFaces[f].mIndices, m.mFaces[f].mIndices + m.mFaces[f].mNumIndices);
  const size_t bytes = size_t(m.mNumVertices) * sizeof(aiVector3D);
  const GLuint b[4] = {Upload(GL_ARRAY_BUFFER, m.mVertices, bytes), Upload(GL_ARRAY_BUFFER, m.mNormals, bytes),
                       Upload(GL_ARRAY_BUFFER, m.mTextureCoords[0], bytes),
                       Upload(GL_ELEMENT_ARRAY_BUFFER, indices.data(), indices.size() * sizeof(uint32_t))};
  glDeleteBuffers(4, b);
  return indices.size();
}

unsigned Assimp(const std::string& path, unsigned flags) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, flags);
  if (!scene) std::abort();
  unsigned faces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
  return faces;
}

constexpr unsigned kObjFlags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices;

void BM_ObjLoadMesh(benchmark::State& st) {
  Ctx();
  for (auto _ : st) benchmark::DoNotOptimize(OursLoadMesh(TheFiles().obj));
}
void BM_ObjLoadMeshPickReady(benchmark::State& st) {
  Ctx();
  for (auto _ : st) benchmark::DoNotOptimize(OursLoadMeshPickReady(TheFiles().obj));
}
void BM_ObjTinyobjloaderWeldUpload(benchmark::State& st) {
  Ctx();
  for (auto _ : st) benchmark::DoNotOptimize(TinyObjUploaded(TheFiles().obj));
}
void BM_ObjTinyobjloaderWeldUploadBulletBvh(benchmark::State& st) {
  Ctx();
  for (auto _ : st) benchmark::DoNotOptimize(TinyObjUploaded(TheFiles().obj, true));
}
void BM_GmfLoadMesh(benchmark::State& st) {
  Ctx();
  for (auto _ : st) benchmark::DoNotOptimize(OursLoadMesh(TheFiles().gmf));
}
void BM_PlyAssimpUpload(benchmark::State& st) {
  Ctx();
  for (auto _ : st) benchmark::DoNotOptimize(AssimpPlyUploaded(TheFiles().ply));
}
void BM_ObjOurs(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(OursObj(TheFiles().obj));
}
void BM_ObjTinyobjloaderWeld(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(TinyObj(TheFiles().obj));
}
void BM_ObjAssimp(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(Assimp(TheFiles().obj, kObjFlags));
}
void BM_ObjSmooth20k(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(OursObj(TheFiles().smooth20));
}
void BM_ObjSmooth40k(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(OursObj(TheFiles().smooth40));
}
void BM_GmfOurs(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(OursGmf(TheFiles().gmf));
}
void BM_PlyAssimp(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(Assimp(TheFiles().ply, 0));
}
void BM_Md3Ours(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(OursMd3(TheFiles().md3));
}
void BM_Md3Assimp(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(Assimp(TheFiles().md3, aiProcess_JoinIdenticalVertices));
}

BENCHMARK(BM_ObjLoadMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjLoadMeshPickReady)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjTinyobjloaderWeldUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjTinyobjloaderWeldUploadBulletBvh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GmfLoadMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlyAssimpUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjTinyobjloaderWeld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjAssimp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjSmooth20k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjSmooth40k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GmfOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlyAssimp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md3Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md3Assimp)->Unit(benchmark::kMillisecond);

void PrintPeaks() {
  Files& f = TheFiles();
  auto mb = [](int64_t b) { return double(b) / (1024.0 * 1024.0); };
  const int64_t obj = PeakOf([&] { OursObj(f.obj); });
  const int64_t tiny = PeakOf([&] { TinyObj(f.obj); });
  const int64_t objAssimp = PeakOf([&] { Assimp(f.obj, kObjFlags); });
  const int64_t gmf = PeakOf([&] { OursGmf(f.gmf); });
  const int64_t ply = PeakOf([&] { Assimp(f.ply, 0); });
  const int64_t md3 = PeakOf([&] { OursMd3(f.md3); });
  const int64_t md3Assimp = PeakOf([&] { Assimp(f.md3, aiProcess_JoinIdenticalVertices); });
  std::printf("peak heap of the reader parts\n");
  std::printf("peak heap OBJ: ours %.1f MiB, tinyobjloader+weld %.1f MiB (%.2fx), assimp %.1f MiB\n", mb(obj),
              mb(tiny), double(obj) / double(tiny), mb(objAssimp));
  std::printf("peak heap GMF: ours %.1f MiB, assimp PLY %.1f MiB\n", mb(gmf), mb(ply));
  std::printf("peak heap MD3: ours %.1f MiB, assimp MD3 %.1f MiB\n", mb(md3), mb(md3Assimp));
}

}  // namespace

int main(int argc, char** argv) {
  TheFiles();
  const int r = RunWithRatios(
      argc, argv,
      {{"OBJ LoadMesh / tinyobjloader+weld+upload (target <= 1)", "BM_ObjLoadMesh", "BM_ObjTinyobjloaderWeldUpload"},
       {"OBJ LoadMesh with pick trees / LoadMesh (no target: the trees' share)", "BM_ObjLoadMeshPickReady",
        "BM_ObjLoadMesh"},
       {"OBJ LoadMesh with pick trees / tinyobjloader+weld+upload+Bullet BVH", "BM_ObjLoadMeshPickReady",
        "BM_ObjTinyobjloaderWeldUploadBulletBvh"},
       {"GMF LoadMesh / assimp PLY+upload (target <= 1)", "BM_GmfLoadMesh", "BM_PlyAssimpUpload"},
       {"OBJ reader part / tinyobjloader+weld (target <= 2)", "BM_ObjOurs", "BM_ObjTinyobjloaderWeld"},
       {"OBJ reader part / assimp (target <= 0.5)", "BM_ObjOurs", "BM_ObjAssimp"},
       {"OBJ smoothing t(40k) / t(20k) (target <= 2.5)", "BM_ObjSmooth40k", "BM_ObjSmooth20k"},
       {"GMF reader part / assimp PLY (target <= 0.5)", "BM_GmfOurs", "BM_PlyAssimp"},
       {"MD3 reader part / assimp MD3 (target <= 1)", "BM_Md3Ours", "BM_Md3Assimp"}});
  PrintPeaks();
  return r;
}
