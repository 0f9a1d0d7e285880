#include "gfx/MaterialLoader.h"

#include <GL/glew.h>

#include <memory>
#include <set>
#include <vector>

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Stream.h"
#include "core/Vec.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/TextureLoader.h"
#include "gfx/detail/GfxFiles.h"
#include "gfx/detail/MatFile.h"
#include "gfx/detail/ShaderLoad.h"
#include "resources/AbstractStream.h"

Ref<TMatMaterialLoader> MatMaterialLoader;
Ref<TDDSMaterialLoader> DDSMaterialLoader;
Ref<TPNGMaterialLoader> PNGMaterialLoader;
Ref<TTGAMaterialLoader> TGAMaterialLoader;
Ref<TBMPMaterialLoader> BMPMaterialLoader;
Ref<TJPGMaterialLoader> JPGMaterialLoader;

namespace {

struct LoaderGlobals {
  TMap<Ref<TMaterialLoader>> map;
  TList<TMaterialLoader> list;
};

LoaderGlobals& G() {
  static auto* g = new LoaderGlobals;
  return *g;
}

// The default programs of materials that name none.
const char* const kDiffuseVert = "abstract::mesh_diffuse.vert";
const char* const kDiffuseFrag = "abstract::mesh_diffuse.frag";
const char* const kBumpVert = "abstract::mesh_diffuse_bumpmap.vert";
const char* const kBumpFrag = "abstract::mesh_diffuse_bumpmap.frag";
const char* const kBumpSpecularFrag = "abstract::mesh_diffuse_bumpmap_specular.frag";

// A "shader" or "shadowshader" value: the vertex path and, after a ",", the
// fragment path, each trimmed and without double quotes.
struct ShaderPaths {
  bool given = false;
  std::string vert, frag;
};

ShaderPaths ParseShaderPaths(const std::string& value) {
  ShaderPaths p;
  p.given = true;
  size_t comma = value.find(',');
  auto clean = [](const std::string& s) {
    std::string out;
    for (char c : MatTrim(s))
      if (c != '"') out += c;
    return out;
  };
  p.vert = clean(value.substr(0, comma));
  if (comma != std::string::npos) p.frag = clean(value.substr(comma + 1));
  return p;
}

template <class T>
void Register(Ref<T>& global, const char* ext) {
  global = new T;
  global->extension = ext;
  TMaterialLoader::map()[ext] = global.Get();
}

// The warnings of one material file's failing lines. A file can hold a
// million lines that each fail (a texture that is not there warns twice per
// line): the first few are reported as ever, the rest only counted, and the
// count is reported once when the file is read.
class LineWarnings {
public:
  static constexpr int kShown = 16;
  explicit LineWarnings(const std::string& path) : path_(path) {}
  // Whether the next failing line may still warn.
  bool Shown() const { return failed_ < kShown; }
  void Failed() { ++failed_; }
  void Report() const {
    if (failed_ > kShown)
      AppLog("Material \"" + path_ + "\": " + std::to_string(failed_ - kShown) +
                 " more lines failed; their warnings are left out.",
             APPLOG_WARNING);
  }

private:
  std::string path_;
  int64_t failed_ = 0;
};

// A slot number from a file that the material does not have is reported and
// dropped, never written.
bool SlotInRange(TMaterial* m, int32_t slot, const std::string& key, const std::string& path,
                 LineWarnings& warnings) {
  if (slot < m->Slots()) return true;
  if (warnings.Shown())
    AppLog("Material \"" + path + "\": key \"" + key + "\" addresses texture slot " +
               std::to_string(slot) + ", but only " + std::to_string(m->Slots()) +
               " slots exist; line ignored.",
           APPLOG_WARNING);
  warnings.Failed();
  return false;
}

// A texture that a material file names, taken only from inside the file's
// scope: one that lies outside it, by its text or through a link, is refused
// (with a warning unless quiet) and counts as not loaded. A name that
// resolves to nothing gets the texture loader's own warning.
Ref<TTexture> LoadTextureNamedBy(const TAssetScope& scope, const std::string& name, int32_t flags,
                                 const std::string& matpath) {
  // Worked out once: the scope and the loader take the location as it is.
  const TAssetLocation resolved = LocateAsset(name);
  if (!resolved) return LoadTexture(name, flags);
  const TAssetLocation location = scope.Confine(resolved);
  if (!location) {
    if (!(flags & LOADTEXTURE_QUIET))
      AppLog("Material \"" + matpath + "\": texture \"" + name +
                 "\" lies outside the material's folder and the asset folders; refused.",
             APPLOG_WARNING);
    return nullptr;
  }
  return LoadTexture(location, flags);
}

int32_t BlendByName(const std::string& value, int32_t current) {
  std::string v = LowerAscii(value);
  if (v == "alpha" || v == "1") return BLEND_ALPHA;
  if (v == "light" || v == "2") return BLEND_LIGHT;
  if (v == "shade" || v == "3") return BLEND_SHADE;
  if (v == "mod2x" || v == "4") return BLEND_MOD2X;
  return current;
}

}  // namespace

TMaterialLoader::TMaterialLoader() { list().AddLast(this); }

TMap<Ref<TMaterialLoader>>& TMaterialLoader::map() { return G().map; }
TList<TMaterialLoader>& TMaterialLoader::list() { return G().list; }

Ref<TMaterial> TMatMaterialLoader::Load(const std::string& path) { return LoadMaterialMat(path); }
Ref<TMaterial> TDDSMaterialLoader::Load(const std::string& path) { return LoadMaterialFromTexture(path); }
Ref<TMaterial> TPNGMaterialLoader::Load(const std::string& path) { return LoadMaterialFromTexture(path); }
Ref<TMaterial> TTGAMaterialLoader::Load(const std::string& path) { return LoadMaterialFromTexture(path); }
Ref<TMaterial> TBMPMaterialLoader::Load(const std::string& path) { return LoadMaterialFromTexture(path); }
Ref<TMaterial> TJPGMaterialLoader::Load(const std::string& path) { return LoadMaterialFromTexture(path); }

void InitMaterialLoaders() {
  static bool done = false;
  if (done) return;
  done = true;
  Register(MatMaterialLoader, "mat");
  Register(DDSMaterialLoader, "dds");
  Register(PNGMaterialLoader, "png");
  Register(TGAMaterialLoader, "tga");
  Register(BMPMaterialLoader, "bmp");
  Register(JPGMaterialLoader, "jpg");
}

Ref<TMaterial> LoadMaterial(const std::string& path, int32_t flags) {
  if (path.empty()) return nullptr;
  bool quiet = flags & LOADMATERIAL_QUIET;
  std::string apath = AbstractPath(path);
  if (apath.empty()) {
    if (!quiet) AppLog("Failed to load material \"" + path + "\": Path not found.", APPLOG_WARNING);
    return nullptr;
  }
  if (TMaterial* hit = TMaterial::Find(apath)) return hit;
  auto it = TMaterialLoader::map().find(GfxExtension(apath));
  if (it == TMaterialLoader::map().end()) {
    AppLog("Failed to load material \"" + apath + "\": No loader available for extension.", APPLOG_WARNING);
    return nullptr;
  }
  AppLog("Loading material \"" + apath + "\"...");
  Ref<TMaterial> m = it->second->Load(apath);
  if (!m) {
    if (!quiet) AppLog("Failed to load material \"" + apath + "\".", APPLOG_WARNING);
    return nullptr;
  }
  TMaterial::map()[apath] = m;
  m->name = apath;
  return m;
}

Ref<TMaterial> LoadMaterialMat(const std::string& path) {
  std::vector<std::string> lines;
  if (!GfxReadLines(path, lines)) return nullptr;
  Ref<TMaterial> m(new TMaterial);
  std::string dir = ExtractDir(path);
  ShaderPaths shader, shadow;
  LineWarnings warnings(path);
  // The file names its textures and shaders; it may not name any file
  // outside its own folder (or archive) and the asset folders.
  const TAssetScope scope(TAssetLocation::Canonical(path));
  // A name that failed once fails again: it is not looked for twice.
  std::set<std::string> failedTextures;
  std::string key, value;
  for (const std::string& line : lines) {
    if (!SplitMatLine(line, key, value)) continue;
    if (int32_t slot = MatSlotKey(key, "texture"); slot >= 0) {
      if (!SlotInRange(m, slot, key, path, warnings)) continue;
      Ref<TTexture> t;
      if (!failedTextures.count(value)) {
        const int32_t flags = warnings.Shown() ? 0 : LOADTEXTURE_QUIET;
        t = LoadTextureNamedBy(scope, value, flags, path);
        // A path that does not resolve (or is refused) is tried beside the
        // material file.
        if (!t) t = LoadTextureNamedBy(scope, dir + "/" + StripDir(StripProtocol(value)), flags, path);
      }
      if (!t) {
        failedTextures.insert(value);
        warnings.Failed();
      }
      m->texture[size_t(slot)] = t;
    } else if (int32_t cslot = MatSlotKey(key, "clamp"); cslot >= 0) {
      if (!SlotInRange(m, cslot, key, path, warnings)) continue;
      std::vector<std::string> parts = MatSplit(value, ',');
      for (size_t a = 0; a < parts.size() && a < 3; ++a) m->clampMode[size_t(cslot)][a] = MatInt(parts[a]);
    } else if (key == "overlay") m->overlay = MatInt(value);
    else if (key == "alphatest") m->alphatest = MatInt(value);
    else if (key == "depthmask") m->depthmask = MatInt(value);
    else if (key == "depthtest") m->depthtest = MatInt(value);
    else if (key == "zsort") m->zsort = MatInt(value);
    else if (key == "lighting") m->lighting = MatInt(value);
    else if (key == "collisiontype") m->collisionType = MatInt(value);
    else if (key == "usenormals") m->usenormals = MatInt(value);
    else if (key == "castshadows") m->castshadows = MatInt(value);
    else if (key == "cullface") m->cullface = MatInt(value);
    else if (key == "colormask0") m->colormask[0] = MatInt(value);
    else if (key == "normalmask") m->colormask[1] = MatInt(value);
    else if (key == "colormask1") m->colormask[2] = MatInt(value);
    else if (key == "colormask2") m->colormask[3] = MatInt(value);
    else if (key == "invisible") m->invisible = MatInt(value);
    else if (key == "color") {
      std::vector<std::string> parts = MatSplit(value, ',');
      if (parts.size() >= 3) {
        m->color.x = TextToFloat(parts[0]);
        m->color.y = TextToFloat(parts[1]);
        m->color.z = TextToFloat(parts[2]);
        if (parts.size() >= 4) m->color.w = TextToFloat(parts[3]);
      }
    } else if (key == "blend") m->blendmode = BlendByName(value, m->blendmode);
    else if (key == "shader") shader = ParseShaderPaths(value);
    else if (key == "shadowshader") shadow = ParseShaderPaths(value);
    else m->SetKey(key, value);
  }
  if (shader.given) m->shader = LoadShaderNamedBy(scope, shader.vert, shader.frag);
  if (!m->shader) {
    if (m->Slots() > 1 && m->texture[1]) m->shader = LoadShader(kBumpVert, kBumpFrag, "", 0);
    else if (m->Slots() > 0 && m->texture[0]) m->shader = LoadShader(kDiffuseVert, kDiffuseFrag, "", 0);
  }
  if (shadow.given) m->shadowshader = LoadShaderNamedBy(scope, shadow.vert, shadow.frag);
  warnings.Report();
  return m;
}

Ref<TMaterial> LoadMaterialFromTexture(const std::string& path) {
  Ref<TTexture> tex = LoadTexture(path, 0);
  if (!tex) return nullptr;
  Ref<TMaterial> m = CreateMaterial();
  if (m->Slots() < 1) return nullptr;
  m->texture[0] = tex;
  // wall.dds looks for walldot3.dds beside it.
  Ref<TTexture> normal = LoadTexture(StripExt(path) + "dot3." + ExtractExt(path), LOADTEXTURE_QUIET);
  if (m->Slots() < 2) normal = nullptr;
  else m->texture[1] = normal;
  if (normal) {
    // A normal map with an alpha channel carries the specular intensity.
    int32_t f = normal->Format(0);
    bool alpha = f == GL_RGBA || f == GL_RGBA8 || f == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT ||
                 f == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    m->shader = LoadShader(kBumpVert, alpha ? kBumpSpecularFrag : kBumpFrag, "", 0);
  } else {
    m->shader = LoadShader(kDiffuseVert, kDiffuseFrag, "", 0);
  }
  return m;
}
