#include "loaders/detail/XwdParse.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/ByteOrder.h"

namespace xwd_detail {
namespace {

constexpr int64_t kHeader = 19;
// The smallest object record: class name number and data size.
constexpr int64_t kRecordHeader = 8;
// The name text a map may copy: 16 MiB, and 64 bytes for each byte of the
// file (a real map names short keys and values; 64 is a name of 256
// characters for every 4-byte reference).
constexpr int64_t kCopyBudgetBase = int64_t(16) << 20;
constexpr int64_t kCopyBudgetPerByte = 64;

struct Damage {
  int64_t offset;
  std::string reason;
};

// Reads fields inside [pos, end): a record's data, or the header. Every read
// past end is damage, so a record's class reader can never consume the next
// record.
class Cursor {
public:
  Cursor(const uint8_t* bytes, int64_t pos, int64_t end) : bytes_(bytes), pos_(pos), end_(end) {}
  int64_t Pos() const { return pos_; }
  void Skip(int64_t n, const char* what) {
    Need(n, what);
    pos_ += n;
  }
  uint8_t U8(const char* what) {
    Need(1, what);
    return bytes_[pos_++];
  }
  uint16_t U16(const char* what) {
    Need(2, what);
    const uint16_t v = Le16(bytes_ + pos_);
    pos_ += 2;
    return v;
  }
  int32_t I32(const char* what) {
    Need(4, what);
    const int32_t v = int32_t(Le32(bytes_ + pos_));
    pos_ += 4;
    return v;
  }
  float F32(const char* what) {
    Need(4, what);
    float f;
    std::memcpy(&f, bytes_ + pos_, 4);
    pos_ += 4;
    return f;
  }
  void Floats(float* out, int n, const char* what) {
    for (int i = 0; i < n; ++i) out[i] = F32(what);
  }
  // Whether count items of `each` bytes can still follow.
  bool Room(int64_t count, int64_t each) const { return count >= 0 && count <= (end_ - pos_) / each; }

private:
  void Need(int64_t n, const char* what) {
    if (n > end_ - pos_) throw Damage{pos_, std::string(what) + " runs past the end of its data"};
  }
  const uint8_t* bytes_;
  int64_t pos_, end_;
};

class Reader {
public:
  Reader(const uint8_t* bytes, int64_t size, Map& map) : bytes_(bytes), size_(size), map_(map) {}

  void Names(int32_t count, int32_t offset) {
    if (count < 0) throw Damage{3, "negative name count " + std::to_string(count)};
    if (offset < 0 || offset > size_) throw Damage{7, "name table offset " + std::to_string(offset) + " outside the file"};
    // Each name takes at least its terminator.
    if (count > size_ - offset) throw Damage{3, std::to_string(count) + " names cannot fit in the file"};
    map_.names.reserve(size_t(count));
    int64_t at = offset;
    for (int32_t n = 0; n < count; ++n) {
      const int64_t start = at;
      std::string name;
      for (;;) {
        if (at >= size_) throw Damage{start, "name " + std::to_string(n + 1) + " runs past the end of the file"};
        const uint8_t c = bytes_[at++];
        if (c == 0 || c == '\n') break;
        if (c != '\r') name.push_back(char(c));
      }
      map_.names.push_back(std::move(name));
    }
  }

  void Objects(int32_t count, int32_t offset) {
    if (count < 0) throw Damage{11, "negative object count " + std::to_string(count)};
    if (offset < 0 || offset > size_)
      throw Damage{15, "object offset " + std::to_string(offset) + " outside the file"};
    if (count > (size_ - offset) / kRecordHeader)
      throw Damage{11, std::to_string(count) + " object records cannot fit in the file"};
    objectCount_ = count;
    map_.objects.resize(size_t(count));
    int64_t at = offset;
    for (int32_t i = 0; i < count; ++i) {
      Cursor head(bytes_, at, size_);
      const int32_t cls = NameNumber(head, "class name");
      const int64_t sizeAt = head.Pos();
      const int32_t dataSize = head.I32("record header");
      if (dataSize < 0) throw Damage{sizeAt, "negative record data size " + std::to_string(dataSize)};
      if (dataSize > size_ - head.Pos())
        throw Damage{sizeAt, "record data of " + std::to_string(dataSize) + " bytes runs past the end of the file"};
      // The record's class reader sees its own data and nothing beyond;
      // the next record starts where this one's data ends, however much of
      // it the reader used.
      Cursor data(bytes_, head.Pos(), head.Pos() + dataSize);
      Read(map_.names[size_t(cls - 1)], data, map_.objects[size_t(i)]);
      at = head.Pos() + dataSize;
    }
  }

private:
  int32_t NameNumber(Cursor& c, const char* what) {
    const int64_t at = c.Pos();
    const int32_t n = c.I32(what);
    if (n < 1 || size_t(n) > map_.names.size())
      throw Damage{at, std::string(what) + " number " + std::to_string(n) + " outside 1.." +
                           std::to_string(map_.names.size())};
    return n;
  }
  // A name that the map copies (a key, a value, a material or mesh name).
  // Each copy costs the file only a 4-byte number, so a long name named
  // over and over would make a small file fill the memory: the text copied
  // may not pass a budget that grows with the file.
  const std::string& Name(Cursor& c, const char* what) {
    const int64_t at = c.Pos();
    const std::string& name = map_.names[size_t(NameNumber(c, what) - 1)];
    const int64_t budget = kCopyBudgetBase + kCopyBudgetPerByte * size_;
    copied_ += int64_t(name.size());
    if (copied_ > budget)
      throw Damage{at, "names are referred to for more than " + std::to_string(budget) + " bytes of text"};
    return name;
  }

  int32_t ObjectNumber(Cursor& c, const char* what, bool zeroAllowed) {
    const int64_t at = c.Pos();
    const int32_t n = c.I32(what);
    if (zeroAllowed && n == 0) return 0;
    if (n < 1 || n > objectCount_)
      throw Damage{at, std::string(what) + " object number " + std::to_string(n) + " outside 1.." +
                           std::to_string(objectCount_)};
    return n;
  }

  void KeyPairs(Cursor& c, Keys& keys) {
    const int64_t at = c.Pos();
    const int32_t count = c.I32("key count");
    if (!c.Room(count, 8)) throw Damage{at, "key count " + std::to_string(count) + " runs past the record's data"};
    keys.reserve(size_t(count));
    for (int32_t k = 0; k < count; ++k) {
      const std::string& key = Name(c, "key");
      keys.emplace_back(key, Name(c, "key value"));
    }
  }

  void Read(const std::string& cls, Cursor& c, Object& o) {
    if (IsClass(cls, "material") || IsClass(cls, "meshreference")) {
      o.kind = IsClass(cls, "material") ? Kind::Material : Kind::MeshReference;
      c.Skip(5, "material");
      o.name = Name(c, "material name");
    } else if (IsClass(cls, "mesh")) {
      o.kind = Kind::Mesh;
      o.flags = c.U8("mesh");
      KeyPairs(c, o.keys);
      c.Skip(11, "mesh");
      o.meshReference = ObjectNumber(c, "mesh reference", false);
      c.Floats(o.position, 3, "mesh position");
      c.Floats(o.rotation, 3, "mesh rotation");
      if (o.flags & 1) c.Floats(o.scale, 3, "mesh scale");
    } else if (IsClass(cls, "brush")) {
      o.kind = Kind::Brush;
      ReadBrush(c, o);
    } else if (IsClass(cls, "entity")) {
      o.kind = Kind::Entity;
      c.Skip(1, "entity");
      c.Floats(o.position, 3, "entity position");
      KeyPairs(c, o.keys);
    }
  }

  void ReadBrush(Cursor& c, Object& o) {
    c.Skip(1, "brush");
    Keys unused;
    KeyPairs(c, unused);
    c.Skip(11, "brush");
    const int vertices = c.U8("vertex count");
    o.brush.vertices.resize(size_t(vertices) * 3);
    c.Floats(o.brush.vertices.data(), vertices * 3, "brush vertices");
    const int faces = c.U8("face count");
    o.brush.faces.resize(size_t(faces));
    for (Face& f : o.brush.faces) {
      f.flags = c.U8("face");
      c.Floats(f.normal, 3, "face plane");
      c.Skip(4 + 15 * 4 + 4, "face");
      f.material = ObjectNumber(c, "face material", true);
      const bool extra = f.flags & 16;
      if (extra) c.Skip(4, "face");
      const int corners = c.U8("corner count");
      f.corners.resize(size_t(corners));
      for (Corner& k : f.corners) {
        const int64_t at = c.Pos();
        k.vertex = c.U8("corner");
        if (k.vertex >= vertices)
          throw Damage{at, "corner vertex " + std::to_string(k.vertex) + " of a brush with " +
                               std::to_string(vertices) + " vertices"};
        k.u = c.F32("corner");
        k.v = c.F32("corner");
        if (extra) c.Skip(8, "corner");
      }
    }
  }

  const uint8_t* bytes_;
  int64_t size_;
  Map& map_;
  int32_t objectCount_ = 0;
  int64_t copied_ = 0;  // bytes of name text copied into the map so far
};

}  // namespace

// Compared in place: a class name can be as long as the file, and every
// 8-byte record may name it.
bool IsClass(const std::string& name, const char* cls) {
  const std::string_view word(cls);
  auto same = [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; };
  return name.size() == word.size() && std::equal(name.begin(), name.end(), word.begin(), same);
}

Result Parse(const uint8_t* bytes, size_t fileSize, Map& map, int& version, int64_t& offset, std::string& reason) {
  const int64_t size = int64_t(fileSize);
  try {
    Cursor head(bytes, 0, size);
    version = head.U16("header");
    if (version != 14) return Result::BadVersion;
    if (size < kHeader) throw Damage{2, "header cut short"};
    head.Skip(1, "header");
    const int32_t nameCount = head.I32("header"), nameOffset = head.I32("header");
    const int32_t objectCount = head.I32("header"), objectOffset = head.I32("header");
    Reader reader(bytes, size, map);
    reader.Names(nameCount, nameOffset);
    reader.Objects(objectCount, objectOffset);
  } catch (const Damage& d) {
    offset = d.offset;
    reason = d.reason;
    return Result::Damaged;
  }
  return Result::Ok;
}

}  // namespace xwd_detail
