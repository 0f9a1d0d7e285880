/*
 * Keeps materials (textures, colour, keys, shaders and render flags) and applies them to OpenGL.
 * Enable binds the textures and sets the state; Disable undoes it from the same fields, so the two
 * belong in pairs around the drawing. A shared cache holds counted references by name:
 * constructing a material sweeps out those that only the cache holds, and Free takes a single one
 * out.
 */
#include "gfx/Material.h"

#include "core/Error.h"
#include <GL/glew.h>
#include <algorithm>

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "gfx/Graphics2D.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"

namespace {

// The cache lives on the heap and is never destroyed by a static destructor:
// its materials hold GL objects and the context is gone by then.
TMap<Ref<TMaterial>>& Cache() {
  static auto* cache = new TMap<Ref<TMaterial>>;
  return *cache;
}

constexpr GLenum kWrapAxes[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};

}  // namespace

TMap<Ref<TMaterial>>& TMaterial::map() { return Cache(); }

TMaterial::TMaterial() {
  // A negative count would become a huge size_t in resize; clamped to 0, it gives a material
  // without slots.
  int32_t slots = std::max<int32_t>(glMaxTextureUnits(), 0);
  texture.resize(size_t(slots));
  clampMode.assign(size_t(slots), {0, 0, 0});
  // Drop the cached materials that nothing but the cache holds any more.
  std::vector<Ref<TMaterial>> unused;
  // A count of 1 is the cache's own reference. The materials are gathered first because Free
  // erases from the map this loop walks.
  for (auto& [key, m] : map())
    if (RefCount(m.Get()) == 1) unused.push_back(m);
  for (Ref<TMaterial>& m : unused) m->Free();
}

TMaterial::~TMaterial() {
  if (!name.empty()) AppLog("Freeing material \"" + name + "\".");
}

void TMaterial::Free() {
  if (name.empty()) return;
  // The cache may hold the last reference: without this one, the erase could destroy the object
  // before its name is cleared.
  Ref<TMaterial> keep(this);
  auto it = map().find(name);
  // The name may by now belong to another material, whose entry must stay.
  if (it != map().end() && it->second.Get() == this) map().erase(it);
  name.clear();
}

void TMaterial::SetKey(const std::string& kname, const std::string& value) {
  if (value.empty()) keys.erase(kname);
  else keys[kname] = value;
}

std::string TMaterial::GetKey(const std::string& kname, const std::string& defaultvalue) {
  auto it = keys.find(kname);
  if (it == keys.end() || it->second.empty()) return defaultvalue;
  return it->second;
}

// The cache keeps its reference, so a caller that stores the result needs a Ref of its own:
// constructing another material drops cached ones nobody else holds.
TMaterial* TMaterial::Find(const std::string& mname) {
  // Keys are canonical paths, lower case already: only another spelling
  // needs lower-casing.
  auto it = IsFoldedPath(mname) ? map().find(mname) : map().find(LowerAscii(mname));
  return it == map().end() ? nullptr : it->second.Get();
}

void TMaterial::Enable() {
  for (int32_t i = 0; i < Slots(); ++i) {
    TTexture* t = texture[size_t(i)].Get();
    if (!t) continue;
    // Such a texture is let go for good, and Disable then finds the slot empty too.
    if (t->_index == 0) {
      texture[size_t(i)] = nullptr;
      continue;
    }
    glActiveTextureARB(GLenum(GL_TEXTURE0 + i));
    t->Bind(0);
    for (int axis = 0; axis < 3; ++axis) {
      // Either side can ask for clamping, and a 0 in the material does not lift the texture's own
      // 1. Wrap modes belong to the texture object, not the unit, so they would show in its other
      // uses until Disable resets them.
      bool clamp = clampMode[size_t(i)][size_t(axis)] == 1 || t->clampmode[axis] == 1;
      glTexParameteri(GLenum(t->_target), kWrapAxes[axis], clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    }
  }
  glActiveTextureARB(GL_TEXTURE0);
  if (alphatest) glEnable(GL_ALPHA_TEST);
  if (overlay) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Negative offsets pull the surface towards the viewer, so that it wins the depth test against
    // a surface in the same plane.
    glPolygonOffset(-1.0f, -10.0f);
  }
  // Only departures from the usual state are set: depth writes, culling and depth testing are
  // taken to be on already, and Disable turns them on again.
  if (depthmask == 0) glDepthMask(GL_FALSE);
  if (cullface == 0) glDisable(GL_CULL_FACE);
  if (depthtest == 0) glDisable(GL_DEPTH_TEST);
  if (blendmode) {
    // Modes 1 to 4 set their function; any other keeps the one in force.
    glEnable(GL_BLEND);
    // Without the range check, a 5 would switch on the alpha test, which Disable turns off only
    // when alphatest is set.
    if (blendmode >= BLEND_ALPHA && blendmode <= BLEND_MOD2X) SetBlendMode(blendmode);
  }
  glColor4f(color.x, color.y, color.z, color.w);
}

// Reads the fields as they are now: if blendmode went to 0 after Enable, blending would stay on.
void TMaterial::Disable() {
  if (overlay) glDisable(GL_POLYGON_OFFSET_FILL);
  if (depthmask == 0) glDepthMask(GL_TRUE);
  if (alphatest) glDisable(GL_ALPHA_TEST);
  if (cullface == 0) glEnable(GL_CULL_FACE);
  if (depthtest == 0) glEnable(GL_DEPTH_TEST);
  if (blendmode) glDisable(GL_BLEND);
  for (int32_t i = 0; i < Slots(); ++i) {
    TTexture* t = texture[size_t(i)].Get();
    if (!t) continue;
    glActiveTextureARB(GLenum(GL_TEXTURE0 + i));
    // The texture is still bound here: undo the material's wrap overrides.
    for (int axis = 0; axis < 3; ++axis)
      glTexParameteri(GLenum(t->_target), kWrapAxes[axis],
                      t->clampmode[axis] == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  }
  glActiveTextureARB(GL_TEXTURE0);
  glColor4f(1, 1, 1, 1);
}

Ref<TMaterial> CreateMaterial() { return Ref<TMaterial>(new TMaterial); }

std::string MaterialName(TMaterial* material) { return NotNull(material, "MaterialName")->name; }

void SetMaterialTexture(TMaterial* material, TTexture* tex, int32_t stage) {
  TMaterial* m = NotNull(material, "SetMaterialTexture");
  // With 8 slots, stages 0 to 7 are stored and 8 is ignored.
  if (stage < 0 || stage >= m->Slots()) return;
  m->texture[size_t(stage)] = tex;
}

TTexture* GetMaterialTexture(TMaterial* material, int32_t stage) {
  TMaterial* m = NotNull(material, "GetMaterialTexture");
  if (stage < 0 || stage >= m->Slots()) return nullptr;
  return m->texture[size_t(stage)].Get();
}

void SetMaterialKey(TMaterial* material, const std::string& keyname, const std::string& value) {
  NotNull(material, "SetMaterialKey")->SetKey(keyname, value);
}

std::string GetMaterialKey(TMaterial* material, const std::string& keyname,
                           const std::string& defaultvalue) {
  return NotNull(material, "GetMaterialKey")->GetKey(keyname, defaultvalue);
}

void SetMaterialShader(TMaterial* material, TShader* s, int32_t shadow) {
  TMaterial* m = NotNull(material, "SetMaterialShader");
  if (shadow) m->shadowshader = s;
  else m->shader = s;
}

void SetMaterialColor(TMaterial* material, const TVec4& c) { NotNull(material, "SetMaterialColor")->color = c; }

void SetMaterialColor(TMaterial* material, const TVec3& c) {
  NotNull(material, "SetMaterialColor")->color = TVec4{c.x, c.y, c.z, 1};
}

void FreeMaterial(TMaterial* material) { NotNull(material, "FreeMaterial")->Free(); }

void ClearMaterialCache() {
  // These references keep the materials alive while Free empties the map under them. Materials
  // held elsewhere live on without a name.
  std::vector<Ref<TMaterial>> all;
  for (auto& [key, m] : TMaterial::map()) all.push_back(m);
  for (Ref<TMaterial>& m : all) m->Free();
  TMaterial::map().clear();
}
