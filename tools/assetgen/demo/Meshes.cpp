/*
 * Builds indexed triangle meshes from simple solids and converts them to three model formats. The
 * Add* functions append vertices and triangles to a MeshSurface, so several shapes can share one
 * surface and its material. Flat shapes go through Rectangle and Quad, which fix the winding and
 * texture layout in one place, while cylinders, pyramids and boulders emit their own triangles.
 * ToGmf, ToObj and ToMd3 then read the finished MeshModel without changing it, each adapting
 * indices, names and axes to its format.
 */
#include "Meshes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "Random.h"

namespace demoassets {

namespace {

Float3 Add(const Float3& a, const Float3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Float3 Sub(const Float3& a, const Float3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Float3 Mul(const Float3& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }
float Dot(const Float3& a, const Float3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Float3 Cross(const Float3& a, const Float3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero-length vector, such as the normal of a collapsed triangle, gives straight up instead of
// dividing by zero.
Float3 Normalised(const Float3& a) {
  const float l = std::sqrt(Dot(a, a));
  return l > 0.0f ? Mul(a, 1.0f / l) : Float3{0, 1, 0};
}

// A quad a, b, c, d wound so that (b - a) x (c - a) faces out.
void Quad(MeshSurface& s, const Float3 p[4], const Float2 uv[4], const Float3& shade) {
  // A non-zero shade is stored as passed, without normalising, so callers should give a unit
  // vector. It affects lighting normals alone; the winding still follows the corners.
  const Float3 n = Dot(shade, shade) > 0.0f ? shade : Normalised(Cross(Sub(p[1], p[0]), Sub(p[2], p[0])));
  uint32_t i[4];
  // Each quad gets its own four vertices, so adjoining faces of a box keep separate normals and
  // hard edges.
  for (int k = 0; k < 4; ++k) i[k] = s.Add(p[k], n, uv[k]);
  s.Triangle(i[0], i[1], i[2]);
  s.Triangle(i[0], i[2], i[3]);
}

void Rectangle(MeshSurface& s, const Float3& centre, const Float3& normal, const Float3& up, float halfW,
               float halfH, float uScale, float vScale, const Float3& shade) {
  const Float3 n = Normalised(normal), u = Normalised(up);
  const Float3 right = Cross(n, u);  // up x right = normal
  // Corners run bottom left, top left, top right, bottom right as seen from the front. That makes
  // the first edge up and the second corner difference up plus right, whose cross product is the
  // normal.
  const Float3 o = Sub(Sub(centre, Mul(right, halfW)), Mul(u, halfH));
  const Float3 p[4] = {o, Add(o, Mul(u, 2 * halfH)), Add(Add(o, Mul(u, 2 * halfH)), Mul(right, 2 * halfW)),
                       Add(o, Mul(right, 2 * halfW))};
  const float w = 2 * halfW * uScale, h = 2 * halfH * vScale;
  // The top edge has v = 0 and the bottom edge v = h, since v grows down the image.
  const Float2 uv[4] = {{0, h}, {0, 0}, {w, 0}, {w, h}};
  Quad(s, p, uv, shade);
}

}  // namespace

// Returns the new vertex's index within this surface. The call that would make vertex 65536
// throws, so the highest index handed out is 65534.
uint32_t MeshSurface::Add(const Float3& p, const Float3& n, const Float2& uv) {
  vertices.push_back({p, n, uv});
  if (vertices.size() > 65535) throw std::length_error("a surface holds at most 65535 vertices");
  return uint32_t(vertices.size() - 1);
}

void MeshSurface::Triangle(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }

// The reference points into a vector: a later call that adds a new material may move the surfaces
// and leave it dangling. Finish filling one surface before asking for another new one.
MeshSurface& MeshModel::Surface(const std::string& material) {
  for (MeshSurface& s : surfaces)
    if (s.material == material) return s;
  surfaces.push_back({});
  surfaces.back().material = material;
  return surfaces.back();
}

// Starts from an inverted box so the first vertex sets both corners. A model without vertices
// therefore returns min above max.
void MeshModel::Bounds(Float3& min, Float3& max) const {
  min = {1e30f, 1e30f, 1e30f};
  max = {-1e30f, -1e30f, -1e30f};
  for (const MeshSurface& s : surfaces)
    for (const MeshVertex& v : s.vertices)
      for (int k = 0; k < 3; ++k) {
        min[k] = std::min(min[k], v.p[k]);
        max[k] = std::max(max[k], v.p[k]);
      }
}

void AddRectangle(MeshSurface& s, const Float3& centre, const Float3& normal, const Float3& up, float halfW,
                  float halfH, float uvPerMetre, const Float3& shadeNormal) {
  Rectangle(s, centre, normal, up, halfW, halfH, uvPerMetre, uvPerMetre, shadeNormal);
}

void AddCard(MeshSurface& s, const Float3& centre, const Float3& normal, const Float3& up, float halfW, float halfH,
             const Float3& shadeNormal) {
  // A scale of 0.5 / half size cancels the full size in Rectangle: halfW 2.6 gives 5.2 * 0.5 / 2.6
  // = 1 repeat.
  Rectangle(s, centre, normal, up, halfW, halfH, 0.5f / halfW, 0.5f / halfH, shadeNormal);
}

void AddBox(MeshSurface& s, const Float3& min, const Float3& max, float uvPerMetre) {
  const Float3 c = Mul(Add(min, max), 0.5f), h = Mul(Sub(max, min), 0.5f);
  struct Face {
    Float3 n, up;
    int across, high, depth;  // axes of the face's width, height and normal
  };
  // In each row, across and high must name the axes along which the face's right and up vectors
  // lie, or the half sizes would be swapped on boxes that are not cubes.
  const Face faces[6] = {
      {{0, 0, -1}, {0, 1, 0}, 0, 1, 2}, {{0, 0, 1}, {0, 1, 0}, 0, 1, 2},  {{1, 0, 0}, {0, 1, 0}, 2, 1, 0},
      {{-1, 0, 0}, {0, 1, 0}, 2, 1, 0}, {{0, 1, 0}, {0, 0, 1}, 0, 2, 1}, {{0, -1, 0}, {0, 0, -1}, 0, 2, 1},
  };
  for (const Face& f : faces) {
    Float3 centre = c;
    // Moves the centre out along the normal's axis alone: for z from -3 to 3, the face with normal
    // -Z lands at 0 - 3 = -3.
    centre[size_t(f.depth)] += f.n[size_t(f.depth)] * h[size_t(f.depth)];
    AddRectangle(s, centre, f.n, f.up, h[size_t(f.across)], h[size_t(f.high)], uvPerMetre);
  }
}

void AddCylinder(MeshSurface& s, float radius, float y0, float y1, int segments, bool caps, float uRepeat,
                 float vRepeat) {
  const float tau = 6.2831853f;
  std::vector<uint32_t> bottom, top;
  // One column more than there are segments: the last repeats the first position but carries u =
  // uRepeat. Sharing the first column instead would squeeze the whole texture backwards into the
  // last segment.
  for (int j = 0; j <= segments; ++j) {
    const float a = tau * float(j) / float(segments);
    const float c = std::cos(a), sn = std::sin(a);
    const float u = float(j) / float(segments) * uRepeat;
    bottom.push_back(s.Add({radius * c, y0, radius * sn}, {c, 0, sn}, {u, vRepeat}));
    top.push_back(s.Add({radius * c, y1, radius * sn}, {c, 0, sn}, {u, 0}));
  }
  for (int j = 0; j < segments; ++j) {
    // Bottom, top, next top turns the face outwards as long as y1 is above y0.
    s.Triangle(bottom[size_t(j)], top[size_t(j)], top[size_t(j + 1)]);
    s.Triangle(bottom[size_t(j)], top[size_t(j + 1)], bottom[size_t(j + 1)]);
  }
  if (!caps) return;
  for (int side = 0; side < 2; ++side) {
    const float y = side ? y1 : y0;
    const Float3 n = {0, side ? 1.0f : -1.0f, 0};
    // Caps need vertices of their own because their normals are vertical while the side's are
    // radial. With 16 segments the side has 34 vertices and each cap 17.
    const uint32_t centre = s.Add({0, y, 0}, n, {0.5f, 0.5f});
    std::vector<uint32_t> ring;
    for (int j = 0; j < segments; ++j) {
      const float a = tau * float(j) / float(segments);
      ring.push_back(s.Add({radius * std::cos(a), y, radius * std::sin(a)}, n,
                           {0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)}));
    }
    for (int j = 0; j < segments; ++j) {
      // The cap ring can wrap to its first vertex, as its texture coordinates come from cosine and
      // sine and meet without a seam.
      const uint32_t a = ring[size_t(j)], b = ring[size_t((j + 1) % segments)];
      // The two caps face opposite ways, so their triangles are wound in opposite orders.
      if (side) s.Triangle(centre, b, a);
      else s.Triangle(centre, a, b);
    }
  }
}

void AddPyramid(MeshSurface& s, float x0, float z0, float x1, float z1, float y, float apexY, float uvPerMetre) {
  const Float3 apex = {(x0 + x1) * 0.5f, apexY, (z0 + z1) * 0.5f};
  // The base corners going round so that each side (corner, next, apex) faces out.
  const Float3 corner[4] = {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}};
  for (int k = 0; k < 4; ++k) {
    const Float3& a = corner[k];
    const Float3& b = corner[(k + 1) % 4];
    // Faces out when the apex is above the base. The base itself is left open; a caller who needs
    // it covered adds a rectangle.
    const Float3 n = Normalised(Cross(Sub(b, a), Sub(apex, a)));
    const float w = std::sqrt(Dot(Sub(b, a), Sub(b, a))) * uvPerMetre;
    // The apex is over the middle of the base, so the line from the edge's middle to it is the
    // true height of the sloping face. A 6.8 m square base rising 3 m has a slope of about 4.53 m,
    // or 2.27 repeats at 0.5 per metre.
    const Float3 slope = Sub(apex, Mul(Add(a, b), 0.5f));
    const float h = std::sqrt(Dot(slope, slope)) * uvPerMetre;
    // Three fresh vertices per side keep the ridges sharp.
    const uint32_t ia = s.Add(a, n, {0, h}), ib = s.Add(b, n, {w, h}), ic = s.Add(apex, n, {w * 0.5f, 0});
    s.Triangle(ia, ib, ic);
  }
}

void AddBoulder(MeshSurface& s, float radius, uint32_t seed) {
  // Icosahedron.
  const float t = 1.618034f;
  std::vector<Float3> pos = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<uint32_t, 3>> tris = {
      {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
      {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  // Puts the twelve corners on the unit sphere, where the subdivision also keeps its new points.
  for (Float3& p : pos) p = Normalised(p);
  // Two subdivisions: every edge split once, shared between its triangles.
  for (int level = 0; level < 2; ++level) {
    // Made anew for each level, as the edges of the finer mesh are different ones. The counts grow
    // from 12 points and 20 triangles to 42 and 80, then 162 and 320.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
    auto middle = [&](uint32_t a, uint32_t b) {
      // Neighbouring triangles walk their shared edge in opposite directions; ordering the pair
      // lets both find the same midpoint. Two separate points would break the smooth normals along
      // that edge.
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      pos.push_back(Normalised(Mul(Add(pos[a], pos[b]), 0.5f)));
      return mid[key] = uint32_t(pos.size() - 1);
    };
    std::vector<std::array<uint32_t, 3>> next;
    for (const auto& tr : tris) {
      const uint32_t ab = middle(tr[0], tr[1]), bc = middle(tr[1], tr[2]), ca = middle(tr[2], tr[0]);
      // Three corner triangles and the middle one, all keeping the parent's winding.
      next.push_back({tr[0], ab, ca});
      next.push_back({tr[1], bc, ab});
      next.push_back({tr[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    tris = std::move(next);
  }
  // Lumps, and a flat underside to sit on.
  for (Float3& p : pos) {
    // The noise takes two coordinates, so x, y and z are mixed into them. It is read at
    // unit-sphere positions, before scaling, so one seed gives the same shape at any radius.
    const float lump = 1.0f + 0.22f * Fbm(p[0] * 1.7f + p[2] * 0.3f, p[1] * 1.7f - p[2] * 0.9f, seed, 3) +
                       0.08f * ValueNoise(p[0] * 6.0f, p[2] * 6.0f + p[1] * 3.0f, seed + 7);
    p = Mul(p, radius * lump);
    // Heights are squeezed to three quarters, then cut off at -0.3 of the radius: at 1.5 m nothing
    // lies below -0.45 m.
    p[1] = std::max(p[1] * 0.75f, -radius * 0.3f);
  }
  // Smooth normals: the sum of the faces around each point, each triangle
  // wound to face away from the centre.
  std::vector<Float3> normals(pos.size(), Float3{0, 0, 0});
  for (auto& tr : tris) {
    // The cross product is left unnormalised, so larger triangles weigh more in the sum at each
    // point.
    Float3 n = Cross(Sub(pos[tr[1]], pos[tr[0]]), Sub(pos[tr[2]], pos[tr[0]]));
    if (Dot(n, Add(Add(pos[tr[0]], pos[tr[1]]), pos[tr[2]])) < 0.0f) {
      // The swap is made in tris itself, so the triangles emitted at the end have the corrected
      // winding.
      std::swap(tr[1], tr[2]);
      n = Mul(n, -1.0f);
    }
    for (uint32_t i : tr) normals[i] = Add(normals[i], n);
  }
  // The surface may already hold other shapes, so the boulder's own indices are shifted past their
  // vertices.
  const uint32_t base = uint32_t(s.vertices.size());
  for (size_t i = 0; i < pos.size(); ++i) {
    const Float3 n = Normalised(normals[i]);
    // Texture by the dominant axis of the normal, 1 repeat per 2 m.
    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    // Ties prefer y, then x. The side projections use -y as v, which keeps the texture upright
    // because v runs down.
    Float2 uv = ay >= ax && ay >= az ? Float2{pos[i][0], pos[i][2]}
                : ax >= az           ? Float2{pos[i][2], -pos[i][1]}
                                     : Float2{pos[i][0], -pos[i][1]};
    s.Add(pos[i], n, {uv[0] * 0.5f, uv[1] * 0.5f});
  }
  for (const auto& tr : tris) s.Triangle(base + tr[0], base + tr[1], base + tr[2]);
}

// Splits the interleaved vertices into parallel position, normal and texture arrays that one index
// list addresses. The material keeps its full file name here, while the OBJ and MD3 forms drop the
// extension.
assetgen::GmfModel ToGmf(const MeshModel& model) {
  assetgen::GmfEntity mesh;
  mesh.kind = assetgen::GMF_MESH;
  for (const MeshSurface& s : model.surfaces) {
    std::vector<Float3> p, n;
    std::vector<Float2> uv;
    for (const MeshVertex& v : s.vertices) {
      p.push_back(v.p);
      n.push_back(v.n);
      uv.push_back(v.uv);
    }
    assetgen::GmfSurface surface;
    surface.arrays = {assetgen::GmfPositions(p), assetgen::GmfNormals(n), assetgen::GmfTexCoords(uv)};
    assetgen::GmfIndexArray indices;
    indices.indices = s.indices;
    surface.indexArrays = {indices};
    surface.properties = {{"material", s.material}};
    mesh.surfaces.push_back(std::move(surface));
  }
  Float3 min, max;
  model.Bounds(min, max);
  mesh.box = assetgen::GmfBoxFromCorners(min, max);
  assetgen::GmfModel gmf;
  gmf.entities = {mesh};
  return gmf;
}

namespace {
std::string StemOf(const std::string& file) {
  // Cuts at the last dot: "crate.mat" gives "crate", and a name without a dot is returned whole.
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}
}  // namespace

assetgen::ObjModel ToObj(const MeshModel& model, const std::string& mtllib) {
  // The reader mirrors z and v and reverses every face, so the file holds
  // the mirror image wound the other way round.
  assetgen::ObjModel obj;
  obj.mtllib = mtllib;
  // Vertices of the surfaces already written. OBJ numbers run through the whole file, whereas the
  // indices of a MeshSurface start again at 0.
  int32_t base = 0;
  for (const MeshSurface& s : model.surfaces) {
    for (const MeshVertex& v : s.vertices) {
      obj.positions.push_back({v.p[0], v.p[1], -v.p[2]});
      obj.normals.push_back({v.n[0], v.n[1], -v.n[2]});
      obj.texcoords.push_back({v.uv[0], -v.uv[1]});
    }
    assetgen::ObjGroup group;
    group.name = StemOf(s.material);
    group.material = StemOf(s.material);
    for (size_t i = 0; i + 2 < s.indices.size(); i += 3) {
      assetgen::ObjFace face;
      // Taking the corners as 0, 2, 1 reverses the winding to go with the negated z.
      for (size_t k : {size_t(0), size_t(2), size_t(1)}) {
        // OBJ counts from 1: after a first surface of 68 vertices, index 0 of the second becomes
        // 69.
        const int32_t at = base + int32_t(s.indices[i + k]) + 1;
        // Position, texture coordinate and normal share one number because the three lists grow
        // together, one entry per vertex.
        face.push_back({at, at, at});
      }
      group.faces.push_back(face);
    }
    obj.groups.push_back(group);
    // Must follow the face loop, which still needs the count before this surface.
    base += int32_t(s.vertices.size());
  }
  return obj;
}

assetgen::Md3Model ToMd3(const MeshModel& model, const std::string& name) {
  // The reader swaps the file's y and z back and keeps the triangles as
  // they are, so engine-space geometry goes in unchanged.
  assetgen::Md3Model md3;
  md3.name = name;
  for (const MeshSurface& s : model.surfaces) {
    assetgen::Md3Surface surface;
    surface.name = StemOf(s.material);
    // The single frame has to exist before vertices are appended to frames[0].
    surface.frames.emplace_back();
    for (const MeshVertex& v : s.vertices) {
      surface.frames[0].push_back(assetgen::Md3EncodeVertex(v.p, v.n));
      surface.texcoords.push_back(v.uv);
    }
    // MD3 indices count from 0 within each surface, so they are copied without an offset. The
    // bound skips an incomplete last triple.
    for (size_t i = 0; i + 2 < s.indices.size(); i += 3)
      surface.triangles.push_back({int32_t(s.indices[i]), int32_t(s.indices[i + 1]), int32_t(s.indices[i + 2])});
    surface.shaders.push_back({StemOf(s.material), 0});
    md3.surfaces.push_back(std::move(surface));
  }
  return md3;
}

}  // namespace demoassets
