#pragma once
// The content of an XWD brush map (version 14), read and checked against the
// file's bytes; nothing here makes engine objects. Every name number, object
// number and corner vertex number that comes out of Parse is in range, and
// no record was read past its own data or the end of the file.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xwd_detail {

using Keys = std::vector<std::pair<std::string, std::string>>;

struct Corner {
  uint8_t vertex = 0;  // below the brush's vertex count
  float u = 0, v = 0;
};

struct Face {
  uint8_t flags = 0;  // bit 2 (4): not built
  float normal[3] = {0, 0, 0};
  int32_t material = 0;  // object number 1..object count, or 0 for none
  std::vector<Corner> corners;
};

struct Brush {
  std::vector<float> vertices;  // x, y, z per vertex, as stored
  std::vector<Face> faces;
};

enum class Kind { Other, Material, MeshReference, Mesh, Brush, Entity };

// One object record; which fields mean something depends on kind.
struct Object {
  Kind kind = Kind::Other;
  std::string name;  // Material, MeshReference: the name it refers to
  Keys keys;         // Mesh, Entity: the key pairs in file order
  uint8_t flags = 0;                // Mesh: bit 0, the scale is present
  int32_t meshReference = 0;        // Mesh: object number 1..object count
  float position[3] = {0, 0, 0};    // Mesh, Entity
  float rotation[3] = {0, 0, 0};    // Mesh
  float scale[3] = {1, 1, 1};       // Mesh, when flags bit 0 is set
  Brush brush;                      // Brush
};

struct Map {
  std::vector<std::string> names;
  std::vector<Object> objects;  // object number n is objects[n - 1]
};

enum class Result { Ok, BadVersion, Damaged };

// Reads an XWD file in memory. BadVersion with the version when it is not
// 14; Damaged, with the offset and reason, when the header, a name or a
// record runs past the end of the file, a count or data size is negative, a
// record's class reader needs more than its data size, a name number, an
// object number or a corner's vertex number is out of range, or the names
// the records copy (keys, values, material and mesh names) add up to more
// text than 16 MiB plus 64 bytes per byte of the file.
Result Parse(const uint8_t* bytes, size_t size, Map& map, int& version, int64_t& offset, std::string& reason);

// Whether a class name read from the file names the class (ASCII case ignored).
bool IsClass(const std::string& name, const char* cls);

}  // namespace xwd_detail
