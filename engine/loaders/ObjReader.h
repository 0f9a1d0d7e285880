#pragma once
// The Wavefront OBJ reader with its MTL material libraries: one mesh whose
// surfaces are split by material. Positions and normals have their z
// mirrored and UVs their v negated on the way into the engine's left-handed
// space, and the file's winding is reversed; normals come from the file or
// from the faces, averaged within smoothing groups; equal corners share a
// vertex; polygons are fanned into triangles.
#include <string>
#include <vector>

#include "core/Bank.h"
#include "core/Object.h"
#include "gfx/Material.h"
#include "gfx/Texture.h"

class TMesh;

// One "newmtl" entry of a material library.
class TObjMTL : public Object {
public:
  std::string name;          // lower case
  Ref<TTexture> Texture;     // not filled by the reader
  Ref<TMaterial> material;   // found for the entry's "map_kd" line, or Null
};

// The master mesh of the OBJ file at a path, in the current world; Null with
// the warning "Failed to open stream." when the file does not open (or a
// warning naming the file when its stream fails part way). Faces before the
// first "g" or "usemtl" line go into a surface without material. A library
// is read once per load, however many "mtllib" lines name it. Notices
// about the file's lines (short "v", "vt" and "vn" lines, faces naming
// entries that do not exist) are logged once per kind with their count.
Ref<TMesh> LoadMeshObj(const std::string& path);

// The entries of the MTL library at Path, in file order; empty (with a
// warning) when it does not open, or when it holds no "newmtl " line.
std::vector<Ref<TObjMTL>> ParseMTLLib(const std::string& Path);

// Appends value to the bank as a 32-bit float.
void AppendFloat(TBank* bank, float value);
