/*
 * Serializes XWD maps in two stages. The data functions turn one object each into record bytes,
 * while XwdMap collects the records and the name table they index. Names and referenced objects
 * have to be added first, because their numbers are written into the record bytes and not adjusted
 * later. WriteXwd then lays out header, names and records without checking that the numbers refer
 * to anything.
 */
#include "assetgen/formats/Xwd.h"

#include <stdexcept>

namespace assetgen {
namespace {

// 2 + 1 + 4 x 4 bytes, the fields WriteXwd writes before the first name.
constexpr int32_t HeaderSize = 19;

// An override is returned before the limit check, so a longer list does not throw then; the
// callers still write all its elements.
uint8_t ByteCount(size_t n, const std::optional<uint8_t>& lie, const char* what) {
  if (lie) return *lie;
  if (n > 255) throw std::length_error(std::string("XWD: more than 255 ") + what);
  return uint8_t(n);
}

void WriteKeys(ByteWriter& w, const XwdKeys& keys, const std::optional<int32_t>& lie) {
  w.I32(lie ? *lie : int32_t(keys.size()));
  for (const auto& [k, v] : keys) {
    w.I32(k);
    w.I32(v);
  }
}

// The two unused i32 and three unused bytes between the keys and the rest
// of "mesh" and "brush" records.
void Unused(ByteWriter& w) {
  w.I32(0);
  w.I32(0);
  for (int i = 0; i < 3; ++i) w.U8(0);
}

}  // namespace

std::vector<uint8_t> XwdMaterialData(int32_t name, uint8_t flags) {
  ByteWriter w;
  w.U8(flags);
  w.I32(0);
  w.I32(name);
  return w.Take();
}

std::vector<uint8_t> XwdMeshReferenceData(int32_t name) { return XwdMaterialData(name, 0); }

std::vector<uint8_t> XwdMeshData(const XwdMeshInstance& m) {
  ByteWriter w;
  w.U8(m.flags);
  WriteKeys(w, m.keys, m.lyingKeyCount);
  Unused(w);
  w.I32(m.meshReference);
  w.Floats(m.position);
  w.Floats(m.rotation);
  if (m.flags & 1) w.Floats(m.scale);
  return w.Take();
}

std::vector<uint8_t> XwdBrushData(const XwdBrush& b) {
  ByteWriter w;
  w.U8(b.flags);
  WriteKeys(w, b.keys, b.lyingKeyCount);
  Unused(w);
  w.U8(ByteCount(b.vertices.size(), b.lyingVertexCount, "vertices in a brush"));
  for (const Float3& v : b.vertices) w.Floats(v);
  w.U8(ByteCount(b.faces.size(), b.lyingFaceCount, "faces in a brush"));
  for (const XwdFace& f : b.faces) {
    const bool extra = f.flags & 16;
    w.U8(f.flags);
    w.Floats(f.plane);
    for (int i = 0; i < 15; ++i) w.F32(0);
    w.I32(0);
    w.I32(f.material);
    if (extra) w.I32(0);
    w.U8(ByteCount(f.corners.size(), f.lyingCornerCount, "corners in a face"));
    for (const XwdCorner& c : f.corners) {
      w.U8(c.vertex);
      w.F32(c.u);
      w.F32(c.v);
      if (extra) {
        w.F32(0);
        w.F32(0);
      }
    }
  }
  return w.Take();
}

std::vector<uint8_t> XwdEntityData(const XwdEntity& e) {
  ByteWriter w;
  w.U8(0);
  w.Floats(e.position);
  WriteKeys(w, e.keys, e.lyingKeyCount);
  return w.Take();
}

int32_t XwdMap::Name(const std::string& name) {
  // The first match wins, and numbers start at 1, so 0 is never a name's number.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return int32_t(i + 1);
  names.push_back(name);
  return int32_t(names.size());
}

XwdKeys XwdMap::Keys(std::initializer_list<KeyValue> pairs) {
  XwdKeys keys;
  for (const auto& [k, v] : pairs) {
    // A separate statement makes the key enter the table before its value; as two arguments of one
    // call their order would be unspecified.
    const int32_t key = Name(k);
    keys.emplace_back(key, Name(v));
  }
  return keys;
}

int32_t XwdMap::Add(const std::string& className, std::vector<uint8_t> data) {
  records.push_back(XwdRecord{Name(className), std::move(data), {}});
  return int32_t(records.size());
}

int32_t XwdMap::AddMaterial(const std::string& name) {
  // Name(name) below runs before Add looks up the class. In an empty map this line gives
  // "material" number 1 and the name 2; without it they would swap.
  Name("material");
  return Add("material", XwdMaterialData(Name(name)));
}

int32_t XwdMap::AddMeshReference(const std::string& name) {
  Name("meshreference");
  return Add("meshreference", XwdMeshReferenceData(Name(name)));
}

std::vector<uint8_t> WriteXwd(const XwdMap& map) {
  int32_t namesSize = 0;
  // The 1 is the terminating zero: names "a" and "bc" take 5 bytes, so the records start at 19 + 5
  // = 24.
  for (const std::string& n : map.names) namesSize += int32_t(n.size()) + 1;
  ByteWriter w;
  w.U16(map.version);
  w.U8(map.flags);
  w.I32(map.lies.nameCount ? *map.lies.nameCount : int32_t(map.names.size()));
  w.I32(map.lies.nameOffset ? *map.lies.nameOffset : HeaderSize);
  w.I32(map.lies.objectCount ? *map.lies.objectCount : int32_t(map.records.size()));
  w.I32(map.lies.objectOffset ? *map.lies.objectOffset : HeaderSize + namesSize);
  for (const std::string& n : map.names) {
    w.Text(n);
    w.U8(0);
  }
  for (const XwdRecord& r : map.records) {
    w.I32(r.className);
    w.I32(r.lyingSize ? *r.lyingSize : int32_t(r.data.size()));
    w.Append(r.data);
  }
  return w.Take();
}

}  // namespace assetgen
