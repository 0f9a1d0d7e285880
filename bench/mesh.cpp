// Surface normals, tangent frames and FindVertex welding against plain loops
// over the same data in the same run.
//
// - Normals and tangents: a grid of 256 x 256 vertices (130,050 triangles)
//   with UV set 0. The reference reads the same positions, UVs and 16-bit
//   indices from plain arrays and writes plain arrays. For soft normals it
//   merges vertices at equal positions as the surface does: it sorts
//   (position, vertex) pairs by position and gives each run of equal
//   positions one accumulator (a std::unordered_map from position to
//   accumulator, tried instead, took the same time within the noise). What
//   still differs: the surface keeps its frames in vertex streams and drops
//   their GPU buffers. On this grid every position is one vertex, so both
//   sides group every position and merge none.
// - Welding: the 20,184 corners of a 58 x 58-cell grid drawn as separate
//   triangles (3,481 distinct vertices), each found or added with
//   FindVertex, against the same linear search over plain arrays of the
//   fourteen values. What still differs: the surface grows one stream per
//   attribute and keeps its box and index stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "RatioReporter.h"
#include "mesh/Surface.h"

namespace {
constexpr int kSide = 256;

struct GridData {
  std::vector<float> positions, uvs;
  std::vector<uint16_t> indices;
  Ref<TSurface> surface;

  GridData() : surface(new TSurface()) {
    for (int z = 0; z < kSide; ++z)
      for (int x = 0; x < kSide; ++x) {
        // A gentle wave, so that normals and tangents vary.
        const float y = 0.25f * std::sin(float(x) * 0.1f) * std::cos(float(z) * 0.07f);
        positions.insert(positions.end(), {float(x), y, float(z)});
        uvs.insert(uvs.end(), {float(x) / 8, float(z) / 8});
        surface->AddVertex2(float(x), y, float(z), 0, 0, 0, float(x) / 8, float(z) / 8);
      }
    const auto at = [](int x, int z) { return uint16_t(z * kSide + x); };
    for (int z = 0; z + 1 < kSide; ++z)
      for (int x = 0; x + 1 < kSide; ++x) {
        const uint16_t t[6] = {at(x, z), at(x, z + 1), at(x + 1, z), at(x + 1, z), at(x, z + 1), at(x + 1, z + 1)};
        indices.insert(indices.end(), t, t + 6);
        surface->AddTriangle(t[0], t[1], t[2]);
        surface->AddTriangle(t[3], t[4], t[5]);
      }
  }
};

GridData& Grid() {
  static GridData grid;
  return grid;
}

// Area-weighted vertex normals over plain arrays; with merge, vertices at
// equal positions share one sum.
void PlainNormals(const GridData& g, std::vector<float>& normals, bool merge) {
  const size_t n = g.positions.size() / 3;
  const float* p = g.positions.data();
  std::vector<uint32_t> group(n);
  size_t groups = n;
  if (merge) {
    // Sorted by position, equal positions are neighbours (a NaN position
    // equals nothing: it keeps its own group and stays out of the sort).
    struct Keyed {
      float x, y, z;
      uint32_t v;
    };
    std::vector<Keyed> order;
    order.reserve(n);
    groups = 0;
    for (size_t v = 0; v < n; ++v) {
      const float x = p[v * 3], y = p[v * 3 + 1], z = p[v * 3 + 2];
      if (x != x || y != y || z != z) group[v] = uint32_t(groups++);
      else order.push_back(Keyed{x, y, z, uint32_t(v)});
    }
    std::sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
      return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
    });
    for (size_t i = 0; i < order.size(); ++i) {
      const Keyed& k = order[i];
      const bool same = i > 0 && order[i - 1].x == k.x && order[i - 1].y == k.y && order[i - 1].z == k.z;
      if (!same) ++groups;
      group[k.v] = uint32_t(groups - 1);
    }
  } else {
    for (size_t v = 0; v < n; ++v) group[v] = uint32_t(v);
  }
  std::vector<float> sums(groups * 3, 0.0f);
  for (size_t i = 0; i < g.indices.size(); i += 3) {
    const size_t a = g.indices[i], b = g.indices[i + 1], c = g.indices[i + 2];
    const float e1x = p[b * 3] - p[a * 3], e1y = p[b * 3 + 1] - p[a * 3 + 1], e1z = p[b * 3 + 2] - p[a * 3 + 2];
    const float e2x = p[c * 3] - p[b * 3], e2y = p[c * 3 + 1] - p[b * 3 + 1], e2z = p[c * 3 + 2] - p[b * 3 + 2];
    const float nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
    for (size_t v : {a, b, c}) {
      float* q = &sums[size_t(group[v]) * 3];
      q[0] += nx;
      q[1] += ny;
      q[2] += nz;
    }
  }
  for (size_t k = 0; k < groups; ++k) {
    float* q = &sums[k * 3];
    const float len = float(std::sqrt(double(q[0] * q[0] + q[1] * q[1] + q[2] * q[2])));
    if (len != 0) {
      q[0] /= len;
      q[1] /= len;
      q[2] /= len;
    }
  }
  normals.resize(n * 3);
  for (size_t v = 0; v < n; ++v) std::memcpy(&normals[v * 3], &sums[size_t(group[v]) * 3], 3 * sizeof(float));
}

void Normalise(float& x, float& y, float& z) {
  const float len = float(std::sqrt(double(x * x + y * y + z * z)));
  if (len != 0 && len == len) {
    x /= len;
    y /= len;
    z /= len;
  } else {
    x = y = z = 0;
  }
}

// The first usable triangle of each vertex gives its frame, over plain arrays.
void PlainTangents(const GridData& g, std::vector<float>& tangents, std::vector<float>& binormals) {
  const size_t n = g.positions.size() / 3;
  tangents.assign(n * 3, 0.0f);
  binormals.assign(n * 3, 0.0f);
  std::vector<uint8_t> done(n, 0);
  const float* p = g.positions.data();
  const float* uv = g.uvs.data();
  for (size_t i = 0; i < g.indices.size(); i += 3) {
    const size_t a = g.indices[i], b = g.indices[i + 1], c = g.indices[i + 2];
    if (a == b || b == c || c == a) continue;
    if (done[a] && done[b] && done[c]) continue;
    const float x1 = p[b * 3] - p[a * 3], x2 = p[c * 3] - p[a * 3];
    const float y1 = p[b * 3 + 1] - p[a * 3 + 1], y2 = p[c * 3 + 1] - p[a * 3 + 1];
    const float z1 = p[b * 3 + 2] - p[a * 3 + 2], z2 = p[c * 3 + 2] - p[a * 3 + 2];
    const float s1 = uv[b * 2] - uv[a * 2], s2 = uv[c * 2] - uv[a * 2];
    const float t1 = uv[b * 2 + 1] - uv[a * 2 + 1], t2 = uv[c * 2 + 1] - uv[a * 2 + 1];
    const float r = 1.0f / (s1 * t2 - s2 * t1);
    if (r == 0) continue;
    const float sign = r > 0 ? 1.0f : -1.0f;
    float sx = (t2 * x1 - t1 * x2) * sign, sy = (t2 * y1 - t1 * y2) * sign, sz = (t2 * z1 - t1 * z2) * sign;
    float dx = (s1 * x2 - s2 * x1) * sign, dy = (s1 * y2 - s2 * y1) * sign, dz = (s1 * z2 - s2 * z1) * sign;
    Normalise(sx, sy, sz);
    Normalise(dx, dy, dz);
    if ((sx == 0 && sy == 0 && sz == 0) || (dx == 0 && dy == 0 && dz == 0)) continue;
    for (size_t v : {a, b, c}) {
      if (done[v]) continue;
      done[v] = 1;
      tangents[v * 3] = sx;
      tangents[v * 3 + 1] = sy;
      tangents[v * 3 + 2] = sz;
      binormals[v * 3] = dx;
      binormals[v * 3 + 1] = dy;
      binormals[v * 3 + 2] = dz;
    }
  }
}

void BM_UpdateNormalsSoft(benchmark::State& state) {
  TSurface& s = *Grid().surface;
  for (auto _ : state) {
    s.UpdateNormals(1);
    benchmark::DoNotOptimize(s.normalarray->data->Buf());
  }
}
void BM_UpdateNormalsHard(benchmark::State& state) {
  TSurface& s = *Grid().surface;
  for (auto _ : state) {
    s.UpdateNormals(0);
    benchmark::DoNotOptimize(s.normalarray->data->Buf());
  }
}
void BM_PlainNormalsMerged(benchmark::State& state) {
  const GridData& g = Grid();
  std::vector<float> normals;
  for (auto _ : state) {
    PlainNormals(g, normals, true);
    benchmark::DoNotOptimize(normals.data());
  }
}
void BM_PlainNormals(benchmark::State& state) {
  const GridData& g = Grid();
  std::vector<float> normals;
  for (auto _ : state) {
    PlainNormals(g, normals, false);
    benchmark::DoNotOptimize(normals.data());
  }
}
void BM_UpdateTangents(benchmark::State& state) {
  TSurface& s = *Grid().surface;
  for (auto _ : state) {
    s.UpdateTangentsAndBinormals();
    benchmark::DoNotOptimize(s.tangentarray->data->Buf());
  }
}
void BM_PlainTangents(benchmark::State& state) {
  const GridData& g = Grid();
  std::vector<float> tangents, binormals;
  for (auto _ : state) {
    PlainTangents(g, tangents, binormals);
    benchmark::DoNotOptimize(tangents.data());
  }
}

// --- Welding ------------------------------------------------------------------

constexpr int kCells = 58;

struct Corner {
  float v[10];  // position, normal, UV 0, UV 1
  uint8_t rgba[4];
};

const std::vector<Corner>& Corners() {
  static const std::vector<Corner> corners = [] {
    std::vector<Corner> out;
    const auto corner = [](int x, int z) {
      const float fx = float(x), fz = float(z);
      return Corner{{fx, 0.5f * std::sin(fx * 0.3f), fz, 0, 1, 0, fx / 4, fz / 4, 0, 0}, {255, 255, 255, 255}};
    };
    for (int z = 0; z < kCells; ++z)
      for (int x = 0; x < kCells; ++x)
        for (const auto& [cx, cz] : {std::pair{x, z}, {x, z + 1}, {x + 1, z}, {x + 1, z}, {x, z + 1}, {x + 1, z + 1}})
          out.push_back(corner(cx, cz));
    return out;
  }();
  return corners;
}

void BM_FindVertexWeld(benchmark::State& state) {
  const std::vector<Corner>& corners = Corners();
  for (auto _ : state) {
    Ref<TSurface> s(new TSurface());
    int tri[3];
    for (size_t i = 0; i < corners.size(); ++i) {
      const Corner& c = corners[i];
      tri[i % 3] = s->FindVertex(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5], c.v[6], c.v[7], c.v[8], c.v[9],
                                 c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]);
      if (i % 3 == 2) s->AddTriangle(tri[0], tri[1], tri[2]);
    }
    benchmark::DoNotOptimize(s->CountVertices());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(corners.size()));
}

void BM_PlainWeld(benchmark::State& state) {
  const std::vector<Corner>& corners = Corners();
  for (auto _ : state) {
    std::vector<float> pos, nor, uv0, uv1;
    std::vector<uint8_t> col;
    std::vector<uint16_t> indices;
    for (const Corner& c : corners) {
      const size_t n = pos.size() / 3;
      size_t found = n;
      for (size_t v = 0; v < n; ++v) {
        if (pos[v * 3] != c.v[0] || pos[v * 3 + 1] != c.v[1] || pos[v * 3 + 2] != c.v[2]) continue;
        if (nor[v * 3] != c.v[3] || nor[v * 3 + 1] != c.v[4] || nor[v * 3 + 2] != c.v[5]) continue;
        if (uv0[v * 2] != c.v[6] || uv0[v * 2 + 1] != c.v[7]) continue;
        if (uv1[v * 2] != c.v[8] || uv1[v * 2 + 1] != c.v[9]) continue;
        if (col[v * 4] != c.rgba[0] || col[v * 4 + 1] != c.rgba[1] || col[v * 4 + 2] != c.rgba[2] ||
            col[v * 4 + 3] != c.rgba[3])
          continue;
        found = v;
        break;
      }
      if (found == n) {
        pos.insert(pos.end(), c.v, c.v + 3);
        nor.insert(nor.end(), c.v + 3, c.v + 6);
        uv0.insert(uv0.end(), c.v + 6, c.v + 8);
        uv1.insert(uv1.end(), c.v + 8, c.v + 10);
        col.insert(col.end(), c.rgba, c.rgba + 4);
      }
      indices.push_back(uint16_t(found));
    }
    benchmark::DoNotOptimize(pos.data());
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(corners.size()));
}

// The surface and the plain loops must agree before their times compare.
bool SameResults() {
  GridData& g = Grid();
  std::vector<float> normals, tangents, binormals;
  PlainNormals(g, normals, true);
  PlainTangents(g, tangents, binormals);
  g.surface->UpdateNormals(1);
  g.surface->UpdateTangentsAndBinormals();
  const auto same = [](const std::vector<float>& plain, TVertexArray* stream) {
    if (!stream || stream->data->Size() != plain.size() * 4) return false;
    for (size_t i = 0; i < plain.size(); ++i)
      if (std::fabs(stream->data->PeekFloat(i * 4) - plain[i]) > 1e-5f) return false;
    return true;
  };
  return same(normals, g.surface->normalarray) && same(tangents, g.surface->tangentarray) &&
         same(binormals, g.surface->binormalarray);
}
}  // namespace

BENCHMARK(BM_UpdateNormalsSoft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateNormalsHard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainNormalsMerged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainNormals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateTangents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTangents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindVertexWeld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWeld)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!SameResults()) {
    std::fprintf(stderr, "the surface and the plain loops disagree\n");
    return 1;
  }
  return RunWithRatios(argc, argv,
                       {{"UpdateNormals soft / plain loop merging equal positions", "BM_UpdateNormalsSoft",
                         "BM_PlainNormalsMerged"},
                        {"UpdateNormals hard / plain loop", "BM_UpdateNormalsHard", "BM_PlainNormals"},
                        {"UpdateTangentsAndBinormals / plain loop", "BM_UpdateTangents", "BM_PlainTangents"},
                        {"FindVertex weld / plain search", "BM_FindVertexWeld", "BM_PlainWeld"}});
}
