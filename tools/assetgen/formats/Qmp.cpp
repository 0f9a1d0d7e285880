/*
 * Writes a scene as nested text blocks of key lines. The model and terrain builders turn typed
 * settings into generic objects, which a caller can still change through Set before the text is
 * made. One recursive writer then prints all objects and checks names, keys and values as it goes,
 * throwing on text that would break the line format. Since the output string is local to QmpText,
 * a refusal leaves no partial result behind.
 */
#include "assetgen/formats/Qmp.h"

#include <stdexcept>

namespace assetgen {
namespace {

void Refuse(const std::string& what, const std::string& text) {
  throw std::invalid_argument("QMP: " + what + " cannot be written: \"" + text + "\"");
}

// An equals sign separates key from value and a line break ends the entry, so neither may occur
// inside. Entity text is also wrapped in quotes with no escaping, so a quote is barred there but
// allowed in engine text.
void CheckText(const std::string& s, bool entity, const char* what) {
  if (s.find_first_of("=\r\n") != std::string::npos) Refuse(what, s);
  if (entity && s.find('"') != std::string::npos) Refuse(what, s);
}

void CheckName(const std::string& name) {
  if (name.empty()) Refuse("an empty object name", name);
  // The cast keeps bytes above 127 from turning negative where char is signed; they would
  // otherwise be refused as control characters.
  for (char c : name)
    if (static_cast<unsigned char>(c) <= 32 || c == '{' || c == '}' || c == '"' || c == '=')
      Refuse("the object name", name);
}

// Prints the object's engine keys, then its entity keys, then its children one tab deeper. The
// name is checked before anything of this object is appended.
void WriteObject(const QmpObject& o, const std::string& tab, const std::string& eol, std::string& out) {
  CheckName(o.name);
  out += tab + o.name + " {" + eol;
  const std::string inner = tab + "\t";
  for (const auto& [key, value] : o.keys) {
    // A leading quote would make an engine key look like an entity key, which is what the quotes
    // mark.
    if (key.empty() || key[0] == '"') Refuse("the engine key", key);
    CheckText(key, false, "the key");
    CheckText(value, false, "the value");
    out += inner + key + "=" + value + eol;
  }
  for (const auto& [key, value] : o.entityKeys) {
    if (key.empty()) Refuse("an empty entity key", key);
    CheckText(key, true, "the entity key");
    CheckText(value, true, "the entity value");
    out += inner + "\"" + key + "\"=\"" + value + "\"" + eol;
  }
  for (const QmpObject& child : o.children) WriteObject(child, inner, eol, out);
  out += tab + "}" + eol;
}

std::string Four(const Float4& v) {
  return NumberText(v[0]) + "," + NumberText(v[1]) + "," + NumberText(v[2]) + "," + NumberText(v[3]);
}

}  // namespace

// Replaces the first match in place, so the key keeps its position in the output; a new key goes
// to the end.
void QmpObject::Set(const std::string& key, const std::string& value) {
  for (auto& kv : keys)
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  keys.emplace_back(key, value);
}

// Returns a pointer into the key list, or null when the key is absent. Adding keys afterwards can
// move the list's storage and leave the pointer dangling.
const std::string* QmpObject::Get(const std::string& key) const {
  for (const auto& kv : keys)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

std::string QmpText(const QmpScene& scene) {
  // The header line is written as given, without the checks that objects go through.
  std::string out = scene.header + scene.lineEnd;
  for (const QmpObject& o : scene.objects) WriteObject(o, "", scene.lineEnd, out);
  return out;
}

std::vector<uint8_t> WriteQmp(const QmpScene& scene) { return TextBytes(QmpText(scene)); }

std::string QmpVector(const Float3& v) {
  return NumberText(v[0]) + "," + NumberText(v[1]) + "," + NumberText(v[2]);
}

QmpObject QmpModelObject(const QmpModel& m) {
  QmpObject o;
  o.name = "model";
  o.keys.emplace_back("path", m.path);
  // Unset options leave no line at all, so a set value of zero still differs from no value.
  if (m.position) o.keys.emplace_back("position", QmpVector(*m.position));
  if (m.rotation) o.keys.emplace_back("rotation", QmpVector(*m.rotation));
  if (m.scale) o.keys.emplace_back("scale", QmpVector(*m.scale));
  o.entityKeys = m.entityKeys;
  o.children = m.children;
  return o;
}

QmpObject QmpTerrainObject(const QmpTerrain& t) {
  QmpObject o;
  o.name = "terrain";
  auto key = [&](const std::string& k, const std::string& v) { o.keys.emplace_back(k, v); };
  // Three ways to add a key: always, when the text is not empty, and when the number is not zero.
  auto text = [&](const std::string& k, const std::string& v) {
    if (!v.empty()) key(k, v);
  };
  auto flag = [&](const std::string& k, int v) {
    if (v != 0) key(k, std::to_string(v));
  };
  key("resolution", std::to_string(t.resolution));
  key("meterspertile", NumberText(t.metersPerTile));
  if (t.altitude) key("altitude", NumberText(*t.altitude));
  text("heightmap", t.heightmap);
  text("normalmap", t.normalmap);
  text("alphamap", t.alphamap);
  flag("castshadows", t.castShadows);
  // The count comes from the list itself, so it agrees with the numbered keys that follow, which
  // run from 0 to count - 1.
  if (!t.layers.empty()) key("layers", std::to_string(t.layers.size()));
  for (size_t i = 0; i < t.layers.size(); ++i) {
    const QmpLayer& l = t.layers[i];
    // The index is the key's suffix: the second layer's texture goes under "texture1".
    const std::string n = std::to_string(i);
    text("texture" + n, l.texture);
    text("bumpmap" + n, l.bumpmap);
    flag("triplanarmapping" + n, l.triplanar);
    key("texturescale" + n, NumberText(l.scale));
    // A rotation of zero is left out, whereas the scale above is written whatever its value.
    if (l.rotation != 0.0f) key("texturerotation" + n, NumberText(l.rotation));
    if (l.constraints) key("constraints" + n, Four(*l.constraints));
  }
  if (!t.meshLayers.empty()) key("meshlayers", std::to_string(t.meshLayers.size()));
  // Mesh layers are numbered from 0 on their own, independent of the texture layers.
  for (size_t j = 0; j < t.meshLayers.size(); ++j) {
    const QmpMeshLayer& l = t.meshLayers[j];
    const std::string n = std::to_string(j);
    key("mesh" + n, l.mesh);
    if (l.resolution) key("meshlayerresolution" + n, std::to_string(*l.resolution));
    if (l.size) key("meshlayersize" + n, NumberText(*l.size));
    if (l.constraints) key("meshconstraints" + n, Four(*l.constraints));
    flag("aligntonormal" + n, l.alignToNormal);
    text("densitymap" + n, l.densityMap);
    flag("meshlayercastshadows" + n, l.castShadows);
  }
  if (t.detailLevels) key("detaillevels", std::to_string(*t.detailLevels));
  o.children = t.children;
  return o;
}

}  // namespace assetgen
