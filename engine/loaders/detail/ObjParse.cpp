#include "loaders/detail/ObjParse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "core/Text.h"
#include "loaders/detail/SurfaceBuilder.h"
#include "mesh/Surface.h"

namespace obj_detail {
namespace {

const char* const kShortV = "POO1: a \"v\" line with fewer than three values";
const char* const kShortVt = "POO2: a \"vt\" line with fewer than two values";
const char* const kShortVn = "POO3: a \"vn\" line with fewer than three values";
const char* const kBadIndex = "A face naming a vertex, UV or normal that does not exist was dropped";
const char* const kHugeFace = "A face with more than 65535 corners was dropped";
const char* const kSplit = "A surface with more than 65535 vertices was continued in a new surface";
const char* const kSmoothStopped = "Too many corners at one place: smoothing was left out";

bool Blank(char c) { return static_cast<unsigned char>(c) <= 32; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

void Split(std::string_view line, std::vector<std::string_view>& tokens) {
  tokens.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && Blank(line[i])) ++i;
    const size_t b = i;
    while (i < n && !Blank(line[i])) ++i;
    if (i > b) tokens.push_back(line.substr(b, i - b));
  }
}

bool Keyword(std::string_view token, const char* word) {
  const size_t n = std::strlen(word);
  if (token.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = token[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Resolves a 1-based or negative entry reference over `count` entries read
// so far; -1 when it names none.
int32_t Resolve(int32_t k, size_t count) {
  if (k > 0) return size_t(k) <= count ? k - 1 : -1;
  if (k < 0) return int64_t(count) + k >= 0 ? int32_t(int64_t(count) + k) : -1;
  return -1;
}

// (x, y, z) divided by its length, computed in double so that large values
// neither overflow nor lose the direction; (0, 0, 0) for a zero vector.
void Normalise(double x, double y, double z, float out[3]) {
  const double len = std::sqrt(x * x + y * y + z * z);
  if (!(len > 0) || !std::isfinite(len)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  out[0] = float(x / len);
  out[1] = float(y / len);
  out[2] = float(z / len);
}

}  // namespace

float ParseNumber(std::string_view t) {
  size_t i = 0;
  const size_t n = t.size();
  const bool minus = i < n && t[i] == '-';
  if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
  const size_t start = i;
  size_t digits = 0;
  while (i < n && Digit(t[i])) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && Digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (t[j] == '-' || t[j] == '+')) ++j;
    if (j < n && Digit(t[j])) {
      while (j < n && Digit(t[j])) ++j;
      i = j;
    }
  }
  float v = 0;
  const auto r = std::from_chars(t.data() + start, t.data() + i, v, std::chars_format::general);
  if (r.ec != std::errc()) return 0;
  return minus ? -v : v;
}

int32_t ParseInteger(std::string_view t) {
  size_t i = 0;
  const size_t n = t.size();
  const bool minus = i < n && t[i] == '-';
  if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
  int64_t v = 0;
  while (i < n && Digit(t[i])) {
    v = std::min<int64_t>(v * 10 + (t[i] - '0'), int64_t(1) << 32);
    ++i;
  }
  v = minus ? -v : v;
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

Parser::Parser(ObjData& out, LibraryLoader libraries) : out_(out), libraries_(std::move(libraries)) {}

void Parser::Feed(const char* data, size_t size) {
  const char* p = data;
  const char* end = data + size;
  while (p < end) {
    const char* stop = p;
    while (stop < end && *stop != '\n' && *stop != '\0') ++stop;
    if (stop == end) {
      carry_.append(p, size_t(end - p));
      return;
    }
    if (carry_.empty()) {
      Line(std::string_view(p, size_t(stop - p)));
    } else {
      carry_.append(p, size_t(stop - p));
      Line(carry_);
      carry_.clear();
    }
    p = stop + 1;
  }
}

void Parser::Finish() {
  if (!carry_.empty()) Line(carry_);
  carry_.clear();
  out_.groups = currentGroup_;
}

void Parser::Line(std::string_view line) {
  // Carriage returns inside a line are dropped (those at its ends go with
  // the trimming below).
  std::string noCR;
  if (line.find('\r') != std::string_view::npos) {
    noCR.reserve(line.size());
    for (char c : line)
      if (c != '\r') noCR += c;
    line = noCR;
  }
  size_t b = 0;
  while (b < line.size() && Blank(line[b])) ++b;
  if (b == line.size() || line[b] == '#') return;
  Split(line.substr(b), tokens_);
  const std::string_view key = tokens_[0];
  const size_t values = tokens_.size() - 1;
  if (Keyword(key, "v")) {
    if (values < 3) out_.notices.Add(kShortV);
    const float x = values > 0 ? ParseNumber(tokens_[1]) : 0, y = values > 1 ? ParseNumber(tokens_[2]) : 0,
                z = values > 2 ? ParseNumber(tokens_[3]) : 0;
    out_.positions.insert(out_.positions.end(), {x, y, -z});
  } else if (Keyword(key, "vt")) {
    if (values < 2) out_.notices.Add(kShortVt);
    const float u = values > 0 ? ParseNumber(tokens_[1]) : 0, v = values > 1 ? ParseNumber(tokens_[2]) : 0;
    out_.texcoords.insert(out_.texcoords.end(), {u, -v});
  } else if (Keyword(key, "vn")) {
    if (values < 3) out_.notices.Add(kShortVn);
    const float x = values > 0 ? ParseNumber(tokens_[1]) : 0, y = values > 1 ? ParseNumber(tokens_[2]) : 0,
                z = values > 2 ? ParseNumber(tokens_[3]) : 0;
    float n[3];
    Normalise(x, y, -double(z), n);
    out_.normals.insert(out_.normals.end(), {n[0], n[1], n[2]});
    out_.normalsPresent = true;
  } else if (Keyword(key, "f")) {
    FaceLine(tokens_);
  } else if (Keyword(key, "g")) {
    ++currentGroup_;
  } else if (Keyword(key, "s")) {
    if (values > 0) currentSmooth_ = ParseInteger(tokens_[1]);
    out_.smoothGroupsPresent = true;
  } else if (Keyword(key, "usemtl")) {
    ++currentGroup_;
    if (values > 0) {
      const std::string name(tokens_[1]);
      for (int32_t m : materialList_)
        if (LowerAscii(out_.materials[size_t(m)]->name) == LowerAscii(name)) {
          currentMat_ = m;
          break;
        }
    }
  } else if (Keyword(key, "mtllib")) {
    if (values == 0 || !libraries_) return;
    std::string name(tokens_[1]);
    for (const char* strip : {"./", ".\\"})
      for (size_t at; (at = name.find(strip)) != std::string::npos;) name.erase(at, 2);
    std::vector<Ref<TObjMTL>> entries = libraries_(name);
    if (entries.empty()) return;
    materialList_.clear();
    for (Ref<TObjMTL>& e : entries) {
      materialList_.push_back(int32_t(out_.materials.size()));
      out_.materials.push_back(std::move(e));
    }
  }
}

void Parser::FaceLine(const std::vector<std::string_view>& tokens) {
  const size_t corners = tokens.size() - 1;
  if (corners > size_t(reader_detail::SurfaceBuilder::kMaxVertices)) {
    out_.notices.Add(kHugeFace);
    return;
  }
  const size_t first = out_.corners.size();
  const size_t vcount = out_.positions.size() / 3, tcount = out_.texcoords.size() / 2,
               ncount = out_.normals.size() / 3;
  for (size_t i = 1; i <= corners; ++i) {
    const std::string_view tok = tokens[i];
    const size_t s1 = tok.find('/');
    const std::string_view p = tok.substr(0, s1);
    std::string_view t, n;
    if (s1 != std::string_view::npos) {
      const std::string_view rest = tok.substr(s1 + 1);
      const size_t s2 = rest.find('/');
      t = rest.substr(0, s2);
      if (s2 != std::string_view::npos) n = rest.substr(s2 + 1);
    }
    auto present = [](std::string_view part) {
      for (char c : part)
        if (!Blank(c)) return true;
      return false;
    };
    Corner c{Resolve(ParseInteger(p), vcount), -1, -1};
    bool bad = c.p < 0;
    if (present(t)) bad |= (c.t = Resolve(ParseInteger(t), tcount)) < 0;
    if (present(n)) bad |= (c.n = Resolve(ParseInteger(n), ncount)) < 0;
    if (bad) {
      out_.corners.resize(first);
      out_.notices.Add(kBadIndex);
      return;
    }
    out_.corners.push_back(c);
  }
  out_.faces.push_back(Face{uint32_t(first), uint32_t(corners), currentGroup_, currentSmooth_, currentMat_});
}

namespace {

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
    for (uint32_t f = 0; f < d_.faces.size(); ++f) {
      const Face& face = d_.faces[f];
      if (face.smoothgroup == 0) continue;
      for (uint32_t k = 0; k < face.count; ++k) {
        const float* p = Pos(face.first + k);
        entries_.push_back({Key(face, Cell(p[0]), Cell(p[1]), Cell(p[2])), f, face.first + k});
      }
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    BuildIndex();
    cornerNormals.assign(d_.corners.size() * 3, 0.0f);
    stamp_.assign(d_.faces.size(), 0);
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
                if (stamp_[en.face] == tag) continue;
                const Face& g = d_.faces[en.face];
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
    lo = int64_t(std::floor((double(v) - 0.0101) / kCell));
    hi = int64_t(std::floor((double(v) + 0.0101) / kCell));
  }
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
      size_t s = entries_[i].key & mask_;
      while (table_[s].end != 0) s = (s + 1) & mask_;
      table_[s] = Bucket{entries_[i].key, uint32_t(i), uint32_t(j)};
      i = j;
    }
  }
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
