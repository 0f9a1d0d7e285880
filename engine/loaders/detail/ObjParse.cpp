/*
 * Turns OBJ text, arriving in pieces, into the tables of ObjData. Feed cuts the pieces into lines
 * and keeps an unfinished one in carry_; Line picks the action by the first word and hands faces
 * to FaceLine. The tables only grow by complete entries, and a face may refer only to entries read
 * before it. Group, smoothing group and material are running state that each face copies when it
 * is stored. Finish must follow the last Feed: it reads the leftover line and sets the group count
 * that the surface builder needs.
 */
#include "loaders/detail/ObjParse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "core/Text.h"
#include "loaders/detail/SurfaceBuilder.h"

namespace obj_detail {
namespace {

const char* const kShortV = "POO1: a \"v\" line with fewer than three values";
const char* const kShortVt = "POO2: a \"vt\" line with fewer than two values";
const char* const kShortVn = "POO3: a \"vn\" line with fewer than three values";
const char* const kBadIndex = "A face naming a vertex, UV or normal that does not exist was dropped";
const char* const kHugeFace = "A face with more than 65535 corners was dropped";

// The cast matters where char is signed: bytes from 128 up would be negative and count as blanks,
// breaking names with non-ASCII letters.
bool Blank(char c) { return static_cast<unsigned char>(c) <= 32; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// The tokens are views into the line, valid only as long as its characters are.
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

// Only the token is lowered, so word must be given in lower case.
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
  // With five entries, -1 gives 4, -5 gives 0 and -6 gives -1; the 64-bit sum keeps large counts
  // from overflowing.
  if (k < 0) return int64_t(count) + k >= 0 ? int32_t(int64_t(count) + k) : -1;
  return -1;
}

}  // namespace

void Normalise(double x, double y, double z, float out[3]) {
  const double len = std::sqrt(x * x + y * y + z * z);
  // Written as a negation so that a NaN length is caught too.
  if (!(len > 0) || !std::isfinite(len)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  out[0] = float(x / len);
  out[1] = float(y / len);
  out[2] = float(z / len);
}

// Marks out the number by hand before converting it, because from_chars takes no leading plus and
// would accept words such as "inf". "-1.5e2x" gives -150, and "2e" gives 2 because an exponent
// without digits is left out.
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
    // The cap of 2^32 keeps the product from overflowing on long digit strings, yet lies outside
    // the int32 range, so the clamp below still saturates.
    v = std::min<int64_t>(v * 10 + (t[i] - '0'), int64_t(1) << 32);
    ++i;
  }
  v = minus ? -v : v;
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

Parser::Parser(ObjData& out, LibraryLoader libraries) : out_(out), libraries_(std::move(libraries)) {}

// A line lying whole in one piece is read in place; an unfinished tail is copied to carry_, so the
// caller may reuse its buffer after the call.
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
  // The line holds a non-blank character here, so there is at least one token. The tokens may
  // point into noCR and must not be used after Line returns.
  Split(line.substr(b), tokens_);
  const std::string_view key = tokens_[0];
  const size_t values = tokens_.size() - 1;
  if (Keyword(key, "v")) {
    if (values < 3) out_.notices.Add(kShortV);
    const float x = values > 0 ? ParseNumber(tokens_[1]) : 0, y = values > 1 ? ParseNumber(tokens_[2]) : 0,
                z = values > 2 ? ParseNumber(tokens_[3]) : 0;
    // A short line still adds an entry, with zeros for the missing values, so the numbering of
    // later entries holds.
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
    // A word such as "off" parses as 0, which ends smoothing for the faces that follow; a bare "s"
    // keeps the current number.
    if (values > 0) currentSmooth_ = ParseInteger(tokens_[1]);
    out_.smoothGroupsPresent = true;
  } else if (Keyword(key, "usemtl")) {
    // Starting a group even for an unknown name keeps each group to one material. An unknown name
    // leaves the former material in force.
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
    // A library is recognised by the address of its first entry, so reuse works only when the
    // loader returns the same objects again.
    std::vector<int32_t>& known = libraryEntries_[entries[0].Get()];
    if (known.empty()) {
      for (Ref<TObjMTL>& e : entries) {
        known.push_back(int32_t(out_.materials.size()));
        out_.materials.push_back(std::move(e));
      }
    }
    // The list is replaced, not extended: later usemtl lines search this library alone, while the
    // current material stays as it is.
    materialList_ = known;
  }
}

void Parser::FaceLine(const std::vector<std::string_view>& tokens) {
  const size_t corners = tokens.size() - 1;
  // The limit lets any stored face fit into one surface by itself.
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
    // A part left out stays -1, as the UV does in "3//5"; a part that is written but names no
    // entry, such as 0, drops the whole face.
    if (present(t)) bad |= (c.t = Resolve(ParseInteger(t), tcount)) < 0;
    if (present(n)) bad |= (c.n = Resolve(ParseInteger(n), ncount)) < 0;
    if (bad) {
      // Takes back the corners this face has already added, so the table holds only those of
      // stored faces.
      out_.corners.resize(first);
      out_.notices.Add(kBadIndex);
      return;
    }
    out_.corners.push_back(c);
  }
  out_.faces.push_back(Face{uint32_t(first), uint32_t(corners), currentGroup_, currentSmooth_, currentMat_});
}

}  // namespace obj_detail
