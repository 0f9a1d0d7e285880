#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "assetgen/formats/Bytes.h"

// XWD version 14 brush maps: a 19-byte header (u16 version, u8 flags, then
// i32 name count, name offset, object count, object offset), the name table
// (zero-terminated names, numbered from 1) and the object records (i32 class
// name number, i32 data size, data), numbered from 1. Records refer to names
// and to other objects by those numbers. Fields the engine does not use are
// written as zeros.
namespace assetgen {

// Key pairs as name numbers (key, value).
using XwdKeys = std::vector<std::pair<int32_t, int32_t>>;

// "mesh": one placed instance of a mesh reference.
struct XwdMeshInstance {
  uint8_t flags = 0;  // bit 0: the scale is written after the rotation
  XwdKeys keys;
  int32_t meshReference = 0;  // object number of a "meshreference"
  Float3 position{}, rotation{};  // rotation: pitch, yaw, roll in degrees
  Float3 scale{1, 1, 1};
  std::optional<int32_t> lyingKeyCount;
};

struct XwdCorner {
  uint8_t vertex = 0;  // 0-based index into the brush's vertices
  float u = 0, v = 0;
};

struct XwdFace {
  // Bit 2 (4): the face is not built; bit 4 (16): an extra i32 after the
  // material and two extra floats per corner are written (as zeros).
  uint8_t flags = 0;
  Float4 plane{};       // nx, ny, nz, d
  int32_t material = 0; // object number of a "material"; 0 for none
  std::vector<XwdCorner> corners;  // at most 255
  std::optional<uint8_t> lyingCornerCount;
};

struct XwdBrush {
  uint8_t flags = 0;
  XwdKeys keys;
  std::vector<Float3> vertices;  // at most 255
  std::vector<XwdFace> faces;    // at most 255
  std::optional<int32_t> lyingKeyCount;
  std::optional<uint8_t> lyingVertexCount, lyingFaceCount;
};

struct XwdEntity {
  Float3 position{};
  XwdKeys keys;  // "angles" = "pitch yaw roll" turns the entity
  std::optional<int32_t> lyingKeyCount;
};

// The data of each record class. Throw std::length_error when a count
// written as a byte exceeds 255.
std::vector<uint8_t> XwdMaterialData(int32_t name, uint8_t flags = 0);
std::vector<uint8_t> XwdMeshReferenceData(int32_t name);
std::vector<uint8_t> XwdMeshData(const XwdMeshInstance& mesh);
std::vector<uint8_t> XwdBrushData(const XwdBrush& brush);
std::vector<uint8_t> XwdEntityData(const XwdEntity& entity);

struct XwdRecord {
  int32_t className = 0;  // name number
  std::vector<uint8_t> data;
  std::optional<int32_t> lyingSize;  // in place of data.size()
};

struct XwdLies {
  std::optional<int32_t> nameCount, nameOffset, objectCount, objectOffset;
};

struct XwdMap {
  uint16_t version = 14;
  uint8_t flags = 0;
  std::vector<std::string> names;
  std::vector<XwdRecord> records;
  XwdLies lies;

  // The 1-based number of a name, appended to the table when new.
  int32_t Name(const std::string& name);
  // Key pairs of names, interned in order.
  XwdKeys Keys(std::initializer_list<KeyValue> pairs);
  // Appends a record of the class and returns its 1-based object number.
  int32_t Add(const std::string& className, std::vector<uint8_t> data);
  // The typed records; the class name is entered in the table before the
  // names the record refers to.
  int32_t AddMaterial(const std::string& name);
  int32_t AddMeshReference(const std::string& name);
  int32_t AddMesh(const XwdMeshInstance& m) { return Add("mesh", XwdMeshData(m)); }
  int32_t AddBrush(const XwdBrush& b) { return Add("brush", XwdBrushData(b)); }
  int32_t AddEntity(const XwdEntity& e) { return Add("entity", XwdEntityData(e)); }
};

// Header, name table right after it, then the records.
std::vector<uint8_t> WriteXwd(const XwdMap& map);

}  // namespace assetgen
