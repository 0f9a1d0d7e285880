// Vertex normals and tangent frames computed from a surface's faces.
#include <algorithm>
#include <string>
#include <vector>

#include "core/AppLog.h"
#include "mesh/Surface.h"
#include "mesh/detail/SurfaceStreams.h"

using namespace surface_detail;

namespace {
// A face normal summed per key: the first face stores its normal, later
// ones add theirs.
struct Accumulated {
  TVec3 sum;
  bool used = false;
  void Add(const TVec3& n) {
    if (!used) {
      sum = n;
      used = true;
    } else {
      sum.x += n.x;
      sum.y += n.y;
      sum.z += n.z;
    }
  }
};
}  // namespace

namespace {
// The accumulator of each vertex for soft normals: one per distinct
// position. Positions are sorted by the lexicographic vector order, so only
// exactly equal positions share one (no tolerance; -0 equals 0). A position
// with a NaN component equals nothing and keeps its own.
std::vector<int> GroupsByPosition(const PositionReader& position, int n, int& groups) {
  struct Keyed {
    TVec3 p;
    int v;
  };
  std::vector<Keyed> order;
  std::vector<int> group(static_cast<size_t>(n));
  order.reserve(size_t(n));
  groups = 0;
  for (int v = 0; v < n; ++v) {
    const TVec3 q = position(v);
    if (q.x != q.x || q.y != q.y || q.z != q.z) group[size_t(v)] = groups++;
    else order.push_back(Keyed{q, v});
  }
  std::sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.p.Compare(b.p) < 0; });
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || order[i - 1].p.Compare(order[i].p) != 0) ++groups;
    group[size_t(order[i].v)] = groups - 1;
  }
  return group;
}
}  // namespace

int TSurface::UpdateNormals(int soft) {
  const int n = CountVertices();
  if (n == 0 || CountTriangles() == 0) return 0;
  const PositionReader position(vertexarray);

  // Each vertex's accumulator: its own (soft 0), or the one shared by every
  // vertex at exactly its position (soft).
  int groups = n;
  std::vector<int> group;
  if (soft) {
    group = GroupsByPosition(position, n, groups);
  } else {
    group.resize(size_t(n));
    for (int v = 0; v < n; ++v) group[size_t(v)] = v;
  }
  std::vector<Accumulated> sum(static_cast<size_t>(groups));

  EachTriangle(*this, [&](int, const int (&c)[3], const PositionReader& at) {
    const TVec3 p0 = at(c[0]), p1 = at(c[1]), p2 = at(c[2]);
    const TVec3 e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, e2{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
    // Not normalised: larger faces weigh more.
    const TVec3 face{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    for (int k : c) sum[size_t(group[size_t(k)])].Add(face);
    return true;
  });
  bool anyNonZero = false;
  for (Accumulated& a : sum) {
    a.sum.Normalize(&a.sum);
    anyNonZero = anyNonZero || (a.used && (a.sum.x != 0 || a.sum.y != 0 || a.sum.z != 0));
  }

  // Vertices whose accumulator no face touched keep their normal. A missing
  // normal stream is made only for a non-zero normal.
  if (!normalarray) {
    if (!anyNonZero) return 0;
    normalarray = NewNormals();
    normalarray->data->Resize(size_t(n) * 12);
  }
  normalarray->Unlock();
  TBank& out = *normalarray->data;
  for (int v = 0; v < n; ++v) {
    const Accumulated& a = sum[size_t(group[size_t(v)])];
    if (a.used) Write3(out, size_t(v), a.sum.x, a.sum.y, a.sum.z);
  }
  return 0;
}

int TSurface::UpdateTangentsAndBinormals() {
  if (!indicearray || !texcoordarray[0]) return 0;
  const int n = CountVertices();
  if (!tangentarray) tangentarray = NewTangents();
  if (!binormalarray) binormalarray = NewBinormals();
  for (TVertexArray* frame : {tangentarray.Get(), binormalarray.Get()}) {
    frame->Unlock();
    frame->data->Resize(size_t(n) * 12);
    frame->Empty();
  }
  const TBank& uvBank = *texcoordarray[0]->data;
  if (uvBank.Size() / 8 != size_t(n)) {
    AppLog("Mesh error in surface tangent/binormal calculation.", APPLOG_ERROR);
    return 0;
  }
  const uint8_t* uv = uvBank.Buf();
  uint8_t* tangents = tangentarray->data->Buf();
  uint8_t* binormals = binormalarray->data->Buf();
  std::vector<uint8_t> done(static_cast<size_t>(n), 0);

  int errors = 0;
  const int skipped = EachTriangle(*this, [&](int, const int (&c)[3], const PositionReader& position) {
    const int a = c[0], b = c[1], cc = c[2];
    if (a == b || b == cc || cc == a) {
      ++errors;
      return true;
    }
    if (done[size_t(a)] && done[size_t(b)] && done[size_t(cc)]) return true;
    const TVec3 A = position(a), B = position(b), C = position(cc);
    const float ua = LoadF(uv, size_t(a) * 8), va = LoadF(uv, size_t(a) * 8 + 4);
    const float ub = LoadF(uv, size_t(b) * 8), vb = LoadF(uv, size_t(b) * 8 + 4);
    const float uc = LoadF(uv, size_t(cc) * 8), vc = LoadF(uv, size_t(cc) * 8 + 4);
    const float x1 = B.x - A.x, x2 = C.x - A.x, y1 = B.y - A.y, y2 = C.y - A.y, z1 = B.z - A.z, z2 = C.z - A.z;
    const float s1 = ub - ua, s2 = uc - ua, t1 = vb - va, t2 = vc - va;
    // A zero determinant gives an infinite r, whose sign still orients the frame.
    const float r = 1.0f / (s1 * t2 - s2 * t1);
    if (r == 0) return true;
    const float sign = r > 0 ? 1.0f : -1.0f;
    const TVec3 s = TVec3{(t2 * x1 - t1 * x2) * sign, (t2 * y1 - t1 * y2) * sign, (t2 * z1 - t1 * z2) * sign}
                        .Normalize();
    const TVec3 d = TVec3{(s1 * x2 - s2 * x1) * sign, (s1 * y2 - s2 * y1) * sign, (s1 * z2 - s2 * z1) * sign}
                        .Normalize();
    if (s.x == 0 && s.y == 0 && s.z == 0) return true;
    if (d.x == 0 && d.y == 0 && d.z == 0) return true;
    for (int k : c) {
      if (done[size_t(k)]) continue;
      done[size_t(k)] = 1;
      const size_t o = size_t(k) * 12;
      StoreF(tangents, o, s.x);
      StoreF(tangents, o + 4, s.y);
      StoreF(tangents, o + 8, s.z);
      StoreF(binormals, o, d.x);
      StoreF(binormals, o + 4, d.y);
      StoreF(binormals, o + 8, d.z);
    }
    return true;
  });
  errors += skipped;
  // Degenerate triangles draw nothing and can take no frame: pass them over
  // rather than give up on the whole model.
  if (errors > 0)
    AppLog(std::to_string(errors) + " mesh errors in surface tangent/binormal calculation.", APPLOG_WARNING);
  return 0;
}
