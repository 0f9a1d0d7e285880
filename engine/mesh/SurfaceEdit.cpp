// Building and reshaping a surface's geometry.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/TForm.h"
#include "mesh/Surface.h"
#include "mesh/detail/SurfaceStreams.h"
#include "physics/NewtonBinding.h"

using namespace surface_detail;

namespace {
// Grows (or creates) a stream to `entries` entries of `bytes` bytes, dropping
// its buffer.
void Grow(TVertexArray& a, size_t entries, size_t bytes) {
  a.Unlock();
  // The size is the stream's new total, not an increment, so calling this twice with the same
  // count is harmless.
  a.data->Resize(entries * bytes);
}

// A new colour stream of n vertices, all white (a missing colour stream
// stands for white, so earlier vertices keep their look).
Ref<TVertexArray> WhiteColors(size_t n) {
  Ref<TVertexArray> a = NewColors();
  a->data->Resize(n * 4);
  a->Fill();
  return a;
}

// Grows a colour bank to n vertices, the new entries white.
void GrowColors(TVertexArray& a, size_t n) {
  // The old size must be read before the resize, since it marks where the new entries begin. A
  // bank of 8 bytes grown to three vertices has bytes 8 to 11 set to 255; a bank already at n
  // vertices has none to fill.
  const size_t old = a.data->Size();
  a.Unlock();
  a.data->Resize(n * 4);
  for (size_t b = old; b < a.data->Size(); ++b) a.data->PokeByte(b, 255);
}

// Appends 16-bit indices to the surface's index stream (made on first
// need); false, with a warning and no change, when one does not fit.
bool AppendIndices(TSurface& s, std::span<const int> values) {
  // All values are checked before the first is written, so a triangle goes in whole or not at all
  // and the indices stay in step with their triangles.
  for (int i : values)
    if (i < 0 || i > TSurface::kMaxVertexIndex) {
      AppLog("Surface index " + std::to_string(i) + " does not fit 16 bits; the index is not added.",
             APPLOG_WARNING);
      return false;
    }
  if (!s.indicearray) s.indicearray = CreateElementArray(s.mode, GL_UNSIGNED_SHORT);
  // The uploaded indices no longer match the bank: drawing the bank's count
  // from the old buffer would read past it.
  s.updateCollisionNeeded = 1;
  s.indicearray->Unlock();
  TBank& bank = *s.indicearray->data;
  // end is a byte offset, two bytes to an index: three indices added to a bank of 12 bytes land at
  // 12, 14 and 16 and leave it at 18.
  size_t end = bank.Size();
  bank.Resize(end + 2 * values.size());
  for (int i : values) {
    bank.PokeShort(end, uint16_t(i));
    end += 2;
  }
  return true;
}
}  // namespace

int TSurface::AddVertex(const TVec3& p, const TVec3* n, const TVec2* t0, const TVec2* t1) {
  updateCollisionNeeded = 1;
  // What the caller leaves out becomes zero, and the colour is white. AddVertex2 takes these
  // values as needing no stream, so the surface gains no normals or texture coordinates that were
  // not given.
  const TVec3 normal = n ? *n : TVec3{};
  const TVec2 uv0 = t0 ? *t0 : TVec2{}, uv1 = t1 ? *t1 : TVec2{};
  return AddVertex2(p.x, p.y, p.z, normal.x, normal.y, normal.z, uv0.x, uv0.y, uv1.x, uv1.y, 255, 255, 255, 255);
}

// Appends one vertex to every stream the surface has and returns its number, or -1 with a warning
// and no vertex added. An optional stream is made when a value differs from what its absence
// stands for: a zero normal, zero texture coordinates, white. Each stream touched is sized to the
// whole vertex count, because Check refuses a surface whose streams differ in length.
int TSurface::AddVertex2(float x, float y, float z, float nx, float ny, float nz, float s, float t, float s1,
                         float t1, int r, int g, int b, int a) {
  if (!vertexarray) vertexarray = NewPositions();
  const int components = vertexarray->coordinates;
  if (components < 2 || components > 4) {
    AppLog("Surface positions of " + std::to_string(components) + " components take no vertices.",
           APPLOG_WARNING);
    return -1;
  }
  const int n = CountVertices();
  if (n > kMaxVertexIndex) {
    // A 16-bit index could not address the vertex: it would alias vertex 0.
    AppLog("A surface holds at most 65536 vertices; the vertex is not added.", APPLOG_WARNING);
    return -1;
  }
  updateCollisionNeeded = 1;
  // Taken before the positions grow; from then on n is the new vertex's number and next the entry
  // count that every other stream must reach.
  const size_t next = size_t(n) + 1;

  TBank& positions = *vertexarray->data;
  Grow(*vertexarray, next, size_t(components) * 4);
  // With three components, vertex 5 starts at byte 5 * 3 * 4 = 60.
  const size_t at = size_t(n) * size_t(components) * 4;
  positions.PokeFloat(at, x);
  positions.PokeFloat(at + 4, y);
  // A two-component stream has no room for z: byte at + 8 would lie past the entry just added.
  if (components > 2) positions.PokeFloat(at + 8, z);

  if (normalarray || nx != 0 || ny != 0 || nz != 0) {
    if (!normalarray) normalarray = NewNormals();
    Grow(*normalarray, next, 12);
    Write3(*normalarray->data, size_t(n), nx, ny, nz);
  }
  const float uv[texCoordSets][2] = {{s, t}, {s1, t1}};
  for (int set = 0; set < texCoordSets; ++set) {
    Ref<TVertexArray>& stream = texcoordarray[set];
    // Each texture set is decided by itself, so a surface can have the second set without the
    // first.
    if (!stream && uv[set][0] == 0 && uv[set][1] == 0) continue;
    if (!stream) stream = NewTexCoords(set);
    Grow(*stream, next, 8);
    stream->data->PokeFloat(size_t(n) * 8, uv[set][0]);
    stream->data->PokeFloat(size_t(n) * 8 + 4, uv[set][1]);
  }
  if (colorarray || r != 255 || g != 255 || b != 255 || a != 255) {
    if (!colorarray) colorarray = WhiteColors(next);
    // A stream just made by WhiteColors already has next entries and is left as it is; an older
    // one gets its new entry and loses its buffer here.
    GrowColors(*colorarray, next);
    TBank& c = *colorarray->data;
    // The casts keep the low eight bits, so components should come in as 0 to 255; 256 would be
    // stored as 0.
    c.PokeByte(size_t(n) * 4, uint8_t(r));
    c.PokeByte(size_t(n) * 4 + 1, uint8_t(g));
    c.PokeByte(size_t(n) * 4 + 2, uint8_t(b));
    c.PokeByte(size_t(n) * 4 + 3, uint8_t(a));
  }
  for (TVertexArray* frame : {tangentarray.Get(), binormalarray.Get()}) {
    if (!frame) continue;
    Grow(*frame, next, 12);
    // The arguments carry no tangent or binormal, so an existing stream gets a zero entry to keep
    // its length right. Add overwrites it with the real direction afterwards.
    Write3(*frame->data, size_t(n), 0, 0, 0);
  }

  const TVec3 p{x, y, z};
  // The box is touched just when the point lies outside it, which spares the update for the many
  // vertices that fall within.
  if (!AABB.IntersectsPoint(p, 0)) {
    Enclose(AABB, p);
    AABB.Update();
  }
  return CountVertices() - 1;
}

// Returns the first vertex whose attributes all equal the given ones, or appends a new one, so
// callers can share vertices between triangles. The match is exact float equality without
// tolerance: 0 equals -0, and a NaN matches nothing. The search is linear, so building a large
// surface through it takes time that grows with the square of the vertex count.
int TSurface::FindVertex(float x, float y, float z, float nx, float ny, float nz, float u0, float v0, float u1,
                         float v1, int r, int g, int b, int a) {
  const int n = CountVertices();
  // Each stream as raw bytes when it holds an entry for every vertex; a
  // short stream sends the search through the checked accessors instead.
  const auto bytesOf = [n](const TVertexArray* s, size_t per) -> const uint8_t* {
    // The size test is what allows the loop below to read without bounds checks: for 10 vertices,
    // a 12-byte stream must hold at least 120 bytes.
    return (s && s->data->Size() >= size_t(n) * per) ? s->data->Buf() : nullptr;
  };
  const uint8_t* pos = (vertexarray && vertexarray->coordinates == 3) ? bytesOf(vertexarray, 12) : nullptr;
  const uint8_t* nor = bytesOf(normalarray, 12);
  const uint8_t* uv0 = bytesOf(texcoordarray[0], 8);
  const uint8_t* uv1 = bytesOf(texcoordarray[1], 8);
  const uint8_t* col = bytesOf(colorarray, 4);
  // An absent stream is no obstacle, but one that exists and is too short yields null and rules
  // the raw path out.
  const bool fast = pos && (nor || !normalarray) && (uv0 || !texcoordarray[0]) && (uv1 || !texcoordarray[1]) &&
                    (col || !colorarray);
  if (fast) {
    for (int v = 0; v < n; ++v) {
      const size_t o12 = size_t(v) * 12, o8 = size_t(v) * 8, o4 = size_t(v) * 4;
      if (LoadF(pos, o12) != x || LoadF(pos, o12 + 4) != y || LoadF(pos, o12 + 8) != z) continue;
      // Where the stream is missing, the wanted value is compared with what its absence stands
      // for. A zero normal therefore matches every vertex of a surface without normals, the same
      // rule by which AddVertex2 makes no stream for it.
      if (nor ? (LoadF(nor, o12) != nx || LoadF(nor, o12 + 4) != ny || LoadF(nor, o12 + 8) != nz)
              : (nx != 0 || ny != 0 || nz != 0))
        continue;
      if (uv0 ? (LoadF(uv0, o8) != u0 || LoadF(uv0, o8 + 4) != v0) : (u0 != 0 || v0 != 0)) continue;
      if (uv1 ? (LoadF(uv1, o8) != u1 || LoadF(uv1, o8 + 4) != v1) : (u1 != 0 || v1 != 0)) continue;
      if (col ? (col[o4] != r || col[o4 + 1] != g || col[o4 + 2] != b || col[o4 + 3] != a)
              : (r != 255 || g != 255 || b != 255 || a != 255))
        continue;
      return v;
    }
  } else {
    for (int v = 0; v < n; ++v)
      if (VertexX(v) == x && VertexY(v) == y && VertexZ(v) == z && VertexNX(v) == nx && VertexNY(v) == ny &&
          VertexNZ(v) == nz && VertexU(v, 0) == u0 && VertexV(v, 0) == v0 && VertexU(v, 1) == u1 &&
          VertexV(v, 1) == v1 && VertexRed(v) == r && VertexGreen(v) == g && VertexBlue(v) == b &&
          VertexAlpha(v) == a)
        return v;
  }
  const int v = AddVertex2(x, y, z, nx, ny, nz, u0, v0, 0, 0, 255, 255, 255, 255);
  // The setters below need a real vertex number, so a refused vertex returns before they run.
  if (v < 0) return v;
  // AddVertex2 was given zeros for the second texture set and white for the colour; the wanted
  // values are written over them here.
  VertexTexCoords(v, u1, v1, 1);
  VertexColor(v, r, g, b, a);
  return v;
}

int TSurface::AddIndice(int i) {
  const int values[] = {i};
  return AppendIndices(*this, values) ? CountIndices() - 1 : -1;
}

int TSurface::AddTriangle(int a, int b, int c) {
  const int values[] = {a, b, c};
  return AppendIndices(*this, values) ? CountTriangles() - 1 : -1;
}

int TSurface::TriangleVertex(int t, int c) {
  if (!indicearray) throw FatalError("Surface has no triangles");
  // The offset is in bytes: with two-byte indices, corner 1 of triangle 2 is at 2 * (3 * 2 + 1) =
  // 14.
  return indicearray->data->PeekShort(size_t(IndiceSize()) * (3 * size_t(t) + size_t(c)));
}

int TSurface::IndiceVertex(int i) {
  if (!indicearray) throw FatalError("Surface has no indices");
  return indicearray->data->PeekShort(size_t(IndiceSize()) * size_t(i));
}

int TSurface::Flip() {
  if (normalarray) normalarray->Unlock();
  const int tris = CountTriangles();
  // The early return also covers a surface without an index stream, which the next line would
  // otherwise dereference.
  if (tris == 0) return 0;
  // The uploaded winding would stay on screen until the next Lock.
  indicearray->Unlock();
  TBank& bank = *indicearray->data;
  for (int j = 0; j < tris; ++j) {
    // A triangle is three 16-bit indices, six bytes. Exchanging the first and third reverses the
    // winding and leaves the middle corner alone: 4, 5, 6 becomes 6, 5, 4.
    const size_t o = size_t(j) * 6;
    const uint16_t a = bank.PeekShort(o), c = bank.PeekShort(o + 4);
    bank.PokeShort(o, c);
    bank.PokeShort(o + 4, a);
  }
  return 0;
}

namespace {
// Calls fn(x, y, z) -> new position for every vertex of a three-float
// position stream, writing the results back; FatalError for other layouts.
template <class Fn>
void EachPosition(TSurface& s, Fn fn) {
  if (!s.vertexarray) return;
  if (s.vertexarray->coordinates != 3) throw FatalError("Surface positions are not three floats per vertex");
  // Every reshaping method passes through here, so the kept collision tree is marked out of date
  // and the uploaded positions dropped in this one place.
  s.updateCollisionNeeded = 1;
  s.vertexarray->Unlock();
  TBank& bank = *s.vertexarray->data;
  uint8_t* bytes = bank.Buf();
  // Whole vertices only; bytes left over at the end of the bank are not touched.
  const size_t n = bank.Size() / 12;
  for (size_t v = 0; v < n; ++v) {
    const TVec3 p = fn(TVec3{LoadF(bytes, v * 12), LoadF(bytes, v * 12 + 4), LoadF(bytes, v * 12 + 8)});
    StoreF(bytes, v * 12, p.x);
    StoreF(bytes, v * 12 + 4, p.y);
    StoreF(bytes, v * 12 + 8, p.z);
  }
}
}  // namespace

int TSurface::Translate(const TVec3& s) {
  EachPosition(*this, [&](const TVec3& p) { return TVec3{p.x + s.x, p.y + s.y, p.z + s.z}; });
  AABB.x0 += s.x;
  AABB.y0 += s.y;
  AABB.z0 += s.z;
  AABB.x1 += s.x;
  AABB.y1 += s.y;
  AABB.z1 += s.z;
  AABB.cx += s.x;
  AABB.cy += s.y;
  AABB.cz += s.z;
  // Moving the box changes neither its size nor its shape. Corners and centre were shifted by hand
  // above, which leaves the radius to be brought up to date.
  AABB.UpdateRadius();
  return 0;
}

int TSurface::Scale(const TVec3& s) {
  EachPosition(*this, [&](const TVec3& p) { return TVec3{p.x * s.x, p.y * s.y, p.z * s.z}; });
  // A negative factor leaves that axis's corners swapped until UpdateAABB.
  AABB.x0 *= s.x;
  AABB.y0 *= s.y;
  AABB.z0 *= s.z;
  AABB.x1 *= s.x;
  AABB.y1 *= s.y;
  AABB.z1 *= s.z;
  AABB.Update();
  return 0;
}

int TSurface::TForm(const TMat4& mat) {
  EachPosition(*this, [&](const TVec3& p) { return mat.TimesPoint(p); });
  return 0;
}

int TSurface::Rotate(const TVec3& r) {
  // Built once and used for all vertices. A pure rotation keeps lengths and right angles, so the
  // normals can go through the same matrix as vectors, with no inverse transpose and no
  // renormalising.
  const TMat4 R = TMat4::FromRotation(r.ToQuat());
  EachPosition(*this, [&](const TVec3& p) { return R.TimesPoint(p); });
  if (normalarray) {
    normalarray->Unlock();
    TBank& bank = *normalarray->data;
    const size_t n = bank.Size() / 12;
    for (size_t v = 0; v < n; ++v) {
      float f[3];
      Read3(bank, v, f);
      const TVec3 turned = R.TimesVector(TVec3{f[0], f[1], f[2]});
      Write3(bank, v, turned.x, turned.y, turned.z);
    }
  }
  return 0;
}

// Appends a copy of this surface to surf, carried by mat when one is given; this surface is the
// source and surf grows. Returns 1 when the copy was made, even if some triangles were left out
// with a warning, and 0 when surf has no room for the vertices.
int TSurface::Add(TSurface* surf, const TMat4* mat) {
  NotNull(surf, "TSurface::Add");
  const int count = CountVertices();
  const int offset = surf->CountVertices();
  // Tested before anything is written, so a refusal leaves surf as it was: 40000 vertices added to
  // 30000 would make 70000, beyond what 16-bit indices can address.
  if (count + offset > kMaxVertexIndex) return 0;
  const int indices = CountIndices();
  const bool withBinormals = binormalarray, withTangents = tangentarray;
  const size_t total = size_t(offset) + size_t(count);
  for (int v = 0; v < count; ++v) {
    TVec3 p = GetVertexPosition(v), n = GetVertexNormal(v);
    TVec3 binormal, tangent;
    if (withBinormals) binormal = TVec3{binormalarray->data->PeekFloat(size_t(v) * 12),
                                        binormalarray->data->PeekFloat(size_t(v) * 12 + 4),
                                        binormalarray->data->PeekFloat(size_t(v) * 12 + 8)};
    if (withTangents) tangent = TVec3{tangentarray->data->PeekFloat(size_t(v) * 12),
                                      tangentarray->data->PeekFloat(size_t(v) * 12 + 4),
                                      tangentarray->data->PeekFloat(size_t(v) * 12 + 8)};
    if (mat) {
      p = mat->TimesPoint(p);
      // Normals go through the inverse transpose, so that they stay
      // perpendicular to the carried surface under uneven scale; tangent
      // directions lie in the surface and are carried as vectors.
      n = TFormNormalm(n, mat, nullptr);
      // Scale in mat would stretch the directions, so they are brought back to unit length.
      binormal = mat->TimesVector(binormal).Normalize();
      tangent = mat->TimesVector(tangent).Normalize();
    }
    const int w = surf->AddVertex2(p.x, p.y, p.z, n.x, n.y, n.z, VertexU(v, 0), VertexV(v, 0), VertexU(v, 1),
                                   VertexV(v, 1), VertexRed(v), VertexGreen(v), VertexBlue(v), VertexAlpha(v));
    if (w < 0) return 0;
    if (withBinormals) {
      if (!surf->binormalarray) surf->binormalarray = NewBinormals();
      // AddVertex2 sizes an existing stream to w + 1 entries, so this extends it again for each
      // vertex but the last. Entry w lies inside either size, and the stream ends at exactly total
      // entries.
      if (surf->binormalarray->data->Size() < total * 12) Grow(*surf->binormalarray, total, 12);
      Write3(*surf->binormalarray->data, size_t(w), binormal.x, binormal.y, binormal.z);
    }
    if (withTangents) {
      if (!surf->tangentarray) surf->tangentarray = NewTangents();
      if (surf->tangentarray->data->Size() < total * 12) Grow(*surf->tangentarray, total, 12);
      Write3(*surf->tangentarray->data, size_t(w), tangent.x, tangent.y, tangent.z);
    }
  }
  // Whole triangles only: a corner naming a vertex this surface does not
  // hold (a file's bad index) leaves its triangle out, so that every later
  // triangle of surf keeps its three corners together.
  std::vector<int> copied;
  copied.reserve(size_t(indices));
  int skipped = 0;
  for (int first = 0; first < indices; first += 3) {
    // The last group may be short: seven indices make groups of 3, 3 and 1. The remainder is
    // copied under the same rule as a triangle.
    const int corners = std::min(3, indices - first);
    bool held = true;
    for (int c = 0; c < corners; ++c) held = held && IndiceVertex(first + c) < count;
    if (!held) {
      ++skipped;
      continue;
    }
    // The copied vertices follow surf's own, so indices move up by surf's former count: with 100
    // vertices there before, corner 4 becomes 104.
    for (int c = 0; c < corners; ++c) copied.push_back(IndiceVertex(first + c) + offset);
  }
  if (skipped > 0)
    AppLog(std::to_string(skipped) + (skipped == 1 ? " triangle" : " triangles") +
               " of the added surface " + (skipped == 1 ? "names" : "name") +
               " a vertex it does not hold; " + (skipped == 1 ? "it is" : "they are") + " not added.",
           APPLOG_WARNING);
  // Each copied index is below count + offset, which fits 16 bits.
  if (!copied.empty()) AppendIndices(*surf, copied);
  return 1;
}

// Appends to surf the triangles that the collision tree reports for the box, each with three
// corners of its own and no indices, and returns how many were added. A maxtris of zero or less
// sets no limit beyond this surface's triangle count.
int TSurface::Extract(const TAABB& box, TSurface* surf, int maxtris) {
  NotNull(surf, "TSurface::Extract");
  // The tree must match the present indices, because its face attributes are used below as
  // triangle numbers.
  if (updateCollisionNeeded) UpdateCollision();
  if (!newtonCollision) return 0;
  const int tris = CountTriangles();
  if (maxtris <= 0) maxtris = tris;
  if (maxtris <= 0) return 0;
  // Room for three indices and one attribute per triangle, with maxtris passed along as the limit.
  // The attributes alone are read afterwards; the corners come from this surface's own streams.
  std::vector<int> indexList(size_t(maxtris) * 3);
  std::vector<int> attributes(static_cast<size_t>(maxtris));
  const float p0[3] = {box.x0, box.y0, box.z0}, p1[3] = {box.x1, box.y1, box.z1};
  const float* vertexList = nullptr;
  int vertexCount = 0, vertexStride = 0;
  int found = NewtonTreeCollisionGetVertexListIndexListInAABB(newtonCollision, p0, p1, &vertexList, &vertexCount,
                                                              &vertexStride, indexList.data(), maxtris,
                                                              attributes.data());
  // Bounds the loop below to the entries that attributes really has.
  found = std::clamp(found, 0, maxtris);
  // The faces' attributes are triangle numbers of this surface; keep those
  // that still name a triangle whose corners exist.
  const int vc = CountVertices();
  std::vector<int> faces;
  for (int f = 0; f < found; ++f) {
    const int t = attributes[size_t(f)];
    if (t < 0 || t >= tris) continue;
    if (TriangleVertex(t, 0) >= vc || TriangleVertex(t, 1) >= vc || TriangleVertex(t, 2) >= vc) continue;
    faces.push_back(t);
  }
  // Leaves before surf is changed, so an empty result creates no position stream in it.
  if (faces.empty()) return 0;

  if (!surf->vertexarray) surf->vertexarray = NewPositions();
  if (surf->vertexarray->coordinates != 3) throw FatalError("Surface positions are not three floats per vertex");
  TBank& dest = *surf->vertexarray->data;
  const size_t old = dest.Size();
  // Each face takes three corners of 12 bytes, 36 in all; two faces add 72 bytes.
  dest.Resize(old + faces.size() * 36);
  TAABB& b = surf->AABB;
  for (size_t i = 0; i < faces.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const TVec3 p = GetVertexPosition(TriangleVertex(faces[i], c));
      // Counted from the old end of the bank: with old = 0, corner 2 of the second face goes to 36
      // + 24 = 60.
      const size_t at = old + i * 36 + size_t(c) * 12;
      dest.PokeFloat(at, p.x);
      dest.PokeFloat(at + 4, p.y);
      dest.PokeFloat(at + 8, p.z);
      Enclose(b, p);
    }
  b.Update();
  // Counted after the positions have grown, so that the other streams are brought to the new
  // length and surf still passes Check.
  const size_t n = size_t(surf->CountVertices());
  if (surf->normalarray) surf->normalarray->data->Resize(n * 12);
  for (Ref<TVertexArray>& uv : surf->texcoordarray)
    if (uv) uv->data->Resize(n * 8);
  if (surf->colorarray) GrowColors(*surf->colorarray, n);
  // Absent streams pass Check too, so these are dropped instead of being extended with directions
  // that were not worked out.
  surf->tangentarray = nullptr;
  surf->binormalarray = nullptr;
  // The banks above were resized directly, not through Grow, so the old buffers have to be dropped
  // here.
  surf->Unlock();
  return int(faces.size());
}

// Gives texture set 0 coordinates by projecting each triangle flat along the axis it mostly faces.
// Without arguments the scale is 1 and the offset 0, so one unit of space spans one unit of
// texture.
int TSurface::BoxMap(const TVec2* scale, const TVec3* offset) {
  const TVec2 sc = scale ? *scale : TVec2{1, 1};
  const TVec3 off = offset ? *offset : TVec3{};
  // Indexed surfaces share vertices between triangles that may face
  // different axes; they keep their coordinates.
  if (indicearray) return 0;
  TVec3 normal;
  TVec2 coordinate;
  // Without indices, each three vertices in a row are a triangle; one or two left over are passed
  // by, so 8 vertices make 2 triangles.
  const int tris = CountVertices() / 3;
  for (int t = 0; t < tris; ++t) {
    const int v0 = 3 * t;
    TriangleNormal(VertexX(v0), VertexY(v0), VertexZ(v0), VertexX(v0 + 1), VertexY(v0 + 1), VertexZ(v0 + 1),
                   VertexX(v0 + 2), VertexY(v0 + 2), VertexZ(v0 + 2), normal);
    // The axis is chosen once per triangle, from its corners and not from stored normals, so that
    // all three corners are projected onto the same plane.
    const int axis = normal.GetMainAxis();
    for (int v = v0; v < v0 + 3; ++v) {
      const float x = VertexX(v) + off.x, y = VertexY(v) + off.y, z = VertexZ(v) + off.z;
      // Drops the coordinate along the main axis: axis 1 keeps z and y, axis 2 keeps x and z, and
      // otherwise x and y remain.
      coordinate = axis == 1 ? TVec2{z, y} : axis == 2 ? TVec2{x, z} : TVec2{x, y};
      // The scale divides, so a larger one stretches the texture: position 6 with scale 2 gives
      // coordinate 3.
      coordinate.x /= sc.x;
      coordinate.y /= sc.y;
      SetVertexTexCoords(v, coordinate, 0);
    }
  }
  return 0;
}
