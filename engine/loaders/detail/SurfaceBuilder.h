#pragma once
// Welding and fanning for the readers that build surfaces corner by corner
// (OBJ and MD3).
#include <cstdint>
#include <vector>

#include "core/Object.h"

class TMaterial;
class TSurface;

namespace reader_detail {

// The attributes of one corner as the readers weld them; the second UV set
// is (0, 0) and the colour white for every corner these readers make.
struct CornerVertex {
  float x, y, z, nx, ny, nz, u, v;
};

// Collects the vertices and triangles of one material. A vertex equal to an
// earlier one in all its values (compared as floats, so 0 and -0 match and
// NaN never does) is shared, which is what TSurface::FindVertex gives, found
// through a hash table instead of a search. A surface holds at most
// kMaxVertices vertices: a polygon that would not fit starts a new surface
// with the same material. Surfaces are made only by Finish.
class SurfaceBuilder {
public:
  static constexpr int kMaxVertices = 65535;

  explicit SurfaceBuilder(TMaterial* material);
  ~SurfaceBuilder();
  SurfaceBuilder(const SurfaceBuilder&) = delete;
  SurfaceBuilder& operator=(const SurfaceBuilder&) = delete;

  // Makes room for a polygon of `corners` corners; false when the polygon
  // can never fit (more corners than a surface holds). Returns true and sets
  // `split` when a new surface had to be started.
  bool BeginPolygon(int corners, bool& split);
  // The index of the vertex in the current surface (added when new).
  int Vertex(const CornerVertex& c);
  void Triangle(int a, int b, int c);

  // The surfaces, in the order they were started: positions, normals when
  // any normal is not zero, UV set 0 when any UV is not zero, 16-bit
  // triangle indices; the material set directly.
  std::vector<Ref<TSurface>> Finish();

private:
  struct Piece;
  void Grow(Piece& p);
  Ref<TMaterial> material_;
  std::vector<Piece*> pieces_;
};

}  // namespace reader_detail
