/*
 * Turns an MD3 file into a static mesh in the current world. LoadMeshMD3 reads the whole file, has
 * md3_detail::Parse check it and fill a list of surfaces, then welds each surface's triangles
 * through its own SurfaceBuilder and looks for a material by file name. The scale is the global
 * that the loader registry also sets.
 */
#include "loaders/Md3Reader.h"

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Text.h"
#include "gfx/MaterialLoader.h"
#include "loaders/MeshLoader.h"
#include "loaders/detail/Md3Parse.h"
#include "loaders/detail/ReaderLog.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"

Ref<TMesh> TMD3MeshLoader::Load(const std::string& path) { return LoadMeshMD3(path); }

// Parse takes the value at load time, so meshes already built keep their size, and so does a path
// LoadMesh has registered, since that is instanced without a new read.
void SetMD3LoaderScale(float scale) { MD3LoaderScale = scale; }

int ReadSignedShort(TStream* stream) {
  uint8_t b[2];
  stream->ReadBytes(b, 2);
  return md3_detail::SignedShort(b);
}

std::string MD3MaterialBaseName(const std::string& path) {
  std::string base = StripAll(path);
  size_t end = base.size();
  while (end > 0 && base[end - 1] >= '0' && base[end - 1] <= '9') --end;
  // Both parts must be there: in "treelod2" the digit scan stops at 7, the three characters before
  // it are "lod", and "tree" is left. "wall12" and "treelod" stay whole.
  if (end < base.size() && end >= 3 && LowerAscii(base.substr(end - 3, 3)) == "lod") base.resize(end - 3);
  return base;
}

Ref<TMesh> LoadMeshMD3(const std::string& path) {
  bool opened = false;
  Ref<TBank> bytes = reader_detail::ReadFileBytes("MD3", path, opened);
  if (!opened) AppLog("Failed to open stream.", APPLOG_WARNING);
  if (!bytes) return nullptr;
  std::string reason;
  std::vector<md3_detail::Surface> surfaces;
  int64_t offset = 0;
  int32_t empty = 0;
  switch (md3_detail::Parse(bytes->Buf(), bytes->Size(), MD3LoaderScale, surfaces, offset, reason, &empty)) {
    case md3_detail::Result::BadMagic: AppLog("MD3 magic number not found.", APPLOG_WARNING); return nullptr;
    case md3_detail::Result::BadVersion: AppLog("MD3 version not supported.", APPLOG_WARNING); return nullptr;
    case md3_detail::Result::Damaged: reader_detail::Refuse("MD3", path, offset, reason); return nullptr;
    case md3_detail::Result::Ok: break;
  }
  bytes = nullptr;
  // A surface without triangles would draw and pick nothing; left out, a file
  // of bare surface headers cannot fill the memory with empty surfaces.
  if (empty)
    AppLog("MD3 file \"" + path + "\": " + std::to_string(empty) + " surface" + (empty == 1 ? "" : "s") +
               " without triangles " + (empty == 1 ? "is" : "are") + " passed over.",
           APPLOG_WARNING);

  Ref<TMesh> mesh = CreateMesh(nullptr);
  bool warned = false;
  for (const md3_detail::Surface& s : surfaces) {
    reader_detail::SurfaceBuilder builder(nullptr);
    for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
      bool split = false;
      // Comes before the corners are added, so that a split falls between triangles and a, b and c
      // index the same surface.
      builder.BeginPolygon(3, split);
      if (split && !warned) {
        AppLog("MD3 file \"" + path + "\": a surface has more than 65535 vertices and is split.", APPLOG_WARNING);
        warned = true;
      }
      // No bounds check is made here: Parse has already refused a corner outside its surface.
      const int a = builder.Vertex(s.vertices[size_t(s.triangles[t])]);
      const int b = builder.Vertex(s.vertices[size_t(s.triangles[t + 1])]);
      const int c = builder.Vertex(s.vertices[size_t(s.triangles[t + 2])]);
      builder.Triangle(a, b, c);
    }
    std::vector<Ref<TSurface>> made = builder.Finish();
    for (TSurface* m : made) mesh->surfaces.AddLast(m);
  }
  // Level-of-detail files are named after their model, so they share its material.
  const std::string base = MD3MaterialBaseName(path);
  // The first name that loads wins, so a .mat file is preferred to a bare image.
  for (const char* ext : {".mat", ".dds", ".tga", ".png", ".bmp", ".jpg"}) {
    if (Ref<TMaterial> m = LoadMaterial("abstract::" + base + ext, LOADMATERIAL_QUIET)) {
      mesh->Paint(m, 0);
      break;
    }
  }
  mesh->Update();
  return mesh;
}
