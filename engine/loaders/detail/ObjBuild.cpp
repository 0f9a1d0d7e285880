// The OBJ reader's second stage: normals, smoothing, shared vertices, fans.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "loaders/detail/ObjParse.h"
#include "loaders/detail/SurfaceBuilder.h"
#include "mesh/Surface.h"

namespace obj_detail {
namespace {

const char* const kSplit = "A surface with more than 65535 vertices was continued in a new surface";
const char* const kSmoothStopped = "Too many corners at one place: smoothing was left out";

// The smoothing of one file: for each corner of a face in a smoothing
// group, the normalised sum of the face normals of every face of the same
// group and smoothing group that has a corner within 0.01 of it on each
// axis (its own face included). Corners are found through a grid of cells
// wider than that distance, so each corner looks at up to eight cells.
class Smoother {
public:
  Smoother(const ObjData& d, const std::vector<float>& faceNormals) : d_(d), fn_(faceNormals) {}

  // False when the file piles so many corners into one place that the work
  // would grow with the square of the file.
  bool Run(std::vector<float>& cornerNormals) {
    // Every corner of a smoothed face becomes one entry under the cell it lies in. Faces of
    // smoothing group 0 neither give nor receive normals here.
    for (uint32_t f = 0; f < d_.faces.size(); ++f) {
      const Face& face = d_.faces[f];
      if (face.smoothgroup == 0) continue;
      for (uint32_t k = 0; k < face.count; ++k) {
        const float* p = Pos(face.first + k);
        entries_.push_back({Key(face, Cell(p[0]), Cell(p[1]), Cell(p[2])), f, face.first + k});
      }
    }
    // Sorting brings equal keys together, so each key's corners form one run that a begin and end
    // pair can describe; BuildIndex depends on this order.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    BuildIndex();
    cornerNormals.assign(d_.corners.size() * 3, 0.0f);
    // Stamps start at 0 and tags at 1, so no face counts as added yet; raising the tag for each
    // corner spares clearing the array.
    stamp_.assign(d_.faces.size(), 0);
    // One unit is spent per entry looked at: 1,000 smoothed corners allow 11,024,000 looks.
    uint64_t budget = uint64_t(entries_.size()) * 1024 + 10'000'000;
    uint32_t tag = 0;
    for (uint32_t f = 0; f < d_.faces.size(); ++f) {
      const Face& face = d_.faces[f];
      if (face.smoothgroup == 0) continue;
      for (uint32_t k = 0; k < face.count; ++k) {
        ++tag;
        const float* p = Pos(face.first + k);
        double sum[3] = {0, 0, 0};
        int64_t lo[3], hi[3];
        for (int a = 0; a < 3; ++a) Range(p[a], lo[a], hi[a]);
        for (int64_t x = lo[0]; x <= hi[0]; ++x)
          for (int64_t y = lo[1]; y <= hi[1]; ++y)
            for (int64_t z = lo[2]; z <= hi[2]; ++z) {
              const uint64_t key = Key(face, x, y, z);
              const Bucket* run = Find(key);
              if (!run) continue;
              for (uint32_t e = run->begin; e < run->end; ++e) {
                if (budget-- == 0) return false;
                const Entry& en = entries_[e];
                // A face can turn up again through another of its corners or another cell; the
                // stamp lets its normal count once for the corner being smoothed.
                if (stamp_[en.face] == tag) continue;
                const Face& g = d_.faces[en.face];
                // Keys are hashes, so a run can also hold entries of another group or a distant
                // cell; the exact tests here and below decide.
                if (g.group != face.group || g.smoothgroup != face.smoothgroup) continue;
                const float* q = Pos(en.corner);
                if (std::fabs(q[0] - p[0]) > 0.01f || std::fabs(q[1] - p[1]) > 0.01f ||
                    std::fabs(q[2] - p[2]) > 0.01f)
                  continue;
                stamp_[en.face] = tag;
                for (int a = 0; a < 3; ++a) sum[a] += fn_[size_t(en.face) * 3 + size_t(a)];
              }
            }
        Normalise(sum[0], sum[1], sum[2], &cornerNormals[size_t(face.first + k) * 3]);
      }
    }
    return true;
  }

private:
  struct Entry {
    uint64_t key;
    uint32_t face, corner;
  };
  struct Bucket {
    uint64_t key;
    uint32_t begin, end;
  };
  static constexpr double kCell = 0.02;
  // Beyond 2^23 floats are at least 1 apart, so only equal values lie within
  // 0.01: such values get a cell of their own, keyed by their bits.
  static constexpr double kGridLimit = 8388608.0;

  const float* Pos(uint32_t corner) const { return &d_.positions[size_t(d_.corners[corner].p) * 3]; }
  static int64_t Cell(float v) {
    // Grid cell numbers stay within about 420 million of zero, so 2^40 plus the bits cannot equal
    // one of them.
    if (std::fabs(double(v)) >= kGridLimit) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      return (int64_t(1) << 40) + bits;
    }
    return int64_t(std::floor(double(v) / kCell));
  }
  static void Range(float v, int64_t& lo, int64_t& hi) {
    if (std::fabs(double(v)) >= kGridLimit) {
      lo = hi = Cell(v);
      return;
    }
    // The margin is slightly wider than the 0.01 tested in Run, so rounding does not leave out a
    // neighbour's cell. For 0.015 the span is 0.0049 to 0.0251, which gives cells 0 to 1.
    lo = int64_t(std::floor((double(v) - 0.0101) / kCell));
    hi = int64_t(std::floor((double(v) + 0.0101) / kCell));
  }
  // Storing and looking up must both go through this function. Negative cell numbers wrap to large
  // unsigned values, which does no harm because equal cells still give equal keys.
  static uint64_t Key(const Face& f, int64_t x, int64_t y, int64_t z) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint64_t v : {uint64_t(uint32_t(f.group)), uint64_t(uint32_t(f.smoothgroup)), uint64_t(x), uint64_t(y),
                       uint64_t(z)}) {
      h ^= v;
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    return h;
  }
  // Builds an open-addressed table with one bucket per run of equal keys. Its size is a power of
  // two at least twice the number of runs (16 for up to 8 runs, 32 for 9), so a mask can pick the
  // slot and free buckets remain to end a probe.
  void BuildIndex() {
    size_t runs = 0;
    for (size_t i = 0; i < entries_.size(); ++i)
      if (i == 0 || entries_[i].key != entries_[i - 1].key) ++runs;
    size_t size = 16;
    while (size < runs * 2) size *= 2;
    table_.assign(size, Bucket{0, 0, 0});
    mask_ = size - 1;
    for (size_t i = 0; i < entries_.size();) {
      size_t j = i;
      while (j < entries_.size() && entries_[j].key == entries_[i].key) ++j;
      // An end of 0 marks a free bucket, since a stored run ends at 1 or later.
      size_t s = entries_[i].key & mask_;
      while (table_[s].end != 0) s = (s + 1) & mask_;
      table_[s] = Bucket{entries_[i].key, uint32_t(i), uint32_t(j)};
      i = j;
    }
  }
  // Follows the same probe path as BuildIndex, so reaching a free bucket proves that the key was
  // not stored.
  const Bucket* Find(uint64_t key) const {
    for (size_t s = key & mask_;; s = (s + 1) & mask_) {
      const Bucket& r = table_[s];
      if (r.end == 0) return nullptr;
      if (r.key == key) return &r;
    }
  }

  const ObjData& d_;
  const std::vector<float>& fn_;
  std::vector<Entry> entries_;
  std::vector<Bucket> table_;
  size_t mask_ = 0;
  std::vector<uint32_t> stamp_;
};

}  // namespace

std::vector<Ref<TSurface>> BuildSurfaces(ObjData& d) {
  const size_t faces = d.faces.size();
  // Face normals, from the first three corners.
  const bool faceNormals = d.smoothGroupsPresent || !d.normalsPresent;
  std::vector<float> fn;
  if (faceNormals) {
    fn.assign(faces * 3, 0.0f);
    for (size_t f = 0; f < faces; ++f) {
      const Face& face = d.faces[f];
      if (face.count < 3) continue;
      const float* p0 = &d.positions[size_t(d.corners[face.first].p) * 3];
      const float* p1 = &d.positions[size_t(d.corners[face.first + 1].p) * 3];
      const float* p2 = &d.positions[size_t(d.corners[face.first + 2].p) * 3];
      // Crossing the edges from corner 1 to corners 0 and 2 suits the reversed winding emitted
      // below: corners (1,0,0), (0,0,0), (0,1,0) give (0,0,1).
      const double a[3] = {double(p0[0]) - p1[0], double(p0[1]) - p1[1], double(p0[2]) - p1[2]};
      const double b[3] = {double(p2[0]) - p1[0], double(p2[1]) - p1[1], double(p2[2]) - p1[2]};
      Normalise(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], &fn[f * 3]);
    }
  }
  std::vector<float> smoothed;
  bool smoothing = false;
  if (d.smoothGroupsPresent) {
    Smoother smoother(d, fn);
    smoothing = smoother.Run(smoothed);
    if (!smoothing) {
      smoothed = {};
      d.notices.Add(kSmoothStopped);
    }
  }

  // Faces by group (the faces before the first group first), each group
  // newest first.
  std::vector<uint32_t> start(size_t(d.groups) + 2, 0);
  // A counting sort: after the sums, group g fills order from start[g] up to start[g + 1]. Faces
  // of groups 0, 1, 1 give start 0, 1, 3 and order 0, 2, 1.
  for (const Face& f : d.faces) ++start[size_t(f.group) + 1];
  for (size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
  std::vector<uint32_t> order(faces);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t f = faces; f-- > 0;) order[fill[size_t(d.faces[f].group)]++] = uint32_t(f);
  }

  std::vector<std::pair<TMaterial*, std::unique_ptr<reader_detail::SurfaceBuilder>>> builders;
  std::vector<int> index;
  for (size_t g = 0; g + 1 < start.size(); ++g) {
    if (start[g] == start[g + 1]) continue;
    const Face& firstFace = d.faces[order[start[g]]];
    // One face can speak for the whole group: the parser opens a new group at each usemtl line, so
    // the material does not change within one.
    TMaterial* material = firstFace.material >= 0 ? d.materials[size_t(firstFace.material)]->material.Get() : nullptr;
    reader_detail::SurfaceBuilder* builder = nullptr;
    for (auto& [m, b] : builders)
      if (m == material) builder = b.get();
    if (!builder) {
      builders.emplace_back(material, std::make_unique<reader_detail::SurfaceBuilder>(material));
      builder = builders.back().second.get();
    }
    for (uint32_t o = start[g]; o < start[g + 1]; ++o) {
      const uint32_t f = order[o];
      const Face& face = d.faces[f];
      bool split = false;
      builder->BeginPolygon(int(face.count), split);
      if (split) d.notices.Add(kSplit);
      index.resize(face.count);
      for (uint32_t k = 0; k < face.count; ++k) {
        const Corner& c = d.corners[face.first + k];
        reader_detail::CornerVertex v{};
        std::memcpy(&v.x, &d.positions[size_t(c.p) * 3], 12);
        // The smoothed normal wins over the file's own, and the face normal fills in where the
        // corner names none. When smoothing was stopped, the last two still apply; with none of
        // them the normal stays zero from the initialiser.
        if (smoothing && face.smoothgroup != 0)
          std::memcpy(&v.nx, &smoothed[size_t(face.first + k) * 3], 12);
        else if (c.n >= 0)
          std::memcpy(&v.nx, &d.normals[size_t(c.n) * 3], 12);
        else if (faceNormals)
          std::memcpy(&v.nx, &fn[size_t(f) * 3], 12);
        if (c.t >= 0) std::memcpy(&v.u, &d.texcoords[size_t(c.t) * 2], 8);
        index[k] = builder->Vertex(v);
      }
      // A fan around corner 0 with the file's winding reversed; triangles
      // that use a vertex twice are dropped.
      for (uint32_t k = 2; k < face.count; ++k) {
        // A face with corners 0 1 2 3 gives the triangles 2 1 0 and 3 2 0.
        const int a = index[k], c = index[k - 1], b = index[0];
        if (a == b || a == c || b == c) continue;
        builder->Triangle(a, c, b);
      }
    }
  }
  std::vector<Ref<TSurface>> out;
  for (auto& [m, b] : builders)
    for (Ref<TSurface>& s : b->Finish()) out.push_back(std::move(s));
  return out;
}

}  // namespace obj_detail
