#include "mesh/Surface.h"

#include <cmath>

#include "core/Error.h"
#include "mesh/detail/SurfaceStreams.h"
#include "physics/NewtonBinding.h"

using namespace surface_detail;

namespace {
NewtonWorld* gSurfaceWorld = nullptr;
}  // namespace

NewtonWorld* TSurface::SurfaceWorld() {
  if (!gSurfaceWorld) gSurfaceWorld = NewtonCreate(nullptr, nullptr);
  return gSurfaceWorld;
}

TSurface::TSurface() : batch(new TBatch()) {}


TSurface::~TSurface() {
  if (newtonCollision && gSurfaceWorld) {
    // A destructor must not throw: with the physics library unloaded the
    // tree went with it, and the unbound entry point's error means nothing.
    try {
      NewtonReleaseCollision(gSurfaceWorld, newtonCollision);
    } catch (const FatalError&) {
    }
  }
  newtonCollision = nullptr;
}

// --- Counts, material, box ----------------------------------------------------

int TSurface::CountVertices() {
  if (!vertexarray) return 0;
  const int c = vertexarray->coordinates;
  if (c < 2 || c > 4) return 0;
  return int(vertexarray->data->Size() / size_t(4 * c));
}

int TSurface::IndiceSize() {
  if (!indicearray) return 0;
  switch (indicearray->type_) {
    case GL_UNSIGNED_BYTE: return 1;
    case GL_UNSIGNED_SHORT: return 2;
    case GL_UNSIGNED_INT: return 4;
    default: return 0;
  }
}

int TSurface::CountIndices() {
  const int size = IndiceSize();
  return size ? int(indicearray->data->Size() / size_t(size)) : 0;
}

int TSurface::CountTriangles() {
  const int size = IndiceSize();
  return size ? int(indicearray->data->Size() / size_t(3 * size)) : 0;
}

int TSurface::Paint(TMaterial* m) {
  material = m;
  if (m && preferredMaterialName.empty()) preferredMaterialName = m->name;
  return 0;
}

int TSurface::Update() {
  UpdateAABB();
  // Only ray tests and box queries use the tree, and most surfaces are never
  // picked, while building it took more than half of a large mesh's load:
  // marked stale here, the first RayCast or Extract builds it. Surfaces are
  // queried from the engine's one thread (the physics library runs its
  // callbacks on the caller's), so the build needs no lock.
  updateCollisionNeeded = 1;
  UpdateTangentsAndBinormals();
  Lock();
  return 0;
}

int TSurface::UpdateAABB() {
  const int n = CountVertices();
  TAABB box{};
  if (n > 0) {
    // Two- and four-component positions: the box of their x, y (and z).
    const int c = vertexarray->coordinates;
    const float* at = reinterpret_cast<const float*>(vertexarray->data->Buf());
    bool first = true;
    for (int v = 0; v < n; ++v, at += c) {
      const TVec3 p{at[0], at[1], c > 2 ? at[2] : 0.0f};
      // The same rule as the box that grows with each added vertex: a
      // vertex with a non-finite coordinate is left out.
      if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
      if (first) {
        box.x0 = box.x1 = p.x;
        box.y0 = box.y1 = p.y;
        box.z0 = box.z1 = p.z;
        first = false;
      } else {
        Enclose(box, p);
      }
    }
    box.Update();
  }
  AABB = box;
  return 0;
}

// --- Stream helpers -----------------------------------------------------------

TVertexArray* TSurface::TexCoords(int set) const {
  return (set >= 0 && set < texCoordSets) ? texcoordarray[set].Get() : nullptr;
}

TBank& TSurface::Positions() {
  if (!vertexarray) throw FatalError("Surface has no vertex positions");
  return *vertexarray->data;
}

// --- Per-vertex accessors -----------------------------------------------------

float TSurface::VertexX(int v) { return Positions().PeekFloat(size_t(v) * 12); }
float TSurface::VertexY(int v) { return Positions().PeekFloat(size_t(v) * 12 + 4); }
float TSurface::VertexZ(int v) { return Positions().PeekFloat(size_t(v) * 12 + 8); }

float TSurface::VertexNX(int v) { return normalarray ? normalarray->data->PeekFloat(size_t(v) * 12) : 0.0f; }
float TSurface::VertexNY(int v) { return normalarray ? normalarray->data->PeekFloat(size_t(v) * 12 + 4) : 0.0f; }
float TSurface::VertexNZ(int v) { return normalarray ? normalarray->data->PeekFloat(size_t(v) * 12 + 8) : 0.0f; }

float TSurface::VertexU(int v, int set) {
  TVertexArray* a = TexCoords(set);
  return a ? a->data->PeekFloat(size_t(v) * 8) : 0.0f;
}

float TSurface::VertexV(int v, int set) {
  TVertexArray* a = TexCoords(set);
  return a ? a->data->PeekFloat(size_t(v) * 8 + 4) : 0.0f;
}

int TSurface::VertexRed(int v) { return colorarray ? colorarray->data->PeekByte(size_t(v) * 4) : 255; }
int TSurface::VertexGreen(int v) { return colorarray ? colorarray->data->PeekByte(size_t(v) * 4 + 1) : 255; }
int TSurface::VertexBlue(int v) { return colorarray ? colorarray->data->PeekByte(size_t(v) * 4 + 2) : 255; }
int TSurface::VertexAlpha(int v) { return colorarray ? colorarray->data->PeekByte(size_t(v) * 4 + 3) : 255; }

TVec3 TSurface::GetVertexPosition(int v) { return TVec3{VertexX(v), VertexY(v), VertexZ(v)}; }
TVec3 TSurface::GetVertexNormal(int v) { return TVec3{VertexNX(v), VertexNY(v), VertexNZ(v)}; }
TVec2 TSurface::GetVertexTexCoords(int v, int set) { return TVec2{VertexU(v, set), VertexV(v, set)}; }

int TSurface::VertexPosition(int v, float x, float y, float z) {
  TBank& bank = Positions();
  updateCollisionNeeded = 1;
  vertexarray->Unlock();
  Write3(bank, size_t(v), x, y, z);
  return 0;
}

int TSurface::SetVertexPosition(int v, const TVec3& p) { return VertexPosition(v, p.x, p.y, p.z); }

int TSurface::VertexNormal(int v, float nx, float ny, float nz) {
  if (!normalarray) {
    if (nx == 0 && ny == 0 && nz == 0) return 0;
    normalarray = NewNormals();
    normalarray->data->Resize(size_t(CountVertices()) * 12);
  }
  normalarray->Unlock();
  Write3(*normalarray->data, size_t(v), nx, ny, nz);
  return 0;
}

int TSurface::SetVertexNormal(int v, const TVec3& n) { return VertexNormal(v, n.x, n.y, n.z); }

int TSurface::VertexTexCoords(int v, float s, float t, int set) {
  if (set < 0 || set >= texCoordSets) throw FatalError("UV set " + std::to_string(set) + " does not exist");
  Ref<TVertexArray>& a = texcoordarray[set];
  if (!a) {
    if (s == 0 && t == 0) return 0;
    a = NewTexCoords(set);
    a->data->Resize(size_t(CountVertices()) * 8);
  }
  a->Unlock();
  a->data->PokeFloat(size_t(v) * 8, s);
  a->data->PokeFloat(size_t(v) * 8 + 4, t);
  return 0;
}

int TSurface::SetVertexTexCoords(int v, const TVec2& st, int set) { return VertexTexCoords(v, st.x, st.y, set); }

int TSurface::VertexColor(int v, int r, int g, int b, int a) {
  if (!colorarray) {
    if (r == 255 && g == 255 && b == 255 && a == 255) return 0;
    colorarray = NewColors();
    colorarray->data->Resize(size_t(CountVertices()) * 4);
    colorarray->Fill();
  }
  // A locked colour buffer would keep showing the old colour.
  colorarray->Unlock();
  TBank& bank = *colorarray->data;
  bank.PokeByte(size_t(v) * 4, uint8_t(r));
  bank.PokeByte(size_t(v) * 4 + 1, uint8_t(g));
  bank.PokeByte(size_t(v) * 4 + 2, uint8_t(b));
  bank.PokeByte(size_t(v) * 4 + 3, uint8_t(a));
  return 0;
}
